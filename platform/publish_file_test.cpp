#include "platform/publish_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_system_wrapper.h"
#include "platform/memory_file_system.h"
#include "platform/scoped_override.h"

namespace platform {
namespace {

// Fails call number fail_at among the writes, flushes, renames and folder syncs (0: none).
class FaultFiles : public FileSystemWrapper {
  public:
    explicit FaultFiles(FileSystem& target) : FileSystemWrapper(target) {}
    int fail_at = 0;
    int calls = 0;
    std::string failed;

    bool Hit(const char* what) {
        if (++calls != fail_at) return false;
        failed = what;
        return true;
    }
    bool Rename(const std::string& from, const std::string& to) override {
        return !Hit("rename") && FileSystemWrapper::Rename(from, to);
    }
    bool SyncFolder(const std::string& folder) override {
        return !Hit("folder sync") && FileSystemWrapper::SyncFolder(folder);
    }

  protected:
    class Faulty : public FileWrapper {
      public:
        Faulty(std::unique_ptr<File> file, FaultFiles& faults)
            : FileWrapper(std::move(file)), faults_(faults) {}
        bool WriteAt(uint64_t o, const void* d, size_t n) override {
            return !faults_.Hit("write") && FileWrapper::WriteAt(o, d, n);
        }
        bool Flush() override { return !faults_.Hit("flush") && FileWrapper::Flush(); }

      private:
        FaultFiles& faults_;
    };
    std::unique_ptr<File> WrapFile(std::unique_ptr<File> file, const std::string&) override {
        return std::make_unique<Faulty>(std::move(file), *this);
    }
};

// Each step failing in turn: the final name holds the old file or the new one, never a part, and
// no temporary stays behind. Only a failed folder sync leaves the new file in place (not durable).
TEST(PublishFile, EveryFailedStepLeavesTheOldFileOrTheNewOne) {
    MemoryFileSystem memory;
    FaultFiles faults(memory);
    ScopedOverride use(SetFiles, faults);
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        memory.Clear();
        memory.Put("/d/user.reg", "old");
        faults.fail_at = k;
        faults.calls = 0;
        faults.failed.clear();
        const bool published = PublishWholeFile("/d/user.reg", "new text");
        EXPECT_EQ(published, faults.failed.empty()) << faults.failed;
        const bool new_in_place = published || faults.failed == "folder sync";
        EXPECT_EQ(memory.Get("/d/user.reg"), new_in_place ? "new text" : "old") << faults.failed;
        EXPECT_EQ(memory.Paths(), std::vector<std::string>{"/d/user.reg"});
        if (published) break;
    }
}

// A temporary of a writer that died is cleared by the next writer of that file; the temporary
// name scheme is the platform's one (TemporaryNameBeside).
TEST(PublishFile, TheNextWriterClearsADeadWritersTemporary) {
    MemoryFileSystem memory;
    ScopedOverride use(SetFiles, memory);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string stale = "/d/~CONTAGEM." + std::to_string(child) + "-0.DBF.tmp";
    memory.Put(stale, "half a table");
    PublishFile out;
    ASSERT_TRUE(out.Create("/d/CONTAGEM.DBF"));
    EXPECT_EQ(out.TemporaryPath().rfind("/d/~CONTAGEM." + std::to_string(getpid()) + "-", 0), 0u);
    EXPECT_FALSE(memory.Exists(stale));
    ASSERT_TRUE(out.file().WriteAt(0, "table", 5));
    ASSERT_TRUE(out.Publish());
    EXPECT_EQ(memory.Paths(), std::vector<std::string>{"/d/CONTAGEM.DBF"});
}

}  // namespace
}  // namespace platform
