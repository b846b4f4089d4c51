#include "xbase/disk_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "xbase/file_coll.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(DiskFile, OpenErrorsNameTheFile) {
    testing::TempDir dir;
    XBO_DiskFile f;
    try {
        f.OpenFile(dir.File("none.dbf"), true, false);
        ADD_FAILURE();
    } catch (const EKestrelError& e) {
        EXPECT_EQ(e.what(), fmt::format("File {} could not be found", dir.File("none.dbf")));
    }
    XBO_DiskFile created;
    created.CreateFile(dir.File("a.dat"));
    XBO_DiskFile second;
    try {
        second.OpenFile(dir.File("a.dat"), true, false);
        ADD_FAILURE();
    } catch (const EKestrelError& e) {
        EXPECT_EQ(e.what(), fmt::format("Access denied to file {}", dir.File("a.dat")));
    }
}

TEST(DiskFile, LockRangeNesting) {
    testing::TempDir dir;
    XBO_DiskFile{}.CreateFile(dir.File("a.dat"));
    XBO_DiskFile a, b;
    a.OpenFile(dir.File("a.dat"), true, true);
    b.OpenFile(dir.File("a.dat"), true, true);
    ASSERT_TRUE(a.LockRange(100, 1));
    EXPECT_TRUE(a.LockRange(100, 1));
    EXPECT_FALSE(a.LockRange(101, 1)) << "one range per handle";
    EXPECT_EQ(a.LockCount(), 2);
    EXPECT_FALSE(b.LockRange(100, 1));
    EXPECT_EQ(b.LockCount(), 0) << "a refusal leaves the count";
    a.UnlockRange();
    EXPECT_FALSE(b.LockRange(100, 1)) << "still held at one level";
    a.UnlockRange();
    EXPECT_TRUE(b.LockRange(100, 1));
    a.UnlockRange();  // nothing held: nothing happens
    EXPECT_EQ(a.LockCount(), 0);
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
    EXPECT_EQ(f.ReadAt(1, buf, 8), 2u);
    EXPECT_EQ(f.FileSize(), 3);
    try {
        f.WriteAt(0, buf, 1);
        ADD_FAILURE();
    } catch (const EKestrelError& e) {
        EXPECT_EQ(e.what(), fmt::format("Error writing to {}", dir.File("a.dat")));
    }
}

TEST(FileColl, ListsOpenFilesAndReleasesThemAtTheEnd) {
    testing::TempDir dir;
    testing::WriteBytes(dir.File("a.dat"), {1});
    size_t before = XBobjFileColl::Instance().Count();
    XBO_DiskFile a, b;
    a.OpenFile(dir.File("a.dat"), true, true);
    ASSERT_TRUE(a.LockRange(5, 1));
    EXPECT_EQ(XBobjFileColl::Instance().Count(), before + 1);
    XBobjFileColl::Instance().ReleaseAll();
    EXPECT_FALSE(a.IsOpen());
    b.OpenFile(dir.File("a.dat"), false, true);  // nothing is held any more
    EXPECT_TRUE(b.IsOpen());
}

// A file system whose writes fail after a given number: no failure may pass as success.
class FailingWrites : public platform::FileSystem {
  public:
    explicit FailingWrites(int allowed) : allowed_(allowed) { platform::SetFiles(this); }
    ~FailingWrites() override { platform::SetFiles(nullptr); }

    class File : public platform::File {
      public:
        File(std::unique_ptr<platform::File> real, int* allowed)
            : real_(std::move(real)), allowed_(allowed) {}
        int64_t ReadAt(uint64_t o, void* d, size_t n) override { return real_->ReadAt(o, d, n); }
        bool WriteAt(uint64_t o, const void* d, size_t n) override {
            return (*allowed_)-- > 0 && real_->WriteAt(o, d, n);
        }
        int64_t Size() override { return real_->Size(); }
        bool Truncate(uint64_t s) override { return real_->Truncate(s); }
        bool Flush() override { return false; }
        bool TryLock(uint64_t o, uint64_t l) override { return real_->TryLock(o, l); }
        bool Unlock(uint64_t o, uint64_t l) override { return real_->Unlock(o, l); }
        bool Close() override { return real_->Close(); }

      private:
        std::unique_ptr<platform::File> real_;
        int* allowed_;
    };

    std::unique_ptr<platform::File> Open(const std::string& p, bool w, platform::ShareMode s,
                                         platform::OpenError* e) override {
        auto real = platform::RealFiles().Open(p, w, s, e);
        return real ? std::make_unique<File>(std::move(real), &allowed_) : nullptr;
    }
    std::unique_ptr<platform::File> Create(const std::string& p, platform::OpenError* e) override {
        auto real = platform::RealFiles().Create(p, e);
        return real ? std::make_unique<File>(std::move(real), &allowed_) : nullptr;
    }
    bool Exists(const std::string& p) override { return platform::RealFiles().Exists(p); }
    bool Rename(const std::string& a, const std::string& b) override {
        return platform::RealFiles().Rename(a, b);
    }
    bool Remove(const std::string& p) override { return platform::RealFiles().Remove(p); }

  private:
    int allowed_;
};

TEST(DiskFile, FailedWritesAndFlushesAreReported) {
    testing::TempDir dir;
    FailingWrites faults(0);
    XBO_DiskFile f;
    f.CreateFile(dir.File("a.dat"));
    uint8_t byte = 1;
    EXPECT_THROW(f.WriteAt(0, &byte, 1), EKestrelError);
    try {
        f.Flush();
        ADD_FAILURE();
    } catch (const EKestrelError& e) {
        EXPECT_EQ(e.what(), fmt::format("Error on Flush for file {}", dir.File("a.dat")));
    }
}

}  // namespace
}  // namespace kestrel
