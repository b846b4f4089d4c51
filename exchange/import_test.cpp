/*
 * Checks the product import end to end on files written into the fixture's temporary folders: line
 * endings, short and failing lines and their report, conversion by field type, cut codes, UTF-8
 * detection and the CSV file's precedence. Each test writes its input, runs ImportProducts or one
 * half into the dBase folder, and compares the table's records and the exact log lines.
 */
#include "exchange/import.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/exchange_test_util.h"

namespace qpc {
namespace {

using testing::ReadText;
using testing::WriteText;

class ImportTest : public testing::ExchangeTest {
  protected:
    std::string Sdf() { return In(settings.sdf_folder, "PRODUTOS.txt"); }
    std::string Csv() { return In(settings.csv_folder, "PRODUTOS.csv"); }
    void Import() { ImportProducts(context, settings.dbase_folder, "CODIGO", "PRODUTOS.DBF"); }
    std::vector<std::string> Products() { return Records(settings.dbase_folder, "PRODUTOS.DBF"); }
    // Builds a 60-character fixed-width line, code padded to 20 and description to 40, the 60 the
    // skip messages count; code and description must fit those widths.
    static std::string SdfLine(const std::string& code, const std::string& description) {
        return code + std::string(20 - code.size(), ' ') + description +
               std::string(40 - description.size(), ' ');
    }
};

TEST_F(ImportTest, SdfLinesOfSixtyImportAndShorterOnesAreCounted) {
    std::string full = SdfLine("0002", "FEIJAO");
    // Lines end in CR LF, a lone LF and a lone CR; the last one has no end.
    WriteText(Sdf(), full + "\r\n" + full.substr(0, 59) + "\n" + SdfLine("0001", "ARROZ") +
                         "xx\r\r\n" + SdfLine("0003", "SAL"));
    Import();
    EXPECT_EQ(Products(), (std::vector<std::string>{"0001|ARROZ", "0002|FEIJAO", "0003|SAL"}));
    std::vector<std::string> expected = {
        "> Importando dados de " + Sdf(),
        "   3 registros",
        "   2 linhas ignoradas: 2, 4",
        "   Linha 2 ignorada: linha de 59 caracteres, menos que os 60 dos campos",
        "   Linha 4 ignorada: linha de 0 caracteres, menos que os 60 dos campos",
        "   Importação concluída!"};
    EXPECT_EQ(log.lines, expected);
    // The read file is moved aside as .bak, and the sorted copy has replaced the table, leaving no
    // work table.
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"PRODUTOS.bak"});
    EXPECT_EQ(Files(settings.dbase_folder), std::vector<std::string>{"PRODUTOS.DBF"});
}

TEST_F(ImportTest, BothFilesEndWithTheCsvProducts) {
    WriteText(Sdf(), SdfLine("9", "SDF") + "\r\n");
    // A quoted comma stays inside its value, quotes around a code are dropped, a third value is
    // ignored, and a one-value line is skipped.
    WriteText(Csv(), "123,\"ARROZ, TIPO 1\"\r\n\"0045\",\"SAL\",extra\r\nso-one\r\n");
    Import();
    // String order puts 0045 before 123; the SDF record is gone because the CSV import empties the
    // table again.
    EXPECT_EQ(Products(), (std::vector<std::string>{"0045|SAL", "123|ARROZ, TIPO 1"}));
    EXPECT_EQ(ReadText(In(settings.csv_folder, "PRODUTOS.bak")),
              "123,\"ARROZ, TIPO 1\"\r\n\"0045\",\"SAL\",extra\r\nso-one\r\n");
    EXPECT_EQ(log.lines.back(), "   Importação concluída!");
    EXPECT_EQ(log.lines[log.lines.size() - 3], "   1 linha ignorada: 3");
    EXPECT_EQ(log.lines[log.lines.size() - 2],
              "   Linha 3 ignorada: 1 valores, menos que os 2 campos");
    // The second import says that it replaced the first.
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "   Substitui os produtos importados de PRODUTOS.txt (vale o arquivo CSV)"),
              log.lines.end());

    // Neither file: the table keeps its products and nothing is logged.
    log.lines.clear();
    // Both files are now .bak, so each half finds nothing, returns false and logs nothing.
    Import();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Products().size(), 2u);
}

TEST_F(ImportTest, ValuesConvertByTypeAndHora) {
    kestrel::CreateTable(
        In(settings.application_folder, "ITENS.DBF"), "", 3,
        {"COD;C;4;0", "DIA;D;8;0", "OK;L;1;0", "QTD;N;6;0", "PRECO;N;8;2", "HORA;C;8;0"});
    // Fixed-width widths are 4, 8, 1, 6, 8 and 6 for HORA: QTD reads "-12.7 " and stores -12,
    // PRECO reads " 12.5000", HORA "123456" becomes 12:34:56, and 20260229 comes back as
    // 28/02/2026.
    WriteText(In(settings.sdf_folder, "ITENS.txt"), "0007202602291-12.7  12.5000123456\r\n");
    WriteText(In(settings.csv_folder, "ITENS.csv"),
              "0007,2026-02-29,v,-12.7,12.5,123456\r\n0008,,F,12,5,abc,x\r\n");
    ImportProductsSdf(context, settings.dbase_folder, "", "ITENS.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "ITENS.DBF"),
              std::vector<std::string>{"0007|28/02/2026|True|-12|12,5|12:34:56"});
    // This import refills the table: HORA is stored as given, the empty date stays empty and the
    // seventh value is ignored.
    ImportProductsCsv(context, settings.dbase_folder, "COD", "ITENS.DBF");
    EXPECT_EQ(
        Records(settings.dbase_folder, "ITENS.DBF"),
        (std::vector<std::string>{"0007|28/02/2026|True|-12|12,5|123456", "0008||False|12|5|abc"}));
}

TEST_F(ImportTest, AFailingLineIsReportedAndTheRestImports) {
    kestrel::CreateTable(In(settings.application_folder, "NUM.DBF"), "", 3,
                         {"COD;C;4;0", "QTD;N;3;0"});
    WriteText(In(settings.csv_folder, "NUM.csv"), "A,1\r\nB,123456\r\nC,2\r\n");
    ImportProductsCsv(context, settings.dbase_folder, "", "NUM.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "NUM.DBF"), (std::vector<std::string>{"A|1", "C|2"}));
    ASSERT_EQ(log.lines.size(), 6u);
    EXPECT_EQ(log.lines[1].substr(0, 2), "> ");
    EXPECT_EQ(log.lines[2], "   2 registros");
    EXPECT_EQ(log.lines[3], "   1 linha ignorada: 2");
    EXPECT_EQ(log.lines[4], "   Linha 2 ignorada: " + log.lines[1].substr(2));
}

// A code longer than its field is cut, and two products may then share it: the log says so.
TEST_F(ImportTest, ACodeCutToItsFieldIsNamed) {
    const std::string longer = std::string(20, '7');
    // Both 21-character codes are cut to the field's length and end up equal; the warning carries
    // its extra clause because CODIGO is the sort key.
    WriteText(Csv(), longer + "1,A\r\n" + longer + "2,B\r\n0003,C\r\n");
    Import();
    EXPECT_EQ(Products().size(), 3u);
    const std::string warning =
        ": CODIGO cortado no tamanho do campo; dois produtos podem ficar com o mesmo código";
    EXPECT_EQ(log.lines[2], "   Linha 1" + warning);
    EXPECT_EQ(log.lines[3], "   Linha 2" + warning);
    EXPECT_EQ(log.lines[4], "   Importação concluída!");
}

// UTF-8 files are stored in the table's code page, never as mojibake; Windows-1252 files as they
// are; a character the table's code page lacks skips its line with the reason.
TEST_F(ImportTest, Utf8FilesAreConvertedIntoTheTablesCodePage) {
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> products;  // the table's bytes (Windows-1252)
        const char* line;                   // expected among the log's lines, if any
    } cases[] = {
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "0001,FEIJÃO\r\n0002,AÇÚCAR\r\n",
         {"0001|FEIJ\xC3O",
          "0002|A\xC7\xDA"
          "CAR"},
         "   Arquivo em UTF-8: convertido para a página de código da tabela"},
        {"utf-8 without a mark",
         "0001,FEIJÃO\r\n",
         {"0001|FEIJ\xC3O"},
         "   Arquivo em UTF-8: convertido para a página de código da tabela"},
        {"windows-1252 as it is",
         "0001,FEIJ\xC3O\r\n0002,A\xC7\xDA"
         "CAR\r\n",
         {"0001|FEIJ\xC3O",
          "0002|A\xC7\xDA"
          "CAR"},
         nullptr},
        {"character 1252 lacks",
         "0001,CHÁ 茶\r\n0002,CAFÉ\r\n",
         {"0002|CAF\xC9"},
         "   Linha 1 ignorada: o caractere \"茶\" não existe na página de código da tabela "
         "(Windows-1252)"},
        {"mark then broken utf-8",
         "\xEF\xBB\xBF"
         "0001,A\r\n0002,\xC3\r\n",
         {"0001|A"},
         "   Linha 2 ignorada: texto UTF-8 inválido"},
    };
    // The cases share the fixture: each rewrites the CSV that the previous import renamed to .bak,
    // and each import empties the table before filling it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        WriteText(Csv(), c.file);
        Import();
        EXPECT_EQ(Products(), c.products);
        if (c.line)
            EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), c.line), log.lines.end());
        else
            EXPECT_EQ(log.lines.size(), 3u);
    }
}

// OUTRA.DBF has no template in the application folder, so opening it throws EDatabaseError out of
// the import before the CSV is renamed.
TEST_F(ImportTest, MissingTemplateReachesTheCaller) {
    WriteText(In(settings.csv_folder, "OUTRA.csv"), "1,2\r\n");
    EXPECT_THROW(ImportProductsCsv(context, settings.dbase_folder, "", "OUTRA.DBF"),
                 kestrel::EDatabaseError);
    EXPECT_TRUE(std::filesystem::exists(In(settings.csv_folder, "OUTRA.csv")));
}

TEST(SkippedLinesLine, ListsTheFirstTen) {
    EXPECT_EQ(SkippedLinesLine(0, {}), "");
    EXPECT_EQ(SkippedLinesLine(3, {4, 17, 18}), "   3 linhas ignoradas: 4, 17, 18");
    EXPECT_EQ(SkippedLinesLine(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
              "   12 linhas ignoradas: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10");
}

}  // namespace
}  // namespace qpc
