// Text that comes from the handheld side reaches the log as one line: a user name holding a line
// break cannot write lines that read like the program's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hotsync/hotsync_test_util.h"

namespace qpc::testing {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(HotSyncTest, AUserNameWithALineBreakStaysOnItsLine) {
    const std::string forged = "Joana\n> forged";
    control.users = {{7, forged, "JoanaF"}};
    control.handheld["COMUNICA.DBF"] = RequestTable({{"X", ""}});
    ASSERT_TRUE(control.RunHotSync(forged));
    EXPECT_THAT(log.lines, Each(Not(StartsWith("> forged"))));
    EXPECT_THAT(log.lines, Contains("> Iniciando sincronização do Palm Joana\\n> forged..."));
}

}  // namespace
}  // namespace qpc::testing
