/*
 * Checks that DBFObject's record filter hides records during navigation and that its OnStatus
 * callback receives the progress reports of a whole-table pass.
 */
#include "xbase/dbf_object.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// The cursor's handler: navigation shows only the records its filter accepts, and the progress of
// a whole-table pass reaches the cursor.
TEST(DbfObject, AsksTheRecordFilterAndForwardsProgress) {
    testing::TempDir dir;
    const std::string path = dir.File("CONTAGEM.DBF");
    CreateTable(path, "", kFlavourFoxPro, testing::kCountTableFields);
    DBFObject t(path, false, true);
    for (int estoque = 1; estoque <= 6; ++estoque) {
        t.BlankRecord();
        t.PutNumber("ESTOQUE", estoque);
        t.Append();
    }
    // Records 1 to 3 hold ESTOQUE 1 to 3, so only records 4, 5 and 6 pass the filter and are
    // visited by Go.
    t.SetRecordFilter([](DBFObject& table) { return table.GetNumber("ESTOQUE") > 3; });
    std::vector<int> seen;
    for (t.Go(kGoFirst); !t.Eof(); t.Go(kGoNext)) seen.push_back(t.RecNo());
    EXPECT_EQ(seen, (std::vector<int>{4, 5, 6}));
    std::vector<std::array<int, 3>> reports;
    t.SetOnStatus([&](int a, int b, int c) { reports.push_back({a, b, c}); });
    // SetPassword enciphers the whole table, and each of its progress reports reaches the callback
    // installed just above.
    t.SetPassword("segredo");
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports.front(), (std::array<int, 3>{-1, 6, 6}));
    EXPECT_EQ(reports[1], (std::array<int, 3>{6, 1, 0}));
    EXPECT_EQ(reports.back(), (std::array<int, 3>{0, 0, 0}));
    EXPECT_TRUE(t.IsEncrypted());
}

}  // namespace
}  // namespace kestrel
