/*
 * Runs CopyTable, ZapTable and LocateRecord against small tables written into a temporary folder,
 * then checks the results byte by byte where the layout matters. The fixture holds a test clock,
 * so the lock test can read the total time slept without waiting. kRows is the shared five-record
 * table that most tests copy or search. The memo tests repeat for each table flavour because dBase
 * and FoxPro memo headers differ. Some cases check the bytes on disk, and others reopen the result
 * through a handler.
 */
#include "xbase/sort/bulk_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "xbase/dbf_build.h"
#include "xbase/dbf_object.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::Count;

class BulkOpsTest : public ::testing::Test {
  protected:
    // A count table in the test's folder.
    std::string CountTable(const std::string& name, const std::vector<Count>& rows,
                           std::initializer_list<int> deleted = {}) {
        return testing::WriteCountTable(dir_.File(name), rows, deleted);
    }

    // The record area of a table file (everything after the header, end-of-file byte included).
    static std::vector<uint8_t> RecordArea(const std::string& path) {
        std::vector<uint8_t> bytes = testing::ReadBytes(path);
        // The header length is the little-endian 16-bit field at kHdrHeaderLength, so the slice
        // starts at record 1 and runs to the end-of-file byte.
        return {bytes.begin() + GetLE16(bytes.data() + kHdrHeaderLength), bytes.end()};
    }

    testing::FixedClock clock_;
    testing::TempDir dir_;
};

// Each row holds CODIGO, LOJA and ESTOQUE. The Locate cases rely on the order shown: record 2 is
// the first "02" row and record 4 is the first "10" row.
const std::vector<Count> kRows = {
    {"100", "01", 5}, {"120", "02", 7}, {"1234", "02", 9}, {"abc", "10", 1}, {"ABD", "10", 2}};

// Records 2 and 4 are marked deleted. With UseDeleted on, all five records are copied with their
// flags, so the copied record area equals the source's. The seven reports are Start(-1, phase, 5),
// five steps and End(0,0,0). The handler returns to record 3.
TEST_F(BulkOpsTest, CopyKeepsDeletionFlagsOfVisibleRecordsAndReplacesTarget) {
    std::string source = CountTable("SRC.DBF", kRows, {2, 4});
    std::string target = dir_.File("OUT");
    testing::WriteBytes(target + ".DBF", std::vector<uint8_t>(5000, 'x'));  // replaced
    DBFObject table(source, false, true);
    std::vector<std::array<int, 3>> reports;
    table.SetOnStatus([&](int a, int b, int c) { reports.push_back({a, b, c}); });
    table.Go(3);
    table.SetUseDeleted(true);
    CopyTable(table, target, "");
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(RecordArea(target + ".DBF"), RecordArea(source));
    constexpr int kWriting = static_cast<int>(TxbProgressPhase::kWriteRecords);
    EXPECT_EQ(reports.front(), (std::array<int, 3>{-1, kWriting, 5}));
    EXPECT_EQ(reports[1], (std::array<int, 3>{kWriting, 1, 0}));
    EXPECT_EQ(reports.back(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(reports.size(), 7u);

    // With deleted records hidden, only records 1, 3 and 5 are shown. They are written as
    // undeleted, and the header count is recomputed to 3 on reopen.
    table.SetUseDeleted(false);
    CopyTable(table, target, "");
    XBO_dBHandler copy(target, false, false);
    ASSERT_EQ(copy.RecordCount(), 3);
    std::vector<uint8_t> bytes = testing::ReadBytes(target + ".DBF");
    EXPECT_EQ(GetLE32(bytes.data() + kHdrRecordCount), 3u);  // the header carries the count
    std::vector<std::string> codes;
    for (copy.Go(kGoFirst); !copy.Eof(); copy.Go(kGoNext)) {
        EXPECT_FALSE(copy.Deleted());
        codes.push_back(copy.GetString("CODIGO"));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"100", "1234", "ABD"}));

    // A record filter makes the copy go record by record through navigation.
    table.SetRecordFilter([](DBFObject& t) { return t.GetString("LOJA") != "10"; });
    table.SetUseDeleted(true);
    CopyTable(table, dir_.File("FILTERED"), "");
    std::vector<uint8_t> area = RecordArea(source);
    area.erase(area.begin() + 3 * 31, area.end() - 1);  // records 4 and 5 are in store 10
    EXPECT_EQ(RecordArea(dir_.File("FILTERED.DBF")), area);
}

// The descriptors, the header length and the end-of-file byte must match. The four change-stamp
// bytes are zeroed on both sides because the copy writes its own.
TEST_F(BulkOpsTest, CopyOfEmptyTableHasSameFieldsAndNoRecords) {
    std::string source = CountTable("EMPTY.DBF", {});
    XBO_dBHandler table(source, false, false);
    CopyTable(table, dir_.File("E2.DBF"), "");
    std::vector<uint8_t> copy = testing::ReadBytes(dir_.File("E2.DBF"));
    std::vector<uint8_t> original = testing::ReadBytes(source);
    ASSERT_EQ(copy.size(), original.size());
    // Everything but the change stamp: the same descriptors, no records, the end-of-file byte.
    std::fill(copy.begin() + kHdrChangeStamp, copy.begin() + kHdrChangeStamp + 4, 0);
    std::fill(original.begin() + kHdrChangeStamp, original.begin() + kHdrChangeStamp + 4, 0);
    EXPECT_EQ(copy, original);
}

// Any record lock held by another shared handler makes every LockWholeTable attempt fail. After
// kLockAttempts tries, which means kLockAttempts - 1 sleeps, CopyTable throws.
TEST_F(BulkOpsTest, CopyWaitsForWholeFileLockThenFails) {
    std::string source = CountTable("LOCKED.DBF", kRows);
    XBO_dBHandler holder(source, true, true);
    holder.Go(1);
    ASSERT_TRUE(holder.LockRecord());  // any lock inside the whole-file range blocks the copy
    XBO_dBHandler table(source, true, false);
    EXPECT_EQ(testing::ErrorOf([&] { CopyTable(table, dir_.File("NEVER.DBF"), ""); }),
              fmt::format("CopyFile requires full access to file {}", table.FileName()));
    EXPECT_EQ(clock_.slept_ms, (kLockAttempts - 1) * kLockRetryMs);
    // The lock is taken before TableLikeSource exists, so a failed copy leaves no target behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("NEVER.DBF")));
    holder.Unlock();
    CopyTable(table, dir_.File("LATER.DBF"), "");
    EXPECT_EQ(XBO_dBHandler(dir_.File("LATER.DBF"), false, false).RecordCount(), 5);
}

// Four records are appended, and DeleteRecord then marks the last one, "gone". The empty second
// text leaves block 0, which CopyRecords skips. The 3000-byte text spans several memo blocks.
TEST_F(BulkOpsTest, CopyWritesMemosIntoTheTargetsOwnMemoFile) {
    for (int flavour : {kFlavourDbase3, kFlavourDbase4, kFlavourFoxPro}) {
        std::string path = dir_.File("M.DBF");
        CreateTable(path, "", flavour, {"CODIGO;C;4;0", "OBS;M;10;0"});
        const std::vector<std::string> texts = {"first memo", "", std::string(3000, 'x'), "gone"};
        {
            XBO_dBHandler t(path, false, true);
            for (const std::string& text : texts) {
                t.BlankRecord();
                t.PutString("CODIGO", "C");
                if (!text.empty()) t.PutString("OBS", text);
                t.Append();
            }
            t.DeleteRecord();
        }
        XBO_dBHandler source(path, true, false);
        source.SetUseDeleted(false);
        CopyTable(source, dir_.File("MCOPY"), "");
        XBO_dBHandler copy(dir_.File("MCOPY.DBF"), false, false);
        ASSERT_EQ(copy.RecordCount(), 3) << flavour;
        std::vector<std::string> copied;
        for (copy.Go(kGoFirst); !copy.Eof(); copy.Go(kGoNext)) {
            copied.push_back(copy.GetString("OBS"));
        }
        // Only the shown records' memos are written to the target, so the deleted record's memo is
        // absent from the copy.
        EXPECT_EQ(copied, std::vector<std::string>(texts.begin(), texts.end() - 1)) << flavour;
        // The deleted record's memo stayed behind: the target's memo file is the smaller one.
        EXPECT_LT(testing::ReadBytes(MemoFileNameOf(copy)).size(),
                  testing::ReadBytes(MemoFileNameOf(source)).size())
            << flavour;
    }
}

// The head field is the first four bytes of the memo file after zapping, the next free block.
// dBase stores it little-endian as 1, and FoxPro stores it big-endian as 8. In each case it equals
// first_block, the block the next memo takes.
TEST_F(BulkOpsTest, ZapCutsTableAndResetsMemoFile) {
    struct Case {
        int flavour;
        const char* memo;
        std::vector<uint8_t> head;
        uint32_t first_block;
    };
    for (const Case& c : {Case{kFlavourDbase3, "Z.DBT", {1, 0, 0, 0}, 1},
                          Case{kFlavourDbase4, "Z.DBT", {1, 0, 0, 0}, 1},
                          Case{kFlavourFoxPro, "Z.FPT", {0, 0, 0, 8}, 8}}) {
        std::string path = dir_.File("Z.DBF");
        CreateTable(path, "", c.flavour, {"CODIGO;C;20;0", "OBS;M;10;0"});
        std::string memo = dir_.File(c.memo);
        XBO_dBHandler t(path, false, true);
        for (int i = 0; i < 3; ++i) {
            t.BlankRecord();
            t.PutString("OBS", std::string(700, char('a' + i)));
            t.Append();
        }
        std::vector<uint8_t> grown = testing::ReadBytes(memo);
        ZapTable(t);
        EXPECT_EQ(t.RecordCount(), 0);
        EXPECT_TRUE(t.Eof() && t.Bof());

        std::vector<uint8_t> table = testing::ReadBytes(path);
        uint16_t header_length = GetLE16(table.data() + kHdrHeaderLength);
        // The table file must be its header plus exactly one end-of-file byte, because ZapTable
        // truncates before writing that byte.
        ASSERT_EQ(table.size(), header_length + 1u) << c.flavour;
        EXPECT_EQ(table.back(), kEndOfFile);
        EXPECT_EQ(GetLE32(table.data() + kHdrRecordCount), 0u);
        std::vector<uint8_t> memo_bytes = testing::ReadBytes(memo);
        // Only the 512-byte header survives. Its bytes after the first four are compared with the
        // grown file's header, so Empty rewrites only the next-free-block field.
        ASSERT_EQ(memo_bytes.size(), 512u) << c.flavour;
        EXPECT_EQ(std::vector<uint8_t>(memo_bytes.begin(), memo_bytes.begin() + 4), c.head)
            << c.flavour;
        EXPECT_EQ(std::vector<uint8_t>(memo_bytes.begin() + 4, memo_bytes.end()),
                  std::vector<uint8_t>(grown.begin() + 4, grown.begin() + 512));

        // The table goes on working: the next memo takes the first block after the header.
        t.BlankRecord();
        t.PutString("OBS", "again");
        t.Append();
        EXPECT_EQ(t.MemoBlock(2), c.first_block) << c.flavour;
        EXPECT_EQ(t.GetString("OBS"), "again");
    }
}

TEST_F(BulkOpsTest, ZapRefusesSharedTable) {
    XBO_dBHandler t(CountTable("S.DBF", kRows), true, true);
    EXPECT_EQ(testing::ErrorOf([&] { ZapTable(t); }),
              fmt::format("Zap requires full access to file {}", t.FileName()));
    EXPECT_EQ(t.RecordCount(), 5);
}

// Partial matching applies only to the last field. In the first case, record 2 has LOJA "02" and
// CODIGO "120"; "120" is cut to "12" and matches. Without partial, neither "120" nor "1234" equals
// "12", so nothing is found. The value "  7" is stored in the numeric field and read back as "7",
// matching record 2. "codigo ;loja" still resolves to its fields.
TEST_F(BulkOpsTest, LocateComparesDisplayTexts) {
    struct Case {
        const char* fields;
        std::vector<std::string> values;
        bool partial;
        bool ignore_case;
        int found;  // 0: not found
    };
    const Case cases[] = {
        {"LOJA;CODIGO", {"02", "12"}, true, false, 2},  // first of store 02 beginning with 12
        {"LOJA;CODIGO", {"02", "123"}, true, false, 3},
        {"LOJA;CODIGO", {"02", "12"}, false, false, 0},
        {"CODIGO", {"abd"}, false, false, 0},
        {"CODIGO", {"abd"}, false, true, 5},
        {"codigo ;loja", {"ABC", "10"}, false, true, 4},
        {"ESTOQUE", {"9"}, false, false, 3},  // numbers compare as their trimmed text
        {"ESTOQUE", {"  7"}, false, false, 2},
        {"LOJA", {"1"}, true, false, 4},
        {"LOJA", {""}, true, false, 1},  // an empty partial value matches any record
    };
    XBO_dBHandler t(CountTable("L.DBF", kRows, {}), false, false);
    for (const Case& c : cases) {
        t.Go(1);
        bool found = LocateRecord(t, c.fields, c.values, c.partial, c.ignore_case);
        EXPECT_EQ(found ? t.RecNo() : 0, c.found) << c.fields << " " << c.values[0];
    }
    // The name is resolved before any record is read, so an unknown field throws, and the message
    // names the table.
    EXPECT_EQ(testing::ErrorOf([&] {
                  LocateRecord(t, "LOJA;PRECO", {"01", "1"}, false, false);
              }),
              fmt::format("There is no field name {}->PRECO", t.FileName()));
}

// Record 2 is deleted and hidden, so the first shown "02" row is record 3. An empty table is
// already at Bof and Eof, so LocateRecord returns false before parsing the field names.
TEST_F(BulkOpsTest, LocateSkipsDeletedRecordsAndFindsNothingInEmptyTable) {
    XBO_dBHandler t(CountTable("D.DBF", kRows, {2}), false, false);
    t.SetUseDeleted(false);
    ASSERT_TRUE(LocateRecord(t, "LOJA", {"02"}, false, false));
    EXPECT_EQ(t.RecNo(), 3);
    XBO_dBHandler empty(CountTable("E.DBF", {}), false, false);
    EXPECT_FALSE(LocateRecord(empty, "LOJA", {"02"}, false, false));
}

}  // namespace
}  // namespace kestrel
