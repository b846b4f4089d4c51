/*
 * Checks SortFile on a three-row count table. While the sort runs, RecNo throws "Table is busy
 * copying" from inside the status callback. Afterward the dataset is idle and back on record 1,
 * both after a sort that succeeds and after one that throws for an unknown field. The sorted copy
 * is opened as a second dataset to check its order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xbase/cursor/dataset.h"
#include "xbase/cursor/dataset_test_util.h"
#include "xbase/kestrel_errors.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(DataSetSortFile, IsBusyWhileItRunsAndEndsOnFirstRecordEvenWhenItFails) {
    testing::FixedClock clock;
    testing::TempDir dir;
    testing::WriteCountTable(dir.File("CONTAGEM.DBF"),
                             {{"B", "10", 1}, {"A", "02", 2}, {"C", "02", 3}});
    TKestrelDataSet ds;
    testing::ConfigureLikeApplication(ds, dir.Path().string(), "CONTAGEM");
    ds.Open();
    ds.SetRecNo(2);
    std::vector<std::string> seen;
    // Only calls whose first argument is -1 are recorded, and exactly two such calls are expected.
    ds.OnStatus = [&](int a, int, int) {
        if (a == -1) seen.push_back(testing::ErrorOf<EDatabaseError>([&] { ds.RecNo(); }));
    };
    // Taking the second value of each row as LOJA, the keys are 02A, 02C and 10B, which gives the
    // order A, C, B.
    ds.SortFile(dir.File("TEMPSORT.DBF"), "", 2, "LOJA+CODIGO");
    EXPECT_EQ(seen, (std::vector<std::string>{"Table is busy copying", "Table is busy copying"}));
    EXPECT_EQ(ds.Busy(), TxbBusyState::kNone);
    EXPECT_EQ(ds.RecNo(), 1);

    TKestrelDataSet sorted;
    testing::ConfigureLikeApplication(sorted, dir.Path().string(), "TEMPSORT");
    sorted.Open();
    std::vector<std::string> codes;
    for (sorted.First(); !sorted.Eof(); sorted.Next()) {
        codes.push_back(sorted.FieldByName("CODIGO").AsString());
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"A", "C", "B"}));
    sorted.Close();

    // Moving off record 1 first shows that the failed sort still repositions the dataset.
    ds.SetRecNo(3);
    EXPECT_THROW(ds.SortFile(dir.File("TEMPSORT.DBF"), "", 2, "NOSUCHFIELD"), EKestrelExpression);
    EXPECT_EQ(ds.Busy(), TxbBusyState::kNone);
    EXPECT_EQ(ds.RecNo(), 1);
}

}  // namespace
}  // namespace kestrel
