// Test helpers for the conduit check and registration: registry text of one entry, message boxes
// and program starts that record instead of acting, and a private Windows environment. Test code
// only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hotsync/conduit.h"
#include "xbase/testing_util.h"

namespace qpc {

// A user.reg section "...\Application<suffix>" with an escaped "Conduit" text and the raw data of
// "Creator" ("dword:5152564c"; empty for no Creator value).
inline std::string ConduitEntry(const std::string& suffix, const std::string& escaped_conduit,
                                const std::string& creator_data) {
    std::string text = "[Software\\\\U.S. Robotics\\\\Pilot Desktop\\\\Application" + suffix +
                       "] 1700000000\n\"Conduit\"=\"" + escaped_conduit + "\"\n";
    if (!creator_data.empty()) text += "\"Creator\"=" + creator_data + "\n";
    return text + "\n";
}

class RecordingNotices : public UserNotices {
  public:
    void ShowMessage(Kind kind, const std::string& text) override {
        messages.push_back((kind == Kind::kError ? "error: " : "warning: ") + text);
    }
    void Beep() override { ++beeps; }
    std::vector<std::string> messages;
    int beeps = 0;
};

class RecordingStarter : public ProgramStarter {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> arguments;
        std::string working_folder;
        bool operator==(const Call&) const = default;
    };
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& working_folder) override {
        starts.push_back({program, arguments, working_folder});
        return true;
    }
    std::vector<Call> starts;
};

// WINEPREFIX pointed at a private folder for the test's life; MakeEnvironment gives it a
// system.reg naming C:\Program Files, the system folder, the tool folder and an application
// folder.
class PrefixFixture : public ::testing::Test {
  protected:
    PrefixFixture() : prefix_(dir_.Path()) { ::setenv("WINEPREFIX", prefix_.c_str(), 1); }
    ~PrefixFixture() override { ::unsetenv("WINEPREFIX"); }
    void MakeEnvironment() {
        std::filesystem::create_directories(prefix_ / "drive_c/windows/system32");
        std::filesystem::create_directories(ToolFolder());
        std::filesystem::create_directories(AppFolder());
        std::ofstream(prefix_ / "system.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1\n"
               "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n";
    }
    void WriteUserReg(const std::string& text) {
        std::ofstream(prefix_ / "user.reg", std::ios::binary) << "WINE REGISTRY Version 2\n\n"
                                                              << text;
    }
    static void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }
    std::string ToolFolder() const {
        return (prefix_ / "drive_c/Program Files/Satellite Forms Runtime/Palm").string();
    }
    std::string AppFolder() const { return (prefix_ / "app").string(); }
    std::string Library() const {
        return (prefix_ / "drive_c/windows/system32/SFrmCn52.dll").string();
    }
    kestrel::testing::TempDir dir_;
    std::filesystem::path prefix_;
};

}  // namespace qpc
