// The control against a hand-driven peer on its real socket: what a well-behaved HotSync looks like
// from the handler's side, and what happens to a peer that breaks the rules.
#include "hotsync/socket/socket_sync_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <unistd.h>

#include "hotsync/socket/event_loop_testing.h"
#include "settings/log.h"
#include "xbase/testing_util.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until done() holds; false after five seconds.
bool RunUntil(const std::function<bool()>& done) {
    // Bounds each wait at five seconds, so a control that never answers fails the test instead of
    // hanging it.
    return RunEventsUntil(done, 5000);
}

using kestrel::testing::ReadText;

// One OnHotSyncStatus call as the handler saw it; CmdType and CmdFilename are captured only for
// kCommandFinished (0 and empty otherwise), so expected lists compare exactly through the
// defaulted equality.
struct Seen {
    std::int32_t status;
    std::int32_t param;
    std::int32_t cmd_type;
    std::string cmd_filename;
    bool operator==(const Seen&) const = default;
};

// A peer speaking raw frames through a non-blocking socket.
class RawPeer {
  public:
    // Connects synchronously; a failed connect is recorded as a test failure, but the object still
    // exists, so later reads simply time out.
    explicit RawPeer(const std::string& path) {
        socket_.connectToServer(QString::fromStdString(path));
        EXPECT_TRUE(socket_.waitForConnected(2000));
    }
    // The flush pushes the bytes out now rather than on a later loop turn, so a rule-breaking
    // write reaches the control before the test's next step.
    void Write(const std::string& bytes) {
        socket_.write(QByteArray::fromStdString(bytes));
        socket_.flush();
    }
    void Send(const wire::Message& m) { Write(wire::Encode(m)); }
    // The next message from the control; nullopt when none came.
    std::optional<wire::Message> Next() {
        // Each loop turn appends whatever is readable to the frame reader and stops at the first
        // whole message; bytes after it stay in reader_ for the next call, and a decode error or
        // five seconds without a message give nullopt.
        wire::Message m;
        std::string error;
        const bool got = RunUntil([&] {
            const QByteArray b = socket_.readAll();
            reader_.Append(std::string_view(b.constData(), static_cast<size_t>(b.size())));
            return reader_.Next(&m, &error) == wire::FrameReader::Result::kMessage;
        });
        if (!got) return std::nullopt;
        return m;
    }
    bool WaitClosed() {
        return RunUntil([&] { return socket_.state() == QLocalSocket::UnconnectedState; });
    }
    // Drops the connection at once, so the control sees a disconnect in the middle of whatever it
    // was doing.
    void Abort() { socket_.abort(); }
    bool Closed() const { return socket_.state() == QLocalSocket::UnconnectedState; }

  private:
    QLocalSocket socket_;
    wire::FrameReader reader_;
};

class SocketSyncControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        // The process id and test name keep parallel runs and separate tests from sharing a
        // socket; the folder is emptied first in case an earlier run left files there.
        dir_ = fs::temp_directory_path() /
               ("qpc_socket_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        control_ = std::make_unique<SocketSyncControl>((dir_ / "sync.socket").string());
        control_->SetLog(&log_);
        // Every event is recorded before on_event_ runs, so the full sequence is checked even when
        // a test sets no handler.
        control_->OnHotSyncStatus = [this](TSFrmAX52& c, std::int32_t status, std::int32_t param) {
            seen_.push_back({status, param, status == kCommandFinished ? c.CmdType() : 0,
                             status == kCommandFinished ? c.CmdFilename() : ""});
            if (on_event_) on_event_(c, status, param);
        };
        control_->SetEnabled(true);
        // On failure, prints the control's last log line, which says why it could not listen.
        ASSERT_TRUE(control_->Listening()) << (log_.lines.empty() ? "" : log_.lines.back());
    }
    void TearDown() override {
        // The control is destroyed before its folder, so it stops serving while the socket file
        // still exists.
        control_.reset();
        fs::remove_all(dir_);
    }
    std::string SocketPath() const { return (dir_ / "sync.socket").string(); }
    // Starts a HotSync and takes Welcome and the start event.
    void Begin(RawPeer& peer) {
        // After the Welcome the control raises kHotSyncStarted and sends it as an Event; commands
        // the handler queues for that event follow on the wire.
        peer.Send(wire::Hello{"Ana", {{1, "Ana", "AnaF"}}});
        ASSERT_EQ(peer.Next(), wire::Message(wire::Welcome{}));
        ASSERT_TRUE(std::holds_alternative<wire::Event>(*peer.Next()));
    }

    fs::path dir_;
    MemoryLog log_;
    std::unique_ptr<SocketSyncControl> control_;
    std::vector<Seen> seen_;
    std::function<void(TSFrmAX52&, std::int32_t, std::int32_t)> on_event_;
};

TEST_F(SocketSyncControlTest, CarriesOutQueuedCommandsInOrderThenEnds) {
    const std::string local = (dir_ / "CONTAGEM.DBF").string();
    const std::string sent = (dir_ / "COMUNICA.DBF").string();
    { std::ofstream(sent, std::ios::binary) << std::string(wire::kMaxChunk + 5, 'c'); }
    { std::ofstream(local, std::ios::binary) << "old"; }
    std::string user_folder;
    on_event_ = [&](TSFrmAX52& c, std::int32_t status, std::int32_t) {
        if (status == kHotSyncStarted) {
            std::int32_t id = 0, flags = 0;
            std::string name;
            // The users come from the Hello, so the folder the peer named is what the handler
            // reads back (checked after the HotSync).
            ASSERT_EQ(c.GetFirstUser(id, name, user_folder, flags), 1);
            EXPECT_EQ(c.PilotUserName(), "Ana");
            c.ReceiveFile(local, kCreatorCode, kLibraryName, 0, 2, 50);
        }
        // A command queued from a command's event runs in the same HotSync.
        if (status == kCommandFinished && c.CmdType() == kCmdReceive)
            c.SendFile(sent, kCreatorCode, kLibraryName, 0, 2, 50);
    };
    RawPeer peer(SocketPath());
    Begin(peer);
    auto receive = std::get<wire::Command>(*peer.Next());
    EXPECT_EQ(receive.direction, wire::Direction::kFromHandheld);
    // Only the file name of the local path travels as the table name; the folder stays on this
    // side.
    EXPECT_EQ(receive.table, "CONTAGEM.DBF");
    EXPECT_EQ(receive.creator, "QRVL");
    EXPECT_EQ(receive.library, "Sddi_PalmDB.dll");
    EXPECT_EQ(receive.version_minor, 50);
    // The two chunks join into "new counts"; only the Done lets the control move the temporary
    // file onto the local path.
    peer.Send(wire::Data{receive.id, "new "});
    peer.Send(wire::Data{receive.id, "counts"});
    peer.Send(wire::Done{receive.id, wire::kResultOk});
    // The Event on the wire mirrors the handler's kCommandFinished: result as param, then command
    // type and local path.
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()),
              (wire::Event{kCommandFinished, wire::kResultOk, kCmdReceive, local}));
    EXPECT_EQ(ReadText(local), "new counts");

    // The send queued from the receive's event is carried out in this same HotSync, right after
    // the receive.
    auto send = std::get<wire::Command>(*peer.Next());
    EXPECT_EQ(send.direction, wire::Direction::kToHandheld);
    EXPECT_EQ(send.size, wire::kMaxChunk + 5);
    std::string got;
    while (got.size() < send.size) got += std::get<wire::Data>(*peer.Next()).chunk;
    EXPECT_EQ(got, ReadText(sent));
    peer.Send(wire::Done{send.id, wire::kResultOk});
    // With the queue empty after this Done, the control reports the end and closes the connection.
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).param, wire::kResultOk);
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).status_code, kHotSyncEnded);
    EXPECT_TRUE(peer.WaitClosed());

    EXPECT_EQ(user_folder, "AnaF");
    const std::vector<Seen> expected = {{kHotSyncStarted, 0, 0, ""},
                                        {kCommandFinished, wire::kResultOk, kCmdReceive, local},
                                        {kCommandFinished, wire::kResultOk, kCmdSend, sent},
                                        {kHotSyncEnded, 0, 0, ""}};
    EXPECT_EQ(seen_, expected);
    // A well-behaved HotSync writes nothing to the log.
    EXPECT_TRUE(log_.lines.empty());
}

// While another control's HotSync runs, a Hello waits for its turn instead of starting a second
// exchange; waiting on us is not the peer's silence.
TEST_F(SocketSyncControlTest, AHelloWaitsForItsTurn) {
    bool may_begin = false;
    control_->may_begin_hotsync = [&] { return may_begin; };
    SocketSyncControl::Limits limits;
    // An idle limit of 300 ms, shorter than the 700 ms wait below, shows that time spent waiting
    // for the turn is not counted as the peer's silence.
    limits.idle_ms = 300;
    control_->SetLimits(limits);
    RawPeer peer(SocketPath());
    peer.Send(wire::Hello{"Ana", {{1, "Ana", "AnaF"}}});
    // While may_begin is false the Hello waits and is asked again every kTurnPollMs; nothing
    // reaches the handler and the connection stays open.
    RunEventsUntil([] { return false; }, 700);
    EXPECT_TRUE(seen_.empty());
    EXPECT_FALSE(peer.Closed());
    // The next poll lets the HotSync begin; no handler queues commands, so the start is followed
    // straight by the end.
    may_begin = true;
    ASSERT_EQ(peer.Next(), wire::Message(wire::Welcome{}));
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).status_code, kHotSyncStarted);
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).status_code, kHotSyncEnded);
    EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(SocketSyncControlTest, FailuresOfEitherSideReachTheHandlerAsParams) {
    const std::string missing = (dir_ / "NADA.DBF").string();
    const std::string no_folder = (dir_ / "absent" / "CONTAGEM.DBF").string();
    const std::string local = (dir_ / "COMUNICA.DBF").string();
    on_event_ = [&](TSFrmAX52& c, std::int32_t status, std::int32_t) {
        if (status != kHotSyncStarted) return;
        // The four commands are carried out in order; each result reaches the handler as the
        // kCommandFinished param.
        c.SendFile(missing, kCreatorCode, kLibraryName, 0, 2, 50);       // no local file
        c.ReceiveFile(no_folder, kCreatorCode, kLibraryName, 0, 2, 50);  // cannot be stored
        c.ReceiveFile(local, kCreatorCode, kLibraryName, 0, 2, 50);      // the handheld has none
        c.ReceiveFile(dir_.string() + "/", kCreatorCode, kLibraryName, 0, 2, 50);  // no name
    };
    RawPeer peer(SocketPath());
    Begin(peer);
    // The first two never reach the peer.
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).param, wire::kResultMissing);
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).param, wire::kResultWriteFailed);
    auto receive = std::get<wire::Command>(*peer.Next());
    // The handheld's own failure comes back through Done, and its code is passed on unchanged.
    peer.Send(wire::Done{receive.id, wire::kResultMissing});
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).param, wire::kResultMissing);
    // The nameless path fails without reaching the peer, since the message right after the
    // previous event is already its event.
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).param, wire::kResultRefused);
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).status_code, kHotSyncEnded);
    EXPECT_FALSE(fs::exists(local));
    // The failed receives leave neither a table nor a temporary file behind.
    EXPECT_TRUE(TemporariesBeside(local).empty());
}

// A peer that breaks the rules is dropped with a log line; a HotSync it had begun still reports
// every queued command (failed) and its end, and the control serves the next HotSync.
TEST_F(SocketSyncControlTest, PeersThatBreakTheRulesAreDropped) {
    const std::string local = (dir_ / "CONTAGEM.DBF").string();
    on_event_ = [&](TSFrmAX52& c, std::int32_t status, std::int32_t) {
        if (status == kHotSyncStarted) {
            c.ReceiveFile(local, kCreatorCode, kLibraryName, 0, 2, 50);
            c.SendFile(local, kCreatorCode, kLibraryName, 0, 2, 50);
        }
    };
    std::string huge_length;
    // A length field of 0xFFFFFFFF is rejected as out of range before any body is read.
    wire::PutLE32(huge_length, 0xFFFFFFFFu);
    const struct {
        const char* name;
        // Cases with begin false break the rules before or instead of a valid Hello, so no HotSync
        // begins and the handler sees nothing.
        bool begin;                                              // the HotSync begins first
        std::function<void(RawPeer&, std::uint32_t)> misbehave;  // given the receive's id
        const char* log;
    } cases[] = {
        {"oversized message", false, [&](RawPeer& p, std::uint32_t) { p.Write(huge_length); },
         "> Conexão do HotSync encerrada: mensagem inválida (message length 4294967295 out of "
         "range)."},
        {"garbage", false,
         [](RawPeer& p, std::uint32_t) { p.Write(std::string("\x05\0\0\0\x01\x63zzz", 9)); },
         "> Conexão do HotSync encerrada: mensagem inválida (unknown message type 99)."},
        {"user folder outside the folders", false,
         [](RawPeer& p, std::uint32_t) {
             p.Send(wire::Hello{"Ana", {{1, "Ana", ".."}}});
         },
         "> Conexão do HotSync encerrada: mensagem inválida (user folder: not a plain name)."},
        {"out of order", false,
         [](RawPeer& p, std::uint32_t) {
             // A Done before any Hello has no place in the exchange.
             p.Send(wire::Done{1, 1});
         },
         "> Conexão do HotSync encerrada: mensagem fora de ordem."},
        {"data of another command", true,
         [](RawPeer& p, std::uint32_t id) {
             // Data carrying the id of a command that is not out is out of order, even though the
             // receive is waiting for data.
             p.Send(wire::Data{id + 1, "x"});
         },
         "> Conexão do HotSync encerrada: mensagem fora de ordem."},
        {"gone mid-transfer", true,
         [](RawPeer& p, std::uint32_t id) {
             p.Send(wire::Data{id, "half a table"});
             // One loop turn lets the half table arrive before the abort, so a partial temporary
             // file exists and must be cleaned up.
             QCoreApplication::processEvents();
             p.Abort();
         },
         "> Conexão do HotSync encerrada: o outro lado desconectou antes do fim."},
    };
    // The same control serves every case, so each case also shows that the previous drop left it
    // able to take a new connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(local, std::ios::binary) << "waiting counts"; }
        seen_.clear();
        log_.lines.clear();
        {
            RawPeer peer(SocketPath());
            std::uint32_t id = 0;
            if (c.begin) {
                Begin(peer);
                id = std::get<wire::Command>(*peer.Next()).id;
            }
            c.misbehave(peer, id);
            EXPECT_TRUE(peer.WaitClosed());
        }
        // The peer can see the close before the control has written its line, so wait for the log.
        ASSERT_TRUE(RunUntil([&] { return !log_.lines.empty(); }));
        EXPECT_EQ(log_.lines, std::vector<std::string>{c.log});
        if (c.begin) {
            const std::vector<Seen> expected = {
                {kHotSyncStarted, 0, 0, ""},
                {kCommandFinished, wire::kResultBroken, kCmdReceive, local},
                {kCommandFinished, wire::kResultBroken, kCmdSend, local},
                {kHotSyncEnded, 0, 0, ""}};
            EXPECT_EQ(seen_, expected);
        } else {
            EXPECT_TRUE(seen_.empty());
        }
        // Nothing half-received ever replaces the table.
        EXPECT_EQ(ReadText(local), "waiting counts");
        EXPECT_TRUE(TemporariesBeside(local).empty());
    }
    // Still serving.
    on_event_ = nullptr;
    RawPeer peer(SocketPath());
    Begin(peer);
    EXPECT_EQ(std::get<wire::Event>(*peer.Next()).status_code, kHotSyncEnded);
}

// A peer that sends a byte now and then never goes idle; the deadline (also one cut short when
// the program stops) and the rate floor still free the slot, and the handler sees the HotSync
// end as a broken one.
TEST_F(SocketSyncControlTest, ASlowPeerLosesTheSlot) {
    const std::string local = (dir_ / "CONTAGEM.DBF").string();
    on_event_ = [&](TSFrmAX52& c, std::int32_t status, std::int32_t) {
        if (status == kHotSyncStarted) c.ReceiveFile(local, kCreatorCode, kLibraryName, 0, 2, 50);
    };
    const struct {
        const char* name;
        // Brace-initialised in field order: idle_ms, deadline_ms, rate_window_ms,
        // min_bytes_per_second.
        SocketSyncControl::Limits limits;
        int cut_to_ms;  // a stop of the program cuts the deadline (0: none)
        const char* log;
    } cases[] = {
        {"under the rate floor",
         {5000, 60'000, 400, 1024},
         0,
         "> Conexão do HotSync encerrada: transferência abaixo de 1024 bytes/s por 400 ms."},
        {"past the deadline",
         {5000, 600, 60'000, 1024},
         0,
         "> Conexão do HotSync encerrada: a sincronização passou do prazo."},
        {"deadline cut by a stop",
         {5000, 60'000, 60'000, 1024},
         300,
         "> Conexão do HotSync encerrada: a sincronização passou do prazo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New limits take effect with the next connection, so they are set before the peer
        // connects.
        control_->SetLimits(c.limits);
        seen_.clear();
        log_.lines.clear();
        RawPeer peer(SocketPath());
        Begin(peer);
        const std::uint32_t id = std::get<wire::Command>(*peer.Next()).id;
        if (c.cut_to_ms) control_->CutDeadlineTo(c.cut_to_ms);
        // One byte every 20 ms, far below the floor and never silent for the idle time.
        QElapsedTimer trickling;
        trickling.start();
        // The loop stops when the control drops the peer, or after four seconds, which fails the
        // checks below.
        while (!peer.Closed() && trickling.elapsed() < 4000) {
            peer.Send(wire::Data{id, "x"});
            RunEventsUntil([] { return false; }, 20);
        }
        EXPECT_TRUE(peer.Closed());
        EXPECT_EQ(log_.lines, std::vector<std::string>{c.log});
        const std::vector<Seen> expected = {
            {kHotSyncStarted, 0, 0, ""},
            {kCommandFinished, wire::kResultBroken, kCmdReceive, local},
            {kHotSyncEnded, 0, 0, ""}};
        // The in-flight receive fails as broken before the end is raised, as with any other drop.
        EXPECT_EQ(seen_, expected);
        // Not busy means the slot is free for the next HotSync.
        EXPECT_FALSE(control_->Busy());
    }
}

TEST_F(SocketSyncControlTest, SwitchedOffItTakesNoHotSyncAndASecondPeerIsRefused) {
    RawPeer first(SocketPath());
    // The first peer holds the one slot without sending a Hello; the second is refused at once
    // with a Refuse message.
    RawPeer second(SocketPath());
    EXPECT_EQ(second.Next(), wire::Message(wire::Refuse{"another HotSync is running"}));
    first.Abort();

    // Disabled, the server stops listening: a new connection fails within 500 ms and no event
    // reaches the handler.
    control_->SetEnabled(false);
    EXPECT_FALSE(control_->Listening());
    QLocalSocket late;
    late.connectToServer(QString::fromStdString(SocketPath()));
    EXPECT_FALSE(late.waitForConnected(500));
    EXPECT_TRUE(seen_.empty());

    // A file left at the socket's place (by a program that died) does not keep it from serving.
    { std::ofstream(SocketPath()) << "stale"; }
    control_->SetEnabled(true);
    EXPECT_TRUE(control_->Listening());
}

}  // namespace
}  // namespace qpc
