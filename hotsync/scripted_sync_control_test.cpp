/*
 * Checks ScriptedSyncControl from a handler's side. A HotSync replays the start event, each queued
 * command's finish and the end in order, with CmdType and CmdFilename set for each command, and a
 * disabled control does nothing. A second test steps through the user list and shows the command
 * limit stopping a handler that queues a send on every event.
 */
#include "hotsync/scripted_sync_control.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "xbase/testing_util.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;

using kestrel::testing::ReadText;

// A handler in the shape of the exchange: on start fetch the request table, when it arrives send
// it back and fetch the counts, whose fetch is scripted to fail.
TEST(ScriptedSyncControl, ReplaysOneHotSyncInTheOrderCallersRelyOn) {
    kestrel::testing::TempDir dir;
    // Lower case on purpose: HandheldName upper-cases the file name to find "COMUNICA.DBF" in the
    // handheld map.
    const std::string request = dir.File("comunica.dbf");
    const std::string counts = dir.File("CONTAGEM.DBF");

    ScriptedSyncControl control;
    control.handheld["COMUNICA.DBF"] = "request";
    control.handheld["CONTAGEM.DBF"] = "counts";
    // The counts receive fails once, so its local file is never written, as checked further down.
    control.fail_next.insert("CONTAGEM.DBF");
    std::vector<std::string> seen;
    control.OnHotSyncStatus = [&](TSFrmAX52& sender, std::int32_t code, std::int32_t param) {
        seen.push_back(std::to_string(code) + "/" + std::to_string(param) + " " +
                       std::to_string(sender.CmdType()) + " " + sender.CmdFilename());
        if (code == kHotSyncStarted)
            sender.ReceiveFile(request, kCreatorCode, kLibraryName, kTransferOption,
                               kApplVersionMajor, kApplVersionMinor);
        // The counts receive is queued before the send of the request table, and commands run in
        // queue order.
        if (code == kCommandFinished && param == kCommandSucceeded &&
            sender.CmdType() == kCmdReceive &&
            HandheldName(sender.CmdFilename()) == "COMUNICA.DBF") {
            EXPECT_EQ(ReadText(sender.CmdFilename()), "request");
            sender.ReceiveFile(counts, kCreatorCode, kLibraryName, 0, 2, 50);
            sender.SendFile(request, kCreatorCode, kLibraryName, 0, 2, 50);
        }
    };

    // A new control starts disabled.
    EXPECT_FALSE(control.RunHotSync("Ana"));  // switched off: nothing happens
    EXPECT_TRUE(seen.empty());

    control.SetEnabled(true);
    ASSERT_TRUE(control.RunHotSync("Ana"));
    EXPECT_EQ(control.PilotUserName(), "Ana");
    // Each entry is code/param, then CmdType and CmdFilename as the handler saw them. The start
    // and end events carry no command, so they show 0 and an empty name.
    const std::vector<std::string> expected = {
        "1/0 0 ",           "3/1 4 " + request,
        "3/0 4 " + counts,  // the scripted failure
        "3/1 3 " + request, "2/0 0 ",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(fs::exists(counts));
    // Two receives and one send were asked for, the failed one included.
    ASSERT_EQ(control.requested.size(), 3u);
    // requested[0] is the receive queued on the start event with the k constants, so these checks
    // pin the values of those constants.
    EXPECT_EQ(control.requested[0].creator_code, "QRVL");
    EXPECT_EQ(control.requested[0].library_name, "Sddi_PalmDB.dll");
    EXPECT_EQ(control.requested[0].version_minor, 50);
    EXPECT_TRUE(control.Queued().empty());
}

TEST(ScriptedSyncControl, EnumeratesUsersAndStopsARunawayHandler) {
    ScriptedSyncControl control;
    control.users = {{1, "Ana", "AnaF"}, {2, "Bia", " Bia "}};
    std::int32_t id = 0, flags = 0;
    std::string name, folder;
    ASSERT_GT(control.GetFirstUser(id, name, folder, flags), 0);
    EXPECT_EQ(name + folder, "AnaAnaF");
    ASSERT_NE(control.GetNextUser(id, name, folder, flags), 0);
    EXPECT_EQ(id, 2);
    // A third call runs past the two users and returns 0.
    EXPECT_EQ(control.GetNextUser(id, name, folder, flags), 0);
    // GetFirstUser rewinds the cursor to the first user.
    ASSERT_GT(control.GetFirstUser(id, name, folder, flags), 0);
    EXPECT_EQ(id, 1);

    control.SetEnabled(true);
    // Every event, each send's finish included, queues one more send. The queue never empties: a
    // send of a missing file fails but still raises an event, and RunHotSync throws once
    // kMaxCommandsPerHotSync is passed.
    control.OnHotSyncStatus = [](TSFrmAX52& sender, std::int32_t, std::int32_t) {
        sender.SendFile("/nao/existe.dbf", kCreatorCode, kLibraryName, 0, 2, 50);
    };
    EXPECT_THROW(control.RunHotSync("Ana"), std::runtime_error);
}

}  // namespace
}  // namespace qpc
