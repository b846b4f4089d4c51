#include "xbase/file_coll.h"

#include <gtest/gtest.h>

#include "xbase/disk_file.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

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

}  // namespace
}  // namespace kestrel
