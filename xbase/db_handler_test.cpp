#include "xbase/db_handler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "xbase/dbf_build.h"
#include "xbase/kestrel_errors.h"
#include "xbase/lock_protocol.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

class HandlerTest : public ::testing::Test {
  protected:
    // Records 1..n with CODIGO "R<n>"; the records in deleted are marked deleted.
    std::string MakeTable(int n, std::initializer_list<int> deleted) {
        std::string path = dir_.File("T.DBF");
        CreateTable(path, "", 3, {"CODIGO;C;10;0", "ESTOQUE;N;6;0"});
        XBO_dBHandler table(path, false, true);
        for (int i = 1; i <= n; ++i) {
            table.BlankRecord();
            table.PutString("CODIGO", fmt::format("R{}", i));
            table.PutNumber("ESTOQUE", i);
            table.Append();
        }
        for (int d : deleted) {
            table.Go(d);
            table.DeleteRecord();
        }
        return path;
    }

    std::vector<int> Walk(XBO_dBHandler& t, int32_t start, int32_t step) {
        std::vector<int> seen;
        for (t.Go(start); !t.Eof() && !t.Bof(); t.Go(step)) seen.push_back(t.RecNo());
        return seen;
    }

    testing::TempDir dir_;
};

TEST_F(HandlerTest, StepsOverDeletedRecordsWhenHidden) {
    XBO_dBHandler t(MakeTable(6, {1, 2, 5}), true, false);
    t.SetUseDeleted(false);
    EXPECT_EQ(Walk(t, kGoFirst, kGoNext), (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(Walk(t, kGoLast, kGoPrevious), (std::vector<int>{6, 4, 3}));
    t.Go(5);  // a record number lands even on a deleted record
    EXPECT_EQ(t.RecNo(), 5);
    EXPECT_TRUE(t.Deleted());
    t.SetUseDeleted(true);
    EXPECT_EQ(Walk(t, kGoFirst, kGoNext), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(HandlerTest, AllDeletedEndsAtEof) {
    XBO_dBHandler t(MakeTable(3, {1, 2, 3}), true, false);
    t.SetUseDeleted(false);
    t.Go(kGoFirst);
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.Found());
}

TEST_F(HandlerTest, GoPastTheEndBlanksTheBuffer) {
    XBO_dBHandler t(MakeTable(2, {}), true, false);
    t.Go(2);
    t.Go(3);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetRaw("CODIGO"), std::string(10, ' '));
    EXPECT_EQ(t.GetRaw("ESTOQUE"), "     0");
}

TEST_F(HandlerTest, SkipClampsOrStepsRecordByRecord) {
    XBO_dBHandler t(MakeTable(5, {3}), true, false);
    t.Go(2);
    t.Skip(2);
    EXPECT_EQ(t.RecNo(), 4);
    t.Skip(10);
    EXPECT_EQ(t.RecNo(), 5);
    EXPECT_TRUE(t.Eof());
    t.Skip(-10);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_TRUE(t.Bof());
    t.SetUseDeleted(false);
    t.Go(2);
    t.Skip(1);
    EXPECT_EQ(t.RecNo(), 4) << "record 3 is hidden";
    t.Skip(-2);
    EXPECT_EQ(t.RecNo(), 1);
    t.Skip(0);
    EXPECT_EQ(t.GetString("CODIGO"), "R1");
}

TEST_F(HandlerTest, ReadAheadServesWholeTablePassesAndStaysCurrent) {
    std::string path = MakeTable(3000, {});
    XBO_dBHandler t(path, true, true);
    XBO_dBHandler other(path, true, true);
    t.SetReadAhead(true);
    int sum = 0;
    for (t.Go(kGoFirst); !t.Eof(); t.Go(kGoNext)) sum += static_cast<int>(t.GetNumber(2));
    EXPECT_EQ(sum, 3000 * 3001 / 2);
    t.Go(10);
    t.PutNumber("ESTOQUE", 999);
    t.PutRecord(10);
    t.Go(11);
    t.Go(10);
    EXPECT_EQ(t.GetNumber("ESTOQUE"), 999) << "a write updates the cached block";
    other.BlankRecord();
    other.PutString("CODIGO", "NOVO");
    other.Append();
    t.Go(kGoLast);
    t.Go(kGoNext);
    EXPECT_EQ(t.GetString("CODIGO"), "NOVO") << "another process's append shows";
    t.SetReadAhead(false);
}

// A table with no fields and record length 0 (what writers leave in one they never filled), even
// with a record count in its header: the read-ahead block has no records to hold.
TEST_F(HandlerTest, ReadAheadOnATableWithRecordLengthZero) {
    std::vector<uint8_t> bytes(kHeaderSize, 0);
    bytes[kHdrVersion] = kVersionDbase3;
    PutLE32(&bytes[kHdrRecordCount], 2);
    PutLE16(&bytes[kHdrHeaderLength], kHeaderSize + 1);
    bytes.push_back(kTerminator);
    bytes.push_back(kEndOfFile);
    std::string path = dir_.File("Z.DBF");
    testing::WriteBytes(path, bytes);
    XBO_dBHandler t(path, false, false);
    t.SetReadAhead(true);
    EXPECT_EQ(Walk(t, kGoFirst, kGoNext), std::vector<int>{});
}

TEST_F(HandlerTest, SetPasswordNeedsExclusiveWritableTable) {
    std::string path = MakeTable(2, {});
    XBO_dBHandler shared(path, true, true);
    EXPECT_EQ(testing::ErrorOf([&] { shared.SetPassword("x"); }),
              fmt::format("SetPassword requires full access to file {}", path));
}

TEST_F(HandlerTest, EncryptedTableNeedsItsPassword) {
    std::string path = dir_.File("S.DBF");
    ASSERT_TRUE(CreateTable(path, "segredo", 3, {"CODIGO;C;10;0"}));
    EXPECT_EQ(testing::ReadBytes(path)[15], 1);
    EXPECT_THROW(XBO_dBHandler(path, false, false), EKestrelEncryption);
    {
        XBO_dBHandler t(path, false, true, "segredo");
        t.BlankRecord();
        t.PutString(1, "ABC");
        t.Append();
        t.SetPassword("");
    }
    EXPECT_EQ(testing::ReadBytes(path)[15], 0);
    XBO_dBHandler plain(dir_.File("s.dbf"), true, false);
    plain.Go(1);
    EXPECT_EQ(plain.GetString(1), "ABC");
}

// Without the index subsystem a table has no index files: its records lock by their position in
// the file, where other programs look for the lock of a table without an index; appending needs no
// index lock; and a key seek finds nothing and leaves the handler on its record.
TEST_F(HandlerTest, WithoutIndexFilesRecordsLockByPositionAndKeySeeksFindNothing) {
    XBO_dBHandler t(MakeTable(3, {}), true, true);
    t.Go(2);
    ASSERT_TRUE(t.Found());
    ASSERT_TRUE(t.LockRecord());
    EXPECT_EQ(t.LockedOffset(), kPositionalRecordLockBase + 97 + 17);  // header, one record
    t.Unlock();
    EXPECT_FALSE(t.FindKey("R2"));
    EXPECT_FALSE(t.Found());
    EXPECT_EQ(t.FindKeyInTag("CODIGO", "R2"), 0);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetString("CODIGO"), "R2");
    t.BlankRecord();
    t.PutString("CODIGO", "R4");
    t.Append();
    EXPECT_EQ(t.RecordCount(), 4);
}

}  // namespace
}  // namespace kestrel
