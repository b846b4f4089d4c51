/*
 * Runs the sort command on a four-record table whose third record is marked deleted. It checks the
 * ascending and descending orders and that the deleted record is left out. It also checks that a
 * logical key expression fails with the engine's message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kestrel/tool_test_util.h"
#include "xbase/db_handler.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel::cli {
namespace {

// Reads the CODIGO values in physical record order, which is the order sort wrote them.
std::vector<std::string> Codes(const std::string& path) {
    XBO_dBHandler t(path, false, false);
    std::vector<std::string> codes;
    for (t.Go(kGoFirst); !t.Eof(); t.Go(kGoNext)) codes.push_back(t.GetString("CODIGO"));
    return codes;
}

TEST(KestrelSort, SortsAscendingOrDescendingWithoutDeletedRecords) {
    kestrel::testing::FixedClock clock;
    kestrel::testing::TempDir dir;
    const std::string source = kestrel::testing::WriteCountTable(
        dir.File("CONTAGEM.DBF"), {{"B", "10", 1}, {"A", "02", 2}, {"D", "02", 3}, {"C", "02", 4}},
        {3});
    EXPECT_EQ(Kestrel({"sort", source, dir.File("UP"), "LOJA+CODIGO"}).status, 0);
    // A and C have LOJA 02 and come before B with 10; D is missing because it is deleted.
    EXPECT_EQ(Codes(dir.File("UP.dbf")), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(Kestrel({"sort", "--descending", source, dir.File("DOWN.DBF"), "CODIGO"}).status, 0);
    EXPECT_EQ(Codes(dir.File("DOWN.DBF")), (std::vector<std::string>{"C", "B", "A"}));

    // A comparison yields a logical value, which the sort refuses as a key.
    const ToolRun bad = Kestrel({"sort", source, dir.File("BAD"), "LOJA = '02'"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("Variant type cannot be sorted"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kestrel::cli
