// A run of appends under one append lock: other handles cannot append during the run, the
// records are in the file at once, and the header's count is written once, when the run ends.
#include <gtest/gtest.h>

#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(AppendRun, HoldsTheAppendLockAndWritesTheHeaderWhenItEnds) {
    testing::TempDir dir;
    std::string path = dir.File("RUN.DBF");
    ASSERT_TRUE(CreateTable(path, "", 1, {"CODIGO;C;4;0"}, 0xC9));
    XBO_dBHandler writer(path, true, true);
    XBO_dBHandler other(path, true, true);
    EXPECT_EQ(writer.LanguageDriver(), 0xC9) << "the mark written by create";

    ASSERT_TRUE(writer.BeginAppendRun());
    EXPECT_FALSE(other.LockAppend()) << "another appender waits for the run";
    for (int i = 0; i < 3; ++i) {
        writer.BlankRecord();
        writer.PutString("CODIGO", std::to_string(i));
        writer.Append();
    }
    auto bytes = testing::ReadBytes(path);
    EXPECT_EQ(GetLE32(&bytes[kHdrRecordCount]), 0u) << "header not yet written";
    EXPECT_EQ(bytes.size(), 32u + 32u + 1u + 3u * 5u + 1u) << "records written at once";
    other.Refresh();
    EXPECT_EQ(other.RecordCount(), 3);

    writer.EndAppendRun();
    EXPECT_EQ(GetLE32(&testing::ReadBytes(path)[kHdrRecordCount]), 3u);
    ASSERT_TRUE(other.LockAppend()) << "released";
    other.Unlock();
    writer.Go(3);
    EXPECT_EQ(writer.GetString("CODIGO"), "2");
}

}  // namespace
}  // namespace kestrel
