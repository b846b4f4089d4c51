/*
 * Tests XBO_DiskFile on real files in a temporary folder: the messages of failed opens, writes and
 * flushes, the nesting rules of the single lock range between two handles on one file, and short
 * reads at the end of a file. FailingWrites wraps the platform file system so that write and flush
 * failures can be forced.
 */
#include "xbase/disk_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/file_system_wrapper.h"
#include "platform/scoped_override.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(DiskFile, OpenErrorsNameTheFile) {
    testing::TempDir dir;
    XBO_DiskFile f;
    EXPECT_EQ(testing::ErrorOf([&] { f.OpenFile(dir.File("none.dbf"), true, false); }),
              fmt::format("File {} could not be found", dir.File("none.dbf")));
    XBO_DiskFile created;
    // CreateFile opens exclusively, so the later shared open of the same file is refused as access
    // denied rather than not found.
    created.CreateFile(dir.File("a.dat"));
    XBO_DiskFile second;
    EXPECT_EQ(testing::ErrorOf([&] { second.OpenFile(dir.File("a.dat"), true, false); }),
              fmt::format("Access denied to file {}", dir.File("a.dat")));
}

TEST(DiskFile, LockRangeNesting) {
    testing::TempDir dir;
    // The temporary object creates the file and closes it when destroyed, leaving it free for the
    // two shared handles below.
    XBO_DiskFile{}.CreateFile(dir.File("a.dat"));
    XBO_DiskFile a, b;
    a.OpenFile(dir.File("a.dat"), true, true);
    b.OpenFile(dir.File("a.dat"), true, true);
    ASSERT_TRUE(a.LockRange(100, 1));
    EXPECT_TRUE(a.LockRange(100, 1));
    EXPECT_FALSE(a.LockRange(101, 1)) << "one range per handle";
    EXPECT_EQ(a.LockCount(), 2);
    // b is a separate handle, so the system lock that a holds on the range refuses it.
    EXPECT_FALSE(b.LockRange(100, 1));
    EXPECT_EQ(b.LockCount(), 0) << "a refusal leaves the count";
    a.UnlockRange();
    EXPECT_FALSE(b.LockRange(100, 1)) << "still held at one level";
    a.UnlockRange();
    EXPECT_TRUE(b.LockRange(100, 1));
    a.UnlockRange();  // nothing held: nothing happens
    EXPECT_EQ(a.LockCount(), 0);
    // b now holds (100, 1), which lies inside the whole-file range, so a is refused until b
    // closes.
    EXPECT_FALSE(a.LockWholeFile());
    b.CloseFile();  // closing releases the lock
    EXPECT_TRUE(a.LockWholeFile());
    EXPECT_TRUE(a.HasFullAccess());
}

TEST(DiskFile, ReadsShortAtTheEndAndRefusesWritesWhenReadOnly) {
    testing::TempDir dir;
    testing::WriteBytes(dir.File("a.dat"), {1, 2, 3});
    XBO_DiskFile f;
    f.OpenFile(dir.File("a.dat"), true, false);
    uint8_t buf[8];
    // From offset 1 only two of the three bytes remain, so 2 of the 8 requested come back.
    EXPECT_EQ(f.ReadAt(1, buf, 8), 2u);
    EXPECT_EQ(f.FileSize(), 3);
    EXPECT_EQ(testing::ErrorOf([&] { f.WriteAt(0, buf, 1); }),
              fmt::format("Error writing to {}", dir.File("a.dat")));
}

// A file system whose writes fail after a given number and whose flushes always fail: no failure
// may pass as success.
class FailingWrites : public platform::FileSystemWrapper {
  public:
    explicit FailingWrites(int allowed) : allowed_(allowed) {}

  protected:
    class File : public platform::FileWrapper {
      public:
        File(std::unique_ptr<platform::File> real, int* allowed)
            : FileWrapper(std::move(real)), allowed_(allowed) {}
        bool WriteAt(uint64_t o, const void* d, size_t n) override {
            // The counter is shared by every file this wrapper opens and drops on each attempt;
            // with 0 allowed, the first write fails without reaching the real file.
            return (*allowed_)-- > 0 && FileWrapper::WriteAt(o, d, n);
        }
        bool Flush() override { return false; }

      private:
        int* allowed_;
    };

    std::unique_ptr<platform::File> WrapFile(std::unique_ptr<platform::File> file,
                                             const std::string&) override {
        return std::make_unique<File>(std::move(file), &allowed_);
    }

  private:
    int allowed_;
};

TEST(DiskFile, FailedWritesAndFlushesAreReported) {
    testing::TempDir dir;
    FailingWrites faults(0);
    platform::ScopedOverride use(platform::SetFiles, faults);
    XBO_DiskFile f;
    f.CreateFile(dir.File("a.dat"));
    uint8_t byte = 1;
    EXPECT_THROW(f.WriteAt(0, &byte, 1), EKestrelError);
    EXPECT_EQ(testing::ErrorOf([&] { f.Flush(); }),
              fmt::format("Error on Flush for file {}", dir.File("a.dat")));
}

}  // namespace
}  // namespace kestrel
