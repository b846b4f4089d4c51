#pragma once
// Shared set-up of the window tests: settings values pointing at a private settings file, desktop
// actions that record instead of acting, and the scripted HotSync control.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "app/shell_actions.h"
#include "hotsync/scripted_sync_control.h"
#include "settings/settings_values.h"

namespace qpc {

class WindowFixture : public ::testing::Test {
  protected:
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
    }

    QTemporaryDir app_dir_;
    SettingsValues settings_;
    ShellActions shell_;
    int beeps_ = 0;
    QStringList opened_, questions_, chooser_calls_, errors_;
    bool answer_yes_ = true;
    std::optional<QString> chosen_folder_;
};

}  // namespace qpc
