/*
 * Plays the handheld side of one HotSync against Quorvel PC's local socket. RunSync checks the
 * handheld folder and the conduit registration and locks the handheld's tables through
 * DeviceTableLocks. It then connects, sends a Hello with the users list and reads messages until
 * the HotSync-ended event. Commands go to CarryOut, which either streams a table out in chunks or
 * receives one, commits it and locks the new file. Events are printed through PrintEvent and
 * counted as failures when a command did not succeed; Peer wraps the socket and frame reader and
 * reports a broken connection to err.
 */
#include "tools/hotsync/sync_client.h"

#include <QLocalSocket>

#include <filesystem>
#include <optional>
#include <ostream>

#include "hotsync/conduit.h"
#include "hotsync/hotsync_wire.h"
#include "hotsync/standin_paths.h"
#include "hotsync/sync_control.h"
#include "hotsync/table_transfer.h"
#include "platform/windows_env.h"
#include "settings/log.h"

namespace qpc::standin {

namespace {

// The connection and its checks; every method reports a broken connection through ok().
class Peer {
  public:
    explicit Peer(std::ostream& err) : err_(err) {}

    bool Connect(const std::string& path) {
        socket_.connectToServer(QString::fromStdString(path));
        // Blocks up to 5 seconds for the server.
        return socket_.waitForConnected(5000);
    }
    void Send(const wire::Message& message) {
        socket_.write(QByteArray::fromStdString(wire::Encode(message)));
        // Flushed at once so the message leaves before the client blocks waiting for the answer.
        socket_.flush();
    }
    // The next message; false when the connection ended or a message broke the wire's rules.
    bool Next(wire::Message* message) {
        for (;;) {
            std::string error;
            // Messages already buffered are returned before the socket is read again, so one read
            // that brought several frames yields them one by one.
            const auto result = reader_.Next(message, &error);
            if (result == wire::FrameReader::Result::kMessage) return true;
            if (result == wire::FrameReader::Result::kError)
                return Fail("Quorvel PC sent a bad message (" + error + ")");
            // Blocks only when the reader needs more bytes and none are waiting, for up to
            // kPeerSilenceMs (600000 ms, ten minutes). The socket state then tells silence from a
            // closed connection.
            if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(kPeerSilenceMs))
                return Fail(socket_.state() == QLocalSocket::ConnectedState
                                ? "Quorvel PC stayed silent too long"
                                : "Quorvel PC closed the connection before the HotSync ended");
            const QByteArray bytes = socket_.readAll();
            reader_.Append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        }
    }
    bool Fail(const std::string& why) {
        err_ << "hotsync: " << why << '\n';
        // Always false, so callers can return Fail(...) as their own result.
        return false;
    }
    void Close() {
        socket_.disconnectFromServer();
        // Waits up to one second, and only when the disconnect did not complete at once.
        if (socket_.state() != QLocalSocket::UnconnectedState) socket_.waitForDisconnected(1000);
    }

  private:
    std::ostream& err_;
    QLocalSocket socket_;
    wire::FrameReader reader_;
};

const char* StatusName(std::int32_t status) {
    switch (status) {
        case kHotSyncStarted:
            return "HotSync started";
        case kHotSyncEnded:
            return "HotSync ended";
        case kCommandFinished:
            return "command finished";
        default:
            return "unknown";
    }
}

// A command's failure in words.
std::string FailureText(std::int32_t result) {
    // An unknown result code is shown as its number.
    switch (result) {
        case wire::kResultMissing:
            return "o arquivo não existe do lado que o envia";
        case wire::kResultWriteFailed:
            return "o lado que o recebe não conseguiu gravá-lo";
        case wire::kResultBroken:
            return "a conexão foi interrompida";
        case wire::kResultRefused:
            return "nome ou tamanho não aceito";
        default:
            return "falha " + std::to_string(result);
    }
}

// One line per event, as a person reads it: receives and sends are named from Quorvel PC's side.
void PrintEvent(std::ostream& out, const wire::Event& e, const SyncOutput& output) {
    if (e.status_code == kHotSyncStarted) {
        out << "HotSync iniciado";
    } else if (e.status_code == kHotSyncEnded) {
        out << "HotSync encerrado";
    } else if (e.status_code == kCommandFinished) {
        // Only the file-name part is printed, even when the command carries a path.
        const std::string table = std::filesystem::path(e.cmd_filename).filename().string();
        const bool received = e.cmd_type == kCmdReceive;
        out << "Arquivo " << table;
        if (e.param == wire::kResultOk)
            out << (received ? " recebido" : " enviado");
        else
            out << (received ? " não recebido: " : " não enviado: ") << FailureText(e.param);
    } else {
        out << "Evento " << e.status_code;
    }
    if (output.verbose) {
        out << "  [status " << e.status_code << " (" << StatusName(e.status_code) << ")";
        if (e.status_code == kCommandFinished)
            out << ": CmdType " << e.cmd_type << ", CmdFilename " << e.cmd_filename << ", Param "
                << e.param << (e.param == wire::kResultOk ? " (ok)" : " (failed)");
        out << "]";
    }
    out << std::endl;
}

// The handheld's file for a table name from the wire (already a plain name): its own spelling when
// it has the table in another letter case.
std::string DeviceFile(const std::string& device_folder, const std::string& table) {
    return platform::ResolveCaseInsensitive(device_folder + "/" + table);
}

// Carries out one command; false when the connection broke.
bool CarryOut(Peer& peer, const wire::Command& command, const std::string& device_folder,
              DeviceTableLocks& locks) {
    const std::string file = DeviceFile(device_folder, command.table);
    if (command.direction == wire::Direction::kFromHandheld) {
        std::string bytes;
        std::int32_t failure = wire::kResultOk;
        // A table that cannot be read is answered with Done carrying the reason; the connection
        // itself is still sound, so the result is true.
        if (!ReadWholeTable(file, wire::kMaxTableBytes, &bytes, &failure)) {
            peer.Send(wire::Done{command.id, failure});
            return true;
        }
        // Split into kMaxChunk pieces: a table two and a half chunks long goes as three Data
        // messages, the last half full. An empty table sends only Done.
        for (size_t at = 0; at < bytes.size(); at += wire::kMaxChunk)
            peer.Send(wire::Data{command.id, bytes.substr(at, wire::kMaxChunk)});
        peer.Send(wire::Done{command.id, wire::kResultOk});
        return true;
    }
    IncomingTable incoming;
    // Even when the file cannot be opened for writing, its data is still read in full, so the next
    // message on the wire is the one the server expects.
    const bool writable = incoming.Begin(file);
    while (incoming.Size() < command.size) {
        wire::Message message;
        if (!peer.Next(&message)) return false;
        const auto* data = std::get_if<wire::Data>(&message);
        // Each chunk must carry this command's id and may not run past the announced size. A size
        // of 0 reads nothing and commits an empty file.
        if (!data || data->id != command.id || incoming.Size() + data->chunk.size() > command.size)
            return peer.Fail("Quorvel PC broke the order of a transfer");
        incoming.Write(data->chunk);
    }
    const bool stored = writable && incoming.Commit();
    // The rename put a new file at the path, which the lock taken before connecting does not
    // guard; it is locked now so no count lands in it before the HotSync ends.
    if (stored) locks.LockReplaced(file);
    // A table that could not be stored is reported as kResultWriteFailed, and the exchange goes
    // on.
    peer.Send(wire::Done{command.id, stored ? wire::kResultOk : wire::kResultWriteFailed});
    return true;
}

// The manager runs a conduit only when the desktop's registry settings name it for the handheld
// application: the same check Quorvel PC makes at start. Its message box text becomes the reason.
bool ConduitRegistered(std::ostream& err) {
    class Notices : public UserNotices {
      public:
        // The message box text is kept as the reason instead of being shown; beeps are dropped.
        void ShowMessage(Kind, const std::string& text) override { message = text; }
        void Beep() override {}
        std::string message;
    } notices;
    // CheckConduit's log lines are not wanted here.
    MemoryLog ignored;
    try {
        if (CheckConduit(ignored, notices,
                         platform::LoadRegistry(platform::RegistryRoot::kCurrentUser)))
            return true;
        err << "hotsync: " << notices.message << " ("
            << platform::RegistryFilePath(platform::RegistryRoot::kCurrentUser)
            << "); the HotSync does not reach Quorvel PC. Starting Quorvel PC registers it.\n";
    } catch (const ERegistryError& e) {
        err << "hotsync: the conduit entry is damaged: " << e.what() << '\n';
    }
    return false;
}

}  // namespace

int RunSync(const UserEntry& user, const std::vector<UserEntry>& users, std::ostream& out,
            std::ostream& err, SyncOutput output) {
    const std::string device_folder = DeviceFolder(user.name);
    if (!std::filesystem::is_directory(device_folder)) {
        err << "hotsync: the handheld of " << user.name << " is missing (" << device_folder
            << ")\n";
        return kSyncFailed;
    }
    if (!ConduitRegistered(err)) return kSyncFailed;
    // Held until the HotSync ends: no count goes into a table while it travels or is replaced.
    std::optional<DeviceTableLocks> locks;
    try {
        // Taken inside the try so a table still in use is reported as a failed sync instead of
        // escaping RunSync.
        locks.emplace(device_folder);
    } catch (const std::runtime_error& e) {
        err << "hotsync: " << e.what() << '\n';
        return kSyncFailed;
    }
    Peer peer(err);
    if (!peer.Connect(SocketPath())) {
        err << "hotsync: Quorvel PC does not answer at " << SocketPath()
            << ": it is not running, or its HotSync support is deactivated\n";
        return kSyncFailed;
    }
    // The Hello names the syncing user and carries every listed user with id, name and folder.
    wire::Hello hello{user.name, {}};
    for (const UserEntry& u : users) hello.users.push_back({u.id, u.name, u.folder});
    peer.Send(hello);

    int failures = 0;
    std::vector<std::string> refusals;
    std::uint32_t commands = 0;
    for (;;) {
        wire::Message message;
        if (!peer.Next(&message)) return kSyncFailed;
        // Refuse ends the HotSync at once, while a Refusal below is noted and the exchange
        // continues.
        if (const auto* refuse = std::get_if<wire::Refuse>(&message)) {
            err << "hotsync: Quorvel PC refused the HotSync: " << refuse->reason << '\n';
            return kSyncFailed;
        }
        if (std::holds_alternative<wire::Welcome>(message)) {
            out << "HotSync de " << user.name << " com o Quorvel PC" << std::endl;
        } else if (const auto* refusal = std::get_if<wire::Refusal>(&message)) {
            out << "Quorvel PC recusou o que o handheld enviou: " << refusal->reason << std::endl;
            refusals.push_back(refusal->reason);
        } else if (const auto* event = std::get_if<wire::Event>(&message)) {
            PrintEvent(out, *event, output);
            if (event->status_code == kCommandFinished && event->param != wire::kResultOk)
                ++failures;
            // The ended event is printed first, then leaves the loop.
            if (event->status_code == kHotSyncEnded) break;
        } else if (const auto* command = std::get_if<wire::Command>(&message)) {
            // Caps the commands of one HotSync at kMaxCommandsPerHotSync, so a peer that keeps
            // sending commands cannot hold the client in the loop indefinitely.
            if (++commands > wire::kMaxCommandsPerHotSync) {
                peer.Fail("Quorvel PC sent too many commands");
                return kSyncFailed;
            }
            if (!CarryOut(peer, *command, device_folder, *locks)) return kSyncFailed;
        } else {
            peer.Fail("Quorvel PC sent a message out of order");
            return kSyncFailed;
        }
    }
    peer.Close();
    // Refusals already shown on out are repeated on err after the connection is closed.
    for (const std::string& reason : refusals)
        err << "hotsync: Quorvel PC refused what the handheld sent: " << reason << '\n';
    // Any failed command gives kSyncFailed (2) even with refusals; otherwise refusals give
    // kSyncRefused (1), and none gives kSyncOk (0).
    if (failures) {
        err << "hotsync: " << failures << " command(s) failed\n";
        return kSyncFailed;
    }
    return refusals.empty() ? kSyncOk : kSyncRefused;
}

}  // namespace qpc::standin
