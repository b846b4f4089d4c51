#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_system_wrapper.h"
#include "platform/scoped_override.h"
#include "tools/kestrel/tool_test_util.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/dbf_format.h"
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
    // The update changed record 1 before it met record 2.
    EXPECT_EQ(Kestrel({"dump", "--csv", file, "--where", "RECNO() = 1"}).out, "deleted,N\n,2\n");
}

// A count table of n records, every tenth marked deleted, and its dump as the CSV text of each
// record with ESTOQUE = record number.
std::string ManyCounts(const testing::TempDir& dir, int n) {
    const std::string file = dir.File("CONTAGEM.DBF");
    std::string csv;
    for (int i = 1; i <= n; ++i) csv += fmt::format("P{},{:02},{}\n", i, i % 37, i);
    EXPECT_EQ(Kestrel({"create", file, "CODIGO;C;20;0", "LOJA;C;4;0", "ESTOQUE;N;6;0"}).status, 0);
    EXPECT_EQ(Kestrel({"append", file}, csv).status, 0);
    EXPECT_EQ(Kestrel({"delete", file, "--where", "MOD(RECNO(), 10) = 0"}).status, 0);
    return file;
}

// The dump of ManyCounts' table after record i got ESTOQUE estoque(i) and mark deleted(i).
template <typename Estoque, typename Deleted>
std::string CountsDump(int n, Estoque estoque, Deleted deleted) {
    std::string dump = "deleted,CODIGO,LOJA,ESTOQUE\n";
    for (int i = 1; i <= n; ++i) {
        dump += fmt::format("{},P{},{:02},{}\n", deleted(i) ? "*" : "", i, i % 37, estoque(i));
    }
    return dump;
}

// Changed records go out in runs of neighbours, broken where --where leaves a record as it was
// (and at every page of the file): each accepted record is changed, deleted ones included, and
// every other record and mark stays as it was.
TEST(EditCommands, RunsOfChangedRecordsLeaveTheRecordsBetweenThemAsTheyWere) {
    testing::TempDir dir;
    constexpr int kRecords = 3000;
    const std::string file = ManyCounts(dir, kRecords);
    auto tenth = [](int i) { return i % 10 == 0; };
    ToolRun run = Kestrel({"update", file, "--where", "MOD(RECNO(), 7) <> 3 .AND. RECNO() > 5",
                           "--set", "ESTOQUE=ESTOQUE+1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto updated = [](int i) { return i % 7 != 3 && i > 5 ? i + 1000 : i; };
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, CountsDump(kRecords, updated, tenth));
    ASSERT_EQ(Kestrel({"delete", file, "--where", "MOD(RECNO(), 3) = 0"}).status, 0);
    ASSERT_EQ(Kestrel({"recall", file, "--where", "MOD(RECNO(), 20) = 0"}).status, 0);
    auto marked = [](int i) { return (i % 10 == 0 || i % 3 == 0) && i % 20 != 0; };
    EXPECT_EQ(Kestrel({"dump", "--csv", file}).out, CountsDump(kRecords, updated, marked));
}

// Fails every write at or beyond a position of the table file.
class FailingWritesFrom : public platform::FileSystemWrapper {
  public:
    explicit FailingWritesFrom(uint64_t position) : position_(position) {}

  protected:
    class File : public platform::FileWrapper {
      public:
        File(std::unique_ptr<platform::File> real, uint64_t position)
            : FileWrapper(std::move(real)), position_(position) {}
        bool WriteAt(uint64_t offset, const void* data, size_t n) override {
            return offset < position_ && FileWrapper::WriteAt(offset, data, n);
        }

      private:
        uint64_t position_;
    };

    std::unique_ptr<platform::File> WrapFile(std::unique_ptr<platform::File> file,
                                             const std::string&) override {
        return std::make_unique<File>(std::move(file), position_);
    }

  private:
    uint64_t position_;
};

// A write that fails ends the update with the records it was writing; the records written
// before are changed, the rest are as they were, none in between.
TEST(EditCommands, AFailedWriteNamesItsRecordsAndLeavesEveryRecordWhole) {
    testing::TempDir dir;
    constexpr int kRecords = 3000;
    const std::string file = ManyCounts(dir, kRecords);
    uint64_t record_1001 = 0;
    {
        XBO_dBHandler table(file, true, false);
        record_1001 = table.HeaderLength() + 1000 * table.RecordLength();
    }
    ToolRun run;
    {
        FailingWritesFrom faults(record_1001);
        platform::ScopedOverride use(platform::SetFiles, faults);
        run = Kestrel({"update", file, "--set", "ESTOQUE=ESTOQUE+1000"});
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("records ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": Error writing to " + file), std::string::npos) << run.err;
    const std::string dump = Kestrel({"dump", "--csv", file}).out;
    auto tenth = [](int i) { return i % 10 == 0; };
    bool matched = false;
    for (int last = 1000; last <= 1200 && !matched; ++last) {
        auto updated = [last](int i) { return i <= last ? i + 1000 : i; };
        matched = dump == CountsDump(kRecords, updated, tenth);
    }
    EXPECT_TRUE(matched) << "records 1..1000 or a few more changed, the rest as they were";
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

// A Visual FoxPro varchar holds its length in the record: re-encoded, a value keeps it (here the
// same, one byte per letter in both code pages), and a null one stays null.
TEST(EditCommands, ConvertReencodesVarcharsWithTheirLengths) {
    testing::TempDir dir;
    const std::string file = dir.File("V.DBF");
    CreateTable(file, "", 3, {"NOME;C;6;0", "X;C;1;0", "NULLFLAGS;C;1;0"});
    auto bytes = testing::ReadBytes(file);
    bytes[0] = 0x32;
    bytes[29] = 0xC9;  // Windows-1251
    bytes[32 + 11] = 'V';
    bytes[32 + 18] = kFieldNullable;  // length bit 0, null bit 1
    std::memcpy(&bytes[96], "_NullFlags\0", 11);
    bytes[96 + 11] = '0';
    bytes[96 + 18] = kFieldSystem | kFieldBinary;
    bytes.insert(bytes.begin() + GetLE16(&bytes[8]), 263, 0);
    PutLE16(&bytes[8], static_cast<uint16_t>(GetLE16(&bytes[8]) + 263));
    testing::WriteBytes(file, bytes);
    ASSERT_EQ(Kestrel({"append", file}, "\xD0\x96\xD1\x83\xD0\xBA,a\nabcdef,b\n,c\n").status, 0);
    const std::string csv = "deleted,NOME,X\n,\xD0\x96\xD1\x83\xD0\xBA,a\n,abcdef,b\n,,c\n";
    ASSERT_EQ(Kestrel({"dump", "--csv", file}).out, csv);

    const std::string target = dir.File("K.DBF");
    ToolRun run = Kestrel({"convert", file, target, "--codepage", "866"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Kestrel({"dump", "--csv", target}).out, csv);
    auto json = nlohmann::json::parse(Kestrel({"dump", "--json", target}).out);
    EXPECT_TRUE(json["records"][2]["values"]["NOME"].is_null()) << json.dump();
    XBO_dBHandler converted(target, false, false);
    converted.Go(1);
    EXPECT_EQ(converted.RawView(1).substr(0, 3), "\x86\xE3\xAA");
    EXPECT_EQ(converted.RawView(1).back(), '\x03') << "the length in the last byte";
    converted.CloseFile();
}

}  // namespace
}  // namespace kestrel::cli
