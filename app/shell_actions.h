#pragma once
// What the windows ask of the desktop: a beep, the default browser, a Yes/No question, a folder
// chooser, error and warning boxes, starting another program and ending this one. Held as
// replaceable functions so that tests of the windows run without modal boxes or a browser; the
// defaults are the real Qt ones. Without a display (Qt's offscreen platform) the error and warning
// boxes print their text on the terminal and return at once, as if OK had been pressed, so that a
// headless start never waits for a box nobody sees.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qpc {

struct ShellActions {
    ShellActions();  // the real desktop

    std::function<void()> beep;
    std::function<void(const QUrl& url)> open_url;
    // True for Yes.
    std::function<bool(QWidget* owner, const QString& question)> ask_yes_no;
    // A folder chooser modal over `owner` titled `title` that starts at `start` (or nowhere in
    // particular when it is empty); the chosen folder, or nothing on cancel.
    std::function<std::optional<QString>(QWidget* owner, const QString& title,
                                         const QString& start)>
        choose_folder;
    std::function<void(QWidget* owner, const QString& message)> show_error;
    std::function<void(QWidget* owner, const QString& message)> show_warning;
    // Starts a program with an argument vector in a working folder, without a shell and without
    // waiting; false when it could not be started.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_folder)>
        start_program;
    // Ends the application once control returns to the message loop.
    std::function<void()> terminate;
};

}  // namespace qpc
