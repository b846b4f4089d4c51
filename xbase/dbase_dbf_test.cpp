/*
 * Tests the table handler XBO_dBaseDBF: header checks on open, record counts taken from the file
 * size, Go navigation, the exact bytes that appends and updates write, the lock ranges of each
 * protocol, batched record writes, renaming and case-blind name lookup. The DbfTest fixture builds
 * a small count table through CreateTable and Append. Most tests then edit its raw bytes with
 * ReadBytes and WriteBytes and reopen it to see how a handle reacts. WriteLog is installed through
 * ScopedOverride to record every positioned write, and the fixture's FixedClock reports the time a
 * handle spent waiting for a lock.
 */
#include "xbase/dbase_dbf.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "platform/file_system_wrapper.h"
#include "platform/scoped_override.h"
#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

// Each test gets its own temporary directory and fixed clock; clock_.slept_ms is read by the
// append-wait test.
class DbfTest : public ::testing::Test {
  protected:
    // A count table (header length 129, record length 31) holding n records "A1", "A2", ...
    std::string MakeCountTable(int n, const std::string& name = "CONTAGEM.DBF") {
        std::string path = dir_.File(name);
        CreateTable(path, "", 3, testing::kCountTableFields);
        // The constructor arguments are path, shared, writable and an optional password, as the
        // shared and exclusive loops below use them; this handle is exclusive and writable.
        XBO_dBaseDBF table(path, false, true);
        for (int i = 1; i <= n; ++i) {
            // 1 + 20 + 4 + 6 = 31 bytes: a blank deletion flag, CODIGO left-justified in 20, LOJA
            // in 4, ESTOQUE right-justified in 6; for i = 1 that gives " A1", 18 blanks, "L1  ",
            // then "     1".
            std::string record = fmt::format(" {:<20}{:<4}{:>6}", fmt::format("A{}", i), "L1", i);
            std::memcpy(table.RecordBuffer(), record.data(), record.size());
            table.Append();
        }
        return path;
    }

    // Why the table at path cannot be opened for reading ("" when it can).
    std::string OpenError(const std::string& path, const std::string& password = "") {
        // ErrorOf runs the lambda and returns the message of what it throws, so a handle that
        // opens cleanly yields an empty string.
        return testing::ErrorOf([&] { XBO_dBaseDBF table(path, false, false, password); });
    }

    // Copies n bytes of the current record buffer; offset 0 is the deletion flag, so offset 1 is
    // where CODIGO begins.
    std::string Field(XBO_dBaseDBF& table, size_t offset, size_t n) {
        return std::string(reinterpret_cast<const char*>(table.RecordBuffer()) + offset, n);
    }

    testing::TempDir dir_;
    testing::FixedClock clock_;
};

TEST_F(DbfTest, CorruptHeadersAreRejectedWithAClearMessage) {
    std::string good = MakeCountTable(2);
    // Every case edits a fresh copy of these bytes, so no edit carries over into the next case.
    const auto original = ReadBytes(good);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* message;  // {} stands for the file name
    };
    // The edits use the layout the count table has: version at byte 0, record count at 4, header
    // length at 8, record length at 10, and 32-byte descriptors from byte 32 (name at +0, type at
    // +11, start at +12, length at +16, decimal byte at +17).
    const std::vector<Case> cases = {
        {"version 0x02", [](auto& b) { b[0] = 0x02; }, "Table Header for {} is invalid"},
        {"version 0xF6", [](auto& b) { b[0] = 0xF6; }, "Table Header for {} is invalid"},
        {"short header", [](auto& b) { b.resize(20); }, "Error on Read of file {}"},
        {"header length 32", [](auto& b) { PutLE16(&b[8], 32); }, "Table Header for {} is invalid"},
        {"record length 0", [](auto& b) { PutLE16(&b[10], 0); },
         "Table Header for {} is invalid: the 3 field(s) take 31 bytes with the deletion flag, "
         "the header's record length is 0"},
        {"fields past record", [](auto& b) { PutLE16(&b[10], 20); },
         "Table Header for {} is invalid: the 3 field(s) take 31 bytes with the deletion flag, "
         "the header's record length is 20"},
        {"fields short of record", [](auto& b) { PutLE16(&b[10], 40); },
         "Table Header for {} is invalid: the 3 field(s) take 31 bytes with the deletion flag, "
         "the header's record length is 40"},
        {"field length past record", [](auto& b) { b[64 + 16] = 200; },
         "Table Header for {} is invalid: the 3 field(s) take 227 bytes with the deletion flag, "
         "the header's record length is 31"},
        {"type 0x00", [](auto& b) { b[64 + 11] = 0; },
         "Table Header for {} is invalid: field 2 (LOJA) has no type (byte 0x00)"},
        {"empty name", [](auto& b) { std::memset(&b[96], 0, 11); },
         "Table Header for {} is invalid: field 3 has an empty name"},
        {"control byte in a name", [](auto& b) { b[33] = 0x07; },
         "Table Header for {} is invalid: field 1 has a name with the control byte 0x07"},
        {"Visual FoxPro fields overlap",
         [](auto& b) {
             // The 0x30 area after the terminator, and the fields' starts as FoxPro states them;
             // LOJA's says it begins inside CODIGO.
             b[0] = 0x30;
             // Inserting 263 zero bytes right after the terminator at byte 129 raises the header
             // length to 392; CODIGO is then said to start at byte 1, and LOJA at 15, which is
             // inside CODIGO's bytes 1 to 21.
             b.insert(b.begin() + 129, 263, 0);
             PutLE16(&b[8], 129 + 263);
             PutLE32(&b[32 + 12], 1);
             PutLE32(&b[64 + 12], 15);
         },
         "Table Header for {} is invalid: field 2 (LOJA) starts at byte 15 of the record, where "
         "the fields before it end at byte 21"},
        {"record length 65535", [](auto& b) { PutLE16(&b[10], 65535); },
         "Table Header for {} is invalid"},
        {"descriptors cut short",
         [](auto& b) {
             // A header length of 60000 with only 200 bytes on disk makes the descriptor read run
             // out, which gives the read error rather than the invalid-header one.
             PutLE16(&b[8], 60000);
             b.resize(200);
         },
         "Error on Read of file {}"},
        {"0x30 without its area", [](auto& b) { b[0] = 0x30; }, "Table Header for {} is invalid"},
        {"enciphered elsewhere, no password", [](auto& b) { b[15] = 1; },
         "No Password for encrypted file {} (marked enciphered by header byte 15, value 0x01, "
         "without this engine's key check: another program may have enciphered it)"},
        {"enciphered here, no password",
         [](auto& b) {
             b[15] = 1;
             // A non-zero byte 12 drops the note about another program from the message expected
             // in the case above.
             b[12] = 0x5A;  // a key check byte
         },
         "No Password for encrypted file {}"},
    };
    for (const Case& c : cases) {
        auto bytes = original;
        c.edit(bytes);
        // All cases share one path, which each iteration overwrites.
        std::string path = dir_.File("BAD.DBF");
        WriteBytes(path, bytes);
        // fmt::runtime is needed because the message is not a compile-time format string; its {}
        // is replaced by the path.
        EXPECT_EQ(OpenError(path), fmt::format(fmt::runtime(c.message), path)) << c.name;
    }
    // A password given for a table that is not enciphered is also refused.
    EXPECT_EQ(OpenError(good, "secret"),
              fmt::format("A Password is included for unencrypted file {}", good));
    EXPECT_EQ(OpenError(dir_.File("NONE.DBF")),
              fmt::format("File {} could not be found", dir_.File("NONE.DBF")));
}

TEST_F(DbfTest, AcceptsEveryKnownVersionAndCountsRecordsFromTheFileSize) {
    std::string path = MakeCountTable(12);
    auto bytes = ReadBytes(path);
    // With 12 records on disk, the size gives (129 + 12 * 31 - 129) / 31 = 12, and the test
    // expects that number rather than the 10 the header states.
    PutLE32(&bytes[4], 10);  // the header says 10 records
    bytes.pop_back();        // and the end-of-file byte is missing
    for (uint8_t version : {0x03, 0x04, 0x83, 0x8B, 0xF5}) {
        bytes[0] = version;
        WriteBytes(path, bytes);
        XBO_dBaseDBF table(path, true, false);
        EXPECT_EQ(table.RecordCount(), 12) << int(version);
        // Only versions with the high bit set (0x83, 0x8B, 0xF5 here) are expected to announce a
        // memo file.
        EXPECT_EQ(table.HasMemo(), (version & 0x80) != 0) << int(version);
    }
    bytes[0] = 0x03;
    // One extra byte, 502 in all, leaves the count at 12: a trailing partial record is not
    // counted.
    bytes.push_back(' ');  // a partial record
    WriteBytes(path, bytes);
    {
        XBO_dBaseDBF table(path, true, true);
        EXPECT_EQ(table.RecordCount(), 12);
        // WriteHeader stores the count derived from the size, which the check after the block
        // reads back.
        table.WriteHeader();
    }
    EXPECT_EQ(GetLE32(&ReadBytes(path)[4]), 12u);
}

// A killed append leaves the header count one short; readers that trust the header would miss
// the last record, so the next open for writing (shared or not) corrects it. Opening to read
// writes nothing.
TEST_F(DbfTest, AnOpenForWritingBringsAHeaderCountThatFellBehindUpToDate) {
    std::string path = MakeCountTable(3);
    auto bytes = ReadBytes(path);
    PutLE32(&bytes[4], 2);
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "exclusive");
        WriteBytes(path, bytes);
        { XBO_dBaseDBF reader(path, shared, false); }
        EXPECT_EQ(ReadBytes(path), bytes);
        { XBO_dBaseDBF writer(path, shared, true); }
        EXPECT_EQ(GetLE32(&ReadBytes(path)[4]), 3u);
    }
}

TEST_F(DbfTest, StopsDescriptorsAtTheTerminatorAndReadsTheWideArea) {
    std::string path = MakeCountTable(1);
    auto bytes = ReadBytes(path);
    // Move the record area 263 bytes on, as writers that leave room after the terminator do.
    std::vector<uint8_t> wide(bytes.begin(), bytes.begin() + 129);
    wide.resize(129 + 263, 0);
    wide.insert(wide.end(), bytes.begin() + 129, bytes.end());
    PutLE16(&wide[8], 129 + 263);
    // Both versions must stop at the terminator and not read the 263 zero bytes after it as
    // further descriptors.
    for (uint8_t version : {0x03, 0x30}) {
        wide[0] = version;
        WriteBytes(path, wide);
        XBO_dBaseDBF table(path, false, false);
        ASSERT_EQ(table.FieldCount(), 3) << int(version);
        EXPECT_EQ(table.RecordCount(), 1);
        table.Go(1);
        EXPECT_EQ(Field(table, 1, 2), "A1");
    }
}

// Layouts that other writers produce and that read as they meant them: one row per layout, each
// an edit of the count table (header 129, record 31: CODIGO C20, LOJA C4, ESTOQUE N6) or bytes
// of its own.
TEST_F(DbfTest, ReadsTheEdgeLayoutsOfOtherWriters) {
    const auto count_table = ReadBytes(MakeCountTable(2));
    // A header with no descriptors: 32 bytes, the terminator, then records of one byte.
    auto no_fields = [](uint16_t record_length, uint32_t records, const std::string& tail) {
        // kHeaderSize is the 32-byte fixed header; header length kHeaderSize + 1 leaves room for
        // the terminator alone.
        std::vector<uint8_t> b(kHeaderSize, 0);
        b[0] = 0x03;
        PutLE32(&b[4], records);
        PutLE16(&b[8], kHeaderSize + 1);
        PutLE16(&b[10], record_length);
        b.push_back(kTerminator);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int fields;
        int records;
        std::string first_record;  // "" when there is none
    };
    std::vector<Case> cases;
    // The tail holds three one-byte records (blank, blank, '*') and then the end-of-file byte, so
    // the count is 3 and the first record is " ".
    cases.push_back({"no fields, end-of-file byte after the records", no_fields(1, 3, "  *\x1A"),
                     0, 3, " "});
    cases.push_back({"no fields, no end-of-file byte", no_fields(1, 2, " *"), 0, 2, " "});
    // With a record length of 0 no count can come from the file size; the case expects none.
    cases.push_back({"record length 0, no fields, no records", no_fields(0, 0, "\x1A"), 0, 0, ""});
    cases.push_back({"header length 33, nothing after it", no_fields(1, 0, ""), 0, 0, ""});
    {
        // The terminator left out: the header length alone says there are three descriptors.
        auto b = count_table;
        // Dropping the terminator at byte 128 and setting the header length to 128 leaves (128 -
        // 32) / 32 = 3 descriptors.
        b.erase(b.begin() + 128);
        PutLE16(&b[8], 128);
        cases.push_back({"no terminator", b, 3, 2, " A1"});
    }
    {
        // A spreadsheet's C field with its decimal byte filled: only the plain length fills the
        // record.
        auto b = count_table;
        // Taken as a high length byte, decimals 2 would make CODIGO 2 * 256 + 20 = 532 bytes, past
        // the 31-byte record; the case expects LOJA to start at offset 21 all the same.
        b[32 + 17] = 2;
        cases.push_back({"C field with a decimal byte", b, 3, 2, " A1"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.File("EDGE.DBF");
        WriteBytes(path, c.bytes);
        XBO_dBaseDBF table(path, false, false);
        EXPECT_EQ(table.FieldCount(), c.fields);
        EXPECT_EQ(table.RecordCount(), c.records);
        // 21 = one deletion-flag byte + CODIGO's 20 bytes.
        if (c.fields == 3) EXPECT_EQ(table.Fields()[1].offset, 21u);
        table.Go(kGoFirst);
        // Going to the first record sets Eof exactly when the table has no records.
        EXPECT_EQ(table.Eof(), c.first_record.empty());
        if (!c.first_record.empty()) {
            EXPECT_EQ(Field(table, 0, c.first_record.size()), c.first_record);
        }
    }
}

TEST_F(DbfTest, CharacterFieldLengthUsesTheDecimalByte) {
    std::string path = dir_.File("W.DBF");
    // Each field spec reads name;type;length;decimals; a length of 260 does not fit in one byte,
    // so the header has to carry it in the decimal byte.
    CreateTable(path, "", 3, {"LONGO;C;260;0", "X;C;1;0"});
    XBO_dBaseDBF table(path, false, false);
    EXPECT_EQ(table.Fields()[0].length, 260u);
    EXPECT_EQ(table.Fields()[1].offset, 261u);
    // 262 = 1 flag byte + 260 + 1.
    EXPECT_EQ(table.RecordLength(), 262u);
}

TEST_F(DbfTest, GoCodes) {
    std::string path = MakeCountTable(3);
    XBO_dBaseDBF table(path, true, false);
    // A fresh handle sits before the first record, at RecNo 0 with Bof set.
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_TRUE(table.Bof());
    table.Go(kGoLast);
    EXPECT_EQ(table.RecNo(), 3);
    table.Go(kGoNext);  // past the last: EOF, record kept
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(Field(table, 1, 2), "A3");
    table.Go(kGoFirst);
    table.Go(kGoPrevious);
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(table.RecNo(), 1);
    table.Go(2);
    table.Go(kGoCurrent);
    EXPECT_EQ(Field(table, 1, 2), "A2");
    // One past the last record sets Eof and keeps record 2 current; numbers further out throw, as
    // the loop checks.
    table.Go(4);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecNo(), 2);
    for (int32_t bad : {5, -6, -100}) {
        EXPECT_EQ(testing::ErrorOf([&] { table.Go(bad); }),
                  fmt::format("Record number {} is not in table {}", bad, path));
        EXPECT_EQ(table.RecNo(), 2) << "a failed Go changes nothing";
    }
}

TEST_F(DbfTest, GoOnAnEmptyTableSetsEofAndBof) {
    // On an empty table the first record does not exist, so both Eof and Bof are set and RecNo
    // stays 0.
    XBO_dBaseDBF table(MakeCountTable(0), true, false);
    table.Go(kGoFirst);
    EXPECT_TRUE(table.Eof());
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(table.RecNo(), 0);
}

TEST_F(DbfTest, AppendAndUpdateWriteExactlyTheirBytes) {
    std::string path = MakeCountTable(2);
    auto before = ReadBytes(path);
    // 129 header bytes, two 31-byte records and one 0x1A end-of-file byte.
    ASSERT_EQ(before.size(), 129u + 2 * 31 + 1);
    EXPECT_EQ(before.back(), 0x1A);
    EXPECT_EQ(GetLE32(&before[4]), 2u);
    EXPECT_EQ(before[1], 26);
    EXPECT_EQ(GetLE32(&before[16]), ((13u * 64 + 4) * 64 + 5) * 1024 + 6);  // change stamp
    {
        XBO_dBaseDBF table(path, true, true);
        // The user id is expected in header bytes 20 to 23 after the update, as the check on
        // updated reads it.
        table.SetUserId(77);
        table.Go(1);
        table.RecordBuffer()[1] = 'Z';
        table.PutRecord(1);
    }
    auto updated = ReadBytes(path);
    EXPECT_EQ(updated.size(), before.size());
    // Byte 130 = 129 + 1 is the first byte after record 1's deletion flag.
    EXPECT_EQ(updated[130], 'Z');
    EXPECT_EQ(GetLE32(&updated[20]), 77u);
    {
        XBO_dBaseDBF table(path, true, true);
        table.Go(2);
        table.RecordBuffer()[0] = '*';  // an appended record is always active
        table.Append();
        EXPECT_EQ(table.RecNo(), 3);
        EXPECT_FALSE(table.Eof());
    }
    auto appended = ReadBytes(path);
    // The file grows by exactly one record: the end-of-file byte moves to after it.
    ASSERT_EQ(appended.size(), before.size() + 31);
    // Byte 129 + 2 * 31 = 191 is record 3's deletion flag: the '*' in the buffer is not written.
    EXPECT_EQ(appended[129 + 2 * 31], ' ');
    EXPECT_EQ(appended.back(), 0x1A);
    EXPECT_EQ(GetLE32(&appended[4]), 3u);
}

TEST_F(DbfTest, RefreshSeesAnotherHandlesAppend) {
    std::string path = MakeCountTable(2);
    XBO_dBaseDBF reader(path, true, false);
    XBO_dBaseDBF writer(path, true, true);
    reader.Go(kGoLast);
    writer.Go(1);
    writer.Append();
    // The reader has not noticed the append yet; only its next Go looks at the file again.
    EXPECT_FALSE(reader.TableChanged());
    reader.Go(kGoNext);
    EXPECT_FALSE(reader.Eof());
    EXPECT_EQ(reader.RecNo(), 3);
    EXPECT_TRUE(reader.TableChanged());
}

TEST_F(DbfTest, LockProtocolsAndNesting) {
    std::string path = dir_.File("PRODUTOS.DBF");
    CreateTable(path, "", 3, {"CODIGO;C;20;0", "DESCRICAO;C;40;0"});
    {
        XBO_dBaseDBF t(path, false, true);
        for (int i = 0; i < 5; ++i) t.Append();
    }
    XBO_dBaseDBF a(path, true, true);
    XBO_dBaseDBF b(path, true, true);
    a.Go(1);
    ASSERT_TRUE(a.LockRecord());
    // The header length here is 32 + 2 * 32 + 1 = 97 and the record length is 1 + 20 + 40 = 61.
    EXPECT_EQ(a.LockedOffset(), 0x40000061u);  // 0x40000000 + header length 97
    b.Go(1);
    // While a holds record 1, b can lock neither that record nor the whole table, but record 2 is
    // still free.
    EXPECT_FALSE(b.LockRecord());
    EXPECT_FALSE(b.LockTable());
    b.Go(2);
    EXPECT_TRUE(b.LockRecord());
    b.Unlock();
    a.Go(5);
    EXPECT_FALSE(a.LockRecord()) << "a handle holds one range at a time";
    a.Go(1);
    EXPECT_TRUE(a.LockRecord()) << "the same range nests";
    EXPECT_EQ(a.LockCount(), 2);
    a.Unlock();
    a.Unlock();
    EXPECT_EQ(a.LockCount(), 0);

    struct Case {
        TxbLokProtocol protocol;
        uint64_t append;
        uint64_t record2;
    };
    // Per protocol, the expected append-lock offset and record 2's offset: the default and FoxLock
    // ones at 0x40000000 + 97 + 61 (record 2's file position), DB4Lock counting down from
    // 0xEFFFFFFE, and ClipLock at 1000000000 plus the record number.
    const Case cases[] = {{TxbLokProtocol::Default, 0x7FFFFFFE, 0x40000061 + 61},
                          {TxbLokProtocol::FoxLock, 0x7FFFFFFE, 0x40000061 + 61},
                          {TxbLokProtocol::DB4Lock, 0xEFFFFFFF, 0xEFFFFFFE - 2},
                          {TxbLokProtocol::ClipLock, 1000000000, 1000000002}};
    for (const Case& c : cases) {
        a.SetLockProtocol(c.protocol);
        ASSERT_TRUE(a.LockAppend());
        EXPECT_EQ(a.LockedOffset(), c.append);
        a.Unlock();
        a.Go(2);
        ASSERT_TRUE(a.LockRecord());
        EXPECT_EQ(a.LockedOffset(), c.record2);
        a.Unlock();
    }
}

TEST_F(DbfTest, WholeTableLockDefersTheHeaderWriteAndNests) {
    std::string path = MakeCountTable(1);
    XBO_dBaseDBF a(path, true, true);
    XBO_dBaseDBF b(path, true, true);
    ASSERT_TRUE(a.LockTable());
    // b cannot take the append lock because a's table lock already covers it.
    EXPECT_FALSE(b.LockAppend()) << "the table lock covers the append byte";
    a.Append();  // nests inside the table lock
    // The header record count stays at 1 on disk until the table lock is released.
    EXPECT_EQ(GetLE32(&ReadBytes(path)[4]), 1u) << "header waits for the unlock";
    a.Unlock();
    EXPECT_FALSE(a.WholeTableLocked());
    EXPECT_EQ(GetLE32(&ReadBytes(path)[4]), 2u);
    // Once a has let go, b takes the whole table, and a can no longer lock a record.
    EXPECT_TRUE(b.LockWholeTable());
    EXPECT_FALSE(a.LockRecord());
    b.Unlock();
}

TEST_F(DbfTest, AppendWaitsForTheAppendLockThenFails) {
    std::string path = MakeCountTable(0);
    XBO_dBaseDBF a(path, true, true);
    XBO_dBaseDBF b(path, true, true);
    ASSERT_TRUE(a.LockAppend());
    EXPECT_EQ(testing::ErrorOf([&] { b.Append(); }), fmt::format("Can not Lock file {}", path));
    // b tried 99 more times at 50 ms apart, 4950 ms on the fixed clock, before it gave up.
    EXPECT_EQ(clock_.slept_ms, 99 * 50);
    // The failed append leaves the count unchanged.
    EXPECT_EQ(b.RecordCount(), 0);
    a.Unlock();
    b.Append();
    EXPECT_EQ(b.RecordCount(), 1);
}

TEST_F(DbfTest, NotSharedTakesNoSystemLock) {
    std::string path = MakeCountTable(1);
    XBO_dBaseDBF a(path, false, true);
    // An exclusive handle grants both locks without asking the system, and they nest to a count of
    // 2.
    EXPECT_TRUE(a.LockTable());
    EXPECT_TRUE(a.LockRecord());
    EXPECT_EQ(a.LockCount(), 2);
    // While the exclusive handle is open, any other open of the same file throws.
    EXPECT_THROW(XBO_dBaseDBF(path, true, false), EKestrelError);  // exclusive keeps others out
}

TEST_F(DbfTest, TruncateNeedsFullAccess) {
    std::string path = MakeCountTable(2);
    XBO_dBaseDBF shared(path, true, true);
    // A shared handle without the whole-file lock is refused.
    EXPECT_EQ(testing::ErrorOf([&] { shared.Truncate(129); }),
              fmt::format("Truncate requires full access to file {}", path));
    ASSERT_TRUE(shared.LockWholeFile());
    shared.Truncate(129 + 31);
    // 160 = 129 + 31, the header plus one record.
    EXPECT_EQ(shared.FileSize(), 160);
}

TEST_F(DbfTest, RenameMovesTheTableAndItsMemoFile) {
    std::string path = dir_.File("OLD.DBF");
    // A table with an M field gets a memo file, here expected to be NEW.FPT after the rename.
    CreateTable(path, "", 3, {"NOTA;M;10;0"});
    XBO_dBaseDBF table(path, false, true);
    // The extension is added to the bare new name, and the memo file is renamed with the table.
    table.RenameTable(dir_.File("NEW"));
    EXPECT_EQ(table.FileName(), dir_.File("NEW.DBF"));
    EXPECT_EQ(table.BareName(), "NEW");
    EXPECT_TRUE(std::filesystem::exists(dir_.File("NEW.FPT")));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The handle stays usable after the rename.
    table.Append();
    EXPECT_EQ(table.RecordCount(), 1);
}

// Whether record n of a table (header, record length) holds a cut point strictly inside it.
bool HoldsCutPoint(uint64_t header, uint64_t length, int64_t n) {
    // The record starts at byte start; it holds a cut point when the next multiple of
    // kWriteCutUnit after start falls before its end. With header 129 and length 31, record 128
    // starts at 4066 and ends at 4097, so 4096 lies inside it.
    const uint64_t start = header + uint64_t(n - 1) * length;
    return (start / kWriteCutUnit + 1) * kWriteCutUnit < start + length;
}

// Writes split where they must and nowhere else, for records shorter and longer than the cut
// unit, aligned with it and not.
TEST(RecordsPerWrite, CutPointsFallBetweenRecordsOrInsideTheFirstRecordOnly) {
    struct Case {
        uint32_t header;
        uint32_t length;
        int32_t count;
    };
    const Case cases[] = {{129, 31, 2000}, {97, 17, 3000},  {4096, 32, 1000},
                          {129, 1, 9000},  {129, 4095, 12}, {129, 4096, 12},
                          {129, 4097, 12}, {65, 9000, 8},   {130, 65535, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("header {}, records of {}", c.header, c.length));
        // Each call covers records n to n + k - 1. Only its first record may hold a cut point, and
        // the record after it must hold one, so every write is as long as allowed.
        for (int32_t n = 1; n <= c.count;) {
            const int32_t k = RecordsPerWrite(c.header, c.length, n, c.count - n + 1);
            ASSERT_GE(k, 1) << n;
            ASSERT_LE(k, c.count - n + 1) << n;
            for (int32_t r = n + 1; r < n + k; ++r) {
                EXPECT_FALSE(HoldsCutPoint(c.header, c.length, r)) << "write from " << n;
            }
            if (n + k <= c.count) {
                EXPECT_TRUE(HoldsCutPoint(c.header, c.length, n + k)) << "ends early at " << n;
            }
            n += k;
        }
    }
    // Record 1 starts at 129, and the first record holding a cut point is 128, so the first write
    // takes 127 records.
    EXPECT_EQ(RecordsPerWrite(129, 31, 1, 1000), 127);  // the worked example
    // From record 128 the next cut point, 8192, falls in record 261, since (8192 - 129) / 31 =
    // 260.06; 261 - 128 = 133.
    EXPECT_EQ(RecordsPerWrite(129, 31, 128, 1000), 133);
    // 4096 is a multiple of 32, so every cut point falls between records and one write takes all
    // 1000.
    EXPECT_EQ(RecordsPerWrite(4096, 32, 1, 1000), 1000) << "every cut point between records";
    // A count of zero yields zero records.
    EXPECT_EQ(RecordsPerWrite(129, 31, 5, 0), 0);
}

// The positioned writes of the files opened while it is installed.
class WriteLog : public platform::FileSystemWrapper {
  public:
    std::vector<std::pair<uint64_t, size_t>> writes;

  protected:
    class File : public platform::FileWrapper {
      public:
        File(std::unique_ptr<platform::File> real, WriteLog& log)
            : FileWrapper(std::move(real)), log_(log) {}
        bool WriteAt(uint64_t offset, const void* data, size_t n) override {
            // Logs the offset and size of each write, then passes the write on to the real file
            // unchanged.
            log_.writes.emplace_back(offset, n);
            return FileWrapper::WriteAt(offset, data, n);
        }

      private:
        WriteLog& log_;
    };

    std::unique_ptr<platform::File> WrapFile(std::unique_ptr<platform::File> file,
                                             const std::string&) override {
        // Every file opened while this wrapper is installed gets its writes logged into this
        // object.
        return std::make_unique<File>(std::move(file), *this);
    }
};

// A run of records goes out in a few writes of whole records, each holding a cut point inside
// its first record at most; plain and enciphered tables read back what was written, and the
// handler stays on its record.
TEST_F(DbfTest, PutRecordsWritesRunsThatACrashCutsOnlyBetweenRecords) {
    constexpr uint32_t kHeader = 129, kLength = 31;
    for (const std::string password : {"", "segredo"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
        const std::string path = dir_.File(password.empty() ? "PLAIN.DBF" : "SECRET.DBF");
        CreateTable(path, password, 3, testing::kCountTableFields);
        std::string data;
        {
            XBO_dBaseDBF table(path, false, true, password);
            for (int i = 1; i <= 600; ++i) {
                std::string record =
                    fmt::format(" {:<20}{:<4}{:>6}", fmt::format("A{}", i), "L1", i);
                std::memcpy(table.RecordBuffer(), record.data(), record.size());
                table.Append();
                // data holds replacement records for records 2 to 501: "B", "L2" and the negated
                // number, in the same layout.
                if (i >= 2 && i <= 501) data += fmt::format(" {:<20}{:<4}{:>6}", "B", "L2", -i);
            }
        }
        WriteLog log;
        platform::ScopedOverride use(platform::SetFiles, log);
        XBO_dBaseDBF table(path, true, true, password);
        table.Go(5);
        const std::string before = Field(table, 0, kLength);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        // Without the table lock PutRecords throws before writing anything.
        EXPECT_EQ(testing::ErrorOf([&] { table.PutRecords(2, 500, bytes); }),
                  fmt::format("Can not Lock file {}", path))
            << "only under the table lock";
        ASSERT_TRUE(table.LockTable());
        // 590 + 20 - 1 = 609 is past the 600 records, and the error names that last record.
        EXPECT_EQ(testing::ErrorOf([&] { table.PutRecords(590, 20, bytes); }),
                  fmt::format("Record number 609 is not in table {}", path));
        // The log is cleared here so that it holds only the writes of the call measured next.
        log.writes.clear();
        table.PutRecords(2, 500, bytes);
        // The record writes are copied before Unlock, since Unlock adds a header write to the log.
        const std::vector<std::pair<uint64_t, size_t>> record_writes = log.writes;
        table.Unlock();  // writes the header
        // Bytes 160..15660: the cut points 4096, 8192 and 12288 fall inside records 128, 261
        // and 393, which start the second, third and fourth write.
        EXPECT_EQ(record_writes.size(), 4u);
        // Record 2 starts at 129 + 31 = 160, and each write must begin where the one before it
        // ended.
        uint64_t next = kHeader + kLength;  // record 2
        for (const auto& [offset, size] : record_writes) {
            EXPECT_EQ(offset, next);
            ASSERT_EQ(size % kLength, 0u);
            // The record number at which this write begins.
            const int64_t first = int64_t(offset - kHeader) / kLength + 1;
            for (int64_t r = first + 1; r < first + int64_t(size / kLength); ++r) {
                EXPECT_FALSE(HoldsCutPoint(kHeader, kLength, r)) << "write at " << offset;
            }
            next = offset + size;
        }
        // The last write ends at 129 + 501 * 31 = 15660, the end of record 501.
        EXPECT_EQ(next, kHeader + 501 * kLength);
        EXPECT_EQ(table.RecNo(), 5);
        // PutRecords leaves the current record number and its buffer as they were.
        EXPECT_EQ(Field(table, 0, kLength), before);
        XBO_dBaseDBF reader(path, true, false, password);
        // Records 1 and 502 fall just outside the replaced run and must still hold their first
        // contents.
        for (int n : {1, 2, 300, 501, 502}) {
            reader.Go(n);
            const std::string expected =
                n >= 2 && n <= 501
                    ? data.substr(size_t(n - 2) * kLength, kLength)
                    : fmt::format(" {:<20}{:<4}{:>6}", fmt::format("A{}", n), "L1", n);
            EXPECT_EQ(Field(reader, 0, kLength), expected) << n;
        }
    }
}

TEST_F(DbfTest, NamesAreFoundWithoutRegardToCase) {
    MakeCountTable(1, "Contagem.dbf");
    // The name is given in other case and without extension; FileName returns the name as stored
    // on disk, and BareName gives the upper-case name without its extension.
    XBO_dBaseDBF table(dir_.File("CONTAGEM"), false, false);
    EXPECT_EQ(table.FileName(), dir_.File("Contagem.dbf"));
    EXPECT_EQ(table.BareName(), "CONTAGEM");
}

}  // namespace
}  // namespace kestrel
