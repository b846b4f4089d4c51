// Two controls joined: the handler sees one HotSync at a time, each with its own user, files and
// batch, and a control that begins without its turn reaches nobody.
#include "hotsync/multi_sync_control.h"

#include <gtest/gtest.h>

#include "hotsync/scripted_sync_control.h"

namespace qpc {
namespace {

TEST(MultiSyncControl, ForwardsOneHotSyncAtATimeToTheControlThatRunsIt) {
    MultiSyncControl multi;
    auto owned_a = std::make_unique<ScriptedSyncControl>();
    auto owned_b = std::make_unique<ScriptedSyncControl>();
    ScriptedSyncControl& a = *owned_a;
    ScriptedSyncControl& b = *owned_b;
    a.users = {{1, "Ana", "AnaF"}};
    b.users = {{1, "Bia", "BiaF"}};
    b.batch_tag = "lote-1";
    multi.Join(std::move(owned_a));
    multi.Join(std::move(owned_b));
    multi.SetEnabled(true);
    EXPECT_TRUE(a.Enabled() && b.Enabled());

    std::vector<std::string> seen;
    multi.OnHotSyncStatus = [&](TSFrmAX52& c, std::int32_t status, std::int32_t param) {
        std::int32_t id = 0, flags = 0;
        std::string name, folder;
        if (status == kHotSyncStarted) {
            EXPECT_FALSE(multi.MayBegin());
            c.GetFirstUser(id, name, folder, flags);
            // The other control starting now, without asking, reaches nobody.
            if (c.PilotUserName() == "Ana") b.RaiseStatus(kHotSyncStarted, 0);
            c.ReceiveFile("/tmp/x/COMUNICA.DBF", kCreatorCode, kLibraryName, 0, 2, 50);
        }
        seen.push_back(std::to_string(status) + ":" + std::to_string(param) + ":" +
                       c.PilotUserName() + ":" + folder + ":" + c.CountBatchTag());
    };
    ASSERT_TRUE(a.RunHotSync("Ana"));
    EXPECT_TRUE(multi.MayBegin());
    ASSERT_TRUE(b.RunHotSync("Bia"));
    const std::vector<std::string> expected = {
        "1:0:Ana:AnaF:", "3:0:Ana::", "2:0:Ana::",  // no handheld holds a request table
        "1:0:Bia:BiaF:lote-1", "3:0:Bia::lote-1", "2:0:Bia::lote-1"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(multi.PilotUserName(), "");
    multi.SetEnabled(false);
    EXPECT_FALSE(a.Enabled() || b.Enabled());
}

}  // namespace
}  // namespace qpc
