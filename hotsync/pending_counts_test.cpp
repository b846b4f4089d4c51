// Counts between their arrival and their last export, when the program dies in between: every
// count reaches the day's exports exactly once.
#include "hotsync/pending_counts.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>

#include "hotsync/hotsync_test_util.h"

namespace qpc::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// Not in store order: the SAVE Quadrant export sorts the table it exports by store.
const Rows kCounts = {{"0002", "L2", "12"}, {"0001", "L1", "5"}};

class PendingCountsTest : public HotSyncTest {
  protected:
    // The program dies right after the count table arrived: the empty table never reaches the
    // handheld, which still holds its counts.
    void DieAfterTheCountsArrive() {
        control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
        control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
        bool dead = false;
        control.OnHotSyncStatus = [&](TSFrmAX52& sender, std::int32_t status, std::int32_t param) {
            if (dead) return;
            handler.SFrmAX521HotSyncStatus(status, param);
            dead = status == kCommandFinished && sender.CmdType() == kCmdReceive &&
                   HandheldName(sender.CmdFilename()) == kCountTable;
        };
        ASSERT_TRUE(control.RunHotSync("Joana"));
        control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
        control.OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status, std::int32_t param) {
            handler.SFrmAX521HotSyncStatus(status, param);
        };
    }
    // Every line of the day's SDF exports, in file order.
    std::vector<std::string> ExportedLines() {
        std::vector<std::string> lines;
        for (const std::string& file : Files(settings.sdf_folder)) {
            std::istringstream text(ReadText(In(settings.sdf_folder, file)));
            for (std::string line; std::getline(text, line);) lines.push_back(line.substr(0, 30));
        }
        return lines;
    }
};

TEST_F(PendingCountsTest, CountsSentAgainByAHandheldNeverEmptiedAreExportedOnce) {
    DieAfterTheCountsArrive();
    ASSERT_TRUE(ExportWaitingCounts(settings, log, real_exchange));  // at the restart
    EXPECT_TRUE(fs::exists(In(settings.dbase_folder, kExportedCountsCopy)));
    const std::vector<std::string> first = ExportedLines();
    ASSERT_EQ(first.size(), 2u);

    // The staff count one more product and unload again: the old counts come along, first.
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable({kCounts[0], kCounts[1], {"0003", "L1", "7"}});
    log.lines.clear();
    ASSERT_TRUE(control.RunHotSync("Joana"));
    EXPECT_THAT(log.lines,
                ::testing::Contains("> 2 contagens recebidas de novo e já exportadas foram "
                                    "desconsideradas."));
    const std::vector<std::string> all = ExportedLines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_THAT(all[2], HasSubstr("0003"));
    // The empty table reached the handheld: nothing is held back for the next unload.
    EXPECT_FALSE(fs::exists(In(settings.dbase_folder, kExportedCountsCopy)));
    EXPECT_FALSE(fs::exists(In(settings.dbase_folder, kPendingCountsMarker)));
}

// When the handheld was emptied after all (only the news of it was lost), its next counts are new
// ones and all of them are exported.
TEST_F(PendingCountsTest, NewCountsAfterALostEmptyingAreAllExported) {
    DieAfterTheCountsArrive();
    ASSERT_TRUE(ExportWaitingCounts(settings, log, real_exchange));
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable({kCounts[0]});  // a part only
    ASSERT_TRUE(control.RunHotSync("Joana"));
    EXPECT_EQ(ExportedLines().size(), 3u);
    EXPECT_FALSE(fs::exists(In(settings.dbase_folder, kExportedCountsCopy)));
}

// The program dies in the middle of the exports: the restart exports only the formats missing.
TEST_F(PendingCountsTest, ARestartGoesOnWithTheFormatsNotYetExported) {
    active = &recorded;
    recording.fail = "ExportCountsDbf";
    control.handheld["COMUNICA.DBF"] = RequestTable({{"D", ""}});
    control.handheld["CONTAGEM.DBF"] = CountTable(kCounts);
    ASSERT_TRUE(control.RunHotSync("Joana"));
    const PendingCounts pending = ReadPendingCounts(settings.dbase_folder);
    EXPECT_TRUE(pending.exists);
    EXPECT_THAT(pending.exported, ElementsAre("TXT", "CSV"));

    recording.fail.clear();
    log.lines.clear();
    ASSERT_TRUE(ExportWaitingCounts(settings, log, recording));
    std::vector<std::string> calls;
    for (const std::string& line : log.lines)
        if (line.starts_with("[Export")) calls.push_back(line.substr(0, 16));
    EXPECT_THAT(calls, ElementsAre("[ExportCountsDbf", "[ExportCountsSav"));
    EXPECT_FALSE(ReadPendingCounts(settings.dbase_folder).exists);
    // The recorded exchange made no empty table, so none reached the handheld: a copy is kept.
    EXPECT_TRUE(fs::exists(In(settings.dbase_folder, kExportedCountsCopy)));
}

// The program dies after an export renamed its file into place but before the marker said so:
// the marker named that file when the export started, and the file's presence says it finished.
TEST_F(PendingCountsTest, AStartedExportCountsAsDoneOnlyWhenItsFileExists) {
    const PendingCounts started{true, true, {"TXT"}, "CSV", In(settings.csv_folder, "IE121301.CSV")};
    ASSERT_TRUE(WritePendingCounts(settings.dbase_folder, started));
    EXPECT_THAT(ReadPendingCounts(settings.dbase_folder).exported, ElementsAre("TXT"));
    WriteText(In(settings.csv_folder, "ie121301.csv"), "0001;L1;5\r\n");
    const PendingCounts pending = ReadPendingCounts(settings.dbase_folder);
    EXPECT_TRUE(pending.handheld_emptied);
    EXPECT_THAT(pending.exported, ElementsAre("TXT", "CSV"));
}

}  // namespace
}  // namespace qpc::testing
