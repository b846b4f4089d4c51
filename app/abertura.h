#pragma once
// The main window TAbertura: the log Memo1, the tray icon, the bottom panel with the logo and the
// buttons, activation and deactivation of HotSync support, and closing. It hosts the HotSync
// control SFrmAX521, owns the exchange handler's state, and offers the log to the layers below
// through the Log interface. Thin over the plain logic of settings/, hotsync/, exchange/ and
// button_states.h; desktop requests (boxes, the installer, the end of the program) go through
// ShellActions.
//
// An error that leaves the exchange handler or a button's action (an engine error) is logged as
// "> " and its message; the program keeps running.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string_view>

#include "app/button_states.h"
#include "app/shell_actions.h"
#include "exchange/exchange.h"
#include "hotsync/conduit.h"
#include "hotsync/hotsync_handler.h"
#include "hotsync/sync_control.h"
#include "settings/log.h"
#include "settings/settings_values.h"
#include "xbase/cursor/dataset.h"

namespace qpc {

class TOpcoes;
class TAparelhos;

inline constexpr const char* kApplicationTitle = "Quorvel PC";
inline constexpr const char* kMakerWebSite = "https://quorvel.example/";
inline constexpr int kClientWidth = 534;
inline constexpr int kClientHeight = 348;
inline constexpr int kBottomPanelHeight = 46;
// The log keeps at most this many characters (a line break counts one) by dropping its oldest
// lines.
inline constexpr int kLogCharacterLimit = 8192;

// A picture that reports clicks, like a clickable image.
class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TAbertura : public QWidget {
    Q_OBJECT
  public:
    // Creates the window (FormCreate): tray icon, caption, control switched off, start-up lines,
    // idle buttons, application folder and settings file from this program's file. When `mirror`
    // is given every log line is also written there (the terminal, on the offscreen platform).
    TAbertura(std::unique_ptr<TSFrmAX52> control, SettingsValues& settings, ShellActions& shell,
              std::FILE* mirror = nullptr);
    ~TAbertura() override;

    // The options dialog that "Configurar" shows; created after the window.
    void SetOptionsDialog(TOpcoes* options) { options_ = options; }
    // The devices dialog that "Aparelhos" shows (the phones); none: the button stays hidden.
    void SetDevicesDialog(TAparelhos* devices);

    TSFrmAX52& SFrmAX521() { return *control_; }
    // The table being worked on by the exchange, and the one the same-day unification uses.
    kestrel::TKestrelDataSet& KestrelDataSet1() { return kestrel_data_set1_; }
    kestrel::TKestrelDataSet& DBF() { return dbf_; }
    Log& log() { return log_; }
    // What the exchange handler keeps between the control's events.
    const HotSyncState& HotSync() const { return hotsync_state_; }
    void SetButtons(SupportState state);

    // A second start of the program asked for this window: show it if hidden or minimized, raise
    // and activate it, and bring an open modal dialog above it.
    void BringForward();

    // Controls, named as in the window's design.
    QPlainTextEdit* Memo1 = nullptr;
    ClickableLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* DevicesButton = nullptr;  // "Aparelhos": the phones paired
    QPushButton* BitBtn1 = nullptr;  // "Ativar"
    QPushButton* BitBtn2 = nullptr;  // "Desativar"
    QPushButton* BitBtn3 = nullptr;  // "Fechar"
    QSystemTrayIcon* TrayIcon = nullptr;

  public slots:
    void Memo1Change();
    void Image2Click();
    void SpeedButton1Click();
    void DevicesButtonClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    // OnHotSyncStatus of SFrmAX521.
    void SFrmAX521HotSyncStatus(std::int32_t status_code, std::int32_t param);

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void changeEvent(QEvent* event) override;

  private:
    class MemoLog : public Log {
      public:
        explicit MemoLog(TAbertura& window) : window_(window) {}

      protected:
        void WriteLine(std::string_view line) override;

      private:
        TAbertura& window_;
    };
    // The conduit check's message boxes and the installer's start, through ShellActions.
    class Desktop : public UserNotices, public ProgramStarter {
      public:
        explicit Desktop(TAbertura& window) : window_(window) {}
        void ShowMessage(Kind kind, const std::string& text) override;
        void Beep() override;
        bool Start(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& working_folder) override;

      private:
        TAbertura& window_;
    };

    void CreateMemo();
    void CreateBottomPanel();
    void CreateTrayIcon();
    void FormActivate();
    void Activate();    // "Ativar"
    void Deactivate();  // "Desativar"
    // Runs an action; an error leaving it is logged as "> " and its message.
    template <typename Action>
    void LoggingErrors(Action action);
    void ClearLog();
    void MirrorLine(std::string_view line);

    std::unique_ptr<TSFrmAX52> control_;
    kestrel::TKestrelDataSet kestrel_data_set1_;
    kestrel::TKestrelDataSet dbf_;
    SettingsValues& settings_;
    ShellActions& shell_;
    std::FILE* mirror_;
    MemoLog log_{*this};
    Desktop desktop_{*this};
    HotSyncState hotsync_state_;
    ExchangeContext exchange_context_{kestrel_data_set1_, dbf_, settings_, log_};
    ExchangeCalls exchange_calls_{exchange_context_};
    HotSyncHandler handler_{hotsync_state_, *control_, kestrel_data_set1_,
                            settings_,      log_,      exchange_calls_};
    TOpcoes* options_ = nullptr;
    TAparelhos* devices_ = nullptr;
    bool settings_loaded_ = false;
    bool memo_has_lines_ = false;
    bool trimming_ = false;
    bool activated_once_ = false;
};

}  // namespace qpc
