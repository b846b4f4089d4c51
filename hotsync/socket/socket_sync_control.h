#pragma once
// The production HotSync control: TSFrmAX52 over the local socket of the HotSync stand-in. While
// Enabled it serves standin::SocketPath(); each connection is one HotSync, spoken in the messages
// of hotsync/hotsync_wire.h. Builds on QLocalServer/QLocalSocket and on the wire codec; the tables
// travel as bytes, so the local paths Quorvel PC gives may lie anywhere.
//
// Entry points and their order: SetLog once after the window exists; SetEnabled(true) starts
// serving, SetEnabled(false) stops taking new HotSyncs (a running one is carried out to its end, so
// no received table is left half handled). SendFile/ReceiveFile queue at any time; the queue is
// carried out in the next (or the running) HotSync, one command at a time, in order.
//
// Threading: everything runs on the thread that owns the object, the user-interface thread. Events
// are raised from socket slots, one at a time: while OnHotSyncStatus runs, bytes that arrive are
// only buffered, and a nested event loop inside a handler cannot start a second event.
//
// What callers rely on (sync_control.h) and how it holds here:
//   - kCommandFinished for each command before kHotSyncEnded: when the connection breaks, the
//     command in flight and every command still queued (also those queued meanwhile) finish with
//     wire::kResultBroken, then kHotSyncEnded is raised, so the handler always closes its exchange.
//   - after a receive, CmdFilename holds the received table on success: the bytes go to a
//     temporary file beside the local path, which is renamed into place only after the peer's
//     Done; a failed or broken receive leaves the local path as it was.
//   - the user enumeration is the users list the HotSync manager sent with the HotSync.
//
// Every message is checked before use (wire::Decode, then its place in the exchange: the right
// command id, no more bytes than announced, no table over wire::kMaxTableBytes). A peer that breaks
// a rule, runs as another user, or stays silent for Limits::idle_ms is disconnected with a log
// line.
//
// One slot, bounded in time. There is one HotSync at a time, so a peer that keeps its connection
// alive without finishing (a byte every few seconds resets any idle timer) would keep every other
// HotSync out. Each connection therefore has an overall deadline (Limits::deadline_ms from its
// connection), and while the exchange waits on the peer it must move at least
// Limits::min_bytes_per_second, measured over each Limits::rate_window_ms (bytes in both
// directions: a peer that reads a sent table slowly stalls as surely as one that writes slowly). A
// window in which the handler ran is not judged: the peer was waiting on us. A peer over either
// limit is dropped like any other, so the HotSync ends as a broken one and the slot frees.

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotsync/hotsync_wire.h"
#include "hotsync/sync_control.h"
#include "hotsync/table_transfer.h"
#include "settings/log.h"

namespace qpc {

class SocketSyncControl : public QObject, public ServingSyncControl {
    Q_OBJECT
  public:
    // The time bounds of one connection; the defaults hold in the program, tests shorten them.
    struct Limits {
        int idle_ms = 60'000;              // silence that ends a connection
        int deadline_ms = 30 * 60 * 1000;  // a whole HotSync, from the connection on
        int rate_window_ms = 30'000;       // the span the rate is judged over
        int min_bytes_per_second = 1024;   // the floor over each such span
    };

    // Serves socket_path while enabled (standin::SocketPath() in the program).
    explicit SocketSyncControl(std::string socket_path, QObject* parent = nullptr);
    ~SocketSyncControl() override;

    // Where the control's own lines go (connection refused, peer disconnected); none until set.
    void SetLog(Log* log) { log_ = log; }
    // Replaces the time bounds; takes effect with the next connection.
    void SetLimits(const Limits& limits);
    // Whether the socket is being served.
    bool Listening() const { return server_.isListening(); }
    // Whether a peer is connected (a HotSync runs or is about to).
    bool Busy() const override { return peer_ != nullptr; }
    // When set and false, a HotSync may not begin now (another control's runs): a peer's Hello
    // waits, asked again every kTurnPollMs, until it may.
    std::function<bool()> may_begin_hotsync;
    static constexpr int kTurnPollMs = 100;
    // For a stop of the program: the connection in progress, if any, ends within milliseconds
    // (dropped as broken if it has not finished by then); the socket file is removed once the
    // control no longer serves. Serving stops first (SetEnabled(false)).
    void CutDeadlineTo(int milliseconds) override;

    // TSFrmAX52.
    std::string PilotUserName() const override { return pilot_user_name_; }
    std::int32_t CmdType() const override { return cmd_type_; }
    std::string CmdFilename() const override { return cmd_filename_; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override;
    // Tells the peer at once (wire::Refusal), so the stand-in ends the HotSync as failed.
    void ReportRefusal(const std::string& reason) override;
    std::int32_t GetFirstUser(std::int32_t& user_id, std::string& user_name,
                              std::string& user_folder, std::int32_t& flags) override;
    std::int32_t GetNextUser(std::int32_t& user_id, std::string& user_name,
                             std::string& user_folder, std::int32_t& flags) override;
    void SendFile(const std::string& local_path, const std::string& creator_code,
                  const std::string& library_name, std::int32_t option, std::uint8_t version_major,
                  std::uint8_t version_minor) override;
    void ReceiveFile(const std::string& local_path, const std::string& creator_code,
                     const std::string& library_name, std::int32_t option,
                     std::uint8_t version_major, std::uint8_t version_minor) override;

  private slots:
    void OnNewConnection();
    void OnReadyRead();
    void OnDisconnected();
    void OnIdleTimeout();
    void OnDeadline();
    void OnRateWindow();
    void OnTurn();

  private:
    struct Command {
        wire::Direction direction = wire::Direction::kToHandheld;
        std::string local_path;
        std::string creator_code;
        std::string library_name;
        std::int32_t option = 0;
        std::uint8_t version_major = 0;
        std::uint8_t version_minor = 0;
    };
    // Where the one connection stands.
    enum class Phase {
        kNone,          // no connection
        kWaitingHello,  // connected, the HotSync not begun
        kWaitingTurn,   // the Hello came while another control's HotSync runs
        kRunning,       // the HotSync runs; no command is out
        kSending,       // a send is out; waiting for the peer's Done
        kReceiving,     // a receive is out; taking Data until Done
        kClosing,       // the end was reported; the connection is going away
    };

    void StartListening();
    // Takes every buffered message and moves the exchange on, unless an event is being handled.
    void Pump();
    bool Handle(const wire::Message& message);
    void BeginHotSync(const wire::Hello& hello);
    // Starts queued commands until one is out on the wire, or ends the HotSync when none is left.
    void Advance();
    bool StartCommand(const Command& command, std::int32_t* failure);
    void FinishCommand(std::int32_t result);
    void EndHotSync();
    // Logs why, fails what is in flight and ends the HotSync if it had begun; drops the peer.
    void Drop(const std::string& why);
    void Raise(std::int32_t status_code, std::int32_t param);
    void Send(const wire::Message& message);
    void LogLine(const std::string& line);
    void StopTimers();
    std::int32_t ReturnUser(std::int32_t& user_id, std::string& user_name, std::string& user_folder,
                            std::int32_t& flags);

    std::string socket_path_;
    QLocalServer server_;
    QLocalSocket* peer_ = nullptr;
    QTimer idle_;
    QTimer deadline_;
    QTimer rate_window_;
    QTimer turn_;                 // asks again whether the HotSync may begin
    wire::Hello waiting_hello_;   // the Hello of a peer waiting for its turn
    Limits limits_;
    std::int64_t window_bytes_ = 0;  // moved either way in the current rate window
    bool window_judged_ = true;      // false once the handler ran during the window
    Log* log_ = nullptr;
    bool enabled_ = false;
    bool dispatching_ = false;
    bool hotsync_running_ = false;
    Phase phase_ = Phase::kNone;
    wire::FrameReader reader_;

    std::string pilot_user_name_;
    std::vector<wire::User> users_;
    std::size_t next_user_ = 0;
    std::int32_t cmd_type_ = 0;
    std::string cmd_filename_;

    std::deque<Command> queue_;
    Command current_;
    std::uint32_t current_id_ = 0;
    std::uint32_t commands_this_hotsync_ = 0;
    IncomingTable incoming_;  // the receive in flight
};

}  // namespace qpc
