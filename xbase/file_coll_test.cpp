/*
 * Shows that an installed replacement lists only the files opened while it is installed, that
 * ReleaseAll closes them and drops their locks, and that a file leaves the list it entered.
 */
#include "xbase/file_coll.h"

#include <gtest/gtest.h>

#include "platform/scoped_override.h"
#include "xbase/disk_file.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(FileColl, ListsOpenFilesAndReleasesThemAtTheEnd) {
    testing::TempDir dir;
    testing::WriteBytes(dir.File("a.dat"), {1});
    testing::WriteBytes(dir.File("b.dat"), {2});
    XBO_DiskFile earlier;
    // Opened before the replacement is installed, so it enters the built-in list.
    earlier.OpenFile(dir.File("b.dat"), true, false);
    const size_t listed_before = XBobjFileColl::Instance().Count();
    {
        XBobjFileColl open_files;
        platform::ScopedOverride use(&XBobjFileColl::SetInstance, open_files);
        XBO_DiskFile a, b;
        a.OpenFile(dir.File("a.dat"), true, true);
        ASSERT_TRUE(a.LockRange(5, 1));
        // Only a is counted, since earlier belongs to the built-in list.
        EXPECT_EQ(open_files.Count(), 1u);
        open_files.ReleaseAll();
        EXPECT_FALSE(a.IsOpen());
        b.OpenFile(dir.File("a.dat"), false, true);  // nothing is held any more
        EXPECT_TRUE(b.IsOpen());
        b.CloseFile();
        // A file leaves the list it entered, not the one installed when it closes.
        earlier.CloseFile();
        EXPECT_EQ(open_files.Count(), 0u);
    }
    // Closing earlier removed it from the built-in list.
    EXPECT_EQ(XBobjFileColl::Instance().Count(), listed_before - 1);
}

}  // namespace
}  // namespace kestrel
