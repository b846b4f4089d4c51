/*
 * Builds the fixed-size options dialog: one row per file format with a label, a "not used" check
 * box, a folder field and a browse button, then the same-day unification box and four buttons.
 * Values move as an OptionsControls: FormActivate loads them from the settings when the program
 * shows the dialog, ReadControls collects them for ApplyOptions, and ShowControls puts them on
 * screen, defaults included. Any edit enables "Aplicar"; a successful apply disables it, and OK
 * applies before accepting through a hidden button.
 */
#include "app/opcoes.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ini_file.h"

namespace qpc {
namespace {

constexpr const char* kNotUsedText = "NÃO usar este tipo de arquivo";
const QColor kRed(0xd0, 0, 0);
constexpr double kDialogFontPoints = 8;
constexpr double kNoteFontPoints = 7;
constexpr int kButtonPadding = 18;
constexpr const char* kDefaultQuestion = "Selecionar a configuração padrão?";

// The texts contain accented letters in UTF-8, so they are decoded as UTF-8 explicitly.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

TOpcoes::TOpcoes(SettingsValues& settings, ShellActions& shell, QWidget* owner)
    : QDialog(owner), settings_(settings), shell_(shell) {
    setObjectName(QStringLiteral("TOpcoes"));
    setWindowTitle(Text("Opções"));
    setFixedSize(kOptionsWidth, kOptionsHeight);
    // The dialog's size is fixed: its texts use the small dialog font so that they fit.
    QFont dialog_font = font();
    dialog_font.setPointSizeF(kDialogFontPoints);
    setFont(dialog_font);
    CreateRepositoryGroup();
    CreateButtons();
}

void TOpcoes::CreateRepositoryGroup() {
    GroupBox1 = new QGroupBox(Text(" Configure o repositório de arquivos "), this);
    // The red notes share their line with the edit's label, so they get a smaller font.
    QFont note_font = font();
    note_font.setPointSizeF(kNoteFontPoints);
    auto* grid = new QGridLayout(GroupBox1);
    grid->setContentsMargins(6, 4, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        // Each format takes two grid rows, the heading on row 2i and the field and button on 2i +
        // 1; the third format uses rows 4 and 5.
        const int line = static_cast<int>(i) * 2;
        auto* label = new QLabel(Text(kRepositoryRows[i].label), GroupBox1);
        auto* not_used = new QCheckBox(Text(kNotUsedText), GroupBox1);
        // Object names count from 1, so format 0 gets CheckBox1, LabeledEdit1 and SpeedButton1.
        not_used->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        not_used->setFont(note_font);
        QPalette red = not_used->palette();
        red.setColor(QPalette::WindowText, kRed);
        not_used->setPalette(red);
        auto* edit = new QLineEdit(GroupBox1);
        edit->setObjectName(QStringLiteral("LabeledEdit%1").arg(i + 1));
        // The buddy makes the label's mnemonic move focus to the field.
        label->setBuddy(edit);
        auto* browse = new QToolButton(GroupBox1);
        browse->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        browse->setToolTip(QStringLiteral("Procurar"));
        auto* heading = new QHBoxLayout;
        heading->setSpacing(4);
        heading->addWidget(label, 0, Qt::AlignBottom);
        heading->addStretch(1);
        heading->addWidget(not_used, 0, Qt::AlignBottom);
        grid->addLayout(heading, line, 0, 1, 2);  // the note may reach over the button
        grid->addWidget(edit, line + 1, 0);
        grid->addWidget(browse, line + 1, 1);
        // Changes made by ShowControls also fire these, which is why FormActivate disables
        // "Aplicar" after loading.
        connect(edit, &QLineEdit::textChanged, this, &TOpcoes::AnyChange);
        connect(not_used, &QCheckBox::toggled, this, &TOpcoes::AnyChange);
        // The index is captured by value, so each button opens the browser for its own row.
        connect(browse, &QToolButton::clicked, this, [this, i] { SpeedButtonClick(i); });
        LabeledEdits[i] = edit;
        CheckBoxes[i] = not_used;
        SpeedButtons[i] = browse;
    }
    // Parented to the dialog, not the group box; CreateButtons places it below the group.
    CheckBox5 =
        new QCheckBox(Text("Unificar arquivos de contagens descarregados no mesmo dia"), this);
    CheckBox5->setObjectName(QStringLiteral("CheckBox5"));
    connect(CheckBox5, &QCheckBox::toggled, this, &TOpcoes::AnyChange);
}

void TOpcoes::CreateButtons() {
    auto make = [this](const char* name, const char* text, QStyle::StandardPixmap glyph) {
        auto* button = new QPushButton(Text(text), this);
        // SP_CustomBase stands for "no icon" here.
        if (glyph != QStyle::SP_CustomBase) button->setIcon(style()->standardIcon(glyph));
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
        // Only as wide as its text and glyph need: the style's minimum width would not let the
        // four buttons share the dialog's fixed width.
        const int glyph_width = button->icon().isNull() ? 0 : button->iconSize().width() + 6;
        // A 40-pixel text with a 16-pixel icon gives a width of 40 + 22 + 18 = 80.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) +
                              glyph_width + kButtonPadding);
        return button;
    };
    BitBtn4 = make("BitBtn4", "Configuração padrão", QStyle::SP_CustomBase);
    BitBtn1 = make("BitBtn1", "OK", QStyle::SP_DialogOkButton);
    BitBtn2 = make("BitBtn2", "Cancelar", QStyle::SP_DialogCancelButton);
    BitBtn3 = make("BitBtn3", "Aplicar", QStyle::SP_DialogApplyButton);
    BitBtn1->setDefault(true);  // Enter; Escape cancels, as every QDialog does
    // The hidden Button1 carries the accept: BitBtn1Click clicks it only after the settings were
    // applied.
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->hide();
    connect(BitBtn4, &QPushButton::clicked, this, &TOpcoes::BitBtn4Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TOpcoes::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this, &TOpcoes::BitBtn3Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(BitBtn4);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 8);
    column->setSpacing(6);
    column->addWidget(GroupBox1);
    column->addWidget(CheckBox5);
    column->addStretch(1);
    column->addLayout(buttons);
}

void TOpcoes::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows the program asks for reload the settings; spontaneous ones from the window system
    // keep edits not yet applied.
    if (!event->spontaneous()) FormActivate();
}

OptionsControls TOpcoes::ReadControls() const {
    OptionsControls controls;
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        controls.not_used[i] = CheckBoxes[i]->isChecked();
        controls.folders[i] = LabeledEdits[i]->text().toStdString();
    }
    controls.unify_same_day = CheckBox5->isChecked();
    return controls;
}

void TOpcoes::ShowControls(const OptionsControls& controls) {
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        CheckBoxes[i]->setChecked(controls.not_used[i]);
        LabeledEdits[i]->setText(QString::fromStdString(controls.folders[i]));
    }
    CheckBox5->setChecked(controls.unify_same_day);
}

void TOpcoes::FormActivate() {
    ShowControls(ControlsFromSettings(settings_));
    BitBtn3->setEnabled(false);
}

void TOpcoes::AnyChange() {
    BitBtn3->setEnabled(true);
}

// Returns whether applying worked; only a settings file error is caught here, and any other
// exception goes to the caller.
bool TOpcoes::BitBtn3Click() {
    try {
        ApplyOptions(ReadControls(), settings_);
    } catch (const platform::ESettingsFileError& e) {
        // Nothing was written: the choices stay on screen and "Aplicar" stays enabled.
        shell_.show_error(this, QString::fromUtf8(e.what()));
        return false;
    }
    BitBtn3->setEnabled(false);
    return true;
}

// OK writes the settings and closes only when the write succeeds; on failure the dialog stays open
// with the error shown.
void TOpcoes::BitBtn1Click() {
    // Written even when "Aplicar" is disabled, so the file always holds what the dialog shows.
    if (BitBtn3Click()) Button1->click();
}

// The defaults are only shown: nothing is saved until "Aplicar" or OK, and showing them enables
// "Aplicar" through the change signals.
void TOpcoes::BitBtn4Click() {
    shell_.beep();
    if (!shell_.ask_yes_no(this, Text(kDefaultQuestion))) return;
    ShowControls(DefaultControls(settings_.application_folder));
}

void TOpcoes::SpeedButtonClick(std::size_t row) {
    const QString current = LabeledEdits[row]->text();
    // Starts browsing from the typed folder only when it is not empty and exists; otherwise an
    // empty start is passed.
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : QString();
    const auto chosen = shell_.choose_folder(this, Text(kRepositoryRows[row].browse_title), start);
    // A cancelled choice leaves the field as it was; a chosen path is shown with the platform's
    // separators.
    if (chosen) LabeledEdits[row]->setText(QDir::toNativeSeparators(*chosen));
}

}  // namespace qpc
