/*
 * Tests the Satellite Forms conduit check, the creator-code conversions and the conduit
 * registration. The check runs over registry text parsed from ConduitEntry sections and compares
 * the result, the log lines and the message boxes. The registration runs against a
 * RecordingStarter inside a private Windows prefix that is rebuilt for each table row. A last test
 * starts the real installer tool and then polls CheckConduit until the entry shows up.
 */
#include "hotsync/conduit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hotsync/conduit_test_util.h"
#include "platform/windows_env.h"

namespace qpc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kFoundLog = {
    "> Checando o registro do condutor Satellite Forms...", "", "> Conduit: SFrmCn52.dll",
    "> Creator: QRVL", "> ApplVer: 2.50", ""};
const std::vector<std::string> kNotFoundLog = {
    "> Checando o registro do condutor Satellite Forms...", ""};
// Shown by CheckConduit through an error box whenever it finds no entry, with the generation and
// creator code filled in.
constexpr const char* kNotFoundBox = "Condutor Satellite Forms 5.2 para aplicações QRVL não registrado.";

struct CheckCase {
    const char* name;
    std::string user_reg;
    bool found;
};

// The creator 0x5152564c is the character codes of "QRVL" (Q=0x51, R=0x52, V=0x56, L=0x4c). The
// other dwords in these rows differ from it in at least one byte.
const CheckCase kCheckCases[] = {
    {"lower_case_full_path",
     ConduitEntry("0", "c:\\\\windows\\\\system32\\\\sfrmcn52.dll", "dword:5152564c"), true},
    {"match_after_other_entries",
     ConduitEntry("0", "Other.dll", "dword:5152564c") +
         ConduitEntry("1", "SFrmCn52.dll", "dword:41424344") +
         ConduitEntry("2", "SFrmCn52.dll", "dword:5152564c"),
     true},
    {"wrong_creator_then_oem_key",
     ConduitEntry("0", "SFrmCn52.dll", "dword:5152564d") +
         ConduitEntry("SatForms_OEM_QRVL", "X\\\\SFrmCn52.dll", "dword:5152564c"),
     true},
    {"wrong_creator_only", ConduitEntry("0", "SFrmCn52.dll", "dword:5152564d"), false},
    {"gap_ends_the_numbered_keys",
     ConduitEntry("0", "Other.dll", "dword:5152564c") +
         ConduitEntry("2", "SFrmCn52.dll", "dword:5152564c"),
     false},
    {"oem_key_of_another_creator", ConduitEntry("SatForms_OEM_ABCD", "SFrmCn52.dll", "dword:5152564c"),
     false},
    {"other_generation_library", ConduitEntry("0", "SFrmCE40.dll", "dword:5152564c"), false},
    {"unmatched_library_needs_no_creator", ConduitEntry("0", "Other.dll", ""), false},
    {"no_registry", "", false},
    {"garbage", std::string("\0\xff[[[\"\"=dword:\n\\", 13), false},
};

TEST(ConduitCheckTest, FindsTheEntryAsTheDesktopHoldsIt) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        MemoryLog log;
        RecordingNotices notices;
        const bool found = CheckConduit(log, notices, platform::RegistryFile::Parse(c.user_reg));
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(log.lines, c.found ? kFoundLog : kNotFoundLog);
        if (c.found) {
            EXPECT_THAT(notices.messages, IsEmpty());
        } else {
            EXPECT_THAT(notices.messages, ElementsAre(std::string("error: ") + kNotFoundBox));
        }
    }
}

TEST(ConduitCheckTest, UnreadableCreatorOfAMatchingEntryEndsTheCheck) {
    // Each case is a matching library whose Creator is missing, is text, is hex bytes or is a
    // malformed dword. Each must throw before any box is shown.
    for (const char* creator : {"", "\"QRVL\"", "hex:51,52,56,4c", "dword:xyz"}) {
        SCOPED_TRACE(creator);
        MemoryLog log;
        RecordingNotices notices;
        const auto registry =
            platform::RegistryFile::Parse(ConduitEntry("0", "SFrmCn52.dll", creator));
        EXPECT_THROW(CheckConduit(log, notices, registry), ERegistryError);
        EXPECT_THAT(notices.messages, IsEmpty());
    }
}

TEST(ConduitCheckTest, CreatorComparison) {
    struct Row {
        std::uint32_t number;
        const char* code;
        bool matches;
    };
    // CreatorMatches pads the number to at least four hex digits. So 0x0041 becomes "0041", which
    // differs from "41" for "A". 0x4142 becomes "4142", which equals "41"+"42". The byte-reversed
    // 0x4c565251 fails.
    for (const Row& row : {Row{0x5152564c, "QRVL", true}, Row{0x5152564d, "QRVL", false},
                           Row{0x4c565251, "QRVL", false}, Row{0x0041, "A", false},
                           Row{0x4142, "AB", true}, Row{0xFFFFFFFF, "\xff\xff\xff\xff", true}}) {
        EXPECT_EQ(CreatorMatches(row.number, row.code), row.matches) << std::hex << row.number;
    }
    EXPECT_EQ(CreatorNumber("QRVL"), 0x5152564cu);
}

class ConduitRegistrationTest : public PrefixFixture {};

TEST_F(ConduitRegistrationTest, StartsTheToolTwiceAndAsksForARestart) {
    struct Row {
        const char* name;
        bool tool_in_tool_folder;
        bool tool_in_app_folder;
    };
    // In both rows the tool is started with the tool folder as its working folder. When the tool
    // exists in both folders, the copy in the tool folder is chosen.
    for (const Row& row : {Row{"tool_folder", true, true}, Row{"application_folder_only", false, true}}) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's files so one row cannot satisfy the next.
        std::filesystem::remove_all(prefix_);
        MakeEnvironment();
        if (row.tool_in_tool_folder) Touch(ToolFolder() + "/RDKINST.exe");
        if (row.tool_in_app_folder) Touch(AppFolder() + "/RDKINST.exe");
        Touch(Library());
        MemoryLog log;
        RecordingNotices notices;
        RecordingStarter starter;
        RegisterConduit(log, notices, starter, AppFolder());
        const std::string tool =
            (row.tool_in_tool_folder ? ToolFolder() : AppFolder()) + "/RDKINST.exe";
        // ASSERT rather than EXPECT, because the lines below index starts[0] and starts[1].
        ASSERT_EQ(starter.starts.size(), 2u);
        EXPECT_EQ(starter.starts[0],
                  (RecordingStarter::Call{tool, {"-remstdreg", "-quiet"}, ToolFolder()}));
        EXPECT_EQ(starter.starts[1],
                  (RecordingStarter::Call{tool,
                                          {"-condpath", Library(), "-crtreg", "QRVL", "-restarths",
                                           "-quiet"},
                                          ToolFolder()}));
        EXPECT_EQ(notices.beeps, 1);
        EXPECT_THAT(notices.messages,
                    ElementsAre("warning: Conduit for Satellite Forms 5.2 applications probably "
                                "registered.\rYou have to restart this application."));
        EXPECT_THAT(log.lines,
                    ElementsAre("> Registering the Satellite Forms conduit...", "",
                                "> Conduit for Satellite Forms 5.2 applications probably "
                                "registered!",
                                ""));
    }
}

TEST_F(ConduitRegistrationTest, MissingToolOrLibraryIsReported) {
    // Each pass leaves out exactly one of the tool and the library. Either one missing must stop
    // the registration before any start, with one beep and one error box.
    for (bool library : {false, true}) {
        std::filesystem::remove_all(prefix_);
        MakeEnvironment();
        if (library) Touch(Library());
        else Touch(ToolFolder() + "/RDKINST.exe");
        MemoryLog log;
        RecordingNotices notices;
        RecordingStarter starter;
        RegisterConduit(log, notices, starter, AppFolder());
        EXPECT_THAT(starter.starts, IsEmpty());
        EXPECT_EQ(notices.beeps, 1);
        const std::string text = "Conduit for Satellite Forms 5.2 applications of QRVL not registered.";
        EXPECT_THAT(notices.messages, ElementsAre("error: " + text));
        EXPECT_THAT(log.lines,
                    ElementsAre("> Registering the Satellite Forms conduit...", "", "> " + text, ""));
    }
}

// The registration through the real installer tool: afterwards the check finds the conduit.
TEST_F(ConduitRegistrationTest, RealInstallerToolMakesTheCheckPass) {
    MakeEnvironment();
    std::filesystem::copy_file(std::string(QPC_BIN_DIR) + "/RDKINST.exe",
                               ToolFolder() + "/RDKINST.exe");
    Touch(Library());
    MemoryLog log;
    RecordingNotices notices;
    // Nothing is registered yet, so a later success can only come from the tool's run.
    EXPECT_FALSE(CheckConduit(log, notices));
    RegisterConduit(log, notices, SystemProgramStarter(), AppFolder());
    // The tool is not waited for: poll its result.
    bool found = false;
    // Allows at most 500 tries of 10 ms each, about five seconds. Each try gets its own throwaway
    // log and notices, so the earlier records stay untouched.
    for (int i = 0; i < 500 && !found; ++i) {
        MemoryLog quiet;
        RecordingNotices none;
        found = CheckConduit(quiet, none);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qpc
