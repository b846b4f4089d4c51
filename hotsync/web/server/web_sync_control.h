#pragma once
// The phone handheld's HotSync control: TSFrmAX52 over the WebSocket of handheld_protocol.h. While
// Enabled it serves HTTPS on WebOptions::port (the phone application and "/sync", web_server.h)
// and plain HTTP on WebOptions::http_port (the authority's certificate, ca_page_server.h); each
// phone that has paired or proven itself (device_registry.h) may ask for a load or an unload, and
// each such request is one HotSync of the user named after the device. Builds on Qt's HttpServer
// and WebSockets, on the device registry, the certificates of local_ca.h and the handheld's tables
// (hotsync/handheld_tables.h).
//
// Entry points and their order: SetLog once after the window exists; SetEnabled(true) makes the
// certificates and starts serving, SetEnabled(false) stops serving and closes every connection
// but the one whose HotSync runs. SendFile/ReceiveFile queue at any time; the queue is carried out
// in the next (or the running) HotSync, in order.
//
// One HotSync. A load starts as soon as it is asked for; an unload once every count it announced
// has arrived (the counts wait in memory, at most kMaxCountsPerSync, and hold no HotSync slot
// while they come). Then the HotSync runs to its end without waiting on the phone, since the
// phone's part is already here:
//
//   kHotSyncStarted        PilotUserName = the device; the users are the paired devices (ids 1..n,
//                          name and folder the device's name); WebOptions::handheld_root/<device>/
//                          exists before the event
//   receive COMUNICA.DBF   a request table is written with OPERACAO "C" (load) or "D" (unload)
//   receive CONTAGEM.DBF   a count table with the unload's counts (a load has none: missing)
//   send PRODUTOS.DBF      the table is read and sent as products messages of kMaxItemsPerMessage
//   send CONTAGEM.DBF      the empty count table going back: Quorvel PC has the counts, so the
//                          end names the batch as safe
//   send anything else     nothing to carry; succeeds
//   kHotSyncEnded          the phone gets end: ok unless a command failed, the handler refused
//                          (ReportRefusal) or threw; batch when confirmed; products when sent
//
// The handler sees each command's kCommandFinished before kHotSyncEnded, also when the phone is
// lost mid-HotSync (possible only while a handler runs a nested event loop): every command from
// then on finishes with wire::kResultBroken. CountBatchTag() is the unload's batch during the
// HotSync. Another HotSync (this control's, or the other control's when may_begin_hotsync says
// no) makes a load or unload get busy, with nothing done.
//
// Threading: everything runs on the thread that owns the object, the user-interface thread; events
// are raised from socket slots one at a time. A message that arrives from the running phone while a
// handler runs a nested loop breaks the order: the phone is dropped once its HotSync has ended.
//
// Security. Every message is checked (DecodePhoneMessage) and must come in its place; a phone
// that breaks a rule, stays silent for Limits::idle_ms, has not identified itself within
// Limits::handshake_ms or outlives Limits::deadline_ms is dropped with a log line. A connection
// that has not proven itself gets only challenge and refused. A refused pairing or proof is
// answered after a delay that grows with the address's failures (failure_throttle.h). At most
// Limits::max_connections phones are connected at once. A device revoked (DropDevice, or another
// process changing the devices file: the state folder is watched and each message re-checks)
// or paired anew loses its connections at once. Log lines never hold a token, secret or proof.
//
// Memory: one connection holds at most kMaxInboxBytes of messages not yet handled and the counts of
// one unload.

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hotsync/handheld_tables.h"
#include "hotsync/sync_control.h"
#include "hotsync/web/device_registry.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/local_ca.h"
#include "hotsync/web/server/ca_page_server.h"
#include "hotsync/web/server/failure_throttle.h"
#include "hotsync/web/server/web_server.h"
#include "hotsync/web/web_paths.h"
#include "settings/log.h"

namespace qpc::web {

struct PhoneConnection;
struct PhoneFrame;

// Messages of one phone waiting to be handled (a burst that came while the event loop was busy).
inline constexpr std::size_t kMaxInboxBytes = 8 * kMaxFrameBytes;

struct WebOptions {
    std::string listen_address;        // an IPv4 or IPv6 address; empty: every interface
    int port = kDefaultPort;           // HTTPS and the WebSocket (0: any free port)
    int http_port = kDefaultHttpPort;  // the authority's certificate (0: any free port)
    std::string state_folder;          // StateFolder(): devices, tokens, certificates
    std::string handheld_root;         // HandheldRoot(): where each device's user folder is made
    // The certificates, asked for each time serving starts; empty: EnsureCertificates of
    // state_folder for LocalHosts().
    std::function<Certificates()> certificates;
    // The phone application's files in the Qt resources.
    std::string app_resources = ":/handheld";
};

class WebSyncControl : public QObject, public ServingSyncControl {
    Q_OBJECT
  public:
    // The bounds of one connection; the defaults hold in the program, tests shorten them.
    struct Limits {
        int idle_ms = 60'000;              // silence from a phone that ends its connection
        int handshake_ms = 15'000;         // from connecting to pair or hello
        int deadline_ms = 30 * 60 * 1000;  // a whole connection
        int max_connections = 16;          // phones connected at once
        FailureThrottle::Rules failures;   // refused pairings and proofs of one address
    };

    explicit WebSyncControl(WebOptions options, QObject* parent = nullptr);
    ~WebSyncControl() override;

    // Where the control's own lines go (pairings, refusals, dropped phones); none until set.
    void SetLog(Log* log) { log_ = log; }
    // Replaces the bounds; takes effect with the next connection.
    void SetLimits(const Limits& limits);
    // Whether the HTTPS side is being served.
    bool Listening() const { return https_.Listening(); }
    // The ports served (the chosen ones when the options asked for 0); 0 when not serving.
    quint16 Port() const { return https_.Port(); }
    quint16 HttpPort() const { return http_.Port(); }
    // Whether a HotSync runs.
    bool Busy() const override { return hotsync_running_; }
    // For a stop of the program: every connection ends within milliseconds (dropped if it has not
    // finished by then). Serving stops first (SetEnabled(false)).
    void CutDeadlineTo(int milliseconds) override;
    // The device was revoked: its connections close at once (a HotSync it runs ends as broken).
    void DropDevice(const std::string& name);

    // Asked before a HotSync begins, when set: false makes the phone's load or unload get busy
    // (the program runs two controls and one HotSync at a time).
    std::function<bool()> may_begin_hotsync;

    // TSFrmAX52.
    std::string PilotUserName() const override { return pilot_user_name_; }
    std::int32_t CmdType() const override { return cmd_type_; }
    std::string CmdFilename() const override { return cmd_filename_; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override;
    // Ends the running HotSync as failed with this reason, which the phone shows.
    void ReportRefusal(const std::string& reason) override;
    std::string CountBatchTag() const override { return batch_tag_; }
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
    void OnNewWebSocket();
    void OnStateFolderChanged();

  private:
    enum class Kind { kLoad, kUnload };
    struct Command {
        bool receive = false;
        std::string local_path;
    };
    // The HotSync that runs: whose it is and what it has come to.
    struct Run {
        std::uint64_t phone = 0;
        Kind kind = Kind::kLoad;
        std::string batch;
        std::vector<CountRecord> counts;
        bool confirmed = false;  // the empty count table went back
        bool products_sent = false;
        std::uint64_t products = 0;
        std::string refusal;  // ReportRefusal's reason
        std::string failure;  // the first failed command or handler error
    };

    // ---- Connections (web_sync_control.cpp)
    void StartListening();
    void StopListening();
    void Accept(std::unique_ptr<QWebSocket> socket);
    PhoneConnection* Find(std::uint64_t id);
    void Queue(std::uint64_t id, PhoneFrame frame);
    void Pump(std::uint64_t id);
    void OnFrame(PhoneConnection& phone, const PhoneFrame& frame);
    void OnGone(std::uint64_t id);
    void OnPair(PhoneConnection& phone, const std::string& token);
    void OnHello(PhoneConnection& phone, const std::string& device, const std::string& proof);
    void OnCounts(PhoneConnection& phone, const std::vector<Count>& items);
    // Whether the phone's device is still the one it proved (not revoked, not paired anew).
    bool StillPaired(const PhoneConnection& phone);
    // Answers refused after the address's delay, logs why, and closes.
    void Refuse(PhoneConnection& phone, const std::string& reason, const std::string& log_why);
    // Logs why and closes at once; a phone whose HotSync runs is marked lost instead and closed
    // after it.
    void Drop(PhoneConnection& phone, const std::string& why);
    // Sends refused without delay and closes (a revoked device, support turned off).
    void SendOffAndClose(PhoneConnection& phone, const std::string& reason);
    void Close(PhoneConnection& phone);
    void Retire(std::uint64_t id);
    void Send(PhoneConnection& phone, const std::string& frame);
    void SendBinary(PhoneConnection& phone, const std::string& frame);
    void LogLine(const std::string& line);
    std::string Who(const PhoneConnection& phone) const;
    std::int64_t NowMs() const { return clock_.elapsed(); }

    // ---- One HotSync (web_hotsync.cpp)
    void BeginHotSync(PhoneConnection& phone, Kind kind);
    std::int32_t Carry(const Command& command);
    std::int32_t SendProducts(PhoneConnection& phone, const std::string& path);
    void Raise(std::int32_t status_code, std::int32_t param);
    std::int32_t ReturnUser(std::int32_t& user_id, std::string& user_name, std::string& user_folder,
                            std::int32_t& flags);

    WebOptions options_;
    DeviceRegistry registry_;
    Limits limits_;
    Log* log_ = nullptr;
    bool enabled_ = false;
    QElapsedTimer clock_;
    FailureThrottle throttle_;
    QFileSystemWatcher watcher_;
    // The servers before the connections: an upgraded socket belongs to its server's listener, so
    // the connections must go first.
    WebServer https_;
    CaPageServer http_;
    std::map<std::uint64_t, std::unique_ptr<PhoneConnection>> phones_;
    std::vector<std::unique_ptr<PhoneConnection>> retired_;  // freed from the event loop
    std::uint64_t next_phone_ = 1;

    bool hotsync_running_ = false;
    Run run_;
    std::string pilot_user_name_;
    std::string batch_tag_;
    std::vector<std::string> users_;
    std::size_t next_user_ = 0;
    std::int32_t cmd_type_ = 0;
    std::string cmd_filename_;
    std::deque<Command> queue_;
    Command current_;
};

}  // namespace qpc::web
