#include "xbase/huge_set.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Bits on both sides of a page boundary, toggling and clearing.
TEST(HugeSet, SetsTestsAndClearsAcrossPages) {
    TxbHugeSet set;
    EXPECT_EQ(set.Highest(), -1);
    EXPECT_FALSE(set.Contains(0));
    const int64_t edge = TxbHugeSet::kBitsPerPage;
    for (int64_t n : {int64_t{0}, int64_t{7}, edge - 1, edge, 3 * edge + 5}) set.Include(n);
    EXPECT_EQ(set.PageCount(), 4u);
    EXPECT_EQ(set.Highest(), 3 * edge + 5);
    for (int64_t n : {int64_t{0}, int64_t{7}, edge - 1, edge, 3 * edge + 5}) {
        EXPECT_TRUE(set.Contains(n)) << n;
    }
    for (int64_t n : {int64_t{1}, int64_t{8}, edge - 2, edge + 1, 2 * edge, 3 * edge + 6}) {
        EXPECT_FALSE(set.Contains(n)) << n;
    }
    set.Exclude(7);
    set.Toggle(edge);
    set.Toggle(9);
    EXPECT_FALSE(set.Contains(7));
    EXPECT_FALSE(set.Contains(edge));
    EXPECT_TRUE(set.Contains(9));
    EXPECT_FALSE(set.Contains(-1));
    set.Clear();
    EXPECT_EQ(set.Highest(), -1);
    EXPECT_EQ(set.PageCount(), 4u);
    EXPECT_FALSE(set.Contains(0));
    set.Exclude(2 * edge);  // touching moves the highest number even when clearing a bit
    EXPECT_EQ(set.Highest(), 2 * edge);
    EXPECT_FALSE(set.Contains(0));
}

}  // namespace
}  // namespace kestrel
