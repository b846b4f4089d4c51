/*
 * Exercises the real file system through Files(). Each test gets a fresh folder, named after the
 * process id and the test, that holds a 6-byte Table.DBF containing "abcdef"; TearDown removes the
 * folder. The tests cover positional reads and writes, share-mode conflicts between handles of one
 * process, range locks, Create on a file someone holds open, and case-insensitive lookup.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {
namespace {

class FileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qpc_fs_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "Table.DBF").string();
        OpenError error;
        auto f = Files().Create(path_, &error);
        ASSERT_TRUE(f);
        // f goes out of scope at the end of SetUp, which closes it and drops its exclusive lock,
        // so every test starts with no handle open.
        ASSERT_TRUE(f->WriteAt(0, "abcdef", 6));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<File> OpenAs(bool writable, ShareMode share, OpenError* error) {
        return Files().Open(path_, writable, share, error);
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(FileSystemTest, ReadsShortAtEndAndWritesAtOffsets) {
    OpenError error;
    auto f = OpenAs(true, ShareMode::kShared, &error);
    ASSERT_TRUE(f);
    char buf[8] = {};
    // Offset 4 of a 6-byte file leaves 2 bytes, "ef".
    EXPECT_EQ(f->ReadAt(4, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    ASSERT_TRUE(f->WriteAt(10, "Z", 1));
    // Writing 1 byte at offset 10 grows the file to 11 bytes, leaving bytes 6 to 9 as a gap.
    EXPECT_EQ(f->Size(), 11);
    ASSERT_TRUE(f->Truncate(3));
    EXPECT_EQ(f->Size(), 3);
    EXPECT_TRUE(f->Flush());
}

TEST_F(FileSystemTest, ShareModesConflictBetweenHandlesOfOneProcess) {
    struct Case {
        const char* name;
        ShareMode first;
        ShareMode second;
        bool second_opens;
    };
    // Only two shared opens can coexist. The second open is read-only, but when it is exclusive it
    // asks for O_RDWR, gets it on this file and wants a write lock, which conflicts with the first
    // open's read lock.
    const Case cases[] = {
        {"shared+shared", ShareMode::kShared, ShareMode::kShared, true},
        {"shared+exclusive", ShareMode::kShared, ShareMode::kExclusive, false},
        {"exclusive+shared", ShareMode::kExclusive, ShareMode::kShared, false},
        {"exclusive+exclusive", ShareMode::kExclusive, ShareMode::kExclusive, false},
    };
    // Both handles are destroyed at the end of each iteration, so the next case starts with the
    // file closed.
    for (const Case& c : cases) {
        OpenError error;
        auto first = OpenAs(true, c.first, &error);
        ASSERT_TRUE(first) << c.name;
        auto second = OpenAs(false, c.second, &error);
        EXPECT_EQ(second != nullptr, c.second_opens) << c.name;
        if (!second) {
            EXPECT_EQ(error, OpenError::kAccessDenied) << c.name;
        }
    }
}

TEST_F(FileSystemTest, RangeLocksConflictUntilReleasedOrClosed) {
    OpenError error;
    auto a = OpenAs(true, ShareMode::kShared, &error);
    auto b = OpenAs(true, ShareMode::kShared, &error);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->TryLock(0x40000061, 1));
    // The range runs from 0x40000000 to 0x7FFFFFFE, which includes the byte a holds; both handles
    // are writable, so both locks are write locks.
    EXPECT_FALSE(b->TryLock(0x40000000, 0x3FFFFFFF));
    EXPECT_TRUE(b->TryLock(0x40000062, 1));  // the next byte is free
    EXPECT_TRUE(a->Unlock(0x40000061, 1));
    EXPECT_TRUE(b->Unlock(0x40000062, 1));
    EXPECT_TRUE(b->TryLock(0x40000000, 0x3FFFFFFF));
    b->Close();
    // Closing b released its lock, without any Unlock call.
    EXPECT_TRUE(a->TryLock(0x40000000, 0x3FFFFFFF));
}

TEST_F(FileSystemTest, MissingFileAndCreateOverOpenFile) {
    OpenError error;
    EXPECT_FALSE(Files().Open((dir_ / "none.dbf").string(), false, ShareMode::kShared, &error));
    EXPECT_EQ(error, OpenError::kNotFound);
    auto held = OpenAs(false, ShareMode::kShared, &error);
    ASSERT_TRUE(held);
    // The held shared open keeps a read lock on the sentinel byte, so Create cannot get its write
    // lock. The unchanged size of 6 shows that nothing was truncated.
    EXPECT_FALSE(Files().Create(path_, &error));  // never empties a table someone holds open
    EXPECT_EQ(error, OpenError::kCannotCreate);
    EXPECT_EQ(held->Size(), 6);
}

TEST_F(FileSystemTest, ResolvesNamesWithoutRegardToCase) {
    // The lowercase name does not exist as written and is found through the folder listing.
    EXPECT_EQ(ResolveCaseInsensitive((dir_ / "table.dbf").string()), path_);
    EXPECT_EQ(ResolveCaseInsensitive(path_), path_);
    std::string missing = (dir_ / "other.dbf").string();
    EXPECT_EQ(ResolveCaseInsensitive(missing), missing);
    EXPECT_TRUE(SameNameIgnoringCase("Codigo", "CODIGO"));
    EXPECT_FALSE(SameNameIgnoringCase("CODIGO1", "CODIGO"));
}

}  // namespace
}  // namespace platform
