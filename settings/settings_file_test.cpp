/*
 * Tests the settings-file rules against a real file in a temporary folder for each test. SetUp
 * derives values_.settings_file from a program path under dir_/App. Each test writes raw text with
 * WriteFile, loads it with ReadIni, may go through ControlsFromSettings and ApplyOptions, and then
 * checks the SettingsValues fields, the exact bytes through FileText, or single keys through Key.
 * ReadAndApplyCases runs a table of rows one after another on one file path. The remaining tests
 * cover foreign content kept in place, the [WEB] keys, and writes that fail.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/ascii.h"
#include "platform/ini_file.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep the folders of parallel processes and of different
        // tests apart. remove_all below clears what an earlier crashed run left there.
        dir_ = fs::temp_directory_path() /
               fmt::format("qpc_settings_{}_{}", getpid(),
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "App");
        // Only the path matters, and the program file is never created. This makes the application
        // folder dir_/App and the settings file dir_/App/quorvel-pc.ini.
        SetProgramFile(values_, (dir_ / "App" / "quorvel-pc").string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteFile(const std::string& text) {
        // Binary mode writes the bytes as given, line ends included. The temporary stream is
        // closed, and so flushed, at the end of the statement.
        std::ofstream(values_.settings_file, std::ios::binary) << text;
    }
    std::string FileText() const {
        std::ifstream in(values_.settings_file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Loads the file afresh rather than reading values_, so it shows what the file holds and not
    // what ReadIni made of it. A check against std::nullopt therefore requires the key to be
    // absent, and a load that fails flags the test.
    std::optional<std::string> Key(const char* section, const char* key) const {
        platform::IniFile ini;
        EXPECT_TRUE(ini.Load(values_.settings_file));
        return ini.Get(section, key);
    }

    fs::path dir_;
    SettingsValues values_;
};

// The cases cover the ".exe" extension being replaced and a program in the root folder, whose "/"
// parent becomes "" while the settings file still gets a single "/".
TEST_F(SettingsFileTest, ApplicationFolderAndSettingsFileComeFromTheProgramFile) {
    struct Case {
        const char* program;
        const char* folder;
        const char* file;
    } cases[] = {
        {"/opt/qpc/quorvel-pc", "/opt/qpc", "/opt/qpc/quorvel-pc.ini"},
        {"/opt/qpc/Quorvel.exe", "/opt/qpc", "/opt/qpc/Quorvel.ini"},
        {"/quorvel-pc", "", "/quorvel-pc.ini"},
    };
    for (const auto& c : cases) {
        SettingsValues v;
        SetProgramFile(v, c.program);
        EXPECT_EQ(v.application_folder, c.folder) << c.program;
        EXPECT_EQ(v.settings_file, c.file) << c.program;
    }
}

// One row per situation: the file before, what the dialog does (nothing: the values are only
// read), and the values and [section] keys afterwards. "@" stands for the application folder.
TEST_F(SettingsFileTest, ReadAndApplyCases) {
    using Edit = std::function<void(OptionsControls&, const std::string& app)>;
    using KeyCheck = std::tuple<const char*, const char*, std::optional<std::string>>;
    // A file of nullopt means no file exists. A dialog of nullopt means only ReadIni runs. use,
    // unify and folders are the expected values afterwards, and keys are checked last.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<Edit> dialog;  // the controls as opened, changed, then "OK"
        std::array<bool, 4> use;
        bool unify;
        std::array<const char*, 4> folders;
        std::vector<KeyCheck> keys;
    };
    // Pressing OK unchanged still rewrites the file from the loaded values. A lower-case "n" or
    // "y" is therefore deleted rather than kept.
    const Edit ok_at_once = [](OptionsControls&, const std::string&) {};
    const Edit default_then_ok = [](OptionsControls& c, const std::string& app) {
        c = DefaultControls(app);
    };
    // Every format off, unification on and every folder set: a baseline that each row's dialog
    // then changes.
    const std::string full =
        "[DO]\nTXT=N\nCSV=N\nDBF=N\nSVQ=N\nUNI=Y\n[DIR]\nTXT=/a\nCSV=/b\nDBF=/c\nSVQ=/d\n";
    // The "lower-case n and y" row shows that values match case-sensitively: TXT=n leaves SDF used
    // and UNI=y leaves unification off. The next row shows that section and key names match in any
    // case.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, std::nullopt, {1, 1, 1, 1}, false, {"@", "@", "@", "@"}, {}},
        {"no keys", "[DO]\n[DIR]\n", std::nullopt, {1, 1, 1, 1}, false, {"@", "@", "@", "@"}, {}},
        {"lower-case n and y",
         "[DO]\nTXT=n\nCSV=N\nUNI=y\n",
         std::nullopt,
         {1, 0, 1, 1},
         false,
         {"@", "@", "@", "@"},
         {}},
        {"names without regard to case",
         "[do]\nuni=Y\nSvq=N\n[Dir]\ndbf=/dados\n",
         std::nullopt,
         {1, 1, 1, 0},
         true,
         {"@", "@", "/dados", "@"},
         {}},
        {"malformed file",
         std::string("\x01\x02[DO\0TXT=N\n", 12),
         std::nullopt,
         {1, 1, 1, 1},
         false,
         {"@", "@", "@", "@"},
         {}},
        {"empty folder value",
         "[DIR]\nCSV=\n",
         std::nullopt,
         {1, 1, 1, 1},
         false,
         {"@", "", "@", "@"},
         {}},
        {"default then OK",
         full,
         default_then_ok,
         {1, 1, 1, 0},
         false,
         {"@", "@", "@", "@"},
         {{"DO", "SVQ", "N"},
          {"DO", "TXT", std::nullopt},
          {"DO", "CSV", std::nullopt},
          {"DO", "DBF", std::nullopt},
          {"DO", "UNI", std::nullopt},
          {"DIR", "TXT", std::nullopt},
          {"DIR", "SVQ", std::nullopt}}},
        {"OK right after opening rewrites the loaded values",
         "[DO]\nTXT=n\nCSV=N\nUNI=y\n[DIR]\nCSV=/x\nDBF=\n",
         ok_at_once,
         {1, 0, 1, 1},
         false,
         {"@", "/x", "", "@"},
         {{"DO", "TXT", std::nullopt},
          {"DO", "CSV", "N"},
          {"DO", "UNI", std::nullopt},
          {"DIR", "CSV", "/x"},
          {"DIR", "DBF", ""},
          {"DIR", "TXT", std::nullopt}}},
        {"application folder in another letter case deletes the key",
         full,
         [](OptionsControls& c, const std::string& app) {
             // An upper-cased application folder still counts as the application folder, so [DIR]
             // TXT is deleted and reads back as the folder. The other keys of full stay.
             c.folders[0] = platform::AsciiUpper(app);
         },
         {0, 0, 0, 0},
         true,
         {"@", "/b", "/c", "/d"},
         {{"DIR", "TXT", std::nullopt}, {"DIR", "CSV", "/b"}, {"DO", "UNI", "Y"}}},
        {"emptied folder is written empty and reads back empty",
         full,
         [](OptionsControls& c, const std::string&) { c.folders[2] = ""; },
         {0, 0, 0, 0},
         true,
         {"/a", "/b", "", "/d"},
         {{"DIR", "DBF", ""}}},
        {"folder text written unchanged",
         std::nullopt,
         [](OptionsControls& c, const std::string&) {
             // Backslash and space are written as typed; the text is not normalized as a path.
             c.folders[3] = "/Contagens\\Loja 1";
             c.unify_same_day = true;
         },
         {1, 1, 1, 1},
         true,
         {"@", "@", "@", "/Contagens\\Loja 1"},
         {{"DIR", "SVQ", "/Contagens\\Loja 1"}, {"DO", "UNI", "Y"}, {"DIR", "TXT", std::nullopt}}},
    };
    // ReadIni overwrites every loaded field, so values_ carries nothing over from one row to the
    // next. Removing the file first lets each row start from its own text or from no file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(values_.settings_file);
        if (c.file) WriteFile(*c.file);
        ReadIni(values_);
        if (c.dialog) {
            OptionsControls controls = ControlsFromSettings(values_);
            (*c.dialog)(controls, values_.application_folder);
            // ApplyOptions reloads the values itself, so the checks below see what the file now
            // says.
            ApplyOptions(controls, values_);
        }
        const std::array<bool, 4> use = {values_.use_sdf, values_.use_csv, values_.use_dbase,
                                         values_.use_save_quadrant};
        EXPECT_EQ(use, c.use);
        EXPECT_EQ(values_.unify_same_day, c.unify);
        const std::array<std::string, 4> folders = {values_.sdf_folder, values_.csv_folder,
                                                    values_.dbase_folder,
                                                    values_.save_quadrant_folder};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string expected =
                std::string(c.folders[i]) == "@" ? values_.application_folder : c.folders[i];
            EXPECT_EQ(folders[i], expected) << "folder " << i;
        }
        for (const auto& [section, key, value] : c.keys)
            EXPECT_EQ(Key(section, key), value) << "[" << section << "] " << key;
    }
}

// The file holds a comment line, a key the dialog does not know, non-ASCII bytes and an extra
// section, all of which must survive. The dialog's changes only append TXT=N to [DO] and drop the
// CSV line.
TEST_F(SettingsFileTest, ApplyKeepsEverythingElseInPlace) {
    WriteFile(
        "; escrito à mão\n[DIR]\nTXT=C:\\Loja\\Contagens\nOUTRA=\xE7\xE3o\n[DO]\nCSV=N\n"
        "[EXTRA]\nx=1\n");
    ReadIni(values_);
    OptionsControls controls = ControlsFromSettings(values_);
    controls.not_used[0] = true;   // TXT=N appended to [DO]
    controls.not_used[1] = false;  // CSV line removed
    ApplyOptions(controls, values_);
    // Sections are set apart by blank lines, which do not pile up from one writing to the next.
    const std::string expected =
        "; escrito à mão\n\n\n[DIR]\nTXT=C:\\Loja\\Contagens\nOUTRA=\xE7\xE3o\n\n\n[DO]\nTXT=N\n"
        "\n\n[EXTRA]\nx=1\n";
    EXPECT_EQ(FileText(), expected);
    // A second apply with the same controls must leave the file byte for byte the same.
    ApplyOptions(controls, values_);
    EXPECT_EQ(FileText(), expected);
}

// Names are matched in any case and the values kept as raw text, so "x" is not rejected here and a
// missing ADDRESS reads as empty. Applying the dialog must leave [WEB] in the file.
TEST_F(SettingsFileTest, WebKeysReadAsWrittenAndSurviveApply) {
    WriteFile("[web]\nport=9443\nHttpPort=x\n[DO]\nCSV=N\n");
    ReadIni(values_);
    EXPECT_EQ(values_.web_port, "9443");
    EXPECT_EQ(values_.web_http_port, "x");  // judged where it is used, with its text
    EXPECT_EQ(values_.web_address, "");
    ApplyOptions(DefaultControls(values_.application_folder), values_);
    EXPECT_EQ(values_.web_port, "9443");
    EXPECT_EQ(Key(kSectionWeb, kWebPortKey), "9443");
}

TEST_F(SettingsFileTest, WriteFailureIsReportedAndLosesNothing) {
    // A folder that does not exist: nothing can be written.
    SettingsValues lost = values_;
    // The parent folder of this path does not exist, so the write cannot succeed.
    lost.settings_file = (dir_ / "nao-existe" / "quorvel-pc.ini").string();
    ReadIni(lost);
    const SettingsValues before = lost;
    try {
        ApplyOptions(DefaultControls(lost.application_folder), lost);
        FAIL() << "no error";
    } catch (const platform::ESettingsFileError& e) {
        // The error message names the file that failed.
        EXPECT_NE(std::string(e.what()).find(lost.settings_file), std::string::npos) << e.what();
    }
    // The values must stay as they were loaded, even though DefaultControls would turn SAVE
    // Quadrant off.
    EXPECT_EQ(lost.use_save_quadrant, before.use_save_quadrant);

    // A file that cannot be read back is not overwritten.
    const std::string binary("[DO]\0TXT=N\n", 11);
    // The file has an embedded NUL byte. ApplyOptions refuses it instead of replacing it with a
    // file it could not read, and the bytes stay as they were.
    WriteFile(binary);
    ReadIni(values_);
    EXPECT_THROW(ApplyOptions(DefaultControls(values_.application_folder), values_),
                 platform::ESettingsFileError);
    EXPECT_EQ(FileText(), binary);

    // A folder holding a line break would break the file apart.
    fs::remove(values_.settings_file);
    OptionsControls controls = DefaultControls(values_.application_folder);
    // A line break in a folder is refused before anything is written, so no file appears.
    controls.folders[1] = "/a\nb";
    EXPECT_THROW(ApplyOptions(controls, values_), platform::ESettingsFileError);
    EXPECT_FALSE(fs::exists(values_.settings_file));
}

}  // namespace
}  // namespace qpc
