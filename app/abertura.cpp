#include "app/abertura.h"

#include "app/aparelhos.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "app/artwork.h"
#include "app/opcoes.h"
#include "app/version_text.h"
#include "exchange/table_access.h"
#include "settings/settings_file.h"

namespace qpc {
namespace {

constexpr const char* kStartUpLine = "   Módulo de Suporte à Comunicação de Dados via HotSync®";
constexpr const char* kCaptionVersion = " versão ";

bool OnOffscreenPlatform() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

}  // namespace

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

namespace {

// Both cursors share tables with the handheld's desktop software: shared, no translation of
// text, deleted records hidden. The exchange sets Exclusive itself where it needs sole access.
void ConfigureDataSet(kestrel::TKestrelDataSet& data_set) {
    data_set.SetAutoFlush(false);
    data_set.SetExclusive(false);
    data_set.SetLargeIntegerAs(kestrel::TxbIntFields::asInteger);
    data_set.SetLockProtocol(kestrel::TxbLokProtocol::Default);
    data_set.SetTranslateASCII(false);
    data_set.SetUseDeleted(false);
    data_set.SetUserID(0);
}

}  // namespace

TAbertura::TAbertura(std::unique_ptr<TSFrmAX52> control, SettingsValues& settings,
                     ShellActions& shell, std::FILE* mirror)
    : control_(std::move(control)), settings_(settings), shell_(shell), mirror_(mirror) {
    setObjectName(QStringLiteral("TAbertura"));
    ConfigureDataSet(kestrel_data_set1_);
    ConfigureDataSet(dbf_);
    setFixedSize(kClientWidth, kClientHeight);
    setWindowIcon(ApplicationIcon());
    CreateMemo();
    CreateBottomPanel();

    CreateTrayIcon();
    setWindowTitle(QString::fromUtf8(kApplicationTitle) + QString::fromUtf8(kCaptionVersion) +
                   QString::fromStdString(VersionText(CurrentVersion())));
    control_->SetEnabled(false);
    ClearLog();
    log_.Append(kStartUpLine);
    log_.Append("");
    SetButtons(SupportState::kIdle);
    SetProgramFile(settings_, QCoreApplication::applicationFilePath().toStdString());
    control_->OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status_code, std::int32_t param) {
        SFrmAX521HotSyncStatus(status_code, param);
    };
    // Minimizing hides the window to the tray: see changeEvent.
}

TAbertura::~TAbertura() = default;

void TAbertura::CreateMemo() {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TAbertura::Memo1Change);
}

void TAbertura::CreateBottomPanel() {
    auto* panel = new QWidget(this);
    panel->setFixedHeight(kBottomPanelHeight);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 3, 6, 3);
    row->setSpacing(6);

    Image2 = new ClickableLabel(panel);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(DrawLogo(QSize(150, 38)));
    Image2->setCursor(Qt::PointingHandCursor);
    connect(Image2, &ClickableLabel::clicked, this, &TAbertura::Image2Click);
    Image3 = new QLabel(panel);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(DrawHandheldPicture(QSize(30, 40)));

    SpeedButton1 = new QToolButton(panel);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);  // flat
    SpeedButton1->setIcon(GearIcon());
    SpeedButton1->setIconSize(QSize(24, 24));
    SpeedButton1->setToolTip(QStringLiteral("Configurar"));
    connect(SpeedButton1, &QToolButton::clicked, this, &TAbertura::SpeedButton1Click);
    DevicesButton = new QToolButton(panel);
    DevicesButton->setObjectName(QStringLiteral("DevicesButton"));
    DevicesButton->setAutoRaise(true);
    DevicesButton->setIcon(PhoneIcon());
    DevicesButton->setIconSize(QSize(24, 24));
    DevicesButton->setToolTip(QStringLiteral("Aparelhos"));
    DevicesButton->setVisible(false);
    connect(DevicesButton, &QToolButton::clicked, this, &TAbertura::DevicesButtonClick);

    auto make_button = [&](const char* name, const char* text, QStyle::StandardPixmap glyph) {
        auto* button =
            new QPushButton(style()->standardIcon(glyph), QString::fromUtf8(text), panel);
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
        button->setMinimumWidth(86);
        return button;
    };
    BitBtn1 = make_button("BitBtn1", "Ativar", QStyle::SP_DialogApplyButton);
    BitBtn2 = make_button("BitBtn2", "Desativar", QStyle::SP_DialogCancelButton);
    BitBtn3 = make_button("BitBtn3", "Fechar", QStyle::SP_DialogCloseButton);
    connect(BitBtn1, &QPushButton::clicked, this, &TAbertura::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TAbertura::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TAbertura::BitBtn3Click);

    row->addWidget(Image2);
    row->addWidget(Image3);
    row->addStretch(1);
    row->addWidget(DevicesButton);
    row->addWidget(SpeedButton1);
    row->addWidget(BitBtn1);
    row->addWidget(BitBtn2);
    row->addWidget(BitBtn3);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Memo1, 1);
    column->addWidget(panel);
}

void TAbertura::CreateTrayIcon() {
    TrayIcon = new QSystemTrayIcon(ApplicationIcon(), this);
    TrayIcon->setToolTip(QString::fromUtf8(kApplicationTitle));
    connect(TrayIcon, &QSystemTrayIcon::activated, this, &TAbertura::TrayIconActivated);
    // The offscreen platform has no notification area and only warns about the icon.
    if (!OnOffscreenPlatform()) TrayIcon->show();
}

void TAbertura::SetButtons(SupportState state) {
    const ButtonStates now{SpeedButton1->isEnabled(), BitBtn1->isEnabled(), BitBtn2->isEnabled(),
                           BitBtn3->isEnabled()};
    const ButtonStates next = ButtonsFor(state, now);
    SpeedButton1->setEnabled(next.configure);
    BitBtn1->setEnabled(next.activate);
    BitBtn2->setEnabled(next.deactivate);
    BitBtn3->setEnabled(next.close);
}

// The log ----------------------------------------------------------------------------------------

void TAbertura::ClearLog() {
    Memo1->clear();
    memo_has_lines_ = false;
}

void TAbertura::MemoLog::WriteLine(std::string_view line) {
    QPlainTextEdit* memo = window_.Memo1;
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // An empty document already holds one empty block: the first line goes into it, every later
    // line (also an empty one) into a block of its own.
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (window_.memo_has_lines_) cursor.insertBlock();
    cursor.insertText(text);
    window_.memo_has_lines_ = true;
    cursor.endEditBlock();  // the log limit applies here (Memo1Change)
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    window_.MirrorLine(line);
}

void TAbertura::MirrorLine(std::string_view line) {
    if (!mirror_) return;
    std::fwrite(line.data(), 1, line.size(), mirror_);
    std::fputc('\n', mirror_);
    std::fflush(mirror_);
}

void TAbertura::Memo1Change() {
    if (trimming_) return;  // deleting a line changes the text again
    trimming_ = true;
    QTextDocument* document = Memo1->document();
    // characterCount() counts one separator per line plus one at the very end.
    bool deleted = false;
    while (document->characterCount() - 1 > kLogCharacterLimit) {
        QTextCursor cursor(document->firstBlock());
        if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        deleted = true;
    }
    if (deleted && document->isEmpty()) memo_has_lines_ = false;
    trimming_ = false;
}

// Events -----------------------------------------------------------------------------------------

void TAbertura::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_once_) {
        activated_once_ = true;
        FormActivate();
    }
    // Minimizing leaves the window only as the tray icon. Without a notification area there would
    // be no way back, so the window then stays minimized as usual.
    if (event->type() == QEvent::WindowStateChange && isMinimized() &&
        QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}

template <typename Action>
void TAbertura::LoggingErrors(Action action) {
    try {
        action();
    } catch (const std::exception& error) {
        log_.Append(std::string("> ") + error.what());
    }
}

void TAbertura::FormActivate() {
    // Runs once, when the window first becomes the active window after start. A conduit entry
    // that cannot be read ends the check without a result: nothing is loaded or activated.
    LoggingErrors([this] {
        if (CheckConduit(log_, desktop_)) {
            ReadIni(settings_);
            settings_loaded_ = true;
            BitBtn1Click();
            return;
        }
        SetButtons(SupportState::kConduitMissing);
        RegisterConduit(log_, desktop_, desktop_, settings_.application_folder);
        shell_.terminate();
    });
}

void TAbertura::Activate() {
    // Support never runs on settings that were not read (when the conduit check failed at start).
    if (!settings_loaded_) {
        ReadIni(settings_);
        settings_loaded_ = true;
    }
    // Table errors end the click here, before support is switched on.
    EnsureExchangeTables(settings_.application_folder);
    if (settings_.dbase_folder != settings_.application_folder)
        EnsureExchangeTables(settings_.dbase_folder);
    SetButtons(SupportState::kActivated);
    control_->SetEnabled(true);
    if (settings_.use_sdf) log_.Append("> Formato texto SDF configurado para uso!");
    if (settings_.use_csv) log_.Append("> Formato texto CSV configurado para uso!");
    if (settings_.use_dbase) log_.Append("> Formato DBF configurado para uso!");
    if (settings_.use_save_quadrant)
        log_.Append("> Formato texto SAVE Quandrant configurado para uso!");
    if (settings_.unify_same_day) {
        log_.Append("> Contagens descarregadas hoje serão unificadas ao desativar o suporte!");
        log_.Append("");
    }
    log_.Append("> Suporte ativado.");
    log_.Append("> Aguardando o acionamento do HotSync® ...");
    log_.Append("");
    // Counts a crash kept from being exported go out now, before any HotSync can overwrite them.
    ExportWaitingCounts(exchange_context_, exchange_calls_);
}

void TAbertura::Deactivate() {
    control_->SetEnabled(false);
    log_.Append("");
    log_.Append("> Suporte HotSync® desativado.");
    log_.Append("");
    log_.Append("");
    log_.Append("");
    // An error of the unification is logged; the buttons still return to the idle state.
    if (settings_.unify_same_day) LoggingErrors([this] { UnifyDayFiles(exchange_context_); });
    SetButtons(SupportState::kIdle);
}

void TAbertura::SFrmAX521HotSyncStatus(std::int32_t status_code, std::int32_t param) {
    LoggingErrors([&] { handler_.SFrmAX521HotSyncStatus(status_code, param); });
}

void TAbertura::Desktop::ShowMessage(Kind kind, const std::string& text) {
    const QString message = QString::fromStdString(text);
    if (kind == Kind::kError) {
        window_.shell_.show_error(&window_, message);
    } else {
        window_.shell_.show_warning(&window_, message);
    }
}

void TAbertura::Desktop::Beep() {
    window_.shell_.beep();
}

bool TAbertura::Desktop::Start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& working_folder) {
    return window_.shell_.start_program(program, arguments, working_folder);
}

void TAbertura::Image2Click() {
    if (!control_->Enabled()) showMinimized();
    shell_.open_url(QUrl(QString::fromUtf8(kMakerWebSite)));
}

void TAbertura::SpeedButton1Click() {
    if (control_->Enabled() || !options_) return;  // no options while support is activated
    options_->exec();
}

void TAbertura::SetDevicesDialog(TAparelhos* devices) {
    devices_ = devices;
    DevicesButton->setVisible(devices_ != nullptr);
}

// The phones can be paired and revoked at any time: a revoked one is cut off at once.
void TAbertura::DevicesButtonClick() {
    if (devices_) devices_->exec();
}

void TAbertura::BitBtn1Click() {
    LoggingErrors([this] { Activate(); });
}

void TAbertura::BitBtn2Click() {
    LoggingErrors([this] { Deactivate(); });
}

void TAbertura::BitBtn3Click() {
    close();
}

void TAbertura::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
    if (isHidden()) show();
}

void TAbertura::closeEvent(QCloseEvent* event) {
    if (control_->Enabled()) {  // support activated: the window stays
        event->ignore();
        shell_.beep();
        return;
    }
    TrayIcon->hide();
    QCoreApplication::processEvents();
    event->accept();
    QCoreApplication::quit();
}

void TAbertura::BringForward() {
    if (isMinimized())
        showNormal();
    else if (isHidden())
        show();
    if (!OnOffscreenPlatform()) raise();  // which that platform cannot do and warns about
    activateWindow();
    if (QWidget* popup = QApplication::activeModalWidget(); popup && popup != this) {
        popup->raise();
        popup->activateWindow();
    }
    if (mirror_) {
        std::fputs("(nova execução do programa: janela trazida à frente)\n", mirror_);
        std::fflush(mirror_);
    }
}

}  // namespace qpc
