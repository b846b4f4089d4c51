#include "app/shell_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

#include "platform/process.h"

namespace qpc {
namespace {

// Without a display a message box would wait for a click nobody can give: its text goes to the
// terminal instead (a carriage return in it as a line break) and OK is taken.
bool PrintedInstead(const QString& message) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return false;
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(stdout, "[%s] %s\n", qPrintable(QApplication::applicationName()),
                 text.toUtf8().constData());
    std::fflush(stdout);
    return true;
}

}  // namespace

ShellActions::ShellActions()
    : beep([] { QApplication::beep(); }),
      open_url([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      ask_yes_no([](QWidget* owner, const QString& question) {
          return QMessageBox::question(owner, QStringLiteral("Confirmação"), question,
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
      }),
      choose_folder([](QWidget* owner, const QString& title,
                       const QString& start) -> std::optional<QString> {
          // A window caption holds one line: the title's line break becomes ": ".
          QString caption = title;
          caption.replace(QLatin1Char('\r'), QStringLiteral(": "));
          const QString folder =
              QFileDialog::getExistingDirectory(owner, caption, start, QFileDialog::ShowDirsOnly);
          if (folder.isEmpty()) return std::nullopt;
          return folder;
      }),
      show_error([](QWidget* owner, const QString& message) {
          if (PrintedInstead(message)) return;
          QMessageBox::critical(owner, QApplication::applicationName(), message);
      }),
      show_warning([](QWidget* owner, const QString& message) {
          if (PrintedInstead(message)) return;
          QMessageBox::warning(owner, QApplication::applicationName(), message);
      }),
      start_program([](const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_folder) {
          return platform::StartProgram(program, arguments, working_folder);
      }),
      terminate([] {
          QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
      }) {}

}  // namespace qpc
