/*
 * Exercises the locate, copy and zap commands through the Kestrel helper on a small four-record
 * table, and the progress bars with a clock the test moves by hand, so the timing rules can be
 * checked without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/progress_bar.h"
#include "tools/kestrel/tool_test_util.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/sort/count_table_testing.h"
#include "xbase/testing_util.h"

namespace kestrel::cli {
namespace {

// Four counts, the first marked deleted.
std::string CountTable(const testing::TempDir& dir) {
    return testing::WriteCountTable(
        dir.File("CONTAGEM.DBF"),
        {{"100", "01", 0}, {"ação", "02", 0}, {"1234", "02", 0}, {"Abd", "10", 0}}, {1});
}

TEST(BulkCommands, LocatePrintsRecordNumberOrExitsWithOne) {
    testing::TempDir dir;
    const std::string file = CountTable(dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The first value of each record is CODIGO and the second LOJA: "02;12" with --partial matches
    // record 3 (LOJA 02, CODIGO 1234 begins with 12), and "a" with --partial matches record 2
    // because "Abd" starts with a capital A.
    const Case cases[] = {
        {{"LOJA;CODIGO", "02;12", "--partial"}, 0, "3\n"},
        {{"CODIGO", "abd"}, 1, ""},
        {{"CODIGO", "abd", "--ignore-case"}, 0, "4\n"},
        {{"LOJA", "01"}, 1, ""},  // only in a record marked deleted
        {{"CODIGO", "a", "--partial"}, 0, "2\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"locate", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = Kestrel(args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1];
    }
    // Two field names with a single value is refused, and the message names both counts.
    ToolRun bad = Kestrel({"locate", file, "LOJA;CODIGO", "02"});
    EXPECT_NE(bad.status, 0);
    EXPECT_EQ(bad.err, "2 field names but 1 values\n");
}

TEST(BulkCommands, CopyLeavesDeletedRecordsOutAndZapEmpties) {
    testing::TempDir dir;
    const std::string file = CountTable(dir);
    ToolRun copy = Kestrel({"copy", file, dir.File("COPIA")});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(copy.err, "");  // no progress bar when the output is not a terminal
    // Four records less the one marked deleted leaves 3 in the copy.
    EXPECT_EQ(XBO_dBHandler(dir.File("COPIA.DBF"), false, false).RecordCount(), 3);
    ToolRun zap = Kestrel({"zap", dir.File("COPIA.DBF")});
    ASSERT_EQ(zap.status, 0) << zap.err;
    EXPECT_EQ(XBO_dBHandler(dir.File("COPIA.DBF"), false, false).RecordCount(), 0);
}

TEST(ProgressBar, DrawsOperationsLongerThanASecondOnTerminalsOnly) {
    for (bool terminal : {false, true}) {
        std::ostringstream out;
        auto now = std::chrono::steady_clock::time_point();
        {
            // The injected clock replaces the real one, so time passes only when the test adds to
            // now.
            ProgressBar bar(out, terminal, [&now] { return now; });
            // A long operation over few records: the bar appears once a second has gone by.
            bar.Report(-1, 6, 200);
            // 200 steps of 10 ms last two seconds in all; the first second ends at step 100, which
            // is 50% of the total, so no frame may show less.
            for (int n = 1; n <= 200; ++n) {
                now += std::chrono::milliseconds(10);
                bar.Report(6, n, 0);
            }
            bar.Report(0, 0, 0);
            // A quick one over many records draws nothing.
            bar.Report(-1, 6, 1000000);
            // The clock does not move here, so this million-record operation ends before a second
            // passes and must draw nothing.
            for (int n = 1; n <= 1000000; n += 1000) bar.Report(6, n, 0);
            bar.Report(0, 0, 0);
        }
        if (!terminal) {
            EXPECT_EQ(out.str(), "");
            continue;
        }
        const std::string text = out.str();
        ASSERT_EQ(text.substr(0, 1), "\r");
        // The first frame lies between the first two carriage returns; its last four characters
        // look like " 50%", and the three before the percent sign give the number read.
        const std::string first = text.substr(1, text.find('\r', 1) - 1);
        EXPECT_GE(std::stoi(first.substr(first.size() - 4, 3)), 50)
            << "drawn before a second had passed: " << first;
        EXPECT_NE(text.find("Writing records  [" + std::string(40, '#') + "] 100%\n"),
                  std::string::npos);
        // Only the finished long operation ends its line; the quick one draws nothing, so it adds
        // no newline.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

TEST(ProgressBar, AWalkPastTwoGigabytesStillShowsItsShare) {
    // append over an input file of 5 GB: positions in bytes, beyond an int.
    std::ostringstream out;
    auto now = std::chrono::steady_clock::time_point();
    {
        // A total of 5'000'000'000 bytes does not fit in an int, and moving the clock two seconds
        // ahead lets the bar draw at once.
        WalkProgress walk(out, true, 6, 5'000'000'000, [&now] { return now; });
        now += std::chrono::seconds(2);
        // Every step reports 2'500'000'000, half the total, so the bar shows 50%; the 100% line is
        // expected once walk goes out of scope.
        for (int i = 0; i < 256 * 64; ++i) walk.Step(2'500'000'000);
    }
    EXPECT_NE(out.str().find("]  50%"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("] 100%\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kestrel::cli
