#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/kestrel/tool_test_util.h"
#include "xbase/db_handler.h"
#include "xbase/testing_util.h"

namespace kestrel::cli {
namespace {

// A FoxPro table with a memo field and three records.
std::string MemoTable(const testing::TempDir& dir) {
    std::string file = dir.File("E.DBF");
    EXPECT_EQ(
        Kestrel({"create", "--flavour", "foxpro", file, "CODIGO;C;4;0", "QTD;N;6;2", "NOTA;M;10;0"})
            .status,
        0);
    EXPECT_EQ(Kestrel({"append", file},
                      "A1,1,first memo\nA2,2," + std::string(2000, 'x') + "\nA3,3,third\n")
                  .status,
              0);
    return file;
}

TEST(EditCommands, DeletePackAndRecallKeepRecordsWithTheirMemos) {
    testing::TempDir dir;
    const std::string file = MemoTable(dir);
    const std::string memo = dir.File("E.FPT");
    ToolRun del = Kestrel({"delete", file, "--where", "QTD = 2"});
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.err, "1 records deleted\n");
    ASSERT_EQ(Kestrel({"delete", file, "--where", "CODIGO = 'A3'"}).status, 0);
    ASSERT_EQ(Kestrel({"recall", file, "--where", "CODIGO = 'A3'"}).status, 0);
    const auto memo_before = std::filesystem::file_size(memo);
    ToolRun pack = Kestrel({"pack", file});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "2 records kept, 1 removed\n");
    EXPECT_LT(std::filesystem::file_size(memo) + 2000, memo_before);
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out,
              "deleted,CODIGO,QTD,NOTA\n,A1,1.00,first memo\n,A3,3.00,third\n");
}

// Nothing is stored changed: a refused value leaves its record as it was and is listed.
TEST(EditCommands, UpdateStoresExpressionsAndRefusesChangedValues) {
    testing::TempDir dir;
    const std::string file = MemoTable(dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;  // part of standard error
        std::string csv;    // the table afterwards
    };
    const std::string head = "deleted,CODIGO,QTD,NOTA\n";
    const std::string x(2000, 'x');
    const Case cases[] = {
        {{"--set", "QTD=QTD*1.1", "--set", "NOTA=TRIM(CODIGO)+'!'", "--where", "QTD < 3"},
         0,
         "2 records updated",
         head + ",A1,1.10,A1!\n,A2,2.20,A2!\n,A3,3.00,third\n"},
        {{"--set", "QTD=QTD/3"},
         1,
         "record 1, field QTD, value \"0.366666666666667\": more than the field's 2 decimals",
         head + ",A1,1.10,A1!\n,A2,2.20,A2!\n,A3,1.00,third\n"},
        {{"--set", "CODIGO=CODIGO+'xy'"}, 1, "6 bytes for a field of 4", ""},
        {{"--set", "QTD=QTD*1000000"}, 1, "too big for N(6,2)", ""},
        {{"--set", "CODIGO=TRIM(CODIGO)+'xyz'", "--lossy", "--where", "RECNO()=1"},
         1,
         "(stored changed)",
         head + ",A1xy,1.10,A1!\n,A2,2.20,A2!\n,A3,1.00,third\n"},
        {{"--set", "NOPE=1"}, 2, "no field NOPE", ""},
        {{"--set", "QTD=1", "--where", "QTD"}, 2, "--where needs a logical expression", ""},
    };
    std::string before = Kestrel({"dump", "--csv", file}).out;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"update", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        ToolRun run = Kestrel(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        std::string after = Kestrel({"dump", "--csv", file}).out;
        EXPECT_EQ(after, c.csv.empty() ? before : c.csv);
        before = after;
    }
}

// An error that one record raises names the record, after the good records' output.
TEST(EditCommands, RecordErrorsNameTheRecord) {
    testing::TempDir dir;
    std::string file = dir.File("Q.DBF");
    ASSERT_EQ(Kestrel({"create", file, "N;N;3;0"}).status, 0);
    ASSERT_EQ(Kestrel({"append", file}, "1\n2\n").status, 0);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-4, std::ios::end);  // record 2's value
        f.write("***", 3);
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"eval", file, "N+1"},
                                                 {"update", file, "--set", "N=N+1"},
                                                 {"dump", file, "--where", "N > 0"}}) {
        ToolRun run = Kestrel(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_NE(run.err.find("record 2: Invalid numeric value in field Q->N"), std::string::npos)
            << args[0] << ": " << run.err;
    }
}

TEST(EditCommands, CopyAndSortKeepTheCodePageFile) {
    testing::TempDir dir;
    std::string file = dir.File("C.DBF");
    ASSERT_EQ(Kestrel({"create", file, "NOME;C;10;0"}).status, 0);
    std::ofstream(dir.File("C.cpg")) << "1251\n";
    ASSERT_EQ(Kestrel({"append", file}, "\xD0\x9F\xD1\x80\xD0\xB8\n").status, 0);
    std::ofstream(dir.File("S.cpg")) << "1252\n";  // an earlier table's, to be replaced
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"copy", file, dir.File("K.DBF")},
          {"sort", file, dir.File("S.DBF"), "NOME"}}) {
        ASSERT_EQ(Kestrel(args).status, 0) << args[0];
        EXPECT_EQ(Kestrel({"dump", "--csv", args[2]}).out,
                  "deleted,NOME\n,\xD0\x9F\xD1\x80\xD0\xB8\n")
            << args[0];
    }
}

// Text is re-encoded into the new code page (C fields and memos, deleted records included) and
// the mark says so; what the code page cannot hold is refused with its place, or stored as "?".
TEST(EditCommands, ConvertReencodesTextAndMemosIntoAnotherCodePage) {
    testing::TempDir dir;
    const std::string file = dir.File("T.DBF");
    ASSERT_EQ(Kestrel({"create", "--flavour", "foxpro", "--codepage", "1251", file, "NOME;C;4;0",
                       "NOTA;M;10;0"})
                  .status,
              0);
    // Cyrillic text and memo in record 2, plain ASCII in record 1.
    ASSERT_EQ(
        Kestrel({"append", file}, "abc,plain\n\xD0\x96\xD1\x83\xD0\xBA,\xD0\x96 memo\n").status, 0);
    ASSERT_EQ(Kestrel({"delete", file, "--where", "RECNO() = 1"}).status, 0);
    const std::string csv =
        "deleted,NOME,NOTA\n*,abc,plain\n,\xD0\x96\xD1\x83\xD0\xBA,\xD0\x96 memo\n";
    std::ofstream(dir.File("K.cpg")) << "1252\n";  // an earlier table's, to be removed

    const std::string target = dir.File("K.DBF");
    ToolRun run = Kestrel({"convert", file, target, "--codepage", "866"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", target}).out, csv);
    EXPECT_NE(Kestrel({"info", target}).out.find("CP866 (code-page mark 0x65)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("K.cpg")));
    // Cp866 puts Ж at 0x86, where Windows-1251 has †: the bytes changed, not only the mark.
    XBO_dBHandler converted(target, false, false);
    converted.Go(2);
    EXPECT_EQ(converted.GetRaw("NOME"), "\x86\xE3\xAA ");
    converted.CloseFile();

    // Code page 1252 has no Cyrillic: refused with the record and field, the target unchanged.
    run = Kestrel({"convert", file, target, "--codepage", "1252"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, 20), "record 2 field NOTA:") << run.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", target}).out, csv);
    run = Kestrel({"convert", file, target, "--codepage", "1252", "--lossy"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("warning: record 2 field NOME: a character that code page CP1252 lacks"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", target}).out,
              "deleted,NOME,NOTA\n*,abc,plain\n,???,? memo\n");
    EXPECT_EQ(Kestrel({"convert", file, target, "--codepage", "65001"}).status, 2);
}

}  // namespace
}  // namespace kestrel::cli
