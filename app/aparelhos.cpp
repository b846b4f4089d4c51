/*
 * Builds the devices dialog: a list of paired phones read from the device registry in the state
 * folder, a name field whose pairing offer is shown as a QR image with instructions, and a revoke
 * button. Refresh rebuilds the list each time the dialog is shown and after a revoke. Pair checks
 * the name, asks for an offer and draws its link through QrImage. Revoke removes the selected
 * device from the registry, then calls on_revoked and refreshes. Errors thrown by the registry or
 * the offer become warnings through the shell, and the dialog stays open.
 */
#include "app/aparelhos.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

#include "hotsync/web/device_registry.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/pairing_offer.h"
#include "hotsync/web/qr_code.h"

namespace qpc {

namespace {

// Passes the byte count explicitly, so the conversion uses the whole std::string rather than
// stopping at a NUL; the size is narrowed to the int that QString takes.
QString Text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

// The width of the pairing text, about as wide as the code.
constexpr int kTextWidth = 300;

// A fingerprint "AB:CD:..." eight bytes a line, so that it wraps nowhere else.
std::string FingerprintLines(const std::string& fingerprint) {
    // Counts colons, not characters, and adds a newline after every eighth colon. For a 32-byte
    // fingerprint (31 colons) the breaks fall after colons 8, 16 and 24, giving four lines of
    // eight bytes, each but the last ending in its colon.
    std::string lines;
    int bytes = 0;
    for (char c : fingerprint) {
        lines += c;
        if (c == ':' && ++bytes % 8 == 0) lines += '\n';
    }
    return lines;
}

}  // namespace

// Each dark module becomes a scale-by-scale block of black pixels, shifted by the quiet zone on
// every side. A 21-module matrix at scale 5 gives an image (21 + 2 * kQrQuietZone) * 5 pixels wide
// and high.
QImage QrImage(const std::string& text, int scale) {
    const web::QrMatrix matrix = web::EncodeQr(text);
    const int side = (matrix.size + 2 * web::kQrQuietZone) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    // Starting all white means the quiet zone and the light modules need no drawing.
    image.fill(255);
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            if (!matrix.Dark(row, column)) continue;
            const int top = (row + web::kQrQuietZone) * scale;
            const int left = (column + web::kQrQuietZone) * scale;
            for (int y = top; y < top + scale; ++y) {
                // Grayscale8 holds one byte per pixel, so the fill writes scale bytes of 0 (black)
                // straight into the scan line; left + scale never passes side, because the quiet
                // zone is added on both sides.
                uchar* line = image.scanLine(y);
                std::fill(line + left, line + left + scale, uchar{0});
            }
        }
    }
    return image;
}

// Two group boxes of equal stretch sit side by side, paired phones on the left and pairing on the
// right, with the Close button below. Every widget has a parent, so Qt deletes them with the
// dialog.
TAparelhos::TAparelhos(std::string state_folder, ShellActions& shell, QWidget* parent)
    : QDialog(parent), state_folder_(std::move(state_folder)), shell_(shell) {
    setObjectName(QStringLiteral("TAparelhos"));
    setWindowTitle(QStringLiteral("Aparelhos"));

    auto* paired = new QGroupBox(QStringLiteral("Celulares pareados"), this);
    ListaAparelhos = new QListWidget(paired);
    ListaAparelhos->setObjectName(QStringLiteral("ListaAparelhos"));
    ListaAparelhos->setMinimumWidth(240);
    BotaoRevogar = new QPushButton(QStringLiteral("Revogar"), paired);
    BotaoRevogar->setObjectName(QStringLiteral("BotaoRevogar"));
    // With autoDefault off, the revoke button does not become the Enter target when it has focus.
    BotaoRevogar->setAutoDefault(false);
    auto* paired_layout = new QVBoxLayout(paired);
    paired_layout->addWidget(ListaAparelhos);
    paired_layout->addWidget(BotaoRevogar, 0, Qt::AlignRight);

    auto* pairing = new QGroupBox(QStringLiteral("Parear um celular"), this);
    EditNome = new QLineEdit(pairing);
    EditNome->setObjectName(QStringLiteral("EditNome"));
    EditNome->setPlaceholderText(QStringLiteral("Nome do aparelho"));
    // The same limit that the warning in Pair quotes, so the field cannot take more characters
    // than that message allows.
    EditNome->setMaxLength(static_cast<int>(web::kMaxDeviceNameChars));
    BotaoParear = new QPushButton(QStringLiteral("Parear"), pairing);
    BotaoParear->setObjectName(QStringLiteral("BotaoParear"));
    BotaoParear->setDefault(true);  // Enter in the name field pairs, never closes the dialog
    Codigo = new QLabel(pairing);
    Codigo->setObjectName(QStringLiteral("Codigo"));
    Codigo->setAlignment(Qt::AlignCenter);
    // Reserves room for the code before one exists; Pair raises this minimum to the real pixmap
    // size.
    Codigo->setMinimumSize(240, 240);
    Instrucoes = new QLabel(pairing);
    Instrucoes->setObjectName(QStringLiteral("Instrucoes"));
    Instrucoes->setWordWrap(true);
    Instrucoes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed width lets Pair ask heightForWidth(kTextWidth) for the exact height the wrapped text
    // needs.
    Instrucoes->setFixedWidth(kTextWidth);
    auto* name_row = new QHBoxLayout;
    name_row->addWidget(EditNome, 1);
    name_row->addWidget(BotaoParear);
    auto* pairing_layout = new QVBoxLayout(pairing);
    pairing_layout->addLayout(name_row);
    pairing_layout->addWidget(Codigo, 1);
    pairing_layout->addWidget(Instrucoes);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Fechar"));
    // Close must not take Enter either, so Enter reaches BotaoParear.
    buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* columns = new QHBoxLayout;
    columns->addWidget(paired, 1);
    columns->addWidget(pairing, 1);
    auto* layout = new QVBoxLayout(this);
    // The dialog grows to hold the code and its text, whatever the screen.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);

    connect(BotaoParear, &QPushButton::clicked, this, [this] { Pair(); });
    connect(BotaoRevogar, &QPushButton::clicked, this, [this] { Revoke(); });
    // currentRowChanged gives -1 when the list is cleared or loses its selection, and that
    // disables revoking.
    connect(ListaAparelhos, &QListWidget::currentRowChanged, this,
            [this](int row) { BotaoRevogar->setEnabled(row >= 0); });
    BotaoRevogar->setEnabled(false);
}

// Refresh runs before the base event so the list is already filled when the window appears; focus
// then goes to the name field.
void TAparelhos::showEvent(QShowEvent* event) {
    Refresh();
    QDialog::showEvent(event);
    EditNome->setFocus();
}

// Builds a fresh DeviceRegistry over the state folder on each call and re-reads it. Each item
// shows the name and the pairing time, and keeps the bare name under Qt::UserRole for Revoke. When
// no item was added, whether the registry is empty or reading threw, a placeholder with no
// UserRole data is added instead.
void TAparelhos::Refresh() {
    ListaAparelhos->clear();
    try {
        for (const web::Device& device : web::DeviceRegistry(state_folder_).List()) {
            auto* item = new QListWidgetItem(
                Text(device.name + "  —  pareado em " + device.paired_at), ListaAparelhos);
            item->setData(Qt::UserRole, Text(device.name));
        }
    } catch (const std::exception& error) {
        // Items added before the exception stay in the list.
        shell_.show_warning(this, Text(error.what()));
    }
    if (ListaAparelhos->count() == 0)
        new QListWidgetItem(QStringLiteral("Nenhum aparelho pareado."), ListaAparelhos);
    // Nothing is selected after the rebuild, so revoking waits for a new choice.
    BotaoRevogar->setEnabled(false);
}

// Trims the name and checks it, asks OfferPairing for a link, shows that link as a QR image at 5
// pixels a module, then writes the instructions. On a refused name or a thrown error it warns and
// returns false, leaving the previous code and text on screen.
bool TAparelhos::Pair() {
    const std::string name = EditNome->text().trimmed().toStdString();
    // A name such as "Caixa/1" is refused here, before anything is written to the state folder.
    if (!web::IsDeviceName(name)) {
        shell_.show_warning(
            this,
            QStringLiteral("Use de 1 a %1 letras sem acento, algarismos, espaços, \"_\" ou \"-\" "
                           "no nome do aparelho.")
                .arg(web::kMaxDeviceNameChars));
        EditNome->setFocus();
        return false;
    }
    web::PairingOffer offer;
    try {
        offer = web::OfferPairing(state_folder_, name, "");
        const QPixmap code = QPixmap::fromImage(QrImage(offer.link, 5));
        Codigo->setPixmap(code);
        // Raising the label's minimum to the pixmap size makes the SetMinimumSize layout enlarge
        // the dialog instead of clipping the code.
        Codigo->setMinimumSize(code.size());
    } catch (const std::exception& error) {
        shell_.show_warning(this, Text(error.what()));
        return false;
    }
    Instrucoes->setText(Text(
        "Leia o código com a câmera do celular \"" + name + "\", ou abra " + offer.link +
        " (vale " + std::to_string(web::kTokenLifetimeSeconds / 60) +
        " minutos e serve uma só vez).\n\nSe o celular ainda não confia no Quorvel PC, instale "
        "antes a autoridade certificadora, em " + offer.ca_page +
        ", e confira a impressão digital SHA-256:\n" + FingerprintLines(offer.ca_fingerprint)));
    // A wrapped text claims no height of its own in the layout: it gets what it needs.
    Instrucoes->setMinimumHeight(Instrucoes->heightForWidth(kTextWidth));
    // expandedTo only grows the dialog to its new hint and never shrinks it below the size it
    // already has.
    resize(size().expandedTo(sizeHint()));
    return true;
}

// The placeholder item carries no UserRole data, so it is ignored. on_revoked runs only after the
// registry removal has succeeded, and then the list is rebuilt.
void TAparelhos::Revoke() {
    QListWidgetItem* item = ListaAparelhos->currentItem();
    if (!item || item->data(Qt::UserRole).isNull()) return;
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    try {
        web::DeviceRegistry(state_folder_).Revoke(name);
    } catch (const std::exception& error) {
        shell_.show_warning(this, Text(error.what()));
        return;
    }
    // on_revoked may be empty, so it is tested before the call.
    if (on_revoked) on_revoked(name);
    Refresh();
}

}  // namespace qpc
