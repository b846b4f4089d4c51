/*
 * Tests the SAVE Quadrant export's grouping by store, padding and sorting, and the two line
 * builders on their own. Also covers an empty or missing table and the DBF copy with its free-name
 * numbering and its no-prefix case. Fixture helpers build the count table and read back files,
 * records and the log.
 */
#include "exchange/table_export.h"

#include <gtest/gtest.h>

#include "exchange/exchange.h"
#include "exchange/exchange_test_util.h"

namespace qpc {
namespace {

using testing::ReadText;

class TableExportTest : public testing::ExchangeTest {};

TEST_F(TableExportTest, SaveFileGroupsStoresAndLeavesTheTableSorted) {
    // Rows are given out of store order, so the output shows the sort by LOJA then CODIGO. The
    // 26-letter code shows truncation to 20, and -5 shows a negative count padded as text to
    // 0000-5.
    MakeCounts({{"P2", "02", "7"},
                {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "01", "15"},
                {"P1", "02", "-5"},
                {"A0", "01", "123456"}});
    ExportCountsSave(context, settings.dbase_folder, "CONTAGEM.DBF");
    EXPECT_EQ(ReadText(In(settings.save_quadrant_folder, "IN001000.6L6")),
              "1001        07/12/26\r\n"
              "3A0                  123456\r\n"
              "3ABCDEFGHIJKLMNOPQRST000015\r\n"
              "1002        07/12/26\r\n"
              "3P1                  0000-5\r\n"
              "3P2                  000007\r\n");
    std::vector<std::string> expected = {
        "> Classificando contagem de inventário por loja para o arquivo SAVE/Quadrant",
        "> Exportando dados para " + In(settings.save_quadrant_folder, "IN001000.6L6"),
        "   Exportação de 4 registros SAVE/Quadrant concluída!"};
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(Records(settings.dbase_folder, "CONTAGEM.DBF"),
              (std::vector<std::string>{"A0|01|123456", "ABCDEFGHIJKLMNOPQRST|01|15", "P1|02|-5",
                                        "P2|02|7"}));
    // Only CONTAGEM.DBF remains in the table folder: the sort work table was renamed over it and
    // no temporary was left behind.
    EXPECT_EQ(Files(settings.dbase_folder), std::vector<std::string>{"CONTAGEM.DBF"});

    // A second export takes the next free SAVE name instead of overwriting the first file.
    ExportCountsSave(context, settings.dbase_folder, "CONTAGEM.DBF");
    EXPECT_EQ(Files(settings.save_quadrant_folder),
              (std::vector<std::string>{"IN001000.6L6", "IN002000.6L6"}));
}

TEST_F(TableExportTest, SaveLines) {
    // "0012" is longer than 3 and keeps its last three characters, "012". "7   " loses its
    // trailing blanks and is padded to "007", and the year prints as its last two digits.
    EXPECT_EQ(SaveStoreHeader("0012", {2027, 1, 11}), "1012        11/01/27");
    EXPECT_EQ(SaveStoreHeader("7   ", {2030, 3, 31}), "1007        31/03/30");
    // "ABC123" is padded with 14 blanks to 20 characters, and 15 becomes 000015.
    EXPECT_EQ(SaveCountDetail("ABC123", 15), "3ABC123              000015");
}

TEST_F(TableExportTest, SaveOfAnEmptyOrMissingTable) {
    // An empty table is still sorted and logs a zero count, but no SAVE file is created.
    MakeCounts({});
    ExportCountsSave(context, settings.dbase_folder, "CONTAGEM.DBF");
    std::vector<std::string> expected = {
        "> Classificando contagem de inventário por loja para o arquivo SAVE/Quadrant",
        "   Exportação de 0 registros SAVE/Quadrant concluída!"};
    EXPECT_EQ(log.lines, expected);
    EXPECT_TRUE(Files(settings.save_quadrant_folder).empty());

    log.lines.clear();
    // A missing table logs only its not-found line, with nothing sorted first.
    ExportCountsSave(context, settings.dbase_folder, "NADA.DBF");
    EXPECT_EQ(log.lines, std::vector<std::string>{"> Arquivo NADA.DBF não encontrado!"});
}

TEST_F(TableExportTest, DbfCopyIsDatedAndComplete) {
    MakeCounts({{"A", "1", "3"}, {"B", "2", "4"}});
    // Two exports on one day take consecutive free names, and each copy holds every record.
    ExportCountsDbf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    ExportCountsDbf(context, settings.dbase_folder, "IE", "CONTAGEM.DBF");
    EXPECT_EQ(Records(settings.dbase_folder, "IE120702.DBF"),
              (std::vector<std::string>{"A|1|3", "B|2|4"}));
    EXPECT_EQ(Files(settings.dbase_folder),
              (std::vector<std::string>{"CONTAGEM.DBF", "IE120701.DBF", "IE120702.DBF"}));
    std::vector<std::string> expected = {"> Exportando dados para IE120701.DBF",
                                         "   Exportação de 2 registros concluída!",
                                         "> Exportando dados para IE120702.DBF",
                                         "   Exportação de 2 registros concluída!"};
    EXPECT_EQ(log.lines, expected);

    // Without a prefix the target is the table itself: nothing copied, nothing logged.
    log.lines.clear();
    // With an empty prefix the name is the table's own with .dbf, which equals it once case is
    // ignored. So only the outcome's failure is set, and the cursor is still closed afterwards.
    ExportCountsDbf(context, settings.dbase_folder, "", "CONTAGEM.DBF");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(data_set.Active());
}

}  // namespace
}  // namespace qpc
