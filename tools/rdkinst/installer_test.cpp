/*
 * Tests the conduit installer at two levels: WithConduitEntry on registry file text and RunRdkinst
 * on command lines, then real RDKINST.exe processes started together against one WINEPREFIX. The
 * text cases check three things: the entry goes under the expected Application number, every
 * earlier byte and the file's line endings are kept, and a second run adds nothing. The process
 * test checks that concurrent copies lose no entry and leave no stray file.
 */
#include "tools/rdkinst/installer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "hotsync/conduit.h"
#include "platform/registry_file.h"
#include "xbase/testing_util.h"

namespace qpc::rdkinst {
namespace {

// The library every text case installs; equal_entry_any_case spells the same path in other letter
// case.
constexpr const char* kLib = "/p/drive_c/windows/system32/SFrmCn52.dll";
constexpr std::uint32_t kQrvl = 0x5152564c;

// Builds one Application key holding a Conduit string and a Creator dword, in the text form these
// tests feed to the installer; the key path's separators are written as doubled backslashes.
std::string Entry(int n, const std::string& conduit, const std::string& creator) {
    return "[Software\\\\U.S. Robotics\\\\Pilot Desktop\\\\Application" + std::to_string(n) +
           "] 1\n\"Conduit\"=\"" + conduit + "\"\n\"Creator\"=dword:" + creator + "\n";
}

// A header, a comment and an #arch line ahead of the keys, so the prefix check shows none of them
// is rewritten.
const std::string kHeader = "WINE REGISTRY Version 2\n;; a comment kept as is\n\n#arch=win64\n\n";

struct Case {
    const char* name;
    std::string before;
    int added_number;  // -1: nothing added
};

// An empty or conduit-free file gets 0, and 0 plus 2 gets the gap 1. The same creator with a path
// differing only in letter case counts as present. The same library under another creator still
// gets a new key. A CRLF REGEDIT4 export's HKEY_CURRENT_USER Application0 is counted, so it gets
// 1.
const Case kCases[] = {
    {"empty_file", "", 0},
    {"other_keys_only", kHeader + "[Software\\\\Wine] 5\n\"X\"=\"y\"", 0},
    {"gap_is_filled", kHeader + Entry(0, "a.dll", "41424344") + Entry(2, "b.dll", "41424344"), 1},
    {"equal_entry_any_case",
     kHeader + Entry(0, "a.dll", "41424344") + Entry(1, "/P/DRIVE_C/windows/system32/sfrmcn52.DLL",
                                                     "5152564c"),
     -1},
    {"same_library_other_creator", kHeader + Entry(0, kLib, "5152564d"), 1},
    {"regedit_export_crlf",
     "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\Application0]"
     "\r\n\"Conduit\"=\"x.dll\"\r\n\"Creator\"=dword:41424344\r\n",
     1},
};

TEST(RdkinstTest, AddsTheEntryKeepingEveryOtherByte) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto after = WithConduitEntry(c.before, kLib, "QRVL", 1700000000);
        if (c.added_number < 0) {
            EXPECT_FALSE(after.has_value());
            continue;
        }
        ASSERT_TRUE(after.has_value());
        // The entry may only be appended: the old text must be the exact prefix, and CRLF appears
        // in the result just when it appeared before.
        if (!c.before.empty()) {
            EXPECT_EQ(after->substr(0, c.before.size()), c.before);
            EXPECT_EQ(after->find("\r\n") != std::string::npos,
                      c.before.find("\r\n") != std::string::npos);
        }
        const auto file = platform::RegistryFile::Parse(*after);
        const auto* key = file.FindKey(kConduitKeyPrefix + std::to_string(c.added_number));
        ASSERT_NE(key, nullptr) << *after;
        ASSERT_NE(key->Find("Conduit"), nullptr);
        EXPECT_EQ(key->Find("Conduit")->text, kLib);
        ASSERT_NE(key->Find("Creator"), nullptr);
        EXPECT_EQ(key->Find("Creator")->dword, kQrvl);
        // A second run finds the entry it wrote.
        EXPECT_FALSE(WithConduitEntry(*after, kLib, "QRVL", 1700000001).has_value());
    }
}

TEST(RdkinstTest, RefusesBadCommandLines) {
    // Each must give exit code 2 and a message: no arguments, an unknown switch, -condpath without
    // its path, a path without -crtreg, and a three-character creator code.
    const std::vector<std::vector<const char*>> bad = {
        {"RDKINST.exe"},
        {"RDKINST.exe", "-bogus"},
        {"RDKINST.exe", "-condpath"},
        {"RDKINST.exe", "-condpath", kLib, "-quiet"},
        {"RDKINST.exe", "-condpath", kLib, "-crtreg", "QRV", "-quiet"},
    };
    for (const auto& argv : bad) {
        std::ostringstream out, err;
        EXPECT_EQ(RunRdkinst(static_cast<int>(argv.size()), argv.data(), out, err), 2)
            << argv.size();
        EXPECT_FALSE(err.str().empty());
    }
}

// Real copies of the tool started at the same time, as the registration starts them.
class RdkinstProcessTest : public ::testing::Test {
  protected:
    // The copies find user.reg through WINEPREFIX, so each test works only in its own temporary
    // directory.
    void SetUp() override { ::setenv("WINEPREFIX", prefix_.c_str(), 1); }
    void TearDown() override { ::unsetenv("WINEPREFIX"); }
    pid_t Start(const std::vector<std::string>& arguments) {
        const std::string tool = std::string(QPC_BIN_DIR) + "/RDKINST.exe";
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(tool.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // -1 for a copy that did not exit normally, for example one ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string UserReg() { return kestrel::testing::ReadText(prefix_ / "user.reg"); }
    kestrel::testing::TempDir dir_;
    // Members initialise in declaration order, so dir_ already exists here.
    std::filesystem::path prefix_ = dir_.Path();
};

TEST_F(RdkinstProcessTest, CopiesRunningAtOnceLoseNoEntry) {
    const std::string before = kHeader + Entry(0, "other.dll", "41424344");
    std::ofstream(prefix_ / "user.reg", std::ios::binary) << before;
    // Twelve processes start without waiting for one another: six that remove and six that each
    // add a distinct library.
    constexpr int kCopies = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kCopies; ++i) {
        pids.push_back(Start({"-remstdreg", "-quiet"}));
        pids.push_back(Start({"-condpath", "/lib/" + std::to_string(i) + ".dll", "-crtreg", "QRVL",
                              "-restarths", "-quiet"}));
    }
    for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);
    const std::string after = UserReg();
    EXPECT_EQ(after.substr(0, before.size()), before);
    const auto file = platform::RegistryFile::Parse(after);
    std::vector<std::string> libraries;
    // Which copy gets which number depends on timing, so only the set of paths in Application1 to
    // 6 is compared, after sorting.
    for (int n = 1; n <= kCopies; ++n) {
        const auto* key = file.FindKey(kConduitKeyPrefix + std::to_string(n));
        ASSERT_NE(key, nullptr) << after;
        libraries.push_back(key->Find("Conduit")->text);
    }
    std::sort(libraries.begin(), libraries.end());
    for (int i = 0; i < kCopies; ++i) EXPECT_EQ(libraries[i], "/lib/" + std::to_string(i) + ".dll");
    // No seventh key, so no library was entered twice.
    EXPECT_EQ(file.FindKey(kConduitKeyPrefix + std::to_string(kCopies + 1)), nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(prefix_))
        EXPECT_EQ(entry.path().string().find(".new"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qpc::rdkinst
