/*
 * Each test gets a fresh temporary application folder, holding the settings file, and a second
 * temporary folder that serves as WINEPREFIX for the test's lifetime. The shell callbacks set here
 * only record their arguments into the member lists and counters. They answer from answer_yes_ and
 * chosen_folder_, which a test may change before it drives the window; it reads the records back
 * afterwards.
 */
#pragma once
// Shared set-up of the window tests: settings values pointing at a private settings file, desktop
// actions that record instead of acting, the scripted HotSync control, and a private Windows
// environment whose user.reg holds the conduit entry (so that the first activation activates
// support).

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_actions.h"
#include "hotsync/scripted_sync_control.h"
#include "settings/settings_values.h"

namespace qpc {

class WindowFixture : public ::testing::Test {
  protected:
    // The body runs after every member is built, so both temporary folders exist when their paths
    // are read.
    WindowFixture() {
        settings_.application_folder = app_dir_.path().toStdString();
        settings_.settings_file = app_dir_.filePath("quorvel-pc.ini").toStdString();
        shell_.beep = [this] { ++beeps_; };
        shell_.open_url = [this](const QUrl& url) { opened_.append(url.toString()); };
        shell_.ask_yes_no = [this](QWidget*, const QString& question) {
            questions_.append(question);
            return answer_yes_;
        };
        shell_.choose_folder = [this](QWidget*, const QString& title, const QString& start) {
            chooser_calls_.append(title + "|" + start);
            return chosen_folder_;
        };
        shell_.show_error = [this](QWidget*, const QString& message) { errors_.append(message); };
        shell_.show_warning = [this](QWidget*, const QString& message) {
            warnings_.append(message);
        };
        shell_.start_program = [this](const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::string& folder) {
            started_.push_back({program, arguments, folder});
            // Every start reports success.
            return true;
        };
        shell_.terminate = [this] { ++terminated_; };
        // The value and its presence are kept apart so the destructor can tell an empty value from
        // an unset variable.
        old_prefix_ = qgetenv("WINEPREFIX");
        had_prefix_ = qEnvironmentVariableIsSet("WINEPREFIX");
        qputenv("WINEPREFIX", prefix_dir_.path().toLocal8Bit());
        WriteUserReg(R"([Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1
"Conduit"="C:\\windows\\system32\\SFrmCn52.dll"
"Creator"=dword:5152564c
)");
    }
    // Runs before the members are destroyed, so the variable is restored while the prefix folder
    // still exists.
    ~WindowFixture() override {
        if (had_prefix_)
            qputenv("WINEPREFIX", old_prefix_);
        else
            qunsetenv("WINEPREFIX");
    }

    // Truncates the file and rewrites everything after the header on each call. Binary mode keeps
    // the newlines as written.
    void WriteUserReg(const std::string& sections) {
        std::ofstream(prefix_dir_.filePath("user.reg").toStdString(), std::ios::binary)
            << "WINE REGISTRY Version 2\n\n" << sections;
    }

    struct Start {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
        // Lets a test compare started_ with an expected list directly.
        bool operator==(const Start&) const = default;
    };

    QTemporaryDir app_dir_;
    SettingsValues settings_;
    ShellActions shell_;
    int beeps_ = 0;
    QStringList opened_, questions_, chooser_calls_, errors_, warnings_;
    std::vector<Start> started_;
    int terminated_ = 0;
    QTemporaryDir prefix_dir_;
    QByteArray old_prefix_;
    bool had_prefix_ = false;
    bool answer_yes_ = true;
    std::optional<QString> chosen_folder_;
};

}  // namespace qpc
