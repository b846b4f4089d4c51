#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/csv.h"
#include "tools/kestrel/tool_test_util.h"
#include "tools/kestrel/value_text.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel::cli {
namespace {

TEST(Csv, ReadsQuotesDoubledQuotesAndLineBreaks) {
    std::istringstream in("a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"two\nlines\",x\n,\n");
    CsvReader reader(in);
    std::vector<std::string> f;
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"two\nlines", "x"}));
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(reader.Line(), 4);
    EXPECT_EQ(f, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(reader.Next(f));
    std::string out;
    for (const char* v : {"plain", "a,b", "q\"q", "l\nl"}) {
        AppendCsvField(out, v);
        out += '|';
    }
    EXPECT_EQ(out, "plain|\"a,b\"|\"q\"\"q\"|\"l\nl\"|");
    std::istringstream open_quote("\"never closed\n");
    CsvReader bad(open_quote);
    EXPECT_THROW(bad.Next(f), std::runtime_error);
}

TEST(KestrelTool, CreateAppendInfoAndDumpAgree) {
    testing::TempDir dir;
    std::string file = dir.File("t.dbf");
    ASSERT_EQ(Kestrel({"create", "--flavour", "foxpro", file, "CODIGO;C;20;0", "QTD;N;8;2",
                       "DATA;D;8;0", "OK;L;1;0"})
                  .status,
              0);
    ToolRun append =
        Kestrel({"append", file}, "A1,1.5,20260105,T\n\"p\xC3\xA3o, \"\"x\"\"\",,,\n\n");
    ASSERT_EQ(append.status, 0) << append.err;

    ToolRun info = Kestrel({"info", file});
    EXPECT_NE(info.out.find("Version:       0x03 (dBase III)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Records:       2"), std::string::npos);
    EXPECT_NE(info.out.find("QTD         N       8    2"), std::string::npos) << info.out;

    ToolRun csv = Kestrel({"dump", "--csv", file});
    EXPECT_EQ(
        csv.out,
        "deleted,CODIGO,QTD,DATA,OK\n,A1,1.50,20260105,T\n,\"p\xC3\xA3o, \"\"x\"\"\",0.00,,F\n");

    auto json = nlohmann::json::parse(Kestrel({"dump", "--json", file}).out);
    EXPECT_EQ(json["version"], 3);
    EXPECT_EQ(json["fields"][1]["name"], "QTD");
    EXPECT_EQ(json["fields"][1]["decimals"], 2);
    EXPECT_EQ(json["records"][1]["recno"], 2);
    EXPECT_EQ(json["records"][1]["deleted"], false);
    EXPECT_EQ(json["records"][1]["values"]["CODIGO"], "p\xC3\xA3o, \"x\"");
    EXPECT_EQ(json["records"][0]["values"]["DATA"], "20260105");

    {
        XBO_dBHandler t(file, false, true);
        t.Go(1);
        t.DeleteRecord();
    }
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out.substr(27, 4), "*,A1");
    ToolRun text = Kestrel({"dump", file});
    EXPECT_NE(text.out.find("       1 * A1"), std::string::npos) << text.out;
}

TEST(KestrelTool, DumpShowsMemoText) {
    for (const char* flavour : {"dbase3", "dbase4", "foxpro"}) {
        SCOPED_TRACE(flavour);
        testing::TempDir dir;
        std::string file = dir.File("m.dbf");
        ASSERT_EQ(
            Kestrel({"create", "--flavour", flavour, file, "CODIGO;C;4;0", "OBS;M;10;0"}).status,
            0);
        ToolRun append = Kestrel({"append", file}, "A1,\"first line\nsecond, line\"\nA2,\n");
        ASSERT_EQ(append.status, 0) << append.err;
        EXPECT_EQ(Kestrel({"dump", "--csv", file}).out,
                  "deleted,CODIGO,OBS\n,A1,\"first line\nsecond, line\"\n,A2,\n");
        auto json = nlohmann::json::parse(Kestrel({"dump", "--json", file}).out);
        EXPECT_EQ(json["records"][0]["values"]["OBS"], "first line\nsecond, line");
    }
}

TEST(KestrelTool, ErrorsGoToStandardErrorWithNonZeroStatus) {
    testing::TempDir dir;
    std::string file = dir.File("t.dbf");
    ToolRun missing = Kestrel({"dump", file});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.err, fmt::format("File {} could not be found\n", file));
    ToolRun bad_list = Kestrel({"create", file, "CODIGO;C;20"});
    EXPECT_NE(bad_list.status, 0);
    EXPECT_EQ(bad_list.err, "Field list is invalid\n");
    ASSERT_EQ(Kestrel({"create", file, "N;N;3;0"}).status, 0);
    ToolRun bad_value = Kestrel({"append", file}, "1\nx\n2\n");
    EXPECT_NE(bad_value.status, 0);
    EXPECT_EQ(bad_value.err, "line 2: Invalid Number value for field N\n");
    ToolRun too_many = Kestrel({"append", file}, "1,2\n");
    EXPECT_NE(too_many.status, 0);
    XBO_dBHandler t(file, false, false);
    EXPECT_EQ(t.RecordCount(), 1) << "lines before the bad one stay, nothing after it";
    EXPECT_NE(Kestrel({"dump", "--json", "--csv", file}).status, 0);
    ToolRun help = Kestrel({"append", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("standard input"), std::string::npos);
}

// The binary types of version 0x30 tables as text, both ways.
TEST(ValueText, VisualFoxBinaryTypesRoundTrip) {
    testing::TempDir dir;
    std::string path = dir.File("V.DBF");
    CreateTable(path, "", 3, {"I;I;4;0", "Y;Y;8;4", "T;T;8;0", "B;B;8;0"});
    auto bytes = testing::ReadBytes(path);
    bytes[0] = 0x30;
    for (int i = 0; i < 4; ++i) bytes[32 * (i + 1) + 16] = i == 0 ? 4 : 8;
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    PutLE16(&bytes[10], 1 + 4 + 8 + 8 + 8);
    testing::WriteBytes(path, bytes);

    XBO_dBHandler t(path, false, true);
    t.BlankRecord();
    const char* texts[] = {"-42", "-12.3400", "2026-01-05T01:02:03.004", "0.1"};
    for (int i = 0; i < 4; ++i) PutFieldText(t, t.Fields()[i], texts[i]);
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.clear();
        AppendFieldText(out, t, t.Fields()[i]);
        EXPECT_EQ(out, texts[i]);
    }
    t.BlankRecord();
    out.clear();
    AppendFieldText(out, t, t.Fields()[2]);
    EXPECT_EQ(out, "") << "no date-time";
    EXPECT_THROW(PutFieldText(t, t.Fields()[2], "2026-13-05T00:00:00"), EKestrelError);
}

}  // namespace
}  // namespace kestrel::cli
