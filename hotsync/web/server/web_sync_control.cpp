// The control's connections: serving, accepting phones, the order of their messages, pairing and
// proof, refusals and drops. One HotSync itself is in web_hotsync.cpp.
#include "hotsync/web/server/web_sync_control.h"

#include <QHostAddress>
#include <QWebSocket>

#include <algorithm>
#include <exception>
#include <utility>

#include "hotsync/web/device_proof.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/server/phone_connection.h"
#include "platform/folders.h"

namespace qpc::web {
namespace {

using Phase = PhoneConnection::Phase;

// How long a closed connection is given to say goodbye before its socket is freed.
constexpr int kCloseGraceMs = 2000;
// How soon a bound that ran out while the handler ran is looked at again.
constexpr int kRetryAfterHandlerMs = 100;

// These texts reach the phone in refused messages; the log gets its own wording.
constexpr const char* kUnknownPhone =
    "Este celular não é reconhecido pelo Quorvel PC: pareie-o de novo.";
constexpr const char* kBadToken =
    "Código de pareamento desconhecido, já usado ou vencido: gere um novo no Quorvel PC.";
constexpr const char* kRemoved = "Este celular foi removido do Quorvel PC.";
constexpr const char* kTurnedOff = "O suporte ao HotSync foi desativado no Quorvel PC.";

// An IPv4-mapped IPv6 peer is turned back into plain IPv4, so a phone has one address form in the
// throttle and in log lines.
std::string AddressOf(const QWebSocket& socket) {
    QHostAddress address = socket.peerAddress();
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(ipv4);
    return address.toString().toStdString();
}

}  // namespace

// Default Limits are applied at once, so the throttle has rules before the first phone connects.
WebSyncControl::WebSyncControl(WebOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      registry_(options_.state_folder),
      https_(QString::fromStdString(options_.app_resources)) {
    clock_.start();
    SetLimits(Limits{});
    connect(&https_, &QAbstractHttpServer::newWebSocketConnection, this,
            &WebSyncControl::OnNewWebSocket);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
            &WebSyncControl::OnStateFolderChanged);
}

WebSyncControl::~WebSyncControl() {
    for (auto& [id, phone] : phones_) {
        // Signals are cut before abort so a disconnected signal cannot reach OnGone while phones_
        // is being cleared.
        phone->socket->disconnect(this);
        phone->socket->abort();
    }
    phones_.clear();
    retired_.clear();
}

void WebSyncControl::SetLimits(const Limits& limits) {
    // The failure throttle's rules always follow the current limits.
    limits_ = limits;
    throttle_.SetRules(limits.failures);
}

void WebSyncControl::LogLine(const std::string& line) {
    if (log_) log_->Append(line);
}

std::string WebSyncControl::Who(const PhoneConnection& phone) const {
    return phone.device.empty() ? "de " + phone.address : phone.device + " (" + phone.address + ")";
}

// ---- Switch and listening ------------------------------------------------------------------

void WebSyncControl::SetEnabled(bool enabled) {
    // Turning off stops both servers and sends the turned-off refusal to each connection.
    // Connections that are syncing finish their run, and connections that are closing are already
    // going.
    enabled_ = enabled;
    if (enabled) {
        StartListening();
        return;
    }
    StopListening();
    for (auto& [id, phone] : phones_)
        if (phone->phase != Phase::kSyncing && phone->phase != Phase::kClosing)
            SendOffAndClose(*phone, kTurnedOff);
}

namespace {

// The address served, as a person types it into a browser.
std::string ShownAddress(const std::string& listen_address) {
    // Empty means every address is listened on. An IPv6 literal gets brackets, so "::1" is shown
    // as "[::1]".
    if (listen_address.empty()) return "<este computador>";
    if (listen_address.find(':') != std::string::npos) return "[" + listen_address + "]";
    return listen_address;
}

}  // namespace

void WebSyncControl::StartListening() {
    // A second enable while listening does nothing, so the servers are not rebound.
    if (Listening()) return;
    Certificates certificates;
    // If no certificates can be had, the failure is logged and nothing listens.
    try {
        certificates = options_.certificates
                           ? options_.certificates()
                           : EnsureCertificates(options_.state_folder, LocalHosts());
    } catch (const std::exception& e) {
        LogLine(std::string("> Não foi possível preparar os certificados dos celulares: ") +
                e.what());
        return;
    }
    const QHostAddress address =
        options_.listen_address.empty()
            ? QHostAddress(QHostAddress::Any)
            : QHostAddress(QString::fromStdString(options_.listen_address));
    QString error;
    // An HTTPS failure stops here. A failure of the certificate page below is only logged, and
    // phones are still served.
    if (!https_.Listen(address, static_cast<quint16>(options_.port),
                       QString::fromStdString(certificates.server_cert_path),
                       QString::fromStdString(certificates.server_key_path), &error)) {
        LogLine("> Não foi possível atender os celulares na porta " +
                std::to_string(options_.port) + ": " + error.toStdString() + ".");
        return;
    }
    // The certificate page is given https_.Port(), so its link names the real port even when port
    // 0 was asked for.
    if (!http_.Listen(address, static_cast<quint16>(options_.http_port),
                      QString::fromStdString(certificates.ca_cert_path),
                      QString::fromStdString(certificates.ca_fingerprint), https_.Port(), &error))
        LogLine("> Não foi possível oferecer o certificado aos celulares na porta " +
                std::to_string(options_.http_port) + ": " + error.toStdString() + ".");
    LogLine("> Celulares atendidos em https://" + ShownAddress(options_.listen_address) + ":" +
            std::to_string(https_.Port()) + "/ (certificado em http://" +
            ShownAddress(options_.listen_address) + ":" + std::to_string(http_.Port()) + "/).");
    // Another process (the devices command) revokes by rewriting the devices file.
    if (platform::MakeFolders(options_.state_folder))
        watcher_.addPath(QString::fromStdString(options_.state_folder));
}

void WebSyncControl::StopListening() {
    https_.Stop();
    http_.Stop();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
}

// ---- Connections -----------------------------------------------------------------------------

void WebSyncControl::OnNewWebSocket() {
    // Every pending socket is taken in one pass; a null one ends the loop.
    while (https_.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = https_.nextPendingWebSocketConnection();
        if (!socket) break;
        socket->setParent(nullptr);  // owned here, whatever the server does with its own
        Accept(std::move(socket));
    }
}

void WebSyncControl::Accept(std::unique_ptr<QWebSocket> socket) {
    auto owned = std::make_unique<PhoneConnection>();
    PhoneConnection& phone = *owned;
    // Ids only grow and are never reused, so a timer or lambda holding a retired id finds nothing
    // instead of another phone.
    phone.id = next_phone_++;
    phone.address = AddressOf(*socket);
    phone.socket = std::move(socket);
    phones_.emplace(phone.id, std::move(owned));

    QWebSocket* ws = phone.socket.get();
    const std::uint64_t id = phone.id;
    // A frame over the limit is refused by the socket itself before it is held whole.
    ws->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    ws->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    // Messages are only queued here; Pump handles them later from the event loop, one at a time.
    connect(ws, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& text) { Queue(id, {false, text.toStdString()}); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& bytes) {
        Queue(id, {true, bytes.toStdString()});
    });
    connect(ws, &QWebSocket::disconnected, this, [this, id] { OnGone(id); });
    // All three timers are single-shot: idle is restarted by each frame in OnFrame, and deadline
    // bounds the whole connection.
    for (QTimer* timer : {&phone.idle, &phone.handshake, &phone.deadline})
        timer->setSingleShot(true);
    connect(&phone.idle, &QTimer::timeout, this, [this, id] {
        PhoneConnection* p = Find(id);
        if (!p) return;
        // A quiet phone is not dropped mid-sync; the idle timer is started again at its last
        // interval.
        if (p->phase == Phase::kSyncing) return p->idle.start();
        Drop(*p, "sem mensagens há " + std::to_string(limits_.idle_ms / 1000) + " segundos");
    });
    connect(&phone.handshake, &QTimer::timeout, this, [this, id] {
        // Only a connection still in the challenged phase is dropped. Paired and welcomed
        // connections stop this timer anyway.
        if (PhoneConnection* p = Find(id); p && p->phase == Phase::kChallenged)
            Drop(*p, "não se identificou a tempo");
    });
    connect(&phone.deadline, &QTimer::timeout, this, [this, id] {
        PhoneConnection* p = Find(id);
        if (!p) return;
        // A deadline that runs out during a sync is checked again 100 ms later, until the handler
        // has finished.
        if (p->phase == Phase::kSyncing) return p->deadline.start(kRetryAfterHandlerMs);
        Drop(*p, "a conexão passou do prazo");
    });

    // Refused connections are already in phones_, so Close's grace timer later retires them like
    // any other.
    if (!enabled_) return SendOffAndClose(phone, kTurnedOff);
    if (throttle_.Blocked(phone.address, NowMs())) {
        LogLine("> Conexão de celular recusada " + Who(phone) + ": tentativas demais.");
        Send(phone, EncodeRefused("Tentativas demais: aguarde um minuto."));
        return Close(phone);
    }
    // The count includes this new connection. With max_connections 3 and three open, the fourth
    // makes open 4 > 3 and is refused.
    const auto open = std::count_if(phones_.begin(), phones_.end(), [](const auto& entry) {
        return entry.second->phase != Phase::kClosing;
    });
    if (open > limits_.max_connections) {
        LogLine("> Conexão de celular recusada " + Who(phone) + ": conexões demais.");
        Send(phone, EncodeRefused("Celulares demais conectados ao Quorvel PC: tente de novo."));
        return Close(phone);
    }
    // The fresh nonce is what a returning phone's hello proof is checked against.
    phone.nonce = RandomBytes(kNonceBytes);
    Send(phone, EncodeChallenge(phone.nonce));
    phone.idle.start(limits_.idle_ms);
    phone.handshake.start(limits_.handshake_ms);
    phone.deadline.start(limits_.deadline_ms);
}

PhoneConnection* WebSyncControl::Find(std::uint64_t id) {
    const auto found = phones_.find(id);
    return found == phones_.end() ? nullptr : found->second.get();
}

void WebSyncControl::Queue(std::uint64_t id, PhoneFrame frame) {
    PhoneConnection* phone = Find(id);
    if (!phone || phone->phase == Phase::kClosing) return;
    // A frame that arrives during a sync is thrown away, and the flag records that the order was
    // broken.
    if (phone->phase == Phase::kSyncing) {  // only while a handler runs a nested event loop
        phone->broke_order = true;
        return;
    }
    // Bytes are added before the cap check, so a frame that would pass kMaxInboxBytes drops the
    // connection without being held.
    phone->inbox_bytes += frame.bytes.size();
    if (phone->inbox_bytes > kMaxInboxBytes) return Drop(*phone, "mensagens demais sem resposta");
    phone->inbox.push_back(std::move(frame));
    // At most one pump is pending per connection. Running it from a zero-delay timer keeps frame
    // handling out of the socket's signal.
    if (phone->pump_scheduled) return;
    phone->pump_scheduled = true;
    QTimer::singleShot(0, this, [this, id] { Pump(id); });
}

void WebSyncControl::Pump(std::uint64_t id) {
    // The flag is cleared first, so frames queued during OnFrame schedule a new pump rather than
    // being left waiting.
    if (PhoneConnection* phone = Find(id)) phone->pump_scheduled = false;
    // OnFrame can close or remove the connection, so it is looked up again on each pass. Handling
    // pauses while the connection is syncing or closing.
    for (PhoneConnection* phone = Find(id);
         phone && !phone->inbox.empty() && phone->phase != Phase::kClosing &&
         phone->phase != Phase::kSyncing;
         phone = Find(id)) {
        const PhoneFrame frame = std::move(phone->inbox.front());
        phone->inbox.pop_front();
        phone->inbox_bytes -= frame.bytes.size();
        OnFrame(*phone, frame);
    }
}

void WebSyncControl::OnFrame(PhoneConnection& phone, const PhoneFrame& frame) {
    // Any frame, even one that fails to decode, counts as activity for the idle timer.
    phone.idle.start(limits_.idle_ms);
    std::string why;
    const std::optional<PhoneMessage> message = frame.binary
                                                    ? DecodePhoneBinary(frame.bytes, &why)
                                                    : DecodePhoneMessage(frame.bytes, &why);
    if (!message) return Drop(phone, "mensagem inválida (" + why + ")");
    // A paired connection is checked against the registry before each message, so a revocation
    // also takes effect here, not only through the folder watcher.
    if (!phone.device.empty() && !StillPaired(phone)) {
        LogLine("> Celular " + Who(phone) + " removido ou pareado de novo: conexão encerrada.");
        return SendOffAndClose(phone, kRemoved);
    }
    // Each phase accepts only its own messages; anything else falls through to the out-of-order
    // drop.
    switch (phone.phase) {
        case Phase::kChallenged:
            if (const auto* pair = std::get_if<Pair>(&*message)) return OnPair(phone, pair->token);
            if (const auto* hello = std::get_if<Hello>(&*message))
                return OnHello(phone, hello->device, hello->proof);
            break;
        case Phase::kReady:
            if (std::holds_alternative<Load>(*message)) return BeginHotSync(phone, Kind::kLoad);
            if (const auto* unload = std::get_if<Unload>(&*message)) {
                phone.batch = unload->batch;
                phone.total = unload->total;
                phone.counts.clear();
                phone.counts.reserve(unload->total);
                // An unload that announces 0 counts starts the HotSync at once, with no counts
                // message.
                if (unload->total == 0) return BeginHotSync(phone, Kind::kUnload);
                phone.phase = Phase::kReceivingCounts;
                return;
            }
            break;
        case Phase::kReceivingCounts:
            if (const auto* counts = std::get_if<Counts>(&*message))
                return OnCounts(phone, counts->items);
            break;
        case Phase::kSyncing:
        case Phase::kClosing:
            return;
    }
    Drop(phone, "mensagem fora de ordem");
}

void WebSyncControl::OnCounts(PhoneConnection& phone, const std::vector<Count>& items) {
    // Counts may arrive over several messages. With total 5 and 3 held, 3 more make 6 > 5 and the
    // connection is dropped; the sync starts only on exactly 5.
    if (phone.counts.size() + items.size() > phone.total)
        return Drop(phone, "mais contagens que as " + std::to_string(phone.total) + " anunciadas");
    for (const Count& count : items)
        phone.counts.push_back({count.store, count.code, count.quantity});
    if (phone.counts.size() == phone.total) BeginHotSync(phone, Kind::kUnload);
}

void WebSyncControl::OnGone(std::uint64_t id) {
    PhoneConnection* phone = Find(id);
    if (!phone) return;
    // A disconnect during a sync only sets the flag; the connection is not retired here.
    if (phone->phase == Phase::kSyncing) {  // a handler's nested loop: the run ends it
        phone->lost = true;
        return;
    }
    // Only these two endings are logged here; other disconnects are retired silently.
    if (phone->phase == Phase::kReceivingCounts)
        LogLine("> Conexão do celular " + Who(*phone) +
                " encerrada: o celular desconectou antes de enviar todas as contagens.");
    else if (phone->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        LogLine("> Conexão do celular " + Who(*phone) + " encerrada: mensagem maior que " +
                std::to_string(kMaxFrameBytes) + " bytes.");
    Retire(id);
}

// ---- Who the phone is ----------------------------------------------------------------------

void WebSyncControl::OnPair(PhoneConnection& phone, const std::string& token) {
    std::string secret;
    std::optional<std::string> name;
    try {
        // Redeem gives the device name and fills secret, or nullopt for a bad token. If it throws,
        // the connection is dropped instead of refused.
        name = registry_.Redeem(token, &secret);
    } catch (const std::exception& e) {
        LogLine(std::string("> Pareamento de celular impossível: ") + e.what());
        return Drop(phone, "erro ao parear");
    }
    if (!name)
        return Refuse(phone, kBadToken, "código de pareamento desconhecido, usado ou vencido");
    phone.device = *name;
    phone.stored_key = StoredKeyFor(secret);
    phone.phase = Phase::kReady;
    phone.handshake.stop();
    // The secret is sent to the phone here; on later connections the phone proves itself with
    // hello instead.
    Send(phone, EncodePaired(*name, secret));
    LogLine("> Celular " + Who(phone) + " pareado.");
    // Connections of the device it replaces speak for a device that is gone.
    std::vector<std::uint64_t> replaced;
    for (auto& [id, other] : phones_)
        if (id != phone.id && other->device == *name && other->phase != Phase::kClosing)
            replaced.push_back(id);
    for (std::uint64_t id : replaced) SendOffAndClose(*Find(id), kRemoved);
}

void WebSyncControl::OnHello(PhoneConnection& phone, const std::string& device,
                             const std::string& proof) {
    const std::optional<Device> known = registry_.Find(device);
    // An unknown device and a wrong proof give the phone the same message; only the log tells them
    // apart.
    if (!known) return Refuse(phone, kUnknownPhone, "aparelho " + device + " não pareado");
    if (!ProofMatches(known->stored_key, phone.nonce, device, proof))
        return Refuse(phone, kUnknownPhone, "prova inválida do aparelho " + device);
    phone.device = device;
    phone.stored_key = known->stored_key;
    phone.phase = Phase::kReady;
    phone.handshake.stop();
    Send(phone, EncodeWelcome(device));
}

bool WebSyncControl::StillPaired(const PhoneConnection& phone) {
    const std::optional<Device> device = registry_.Find(phone.device);
    // Comparing the stored key as well as the name means re-pairing under the same name also ends
    // the old connections.
    return device && SameSecretBytes(device->stored_key, phone.stored_key);
}

void WebSyncControl::OnStateFolderChanged() {
    // Names are collected first, then each device's connections are ended through DropDevice.
    std::vector<std::string> gone;
    for (auto& [id, phone] : phones_)
        if (!phone->device.empty() && phone->phase != Phase::kClosing && !StillPaired(*phone))
            gone.push_back(phone->device);
    for (const std::string& name : gone) DropDevice(name);
}

void WebSyncControl::DropDevice(const std::string& name) {
    std::vector<std::uint64_t> ids;
    for (auto& [id, phone] : phones_)
        if (phone->device == name && phone->phase != Phase::kClosing) ids.push_back(id);
    for (std::uint64_t id : ids) {
        PhoneConnection& phone = *Find(id);
        LogLine("> Celular " + Who(phone) + " removido ou pareado de novo: conexão encerrada.");
        SendOffAndClose(phone, kRemoved);
    }
}

// ---- Ending connections --------------------------------------------------------------------

void WebSyncControl::Refuse(PhoneConnection& phone, const std::string& reason,
                            const std::string& log_why) {
    // The failure is counted at once, and the refusal is sent only after the throttle's delay.
    // Marking the connection closing now makes Queue ignore anything the phone sends meanwhile.
    const int delay = throttle_.Failed(phone.address, NowMs());
    LogLine("> Conexão de celular recusada " + Who(phone) + ": " + log_why + ".");
    phone.phase = Phase::kClosing;
    phone.handshake.stop();
    phone.idle.stop();
    const std::uint64_t id = phone.id;
    QTimer::singleShot(delay, this, [this, id, reason] {
        PhoneConnection* p = Find(id);
        // If the connection was retired during the delay, nothing is sent.
        if (!p) return;
        Send(*p, EncodeRefused(reason));
        Close(*p);
    });
}

void WebSyncControl::Drop(PhoneConnection& phone, const std::string& why) {
    LogLine("> Conexão do celular " + Who(phone) + " encerrada: " + why + ".");
    Close(phone);
}

void WebSyncControl::SendOffAndClose(PhoneConnection& phone, const std::string& reason) {
    Send(phone, EncodeRefused(reason));
    Close(phone);
}

void WebSyncControl::Close(PhoneConnection& phone) {
    // During a sync the socket is only aborted. Phase and inbox are left for the run, which sees
    // lost.
    if (phone.phase == Phase::kSyncing) {
        // The run in progress finishes every command as broken and takes the phone away after.
        phone.lost = true;
        phone.socket->abort();
        return;
    }
    phone.phase = Phase::kClosing;
    phone.counts = {};
    phone.inbox.clear();
    phone.inbox_bytes = 0;
    phone.idle.stop();
    phone.handshake.stop();
    phone.socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    const std::uint64_t id = phone.id;
    // The deadline timer's earlier handler is removed and the timer now retires the connection
    // after the grace time, unless OnGone retires it sooner.
    phone.deadline.disconnect(this);
    connect(&phone.deadline, &QTimer::timeout, this, [this, id] { Retire(id); });
    phone.deadline.start(kCloseGraceMs);
}

void WebSyncControl::Retire(std::uint64_t id) {
    // Extracting removes the entry at once, so Find(id) returns null from here on. A second call
    // for the same id does nothing.
    auto node = phones_.extract(id);
    if (node.empty()) return;
    std::unique_ptr<PhoneConnection>& phone = node.mapped();
    // Signals are cut first so the abort below cannot call OnGone for a connection already being
    // retired.
    phone->socket->disconnect(this);
    phone->idle.stop();
    phone->handshake.stop();
    phone->deadline.stop();
    if (phone->socket->state() != QAbstractSocket::UnconnectedState) phone->socket->abort();
    // Freed from the event loop: this may run inside one of the connection's own signals.
    retired_.push_back(std::move(phone));
    // Only the first retired connection schedules the clearing; later ones are freed by that same
    // pass.
    if (retired_.size() == 1) QTimer::singleShot(0, this, [this] { retired_.clear(); });
}

void WebSyncControl::Send(PhoneConnection& phone, const std::string& frame) {
    // A frame for a socket that is no longer connected is dropped without notice.
    if (phone.socket->state() == QAbstractSocket::ConnectedState)
        phone.socket->sendTextMessage(QString::fromStdString(frame));
}

void WebSyncControl::SendBinary(PhoneConnection& phone, const std::string& frame) {
    if (phone.socket->state() == QAbstractSocket::ConnectedState)
        phone.socket->sendBinaryMessage(QByteArray(frame.data(), static_cast<qsizetype>(frame.size())));
}

void WebSyncControl::CutDeadlineTo(int milliseconds) {
    // Deadlines are only ever shortened, never lengthened. With 30 s left and 5000 asked, the
    // timer restarts at 5 s; with 2 s left it is kept. Closing connections are skipped because
    // their deadline is the retire timer.
    for (auto& [id, phone] : phones_)
        if (phone->phase != Phase::kClosing &&
            (!phone->deadline.isActive() || phone->deadline.remainingTime() > milliseconds))
            phone->deadline.start(milliseconds);
}

}  // namespace qpc::web
