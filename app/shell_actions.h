#pragma once
// What the windows ask of the desktop: a beep, the default browser, a Yes/No question, a folder
// chooser and an error box. Held as replaceable functions so that tests of the windows run without
// modal boxes or a browser; the defaults are the real Qt ones.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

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
};

}  // namespace qpc
