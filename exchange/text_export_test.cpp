/*
 * Checks the SDF and CSV exports against exact expected files and log lines. The cases are the
 * golden lines of a count table, one field of every type plus HORA, the dated sequence numbers and
 * their limit, and the empty, missing and uncreatable cases. Each test builds its tables through
 * the ExchangeTest fixture, then reads back the files it wrote and the logged lines.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchange/exchange.h"
#include "exchange/exchange_test_util.h"
#include "platform/regional.h"
#include "platform/scoped_override.h"

namespace qpc {
namespace {

using testing::ReadText;

class TextExportTest : public testing::ExchangeTest {};

TEST_F(TextExportTest, CountRecordGivesTheGoldenLines) {
    // The table has two count records. SDF and CSV go to separate folders, so both files take
    // number 01.
    MakeCounts({{"ABC123", "01", "15"}, {"X", "0012", "-5"}});
    ExportCountsSdf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    ExportCountsCsv(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    // The text fields are padded with blanks to 20 and 4 characters. The count is zero-filled to
    // 6, with the minus sign after the zeros.
    EXPECT_EQ(ReadText(In(settings.sdf_folder, "IE120701.TXT")),
              "ABC123              01  000015\r\n"
              "X                   00120000-5\r\n");
    EXPECT_EQ(ReadText(In(settings.csv_folder, "IE120701.CSV")),
              "\"ABC123\",\"01\",15\r\n\"X\",\"0012\",-5\r\n");
    std::vector<std::string> expected = {
        "> Exportando dados para " + In(settings.sdf_folder, "IE120701.TXT"),
        "   Exportação de 2 registros concluída!",
        "> Exportando dados para " + In(settings.csv_folder, "IE120701.CSV"),
        "   Exportação de 2 registros concluída!"};
    EXPECT_EQ(log.lines, expected);
    // Only the finished file is in the folder, with no work file left behind.
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"IE120701.TXT"});
}

TEST_F(TextExportTest, EveryFieldTypeAndHora) {
    kestrel::testing::MakeTable(In(settings.dbase_folder, "T.DBF"),
                                {"NOME;C;4;0", "HORA;C;8;0", "DIA;D;8;0", "VAZIO;D;8;0",
                                 "OK;L;1;0", "PRECO;N;7;2", "PESO;F;6;1", "QTD;N;6;0"},
                                {{"AB", "12:34:56", "20261207", "", "T", "12.5", "-1.5", "42"}});
    ExportCountsSdf(context, settings.dbase_folder, "", "T.DBF");
    ExportCountsCsv(context, settings.dbase_folder, "", "T.DBF");
    // The empty date VAZIO keeps 8 blanks in SDF and is empty in CSV. PESO, -1.5 in width 6, gives
    // "00-1.5".
    EXPECT_EQ(ReadText(In(settings.sdf_folder, "T.txt")),
              "AB  12345620261207        T0012.5000-1.5000042\r\n");
    EXPECT_EQ(ReadText(In(settings.csv_folder, "T.csv")),
              "\"AB\",12:34:56,2026/12/07,,TRUE,12.50,-1.5,42\r\n");

    // The CSV date takes the regional separator; the decimal separator stays ".".
    platform::RegionalSettings dashes;
    dashes.date_separator = '-';
    {
        // The regional settings are overridden only inside this block.
        platform::ScopedOverride regional(platform::SetRegional, dashes);
        ExportCountsCsv(context, settings.dbase_folder, "", "T.DBF");
    }
    EXPECT_EQ(ReadText(In(settings.csv_folder, "T.csv")),
              "\"AB\",12:34:56,2026-12-07,,TRUE,12.50,-1.5,42\r\n");
}

TEST_F(TextExportTest, SequenceNumbersAndTheirLimit) {
    MakeCounts({{"A", "1", "1"}});
    for (int i = 0; i < 3; ++i) ExportCountsSdf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    // Removing 02 lets the next export reuse that number. The lower-case 04 file then makes the
    // export after it skip to 05.
    std::filesystem::remove(In(settings.sdf_folder, "IE120702.TXT"));
    // A file of the same month and day of another year, in another letter case, takes its number.
    testing::WriteText(In(settings.sdf_folder, "ie120704.txt"), "old\r\n");
    ExportCountsSdf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    ExportCountsSdf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    EXPECT_EQ(Files(settings.sdf_folder),
              (std::vector<std::string>{"IE120701.TXT", "IE120702.TXT", "IE120703.TXT",
                                        "IE120705.TXT", "ie120704.txt"}));

    // With all numbers from 00 to 99 taken, the export logs that no name is free and adds no file.
    for (int n = 0; n < 100; ++n) {
        testing::WriteText(In(settings.csv_folder, fmt::format("IE1207{:02}.CSV", n)), "");
    }
    log.lines.clear();
    ExportCountsCsv(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    EXPECT_EQ(log.lines, std::vector<std::string>{"> Nenhum nome livre para IE1207??.CSV em " +
                                                  settings.csv_folder + "!"});
    EXPECT_EQ(Files(settings.csv_folder).size(), 100u);
}

TEST_F(TextExportTest, EmptyMissingAndUncreatable) {
    MakeCounts({});
    ExportCountsSdf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    // An empty table still gives an empty, committed file and logs only the completion line.
    EXPECT_EQ(log.lines, std::vector<std::string>{"   Exportação de 0 registros concluída!"});
    EXPECT_EQ(ReadText(In(settings.sdf_folder, "IE120701.TXT")), "");

    log.lines.clear();
    ExportCountsSdf(context, settings.dbase_folder, "IE", "NADA.DBF");
    EXPECT_EQ(log.lines, std::vector<std::string>{"> Arquivo NADA.DBF não encontrado!"});

    log.lines.clear();
    // A repository folder that does not exist makes the file uncreatable, and the cursor is then
    // never opened.
    settings.csv_folder = In(settings.csv_folder, "missing");
    ExportCountsCsv(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    EXPECT_EQ(log.lines, std::vector<std::string>{"> Arquivo " +
                                                  In(settings.csv_folder, "IE120701.CSV") +
                                                  " não pode ser criado!"});
    EXPECT_FALSE(data_set.Active());
}

}  // namespace
}  // namespace qpc
