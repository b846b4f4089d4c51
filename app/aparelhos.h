#pragma once
// The devices dialog ("Aparelhos"): the phones paired with this Quorvel PC, pairing a new one with
// a QR code on screen, and revoking one. A thin window over the device registry and the pairing
// offer (hotsync/web/), which the quorvel-devices command shares; a revoked phone's connection is
// closed through on_revoked. User-interface thread only.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <functional>
#include <string>

#include "app/shell_actions.h"

namespace qpc {

class TAparelhos : public QDialog {
    Q_OBJECT
  public:
    // state_folder: where the devices and certificates lie (web::StateFolder() in the program).
    TAparelhos(std::string state_folder, ShellActions& shell, QWidget* parent = nullptr);

    // Called with the name of each device revoked here, to close its connection at once.
    std::function<void(const std::string&)> on_revoked;

    // Reads the devices anew; the dialog does so each time it is shown.
    void Refresh();
    // Makes a pairing offer for the name in the name field and shows its code; false (with the
    // reason shown) when none could be made.
    bool Pair();

    QListWidget* ListaAparelhos = nullptr;
    QLineEdit* EditNome = nullptr;
    QPushButton* BotaoParear = nullptr;
    QPushButton* BotaoRevogar = nullptr;
    QLabel* Codigo = nullptr;    // the QR code of the pairing link
    QLabel* Instrucoes = nullptr;  // the link, the certificate page and its fingerprint

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Revoke();

    std::string state_folder_;
    ShellActions& shell_;
};

// The QR code of text as an image: dark modules black on white, scale pixels a module, with the
// quiet zone every reader needs.
QImage QrImage(const std::string& text, int scale);

}  // namespace qpc
