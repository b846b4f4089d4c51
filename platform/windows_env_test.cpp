/*
 * Runs the environment functions against a fresh prefix folder for each test, pointed to by
 * WINEPREFIX. It checks the derived folders, the path mapping and the Program Files lookup.
 */
#include "platform/windows_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

class WindowsEnvironmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Seed and test name make the folder differ between tests and between runs.
        prefix_ = std::filesystem::temp_directory_path() /
                  ("qpc-env-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // WINEPREFIX is then set with a trailing slash, so the checks below also prove it is
        // stripped.
        std::filesystem::create_directories(prefix_);
        ::setenv("WINEPREFIX", (prefix_.string() + "/").c_str(), 1);
    }
    // Unsetting keeps this prefix from leaking into later tests.
    void TearDown() override {
        ::unsetenv("WINEPREFIX");
        std::filesystem::remove_all(prefix_);
    }
    // A system.reg as the prefix keeps it, with body below the header.
    void WriteSystemReg(const std::string& body) {
        // Binary mode keeps each "\n" as written.
        std::ofstream(prefix_ / "system.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
            << body;
    }
    std::filesystem::path prefix_;
};

TEST_F(WindowsEnvironmentTest, FoldersComeFromThePrefix) {
    const std::string prefix = prefix_.string();
    EXPECT_EQ(WinePrefix(), prefix);
    EXPECT_EQ(WindowsFolder(), prefix + "/drive_c/windows");
    EXPECT_EQ(SystemFolder(), prefix + "/drive_c/windows/system32");
    EXPECT_EQ(MapWindowsPath("C:\\Dados\\Lojas"), prefix + "/drive_c/Dados/Lojas");
    EXPECT_EQ(MapWindowsPath("d:/x"), prefix + "/drive_d/x");
    EXPECT_EQ(MapWindowsPath("rel\\x"), "rel/x");
    EXPECT_EQ(RegistryFilePath(RegistryRoot::kCurrentUser), prefix + "/user.reg");
}

TEST_F(WindowsEnvironmentTest, ProgramFilesFolderFromSystemReg) {
    // With no system.reg the registry is empty and so is the folder.
    EXPECT_EQ(ProgramFilesFolder(), "");  // no system.reg
    // Each doubled backslash in the file stands for one, as the key found by the next check shows.
    WriteSystemReg(
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1\n"
        "\"ProgramFilesDir\"=\"C:\\\\Program Files\\\\\"\n");
    EXPECT_EQ(ProgramFilesFolder(), prefix_.string() + "/drive_c/Program Files");
    WriteSystemReg(
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1\n"
        "\"ProgramFilesDir\"=dword:1\n");
    // A dword value is not text, so the folder reads as empty.
    EXPECT_EQ(ProgramFilesFolder(), "");
}

}  // namespace
}  // namespace platform
