#include "app/shell_actions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace qpc {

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
          QMessageBox::warning(owner, QApplication::applicationName(), message);
      }) {}

}  // namespace qpc
