/*
 * Serves HotSync over a local socket. A peer process connects and says Hello with the HotSync user
 * and the user list, then carries out the commands that handlers queue with SendFile and
 * ReceiveFile one at a time, answering each with Done. Phase records where the exchange stands;
 * Pump and Handle accept only the message that phase expects and drop the connection on anything
 * else. Raise calls the handler and then forwards the same event to the peer, and while it runs
 * dispatching_ holds back Pump, the timers and the rate check. Four timers bound a connection:
 * idle silence, an overall deadline, a minimum byte rate per window, and a poll for the turn while
 * another control's HotSync runs.
 */
#include "hotsync/socket/socket_sync_control.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/peer_credentials.h"

namespace qpc {

namespace {

// How soon a bound that ran out while the handler ran is looked at again.
constexpr int kRetryAfterHandlerMs = 100;

std::string FileNamePart(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

SocketSyncControl::SocketSyncControl(std::string socket_path, QObject* parent)
    : QObject(parent), socket_path_(std::move(socket_path)) {
    // Qt then restricts the socket file to the current user; OnNewConnection also checks the
    // peer's credentials.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SocketSyncControl::OnNewConnection);
    idle_.setSingleShot(true);
    deadline_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, &SocketSyncControl::OnIdleTimeout);
    connect(&deadline_, &QTimer::timeout, this, &SocketSyncControl::OnDeadline);
    connect(&rate_window_, &QTimer::timeout, this, &SocketSyncControl::OnRateWindow);
    turn_.setSingleShot(true);
    turn_.setInterval(kTurnPollMs);
    connect(&turn_, &QTimer::timeout, this, &SocketSyncControl::OnTurn);
    // The default limits give the timers their intervals before the first connection.
    SetLimits(Limits{});
}

void SocketSyncControl::SetLimits(const Limits& limits) {
    limits_ = limits;
    idle_.setInterval(limits.idle_ms);
    deadline_.setInterval(limits.deadline_ms);
    rate_window_.setInterval(limits.rate_window_ms);
}

void SocketSyncControl::CutDeadlineTo(int milliseconds) {
    if (!peer_) return;
    // The deadline can only be shortened: it starts when it is off or has more left than
    // milliseconds, and a longer bound is ignored.
    if (!deadline_.isActive() || deadline_.remainingTime() > milliseconds)
        deadline_.start(milliseconds);
}

SocketSyncControl::~SocketSyncControl() {
    if (peer_) {
        // Signals are cut before abort, so the disconnected signal that abort emits never reaches
        // OnDisconnected during destruction.
        peer_->disconnect(this);
        peer_->abort();
    }
    server_.close();
}

void SocketSyncControl::LogLine(const std::string& line) {
    if (log_) log_->Append(line);
}

// ---- Switch and listening ------------------------------------------------------------------

void SocketSyncControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (enabled)
        StartListening();
    else
        server_.close();  // a running HotSync goes on to its end
}

void SocketSyncControl::ReportRefusal(const std::string& reason) {
    if (hotsync_running_) Send(wire::Refusal{reason});
}

void SocketSyncControl::StartListening() {
    if (server_.isListening()) return;
    const QString path = QString::fromStdString(socket_path_);
    // Creates the socket's folder first, or listen would fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path)) {
        // A socket file is left behind by a program that died; one that answers is alive.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            LogLine("> Outro programa já atende o HotSync em " + socket_path_ + ".");
            return;
        }
        // Removes the leftover file so listen can bind the path again.
        QLocalServer::removeServer(path);
    }
    // A failure is only logged; because the server is not listening, a later SetEnabled(true)
    // tries again.
    if (!server_.listen(path))
        LogLine("> Não foi possível atender o HotSync em " + socket_path_ + ": " +
                server_.errorString().toStdString() + ".");
}

void SocketSyncControl::OnNewConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Every accepted socket, refused ones included, deletes itself once it disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!platform::PeerIsCurrentUser(static_cast<int>(socket->socketDescriptor()))) {
            LogLine("> Conexão do HotSync recusada: o outro lado é de outro usuário.");
            socket->abort();
            continue;
        }
        if (peer_) {  // one HotSync at a time
            // A graceful disconnect, unlike abort, lets the queued Refuse frame reach the peer.
            socket->write(QByteArray::fromStdString(
                wire::Encode(wire::Refuse{"another HotSync is running"})));
            socket->disconnectFromServer();
            continue;
        }
        peer_ = socket;
        phase_ = Phase::kWaitingHello;
        // A fresh reader keeps no partial frame from a previous peer.
        reader_ = wire::FrameReader();
        connect(socket, &QLocalSocket::readyRead, this, &SocketSyncControl::OnReadyRead);
        connect(socket, &QLocalSocket::disconnected, this, &SocketSyncControl::OnDisconnected);
        // Written bytes count toward the rate as well as read ones; the peer_ check ignores late
        // signals from a former peer.
        connect(socket, &QLocalSocket::bytesWritten, this, [this, socket](qint64 written) {
            if (socket == peer_) window_bytes_ += written;
        });
        idle_.start();
        deadline_.start(limits_.deadline_ms);
        window_bytes_ = 0;
        // The first window is judged.
        window_judged_ = true;
        rate_window_.start();
    }
}

// ---- Incoming bytes --------------------------------------------------------------------------

void SocketSyncControl::OnReadyRead() {
    // Ignores signals from a socket that is no longer the peer.
    if (!peer_ || sender() != peer_) return;
    const QByteArray bytes = peer_->readAll();
    reader_.Append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    window_bytes_ += bytes.size();
    idle_.start();
    Pump();
}

void SocketSyncControl::Pump() {
    // While a handler's nested event loop delivers bytes, they stay in reader_ until Raise returns
    // and the outer Pump loop goes on.
    while (peer_ && !dispatching_) {
        wire::Message message;
        std::string error;
        const auto result = reader_.Next(&message, &error);
        if (result == wire::FrameReader::Result::kNeedMore) return;
        if (result == wire::FrameReader::Result::kError) {
            Drop("mensagem inválida (" + error + ")");
            return;
        }
        // Handle returns false once it stops taking messages: after a drop, or while waiting for
        // the turn.
        if (!Handle(message)) return;
    }
}

bool SocketSyncControl::Handle(const wire::Message& message) {
    switch (phase_) {
        case Phase::kWaitingHello:
            if (const auto* hello = std::get_if<wire::Hello>(&message)) {
                // Without may_begin_hotsync, a HotSync begins at once.
                if (may_begin_hotsync && !may_begin_hotsync()) {
                    // Another control's HotSync runs: this one begins when it has ended.
                    waiting_hello_ = *hello;
                    phase_ = Phase::kWaitingTurn;
                    turn_.start();
                    return false;
                }
                BeginHotSync(*hello);
                // BeginHotSync may drop the peer or even run a whole HotSync, so frames are read
                // on only while a peer remains.
                return peer_ != nullptr;
            }
            break;
        case Phase::kSending:
            if (const auto* done = std::get_if<wire::Done>(&message);
                done && done->id == current_id_) {
                FinishCommand(done->result);
                return peer_ != nullptr;
            }
            break;
        case Phase::kReceiving:
            if (const auto* data = std::get_if<wire::Data>(&message);
                data && data->id == current_id_) {
                // The total after this chunk is compared, so a chunk that would carry the table
                // past kMaxTableBytes drops the connection with nothing of it written.
                if (incoming_.Size() + data->chunk.size() > wire::kMaxTableBytes) {
                    Drop("tabela maior que o limite");
                    return false;
                }
                incoming_.Write(data->chunk);
                return true;
            }
            if (const auto* done = std::get_if<wire::Done>(&message);
                done && done->id == current_id_) {
                std::int32_t result = done->result;
                // The peer's success turns into kResultWriteFailed when the commit fails; a failed
                // result is never committed.
                if (result == wire::kResultOk && !incoming_.Commit())
                    result = wire::kResultWriteFailed;
                incoming_.Discard();
                FinishCommand(result);
                return peer_ != nullptr;
            }
            break;
        case Phase::kWaitingTurn:  // the peer waits for the Welcome: it has nothing to say
            break;
        case Phase::kClosing:  // the end was reported; whatever follows is ignored
            // Returning true keeps Pump reading, so trailing frames are used up and thrown away.
            return true;
        case Phase::kRunning:  // nothing is out: the peer has nothing to say
            break;
        case Phase::kNone:
            return false;
    }
    // Reached by a message of the wrong kind for the phase, or by a Done or Data with another id.
    Drop("mensagem fora de ordem");
    return false;
}

// ---- One HotSync -----------------------------------------------------------------------------

void SocketSyncControl::OnTurn() {
    if (!peer_ || phase_ != Phase::kWaitingTurn) return;
    // Waiting on us is neither silence nor a slow peer.
    idle_.start();
    window_judged_ = false;
    if (may_begin_hotsync && !may_begin_hotsync()) {
        turn_.start();
        return;
    }
    // The held Hello is moved out and cleared, so a later turn cannot begin the same HotSync
    // again.
    const wire::Hello hello = std::move(waiting_hello_);
    waiting_hello_ = {};
    BeginHotSync(hello);
    // Frames that arrived while waiting for the turn are still in reader_.
    if (peer_) Pump();
}

void SocketSyncControl::BeginHotSync(const wire::Hello& hello) {
    // A disabled control refuses without raising any event, and kClosing makes whatever the peer
    // sends afterwards be ignored.
    if (!enabled_) {
        Send(wire::Refuse{"HotSync support is deactivated in Quorvel PC"});
        phase_ = Phase::kClosing;
        peer_->disconnectFromServer();
        return;
    }
    pilot_user_name_ = hello.pilot_user;
    // These users are what GetFirstUser and GetNextUser hand out during this HotSync.
    users_ = hello.users;
    next_user_ = 0;
    commands_this_hotsync_ = 0;
    hotsync_running_ = true;
    phase_ = Phase::kRunning;
    // Welcome goes out before the start event, so the peer hears it before any command the handler
    // queues.
    Send(wire::Welcome{});
    Raise(kHotSyncStarted, 0);
    if (peer_) Advance();
}

void SocketSyncControl::Advance() {
    // The loop goes on only while commands finish without the wire; once one is out, the phase
    // changes and the loop stops until Done arrives.
    while (peer_ && phase_ == Phase::kRunning) {
        // Once the per-HotSync limit is reached, the remaining commands are logged and thrown
        // away, then the HotSync ends.
        if (queue_.empty() || commands_this_hotsync_ >= wire::kMaxCommandsPerHotSync) {
            if (!queue_.empty()) {
                LogLine(
                    "> HotSync: comandos demais numa sincronização; os restantes foram "
                    "descartados.");
                queue_.clear();
            }
            EndHotSync();
            return;
        }
        current_ = std::move(queue_.front());
        queue_.pop_front();
        ++commands_this_hotsync_;
        std::int32_t failure = wire::kResultOk;
        if (StartCommand(current_, &failure)) return;  // out on the wire; the peer answers
        FinishCommand(failure);
    }
}

bool SocketSyncControl::StartCommand(const Command& command, std::int32_t* failure) {
    // The id advances even for commands that fail locally, so a late Done for an earlier command
    // never matches.
    ++current_id_;
    const std::string table = FileNamePart(command.local_path);
    // Only the file-name part goes to the peer; a name that is not a handheld table is refused
    // without contacting it.
    if (!wire::IsHandheldTableName(table)) {
        *failure = wire::kResultRefused;
        return false;
    }
    wire::Command out{current_id_,           command.direction,     table,
                      command.creator_code,  command.library_name,  command.option,
                      command.version_major, command.version_minor, 0};
    if (command.direction == wire::Direction::kFromHandheld) {
        if (!incoming_.Begin(command.local_path)) {
            *failure = wire::kResultWriteFailed;
            return false;
        }
        Send(out);
        phase_ = Phase::kReceiving;
        return true;
    }
    std::string bytes;
    // ReadWholeTable fills failure itself when it cannot read the file within the limit.
    if (!ReadWholeTable(command.local_path, wire::kMaxTableBytes, &bytes, failure)) return false;
    out.size = bytes.size();
    Send(out);
    // A table two and a half chunks long goes out as three Data frames, the last one half a chunk;
    // out.size tells the peer the total.
    for (size_t at = 0; at < bytes.size(); at += wire::kMaxChunk)
        Send(wire::Data{current_id_, bytes.substr(at, wire::kMaxChunk)});
    phase_ = Phase::kSending;
    return true;
}

void SocketSyncControl::FinishCommand(std::int32_t result) {
    // FinishCommand and Advance call each other when commands fail locally, so nesting grows by
    // one for each such command, bounded by the per-HotSync limit.
    phase_ = Phase::kRunning;
    Raise(kCommandFinished, result);
    Advance();
}

void SocketSyncControl::EndHotSync() {
    // Cleared before the end event, so a refusal reported from the end handler is not sent.
    hotsync_running_ = false;
    phase_ = Phase::kClosing;
    Raise(kHotSyncEnded, 0);
    // kClosing lets OnDisconnected release the peer without calling Drop.
    if (peer_) peer_->disconnectFromServer();  // after the queued bytes are written
}

void SocketSyncControl::Drop(const std::string& why) {
    LogLine("> Conexão do HotSync encerrada: " + why + ".");
    // Taken before the phase is reset below.
    const bool in_flight = phase_ == Phase::kSending || phase_ == Phase::kReceiving;
    incoming_.Discard();
    StopTimers();
    reader_ = wire::FrameReader();
    phase_ = Phase::kNone;
    // peer_ is cleared first, so every Raise and Send below sends nothing and nested calls see no
    // peer.
    if (QLocalSocket* gone = std::exchange(peer_, nullptr)) {
        gone->disconnect(this);
        gone->abort();
        gone->deleteLater();
    }
    // Outside a HotSync, for example before Hello or while waiting for the turn, no event is
    // raised.
    if (!hotsync_running_) return;
    // The handler still gets every command's outcome and the end, so it closes its exchange.
    if (in_flight) {
        // current_ still describes the command that was out, so CmdType and CmdFilename match it.
        Raise(kCommandFinished, wire::kResultBroken);
    }
    // Commands that handlers queue during these events are appended and reported too, up to the
    // limit.
    while (!queue_.empty() && commands_this_hotsync_ < wire::kMaxCommandsPerHotSync) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        ++commands_this_hotsync_;
        Raise(kCommandFinished, wire::kResultBroken);
    }
    queue_.clear();
    hotsync_running_ = false;
    Raise(kHotSyncEnded, 0);
}

void SocketSyncControl::OnDisconnected() {
    if (!peer_ || sender() != peer_) return;
    // The expected disconnect after the end: the peer is released without a log line, and the
    // connection made on accept deletes the socket.
    if (phase_ == Phase::kClosing) {
        peer_->disconnect(this);
        peer_ = nullptr;
        phase_ = Phase::kNone;
        StopTimers();
        return;
    }
    if (dispatching_) {  // a handler runs a nested event loop: finish after it returns
        // The captured socket is compared with peer_, so a connection that was replaced in the
        // meantime is not dropped.
        QTimer::singleShot(0, this, [this, gone = peer_] {
            if (peer_ == gone) Drop("o outro lado desconectou antes do fim");
        });
        return;
    }
    Drop("o outro lado desconectou antes do fim");
}

void SocketSyncControl::OnIdleTimeout() {
    if (!peer_) return;
    if (dispatching_) {
        // Silence is not judged while the peer waits on a handler.
        idle_.start();
        return;
    }
    // Whole seconds: an idle_ms of 30000 shows as 30.
    Drop("sem resposta há " + std::to_string(limits_.idle_ms / 1000) + " segundos");
}

void SocketSyncControl::OnDeadline() {
    if (!peer_) return;
    if (dispatching_) {  // the handler runs in a nested loop: end right after it returns
        // Checked again every 100 ms until the handler has returned.
        deadline_.start(kRetryAfterHandlerMs);
        return;
    }
    Drop("a sincronização passou do prazo");
}

void SocketSyncControl::OnRateWindow() {
    if (!peer_) return;
    // For example, 1000 bytes/s over a 5000 ms window gives a floor of 5000 bytes.
    const std::int64_t floor =
        static_cast<std::int64_t>(limits_.min_bytes_per_second) * limits_.rate_window_ms / 1000;
    // A window is judged only if no handler ran and no turn was awaited in it; the count starts
    // over in every window.
    const bool too_slow = window_judged_ && !dispatching_ && window_bytes_ < floor;
    window_bytes_ = 0;
    window_judged_ = true;
    if (too_slow)
        Drop(fmt::format("transferência abaixo de {} bytes/s por {} ms",
                         limits_.min_bytes_per_second, limits_.rate_window_ms));
}

void SocketSyncControl::StopTimers() {
    turn_.stop();
    idle_.stop();
    deadline_.stop();
    rate_window_.stop();
}

void SocketSyncControl::Raise(std::int32_t status_code, std::int32_t param) {
    // Other events keep the fields the last finished command set.
    if (status_code == kCommandFinished) {  // CmdType and CmdFilename describe the command
        cmd_type_ = current_.direction == wire::Direction::kFromHandheld ? kCmdReceive : kCmdSend;
        cmd_filename_ = current_.local_path;
    }
    dispatching_ = true;
    window_judged_ = false;  // the peer waits on the handler: this window says nothing of it
    // A handler's exception is logged rather than thrown into Qt's event loop, and dispatching_ is
    // still cleared.
    try {
        DoHotSyncStatus(status_code, param);
    } catch (const std::exception& e) {
        LogLine(std::string("> ") + e.what());
    }
    dispatching_ = false;
    // The event goes out after the handler returns, so a refusal the handler reported reaches the
    // peer before it.
    if (peer_) Send(wire::Event{status_code, param, cmd_type_, cmd_filename_});
    // Bytes that came in while the handler ran are taken by the caller's Pump loop.
}

void SocketSyncControl::Send(const wire::Message& message) {
    if (!peer_) return;
    peer_->write(QByteArray::fromStdString(wire::Encode(message)));
    // Out now, not when the event loop next runs: the peer hears of an event before the next
    // one's handler (the exports at the end) has run.
    peer_->flush();
}

// ---- Queue and users -----------------------------------------------------------------------

void SocketSyncControl::SendFile(const std::string& local_path, const std::string& creator_code,
                                 const std::string& library_name, std::int32_t option,
                                 std::uint8_t version_major, std::uint8_t version_minor) {
    // Only queued here; Advance starts the command during the HotSync.
    queue_.push_back({wire::Direction::kToHandheld, local_path, creator_code, library_name, option,
                      version_major, version_minor});
}

void SocketSyncControl::ReceiveFile(const std::string& local_path, const std::string& creator_code,
                                    const std::string& library_name, std::int32_t option,
                                    std::uint8_t version_major, std::uint8_t version_minor) {
    queue_.push_back({wire::Direction::kFromHandheld, local_path, creator_code, library_name,
                      option, version_major, version_minor});
}

std::int32_t SocketSyncControl::ReturnUser(std::int32_t& user_id, std::string& user_name,
                                           std::string& user_folder, std::int32_t& flags) {
    // Past the last user this returns 0 until GetFirstUser rewinds the cursor.
    if (next_user_ >= users_.size()) return 0;
    const wire::User& user = users_[next_user_++];
    user_id = user.id;
    user_name = user.name;
    user_folder = user.folder;
    flags = 0;
    return 1;
}

std::int32_t SocketSyncControl::GetFirstUser(std::int32_t& user_id, std::string& user_name,
                                             std::string& user_folder, std::int32_t& flags) {
    next_user_ = 0;
    return ReturnUser(user_id, user_name, user_folder, flags);
}

std::int32_t SocketSyncControl::GetNextUser(std::int32_t& user_id, std::string& user_name,
                                            std::string& user_folder, std::int32_t& flags) {
    return ReturnUser(user_id, user_name, user_folder, flags);
}

}  // namespace qpc
