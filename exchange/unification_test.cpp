#include <gtest/gtest.h>

#include "exchange/exchange.h"
#include "exchange/exchange_test_util.h"
#include "platform/folders.h"

namespace qpc {
namespace {

using testing::ReadText;
using testing::WriteText;

class UnificationTest : public testing::ExchangeTest {
  protected:
    std::string Sdf(const std::string& name) { return In(settings.sdf_folder, name); }
};

TEST_F(UnificationTest, ThreeExportsThenUnifyTwice) {
    settings.use_csv = settings.use_dbase = settings.use_save_quadrant = false;
    WriteText(Sdf("IE120701.TXT"), "a\r\n\r\nb\r\n");
    WriteText(Sdf("IE120702.TXT"), "c\nd");  // LF ends and no last end
    WriteText(Sdf("IE120703.TXT"), "  \r\ne\r");
    WriteText(Sdf("IE120601.TXT"), "other day\r\n");
    UnifyDayFiles(context);
    EXPECT_EQ(ReadText(Sdf("IE120700.TXT")), "a\r\nb\r\nc\r\nd\r\n  \r\ne\r\n");
    EXPECT_EQ(Files(settings.sdf_folder),
              (std::vector<std::string>{"IE120601.TXT", "IE120700.TXT"}));
    std::vector<std::string> expected = {
        "> Unificando dados em " + settings.sdf_folder + "/IE120700.TXT",
        "   Unificação de 6 registros concluída!"};
    EXPECT_EQ(log.lines, expected);

    // A later export of the day joins the unified file; nothing is lost or doubled.
    WriteText(Sdf("IE120701.TXT"), "f\r\n");
    UnifyDayFiles(context);
    EXPECT_EQ(ReadText(Sdf("IE120700.TXT")), "a\r\nb\r\nc\r\nd\r\n  \r\ne\r\nf\r\n");
    EXPECT_EQ(Files(settings.sdf_folder),
              (std::vector<std::string>{"IE120601.TXT", "IE120700.TXT"}));
}

TEST_F(UnificationTest, EveryFormatOnADayWithAndWithoutExports) {
    MakeCounts({{"A", "1", "3"}}, "IE120701.DBF");
    MakeCounts({{"B", "2", "4"}}, "IE120702.DBF");
    kestrel::testing::MakeTable(In(settings.dbase_folder, "IE120703.DBF"), {"CODIGO;C;20;0"},
                                {{"C"}});
    WriteText(In(settings.save_quadrant_folder, "IN001000.6L6"), "1001        07/12/26\r\n3A\r\n");
    WriteText(In(settings.save_quadrant_folder, "IN002000.6L6"), "1001        07/12/26\r\n3B\r\n");
    UnifyDayFiles(context);
    EXPECT_EQ(ReadText(Sdf("IE120700.TXT")), "");
    EXPECT_EQ(ReadText(In(settings.csv_folder, "IE120700.CSV")), "");
    EXPECT_EQ(Records(settings.dbase_folder, "IE120700.DBF"),
              (std::vector<std::string>{"A|1|3", "B|2|4"}));
    EXPECT_EQ(ReadText(In(settings.save_quadrant_folder, "IN000000.6L6")),
              "1001        07/12/26\r\n3A\r\n1001        07/12/26\r\n3B\r\n");
    // A part table lacking a field of the count table: its record is reported, not counted, and
    // the part is deleted with the others.
    EXPECT_EQ(Files(settings.dbase_folder), std::vector<std::string>{"IE120700.DBF"});
    EXPECT_EQ(log.lines[4], "> Unificando dados em " + settings.dbase_folder + "/IE120700.DBF");
    EXPECT_EQ(log.lines[5], "> Field 'LOJA' not found");
    EXPECT_EQ(log.lines[6], "   Unificação de 2 registros concluída!");
    EXPECT_EQ(log.lines[8], "   Unificação de 4 registros concluída!");
    EXPECT_EQ(log.lines.size(), 9u);
}

TEST_F(UnificationTest, FormatOffAndUnopenablePartStay) {
    settings.use_sdf = settings.use_dbase = settings.use_save_quadrant = false;
    WriteText(Sdf("IE120701.TXT"), "x\r\n");
    WriteText(In(settings.csv_folder, "IE120701.CSV"), "y\r\n");
    std::filesystem::create_directory(In(settings.csv_folder, "IE120702.CSV"));
    UnifyDayFiles(context);
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"IE120701.TXT"});
    EXPECT_EQ(Files(settings.csv_folder),
              (std::vector<std::string>{"IE120700.CSV", "IE120702.CSV"}));
    EXPECT_EQ(log.lines[1],
              "> Arquivo " + settings.csv_folder + "/IE120702.CSV não pode ser aberto!");
}

// What a unification that died leaves behind is finished or dropped by the next one.
TEST_F(UnificationTest, RecoversFromEitherSideOfTheCommit) {
    settings.use_csv = settings.use_dbase = settings.use_save_quadrant = false;
    // Died before the rename: old unified file, parts, work file and journal all present.
    WriteText(Sdf("IE120700.TXT"), "old\r\n");
    WriteText(Sdf("IE120701.TXT"), "new\r\n");
    WriteText(Sdf("TEMP.SDF"), "old\r\nnew\r\n");
    WriteText(Sdf("TEMP.SDF.LST"), std::string("x\0IE120701.TXT\0", 16));
    UnifyDayFiles(context);
    EXPECT_EQ(ReadText(Sdf("IE120700.TXT")), "old\r\nnew\r\n");
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"IE120700.TXT"});

    // Died after the rename: the unified file holds the part, which must go; a part that only
    // shares the name of a listed one (a later export) stays and is merged.
    WriteText(Sdf("IE120701.TXT"), "merged\r\n");
    WriteText(Sdf("IE120702.TXT"), "later\r\n");
    WriteText(Sdf("IE120700.TXT"), "old\r\nnew\r\nmerged\r\n");
    std::string listing = platform::FileIdentity(Sdf("IE120701.TXT")).value();
    listing.append("\0IE120701.TXT\0", 14).append("stale\0IE120702.TXT\0", 19);
    WriteText(Sdf("TEMP.SDF.LST"), listing);
    UnifyDayFiles(context);
    EXPECT_EQ(ReadText(Sdf("IE120700.TXT")), "old\r\nnew\r\nmerged\r\nlater\r\n");
    EXPECT_EQ(Files(settings.sdf_folder), std::vector<std::string>{"IE120700.TXT"});
}

}  // namespace
}  // namespace qpc
