#include "xbase/cursor/dataset_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// The filter's bitmap follows records written in a run as it follows records written one by
// one, and the handler stays on its record with its buffer.
TEST(CursorTable, FilterBitsFollowRecordsWrittenInARun) {
    testing::TempDir dir;
    const std::string path = testing::WriteCountTable(
        dir.File("CONTAGEM.DBF"), {{"P1", "01", 1}, {"P2", "01", 2}, {"P3", "01", 3}});
    TxbCursorTable table(path, false, true);
    table.SetExpressionTest([&table] { return table.GetNumber("ESTOQUE") > 1; });
    table.Go(1);
    ASSERT_FALSE(table.ExpressionAccepts());
    std::string run;
    for (int n = 1; n <= 2; ++n) {
        table.Go(n);
        table.PutNumber("ESTOQUE", n == 1 ? 5 : 0);
        run.append(reinterpret_cast<const char*>(table.RecordBuffer()), table.RecordLength());
    }
    table.Go(3);
    table.PutRecords(1, 2, reinterpret_cast<const uint8_t*>(run.data()));
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.GetNumber("ESTOQUE"), 3);
    table.Go(1);
    EXPECT_TRUE(table.ExpressionAccepts());
    EXPECT_EQ(table.GetNumber("ESTOQUE"), 5);
    table.Go(2);
    EXPECT_FALSE(table.ExpressionAccepts());
}

}  // namespace
}  // namespace kestrel
