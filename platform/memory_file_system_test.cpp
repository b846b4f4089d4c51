#include "platform/memory_file_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/scoped_override.h"

namespace platform {
namespace {

// What the engine relies on from the real file system, in memory: share-mode locks between
// handles, rename that replaces its target while handles stay usable, writes past the end that
// fill with zeros, and listings of a folder's own files.
TEST(MemoryFileSystem, BehavesAsTheRealOneWhereTheEngineCanTell) {
    MemoryFileSystem files;
    OpenError error;
    auto a = files.Create("/d/A.DBF", &error);
    ASSERT_TRUE(a);
    EXPECT_FALSE(files.Open("/d/A.DBF", true, ShareMode::kShared, &error));
    EXPECT_EQ(error, OpenError::kAccessDenied);
    ASSERT_TRUE(a->WriteAt(4, "xy", 2));
    // An empty buffer's data() may be null; reading or writing no bytes through it is no copy.
    EXPECT_EQ(a->ReadAt(0, nullptr, 0), 0);
    EXPECT_TRUE(a->WriteAt(6, nullptr, 0));
    char bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(a->ReadAt(0, bytes, sizeof bytes), 6);
    EXPECT_EQ(std::string(bytes, 6), std::string("\0\0\0\0xy", 6));

    files.Put("/d/B.DBF", "old");
    files.Put("/d/sub/C.DBF", "");
    EXPECT_TRUE(files.Rename("/d/A.DBF", "/d/B.DBF"));
    EXPECT_FALSE(files.Exists("/d/A.DBF"));
    ASSERT_TRUE(a->WriteAt(0, "n", 1));
    EXPECT_EQ(files.Get("/d/B.DBF"), std::string("n\0\0\0xy", 6)) << "the handle follows its file";
    ASSERT_TRUE(a->Close());

    auto shared1 = files.Open("/d/B.DBF", true, ShareMode::kShared, &error);
    auto shared2 = files.Open("/d/B.DBF", false, ShareMode::kShared, &error);
    ASSERT_TRUE(shared1 && shared2);
    EXPECT_TRUE(shared1->TryLock(100, 1));
    EXPECT_FALSE(shared2->TryLock(100, 1));
    EXPECT_TRUE(shared1->Unlock(100, 1));
    EXPECT_TRUE(shared2->TryLock(100, 1));

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(files.List("/d", &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "B.DBF");
    EXPECT_TRUE(files.Remove("/d/B.DBF"));
    EXPECT_FALSE(files.Open("/d/B.DBF", false, ShareMode::kShared, &error));
    EXPECT_EQ(error, OpenError::kNotFound);
}

// A process that has ended, for names that carry a process id.
std::string EndedProcessId() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return std::to_string(child);
}

// Temporaries of a writer that was killed are removed, and so are the files it had moved aside
// once the table is in place; those of a running process, and files that only look similar, stay.
TEST(TemporaryNames, StaleTemporariesOfDeadProcessesAreRemoved) {
    MemoryFileSystem files;
    ScopedOverride use(SetFiles, files);
    const std::string dead = EndedProcessId();
    const std::string alive = std::to_string(getppid());
    const std::string own = TemporaryNameBeside("/d/T.DBF", ".FPT");
    const std::string aside = "/d/~T." + dead + "-4.old.DBF.tmp";
    const std::vector<std::string> names = {"/d/~T." + dead + "-0.DBF.tmp", "/d/~T." + dead + "-3.DBF.fpt",
                                            "/d/~T." + alive + "-0.DBF", "/d/~T.x-0.DBF",
                                            "/d/~TT." + dead + "-0.DBF", own, aside, "/d/T.DBF"};
    for (const std::string& name : names) files.Put(name, "x");
    RemoveStaleTemporariesBeside("/d/T.DBF");
    std::vector<std::string> want = {"/d/T.DBF", "/d/~T." + alive + "-0.DBF", own, "/d/~T.x-0.DBF",
                                     "/d/~TT." + dead + "-0.DBF"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files.Paths(), want);
}

// A replacement killed after the new memo file went in and before the new table did: the earlier
// table and its own memo file come back.
TEST(TemporaryNames, AHalfDoneReplacementOfADeadProcessIsUndone) {
    MemoryFileSystem files;
    ScopedOverride use(SetFiles, files);
    const std::string dead = EndedProcessId();
    files.Put("/d/~T." + dead + "-1.old.DBF.tmp", "old table");
    files.Put("/d/~T." + dead + "-2.old.FPT.tmp", "old memo");
    files.Put("/d/~T." + dead + "-0.DBF.tmp", "new table, not yet in place");
    files.Put("/d/T.FPT", "new memo");
    RemoveStaleTemporariesBeside("/d/T.DBF");
    EXPECT_EQ(files.Paths(), (std::vector<std::string>{"/d/T.DBF", "/d/T.FPT"}));
    EXPECT_EQ(files.Get("/d/T.DBF"), "old table");
    EXPECT_EQ(files.Get("/d/T.FPT"), "old memo");
}

}  // namespace
}  // namespace platform
