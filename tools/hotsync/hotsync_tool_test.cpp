// The `hotsync` command as a person runs it, against Quorvel PC's real control on its real socket,
// with a small handler in the place of the exchange: users, the handheld's tables, and HotSyncs
// that work, fail, and are killed halfway.
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "hotsync/conduit_test_util.h"
#include "hotsync/socket/event_loop_testing.h"
#include "hotsync/socket/socket_sync_control.h"
#include "hotsync/standin_paths.h"
#include "settings/log.h"
#include "xbase/cursor/dataset.h"
#include "xbase/dbase_dbf.h"
#include "xbase/testing_util.h"

namespace qpc {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until done() holds; false after twenty seconds, time enough for the stand-in.
bool RunUntil(const std::function<bool()>& done) {
    return RunEventsUntil(done, 20000);
}

using kestrel::testing::ReadText;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class HotSyncToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        dir_ = fs::temp_directory_path() /
               ("qpc_hs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pc" / "dbase");
        fs::create_directories(dir_ / "pc" / "handheld");
        fs::create_directories(dir_ / "wine");
        ::setenv("WINEPREFIX", (dir_ / "wine").c_str(), 1);
        RegisterConduit(true);
        control_ = std::make_unique<SocketSyncControl>(standin::SocketPath());
        control_->SetLog(&log_);
        control_->OnHotSyncStatus = [this](TSFrmAX52& c, std::int32_t s, std::int32_t p) {
            Exchange(c, s, p);
        };
        control_->SetEnabled(true);
    }
    void TearDown() override {
        control_.reset();
        ::unsetenv("WINEPREFIX");
        fs::remove_all(dir_);
    }

    // The command, run to its end while the control answers.
    ToolRun Tool(const QStringList& args,
                 const std::function<void(QProcess&)>& meanwhile = nullptr) {
        QProcess process;
        process.start(QStringLiteral(QPC_BIN_DIR "/hotsync"), args);
        EXPECT_TRUE(process.waitForStarted());
        EXPECT_TRUE(RunUntil([&] {
            if (meanwhile) meanwhile(process);
            return process.state() == QProcess::NotRunning;
        }));
        ToolRun run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }
    void RegisterConduit(bool registered) {
        std::ofstream(dir_ / "wine/user.reg", std::ios::binary | std::ios::trunc)
            << "WINE REGISTRY Version 2\n\n"
            << ConduitEntry("0", "C:\\\\windows\\\\system32\\\\SFrmCn52.dll",
                            registered ? "dword:5152564c" : "dword:41424344");
    }
    std::string PcFile(const char* name) const { return (dir_ / "pc" / name).string(); }
    std::string Local(const char* folder, const char* name) const {
        return (dir_ / "pc" / folder / name).string();
    }

    // A small exchange: the request table comes first; "D" fetches the counts and sends an empty
    // count table back, "C" sends the products; the request table always goes back.
    void Exchange(TSFrmAX52& c, std::int32_t status, std::int32_t param) {
        events_.push_back(status);
        if (on_event_) on_event_(status);
        auto receive = [&](const std::string& p) {
            c.ReceiveFile(p, kCreatorCode, kLibraryName, 0, 2, 50);
        };
        auto send = [&](const std::string& p) {
            c.SendFile(p, kCreatorCode, kLibraryName, 0, 2, 50);
        };
        if (status == kHotSyncStarted) receive(Local("handheld", "COMUNICA.DBF"));
        if (status != kCommandFinished || param != 1 || c.CmdType() != kCmdReceive) return;
        const std::string name = fs::path(c.CmdFilename()).filename().string();
        if (name == "COMUNICA.DBF") {
            kestrel::TKestrelDataSet request;
            request.SetDatabaseName((dir_ / "pc" / "handheld").string());
            request.SetTableName("COMUNICA.DBF");
            request.Open();
            const std::string operation = request.FieldByName("OPERACAO").AsString();
            request.Close();
            if (operation == "D") receive(Local("dbase", "CONTAGEM.DBF"));
            if (operation == "C") send(Local("dbase", "PRODUTOS.DBF"));
            send(Local("handheld", "COMUNICA.DBF"));
        } else if (name == "CONTAGEM.DBF" && !on_refuse_.empty()) {
            c.ReportRefusal(on_refuse_);
        } else if (name == "CONTAGEM.DBF") {
            fs::copy_file(empty_counts_, Local("handheld", "CONTAGEM.DBF"),
                          fs::copy_options::overwrite_existing);
            send(Local("handheld", "CONTAGEM.DBF"));
        }
    }

    // A user with two counts on the handheld and an unload chosen.
    void UnloadReady() {
        ASSERT_EQ(Tool({"user", "add", "Ana Lima", "--folder", "AnaL"}).status, 0);
        // The new handheld's empty count table stands for the application folder's template.
        empty_counts_ = PcFile("EMPTY.DBF");
        fs::copy_file(dir_ / "wine/hotsync/devices/Ana Lima/CONTAGEM.DBF", empty_counts_);
        ASSERT_EQ(Tool({"handheld", "--user", "Ana Lima", "count", "P001", "L1", "5"}).status, 0);
        ASSERT_EQ(Tool({"handheld", "--user", "Ana Lima", "count", "P002", "L2", "-7"}).status, 0);
        ASSERT_EQ(Tool({"handheld", "--user", "Ana Lima", "request", "unload"}).status, 0);
    }
    std::string DeviceCsv(const char* table, const char* user = "Ana Lima") {
        return Tool({"handheld", "--user", user, "dump", table}).out;
    }
    std::string KestrelCsv(const std::string& path) {
        QProcess p;
        p.start(QStringLiteral(QPC_BIN_DIR "/kestrel"),
                {"dump", "--csv", QString::fromStdString(path)});
        p.waitForFinished();
        return p.readAllStandardOutput().toStdString();
    }

    fs::path dir_;
    MemoryLog log_;
    std::unique_ptr<SocketSyncControl> control_;
    std::vector<std::int32_t> events_;
    std::function<void(std::int32_t)> on_event_;
    std::string on_refuse_;  // refuse the received count table with this reason
    std::string empty_counts_;
};

TEST_F(HotSyncToolTest, UsersAndTheHandheldsTables) {
    EXPECT_EQ(Tool({"user", "add", "Ana"}).status, 0);
    EXPECT_EQ(Tool({"user", "add", "Bia", "--folder", "BiaF"}).status, 0);
    EXPECT_EQ(Tool({"user", "list"}).out, "1\tAna\tAna\n2\tBia\tBiaF\n");
    EXPECT_TRUE(fs::is_directory(dir_ / "wine/drive_c/Palm/BiaF"));

    EXPECT_EQ(Tool({"handheld", "--user", "Ana", "count", "P001", "L1", "5"}).status, 0);
    EXPECT_EQ(Tool({"handheld", "--user", "Ana", "request", "load"}).status, 0);
    const std::string device = (dir_ / "wine/hotsync/devices/Ana").string();
    // dump prints exactly what the kestrel tool prints.
    EXPECT_EQ(Tool({"handheld", "--user", "Ana", "dump", "contagem.dbf"}).out,
              KestrelCsv(device + "/CONTAGEM.DBF"));
    EXPECT_NE(KestrelCsv(device + "/CONTAGEM.DBF").find("P001"), std::string::npos);
    EXPECT_NE(KestrelCsv(device + "/COMUNICA.DBF").find(",C"), std::string::npos);
    const std::string shown = Tool({"handheld", "--user", "Ana", "show"}).out;
    EXPECT_NE(shown.find("== COMUNICA.DBF"), std::string::npos);
    EXPECT_NE(shown.find("== CONTAGEM.DBF"), std::string::npos);

    const struct {
        const char* name;
        QStringList args;
        const char* error;
    } refused[] = {
        {"user twice", {"user", "add", "Ana"}, "HotSync user Ana exists already"},
        {"folder outside", {"user", "add", "Caio", "--folder", "../x"}, "folder name \"../x\""},
        {"user name with a delimiter", {"user", "add", "a/b"}, "user name \"a/b\""},
        {"unknown user", {"handheld", "--user", "Zé", "show"}, "no HotSync user Zé"},
        {"quantity too large",
         {"handheld", "--user", "Ana", "count", "P", "L", "1000000"},
         "a quantity lies between"},
        {"table outside",
         {"handheld", "--user", "Ana", "dump", "../../users.txt"},
         "is not a table name of the handheld"},
        {"unknown request", {"handheld", "--user", "Ana", "request", "carga"}, "carga"},
    };
    for (const auto& r : refused) {
        const ToolRun run = Tool(r.args);
        EXPECT_NE(run.status, 0) << r.name;
        EXPECT_NE(run.err.find(r.error), std::string::npos) << r.name << ": " << run.err;
    }
    EXPECT_TRUE(events_.empty());
}

// A count entered while a HotSync replaces the count table waits for the HotSync and goes into
// the table the handheld keeps, never into the file the HotSync replaced.
TEST_F(HotSyncToolTest, ACountDuringAHotSyncWaitsAndIsKept) {
    UnloadReady();
    QProcess count;
    on_event_ = [&](std::int32_t status) {
        if (status != kHotSyncStarted) return;
        count.start(QStringLiteral(QPC_BIN_DIR "/hotsync"),
                    {"handheld", "--user", "Ana Lima", "count", "P009", "L1", "3"});
        ASSERT_TRUE(count.waitForStarted());
        // Time for it to open the table and meet the HotSync's lock.
        RunEventsUntil([] { return false; }, 300);
    };
    const ToolRun run = Tool({"sync", "--user", "Ana Lima"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(RunUntil([&] { return count.state() == QProcess::NotRunning; }));
    EXPECT_EQ(count.exitCode(), 0) << count.readAllStandardError().toStdString();
    EXPECT_EQ(ReadText(Local("dbase", "CONTAGEM.DBF")).find("P009"), std::string::npos);
    EXPECT_NE(DeviceCsv("CONTAGEM.DBF").find("P009"), std::string::npos);
}

// Another program holding the engine's table lock on a handheld table: the stand-in waits a while,
// then refuses with the table's name; nothing is written and no HotSync starts.
TEST_F(HotSyncToolTest, ATableInUseIsWaitedForThenRefused) {
    UnloadReady();
    const std::string counts = (dir_ / "wine/hotsync/devices/Ana Lima/CONTAGEM.DBF").string();
    const std::string before = DeviceCsv("CONTAGEM.DBF");
    {
        kestrel::XBO_dBaseDBF holder(counts, true, true);
        ASSERT_TRUE(holder.LockTable());
        for (const QStringList& args :
             {QStringList{"handheld", "--user", "Ana Lima", "count", "P009", "L1", "3"},
              QStringList{"sync", "--user", "Ana Lima"}}) {
            const ToolRun run = Tool(args);
            EXPECT_EQ(run.status, 2) << args.join(' ').toStdString();
            EXPECT_NE(run.err.find("the handheld's table CONTAGEM.DBF stayed in use"),
                      std::string::npos)
                << run.err;
        }
        holder.ReleaseQuietly();
    }
    EXPECT_EQ(DeviceCsv("CONTAGEM.DBF"), before);
    EXPECT_TRUE(events_.empty());
}

TEST_F(HotSyncToolTest, AnUnloadMovesTheCountsAndEmptiesTheHandheld) {
    UnloadReady();
    const std::string counts_before = DeviceCsv("CONTAGEM.DBF");
    const ToolRun run = Tool({"sync", "--user", "Ana Lima"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string local = Local("dbase", "CONTAGEM.DBF");
    EXPECT_EQ(run.out,
              "HotSync de Ana Lima com o Quorvel PC\n"
              "HotSync iniciado\n"
              "Arquivo COMUNICA.DBF recebido\n"
              "Arquivo CONTAGEM.DBF recebido\n"
              "Arquivo COMUNICA.DBF enviado\n"
              "Arquivo CONTAGEM.DBF enviado\n"
              "HotSync encerrado\n");
    EXPECT_EQ(KestrelCsv(local), counts_before);
    EXPECT_EQ(DeviceCsv("CONTAGEM.DBF"), KestrelCsv(empty_counts_));
    EXPECT_EQ(events_, (std::vector<std::int32_t>{1, 3, 3, 3, 3, 2}));
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(HotSyncToolTest, SyncSaysWhyItFails) {
    UnloadReady();
    fs::remove(dir_ / "wine/hotsync/devices/Ana Lima/CONTAGEM.DBF");
    ToolRun missing = Tool({"sync", "--verbose", "--user", "Ana Lima"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("Arquivo CONTAGEM.DBF não recebido: o arquivo não existe do lado "
                               "que o envia  [status 3 (command finished): CmdType 4, "
                               "CmdFilename " +
                               Local("dbase", "CONTAGEM.DBF") + ", Param 2 (failed)]\n"),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.err.find("1 command(s) failed"), std::string::npos);

    RegisterConduit(false);
    ToolRun no_conduit = Tool({"sync", "--user", "Ana Lima"});
    EXPECT_EQ(no_conduit.status, 2);
    EXPECT_NE(
        no_conduit.err.find("Condutor Satellite Forms 5.2 para aplicações QRVL não registrado."),
        std::string::npos)
        << no_conduit.err;
    RegisterConduit(true);

    control_->SetEnabled(false);
    ToolRun off = Tool({"sync", "--user", "Ana Lima"});
    EXPECT_EQ(off.status, 2);
    EXPECT_NE(off.err.find("it is not running, or its HotSync support is deactivated"),
              std::string::npos);
    EXPECT_EQ(Tool({"sync", "--user", "Nobody"}).status, 2);
    // Usage errors fail like every other failure; help is no failure.
    EXPECT_EQ(Tool({"sync"}).status, 2);
    EXPECT_EQ(Tool({"handheld", "--user", "Ana Lima", "count", "P1"}).status, 2);
    EXPECT_EQ(Tool({"frobnicate"}).status, 2);
    EXPECT_EQ(Tool({"--help"}).status, 0);
}

// Quorvel PC refusing the count table the handheld sent: the stand-in prints the reason as it
// comes, finishes the HotSync and exits 1 with the reason again at the end.
TEST_F(HotSyncToolTest, ARefusedCountTableEndsTheSyncWithItsReason) {
    UnloadReady();
    on_refuse_ = "CONTAGEM.DBF: o campo LOJA não existe";
    const ToolRun run = Tool({"sync", "--user", "Ana Lima"});
    EXPECT_EQ(run.status, 1) << run.err;
    // The refusal comes while the handler takes the table, before the receive's own line.
    EXPECT_NE(run.out.find("Quorvel PC recusou o que o handheld enviou: CONTAGEM.DBF: o campo LOJA "
                           "não existe\n"
                           "Arquivo CONTAGEM.DBF recebido\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("refused what the handheld sent: CONTAGEM.DBF: o campo LOJA"),
              std::string::npos)
        << run.err;
}

// SIGKILL of the command while a table comes in: Quorvel PC keeps its old table (the part is
// thrown away), hears the end of the HotSync, and the next HotSync works.
TEST_F(HotSyncToolTest, KilledMidTransferLeavesNoHalfTable) {
    UnloadReady();
    // A count table of a few megabytes, so the kill lands inside its transfer.
    const std::string device_counts =
        (dir_ / "wine/hotsync/devices/Ana Lima/CONTAGEM.DBF").string();
    const std::string good = ReadText(device_counts);
    {
        std::ofstream big(device_counts, std::ios::binary | std::ios::app);
        big << std::string(8 << 20, ' ');
    }
    const std::string local = Local("dbase", "CONTAGEM.DBF");
    { std::ofstream(local, std::ios::binary) << "waiting counts"; }
    bool killed = false;
    const ToolRun run = Tool({"sync", "--user", "Ana Lima"}, [&](QProcess& p) {
        std::error_code ec;
        const auto temporaries = TemporariesBeside(local);
        if (!killed && !temporaries.empty() && fs::file_size(temporaries[0], ec) > 0 && !ec) {
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            killed = true;
        }
    });
    ASSERT_TRUE(killed);
    EXPECT_EQ(run.status, -1);
    ASSERT_TRUE(RunUntil([&] { return !events_.empty() && events_.back() == kHotSyncEnded; }));
    EXPECT_EQ(ReadText(local), "waiting counts");
    EXPECT_TRUE(TemporariesBeside(local).empty());
    EXPECT_EQ(log_.lines,
              std::vector<std::string>{
                  "> Conexão do HotSync encerrada: o outro lado desconectou antes do fim."});

    { std::ofstream(device_counts, std::ios::binary | std::ios::trunc) << good; }
    events_.clear();
    EXPECT_EQ(Tool({"sync", "--user", "Ana Lima"}).status, 0);
    EXPECT_EQ(ReadText(local), good);
}

}  // namespace
}  // namespace qpc
