// The control against real WebSocket phones over TLS: a load and an unload as the exchange
// handler sees them and as the phone sees them, and what happens to phones that are not who they
// say, break the order, are revoked, or ask while another HotSync runs.
#include "hotsync/web/server/web_sync_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "hotsync/hotsync_wire.h"
#include "hotsync/web/base64.h"
#include "hotsync/web/server/web_testing.h"
#include "platform/ascii.h"
#include "platform/folders.h"
#include "settings/log.h"
#include "xbase/db_handler.h"
#include "xbase/dbf_build.h"
#include "xbase/testing_util.h"

namespace qpc::web {
namespace {

namespace fs = std::filesystem;
using testing::Json;
using testing::PhoneClient;

// One event as the handler got it; the command's type and table are kept only for kCommandFinished
// and are zero or empty otherwise, so comparing whole vectors checks the exact order of events and
// commands.
struct Seen {
    std::int32_t status;
    std::int32_t param;
    std::int32_t cmd_type;
    std::string table;  // the file name of CmdFilename
    bool operator==(const Seen&) const = default;
};

// Reads every record of a dBase table into rows of blank-trimmed raw fields; records and fields
// are numbered from 1, so both loops run up to and including the counts.
std::vector<std::vector<std::string>> Rows(const std::string& path) {
    kestrel::XBO_dBHandler table(path, true, false);
    std::vector<std::vector<std::string>> rows;
    for (int n = 1; n <= table.RecordCount(); ++n) {
        table.Go(n);
        std::vector<std::string> row;
        for (int f = 1; f <= table.FieldCount(); ++f)
            row.emplace_back(platform::TrimBlanks(table.GetRaw(f)));
        rows.push_back(std::move(row));
    }
    return rows;
}

class WebSyncControlTest : public ::testing::Test {
  protected:
    // Each test gets a fresh folder, a control bound to loopback on free ports (0 in both
    // options), and the loopback certificates handed back whenever serving starts.
    void SetUp() override {
        TestApplication();
        state_ = dir_.File("web");
        dbase_ = dir_.File("dbase");
        fs::create_directories(dbase_);
        certificates_ = testing::LoopbackCertificates(state_);
        WebOptions options;
        options.listen_address = "127.0.0.1";
        options.port = 0;
        options.http_port = 0;
        options.state_folder = state_;
        options.handheld_root = dir_.File("root");
        options.certificates = [this] { return certificates_; };
        options.app_resources = ":/handheld_test";
        control_ = std::make_unique<WebSyncControl>(options);
        control_->SetLog(&log_);
        WebSyncControl::Limits limits;
        // Set before any phone connects, because SetLimits takes effect only with the next
        // connection.
        limits.failures = {100, 10, 40};
        control_->SetLimits(limits);
        control_->OnHotSyncStatus = [this](TSFrmAX52& c, std::int32_t status, std::int32_t param) {
            seen_.push_back(
                {status, param, status == kCommandFinished ? c.CmdType() : 0,
                 status == kCommandFinished ? fs::path(c.CmdFilename()).filename().string() : ""});
            if (on_event_) on_event_(status);
            Handle(c, status, param);
        };
        control_->SetEnabled(true);
        // Prints the control's last log line when serving did not start.
        ASSERT_TRUE(control_->Listening()) << (log_.lines.empty() ? "" : log_.lines.back());
    }

    // What the exchange handler asks of a control, in its order: the request table first; a load
    // sends the product table, an unload receives the counts and sends the emptied count table
    // back; the request table goes back last.
    void Handle(TSFrmAX52& c, std::int32_t status, std::int32_t param) {
        // Both helpers pass the same transfer arguments; only the path and the direction differ.
        auto send = [&](const std::string& path) {
            c.SendFile(path, kCreatorCode, kLibraryName, kTransferOption, 2, 50);
        };
        auto receive = [&](const std::string& path) {
            c.ReceiveFile(path, kCreatorCode, kLibraryName, kTransferOption, 2, 50);
        };
        // Walks the users until one is named like PilotUserName (a positive result means a user
        // was returned), so the folder used is the device's own.
        if (status == kHotSyncStarted) {
            std::int32_t id = 0, flags = 0;
            std::string name, folder;
            for (int more = c.GetFirstUser(id, name, folder, flags); more > 0;
                 more = c.GetNextUser(id, name, folder, flags))
                if (name == c.PilotUserName()) break;
            user_folder_ = folder;
            handheld_ = dir_.File("root") + "/" + folder + "/SatFormsEE";
            // Checked before MakeFolders below, so this shows whether the control made the
            // device's folder itself.
            root_existed_ = fs::is_directory(dir_.File("root") + "/" + folder);
            platform::MakeFolders(handheld_);
            receive(handheld_ + "/COMUNICA.DBF");
            return;
        }
        // Only a successful receive drives the next step, so a failed or broken command stops the
        // chain and the HotSync goes straight to its end.
        if (status != kCommandFinished || param != kCommandSucceeded || c.CmdType() != kCmdReceive)
            return;
        const std::string table = fs::path(c.CmdFilename()).filename().string();
        if (table == "COMUNICA.DBF") {
            request_ = Rows(c.CmdFilename());
            // "C" asks for the product table and "D" receives the counts; the request table is
            // queued last. In an unload the count table goes back only after its receive finishes,
            // which is after this send was queued, hence COMUNICA before CONTAGEM in the expected
            // sends.
            if (request_.at(0).at(0) == "C") send(dbase_ + "/PRODUTOS.DBF");
            if (request_.at(0).at(0) == "D") receive(dbase_ + "/CONTAGEM.DBF");
            send(handheld_ + "/COMUNICA.DBF");
        } else if (table == "CONTAGEM.DBF") {
            // Read during the HotSync, while CountBatchTag still names the unload's batch.
            counts_ = Rows(c.CmdFilename());
            batch_ = c.CountBatchTag();
            // A refusal replaces sending the count table back, so the batch is never confirmed.
            if (!refusal_.empty())
                c.ReportRefusal(refusal_);
            else
                send(handheld_ + "/CONTAGEM.DBF");
        }
    }

    // A separate registry on the same state folder, which acts like another process changing the
    // devices file.
    DeviceRegistry Registry() const { return DeviceRegistry(state_); }

    // Pairs name through a phone; returns its secret.
    std::string PairPhone(const std::string& name) {
        // Pairs through a real phone connection: challenge, then pair with the token, then paired
        // with the device name and a base64 secret (empty when it does not decode).
        const std::string token = Registry().MakePairingToken(name);
        PhoneClient phone(certificates_, control_->Port());
        EXPECT_EQ(phone.Next()["t"], "challenge");
        phone.Send({{"t", "pair"}, {"token", token}});
        const Json paired = phone.Next();
        EXPECT_EQ(paired["t"], "paired");
        EXPECT_EQ(paired["device"], name);
        return DecodeBase64(paired.value("secret", "")).value_or("");
    }

    // A phone that proved itself as name.
    std::unique_ptr<PhoneClient> Ready(const std::string& name, const std::string& secret) {
        auto phone = std::make_unique<PhoneClient>(certificates_, control_->Port());
        const Json challenge = phone->Next();
        const std::string nonce = DecodeBase64(challenge.value("nonce", "")).value_or("");
        // The challenge must carry a nonce of exactly kNonceBytes after decoding.
        EXPECT_EQ(nonce.size(), kNonceBytes);
        // The proof binds the secret to this connection's nonce and the device name; the control
        // answers welcome only when it matches.
        phone->Send({{"t", "hello"},
                     {"device", name},
                     {"proof", EncodeBase64(ProofFor(secret, nonce, name))}});
        EXPECT_EQ(phone->Next(), Json({{"t", "welcome"}, {"device", name}}));
        return phone;
    }

    // A product table of n products in the dBase folder.
    void MakeProducts(int n) {
        const std::string path = dbase_ + "/PRODUTOS.DBF";
        // Two character fields, so each product reaches the phone as a pair of code and
        // description.
        kestrel::CreateTable(path, "", kestrel::kFlavourFoxPro,
                             {"CODIGO;C;20;0", "DESCRICAO;C;40;0"});
        kestrel::XBO_dBHandler table(path, false, true);
        for (int i = 0; i < n; ++i) {
            table.BlankRecord();
            table.PutRaw(1, std::to_string(i));
            // The first name holds a non-ASCII byte, so the load also checks how text is converted
            // for the phone.
            table.PutRaw(2, i == 0 ? "P\xC3O" : "PRODUTO " + std::to_string(i));
            table.Append();
        }
    }

    // Polls the event loop for up to 5 seconds, since log lines can be written after the phone
    // sees its socket close.
    bool LogHas(const std::string& line) {
        return RunEventsUntil(
            [&] {
                return std::find(log_.lines.begin(), log_.lines.end(), line) != log_.lines.end();
            },
            5000);
    }

    kestrel::testing::TempDir dir_;
    std::string state_, dbase_;
    Certificates certificates_;
    MemoryLog log_;
    std::unique_ptr<WebSyncControl> control_;
    std::vector<Seen> seen_;
    std::function<void(std::int32_t)> on_event_;
    // What the handler stand-in saw.
    std::string user_folder_, handheld_, batch_, refusal_;
    bool root_existed_ = false;
    std::vector<std::vector<std::string>> request_, counts_;
};

TEST_F(WebSyncControlTest, ALoadSendsTheProductsInChunksThenTheEnd) {
    const std::string secret = PairPhone("Loja 1");
    // Five products more than one message holds, so exactly two products messages are expected:
    // one full, one with 5.
    MakeProducts(static_cast<int>(kMaxProductsPerFrame) + 5);
    auto phone = Ready("Loja 1", secret);
    phone->Send({{"t", "load"}});
    std::vector<Json> items;
    int frames = 0;
    Json m;
    // Collects items until the first message that is not products, which must then be the end.
    for (m = phone->Next(); m["t"] == "products"; m = phone->Next(), ++frames)
        for (const Json& item : m["items"]) items.push_back(item);
    EXPECT_EQ(frames, 2);
    // A load has no batch to name safe, so batch is null and products counts every item sent.
    EXPECT_EQ(m, Json({{"t", "end"},
                       {"ok", true},
                       {"reason", ""},
                       {"batch", nullptr},
                       {"products", kMaxProductsPerFrame + 5}}));
    ASSERT_EQ(items.size(), kMaxProductsPerFrame + 5);
    EXPECT_EQ(items[0], Json::array({"0", "PÃO"}));
    // The last product is numbered kMaxProductsPerFrame + 4, which this line writes as 20004.
    EXPECT_EQ(items.back(), Json::array({"20004", "PRODUTO 20004"}));

    const std::vector<Seen> expected = {{kHotSyncStarted, 0, 0, ""},
                                        {kCommandFinished, 1, kCmdReceive, "COMUNICA.DBF"},
                                        {kCommandFinished, 1, kCmdSend, "PRODUTOS.DBF"},
                                        {kCommandFinished, 1, kCmdSend, "COMUNICA.DBF"},
                                        {kHotSyncEnded, 0, 0, ""}};
    EXPECT_EQ(seen_, expected);
    EXPECT_EQ(request_, (std::vector<std::vector<std::string>>{{"C", ""}}));
    EXPECT_EQ(user_folder_, "Loja 1");
    // The control creates the device's folder before raising kHotSyncStarted.
    EXPECT_TRUE(root_existed_) << "the device's folder is there before the HotSync starts";
    EXPECT_FALSE(control_->Busy());
}

TEST_F(WebSyncControlTest, AnUnloadHandsTheCountsAndBatchOverAndNamesTheBatchSafe) {
    auto phone = Ready("Loja 1", PairPhone("Loja 1"));
    phone->Send({{"t", "unload"}, {"batch", "L-1"}, {"total", 3}});
    phone->Send({{"t", "counts"}, {"items", {{"1", "789", 12}, {"ção", "A B", 0}}}});
    // A 300 ms wait that yields nothing: two of three announced counts are here, so no HotSync has
    // begun.
    EXPECT_EQ(phone->Next(300), Json()) << "nothing until every count is here";
    EXPECT_TRUE(seen_.empty());
    // The page's counts come in binary frames; the JSON ones above are an older page's.
    phone->SendBinary(QByteArray::fromStdString(EncodeCounts({{"0002", "X", 999999}})));
    EXPECT_EQ(
        phone->Next(),
        Json(
            {{"t", "end"}, {"ok", true}, {"reason", ""}, {"batch", "L-1"}, {"products", nullptr}}));
    EXPECT_EQ(counts_,
              (std::vector<std::vector<std::string>>{
                  {"789", "1", "12"}, {"A B", "\xE7\xE3o", "0"}, {"X", "0002", "999999"}}));
    EXPECT_EQ(batch_, "L-1");
    // Empty once the HotSync has ended.
    EXPECT_EQ(control_->CountBatchTag(), "") << "the batch belongs to its HotSync";
    const std::vector<Seen> expected = {{kHotSyncStarted, 0, 0, ""},
                                        {kCommandFinished, 1, kCmdReceive, "COMUNICA.DBF"},
                                        {kCommandFinished, 1, kCmdReceive, "CONTAGEM.DBF"},
                                        {kCommandFinished, 1, kCmdSend, "COMUNICA.DBF"},
                                        {kCommandFinished, 1, kCmdSend, "CONTAGEM.DBF"},
                                        {kHotSyncEnded, 0, 0, ""}};
    EXPECT_EQ(seen_, expected);
    EXPECT_EQ(request_, (std::vector<std::vector<std::string>>{{"D", ""}}));

    // The same connection goes on: an unload of nothing, then one the handler refuses.
    phone->Send({{"t", "unload"}, {"batch", "L-2"}, {"total", 0}});
    // A total of 0 starts the unload at once, and the received count table has no rows.
    EXPECT_EQ(phone->Next()["batch"], "L-2");
    EXPECT_TRUE(counts_.empty());
    refusal_ = "CONTAGEM.DBF: contagens inválidas";
    phone->Send({{"t", "unload"}, {"batch", "L-3"}, {"total", 1}});
    phone->Send({{"t", "counts"}, {"items", {{"1", "789", 1}}}});
    // The handler refused, so ok is false with its reason; the count table never went back, so no
    // batch is named safe.
    EXPECT_EQ(phone->Next(), Json({{"t", "end"},
                                   {"ok", false},
                                   {"reason", refusal_},
                                   {"batch", nullptr},
                                   {"products", nullptr}}));
}

TEST_F(WebSyncControlTest, APhoneLostWhileTheHandlerRunsEndsTheHotSyncAsBroken) {
    auto phone = Ready("Loja 1", PairPhone("Loja 1"));
    on_event_ = [&](std::int32_t status) {
        if (status != kHotSyncStarted) return;
        // The socket is cut while the handler holds kHotSyncStarted, before Handle has queued any
        // command.
        phone->Socket().abort();
        // The handler runs a nested event loop (a dialog, a wait): the loss shows there.
        RunEventsUntil([] { return false; }, 300);
    };
    phone->Send({{"t", "load"}});
    ASSERT_TRUE(RunEventsUntil(
        [&] { return !seen_.empty() && seen_.back().status == kHotSyncEnded; }, 5000));
    // The receive queued after the loss finishes as broken; Handle queues nothing on a
    // non-success, so kHotSyncEnded follows directly.
    const std::vector<Seen> expected = {
        {kHotSyncStarted, 0, 0, ""},
        {kCommandFinished, wire::kResultBroken, kCmdReceive, "COMUNICA.DBF"},
        {kHotSyncEnded, 0, 0, ""}};
    EXPECT_EQ(seen_, expected);
    EXPECT_FALSE(control_->Busy());
}

TEST_F(WebSyncControlTest, APhoneThatIsNotWhoItSaysIsRefused) {
    const std::string secret = PairPhone("Loja 1");
    const std::string used = Registry().MakePairingToken("Loja 2");
    {
        PhoneClient pairing(certificates_, control_->Port());
        pairing.Next();
        pairing.Send({{"t", "pair"}, {"token", used}});
        // This pairing uses up the token, which the "used token" case offers again.
        ASSERT_EQ(pairing.Next()["t"], "paired");
    }
    // A secret and a nonce no pairing or connection of this control produced.
    const std::string other_secret = RandomBytes(kSecretBytes);
    const std::string other_nonce = RandomBytes(kNonceBytes);
    const struct {
        const char* name;
        std::function<Json(const std::string& nonce)> message;
        const char* log;
    } cases[] = {
        {"wrong secret",
         [&](const std::string& nonce) {
             return Json{{"t", "hello"},
                         {"device", "Loja 1"},
                         {"proof", EncodeBase64(ProofFor(other_secret, nonce, "Loja 1"))}};
         },
         "> Conexão de celular recusada de 127.0.0.1: prova inválida do aparelho Loja 1."},
        {"another connection's proof",
         [&](const std::string&) {
             return Json{{"t", "hello"},
                         {"device", "Loja 1"},
                         {"proof", EncodeBase64(ProofFor(secret, other_nonce, "Loja 1"))}};
         },
         "> Conexão de celular recusada de 127.0.0.1: prova inválida do aparelho Loja 1."},
        {"unknown device",
         [&](const std::string& nonce) {
             // Correctly formed proof, but for a device name the registry does not hold.
             return Json{{"t", "hello"},
                         {"device", "Loja 9"},
                         {"proof", EncodeBase64(ProofFor(secret, nonce, "Loja 9"))}};
         },
         "> Conexão de celular recusada de 127.0.0.1: aparelho Loja 9 não pareado."},
        {"used token",
         [&](const std::string&) {
             return Json{{"t", "pair"}, {"token", used}};
         },
         "> Conexão de celular recusada de 127.0.0.1: código de pareamento desconhecido, usado "
         "ou vencido."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        PhoneClient phone(certificates_, control_->Port());
        const std::string nonce = DecodeBase64(phone.Next().value("nonce", "")).value_or("");
        // Each case answers its connection's own challenge nonce with a message that must be
        // refused.
        phone.Send(c.message(nonce));
        const Json refused = phone.Next();
        EXPECT_EQ(refused["t"], "refused");
        EXPECT_FALSE(refused.value("reason", "").empty());
        EXPECT_TRUE(phone.WaitClosed());
        // Exactly one log line per refusal, with the address and why, but never the proof or
        // secret.
        EXPECT_EQ(log_.lines, std::vector<std::string>{c.log});
    }
    EXPECT_TRUE(seen_.empty());
    // The pairing token must never appear in the log.
    for (const std::string& line : log_.lines) EXPECT_EQ(line.find(used), std::string::npos);
}

TEST_F(WebSyncControlTest, AnAddressThatKeepsFailingIsRefusedAtOnce) {
    WebSyncControl::Limits limits;
    // Stricter rules, so two refused pairings from one address are enough to trigger the throttle.
    limits.failures = {2, 10, 10};
    control_->SetLimits(limits);
    for (int i = 0; i < 2; ++i) {
        PhoneClient phone(certificates_, control_->Port());
        phone.Next();
        // Each refused pairing counts as one failure of 127.0.0.1.
        phone.Send({{"t", "pair"}, {"token", std::string(kTokenHexDigits, '0')}});
        EXPECT_EQ(phone.Next()["t"], "refused");
    }
    PhoneClient phone(certificates_, control_->Port());
    // The third connection is refused before any challenge is sent.
    EXPECT_EQ(phone.Next(),
              Json({{"t", "refused"}, {"reason", "Tentativas demais: aguarde um minuto."}}));
    EXPECT_TRUE(phone.WaitClosed());
}

TEST_F(WebSyncControlTest, PhonesThatBreakTheRulesAreDropped) {
    const std::string secret = PairPhone("Loja 1");
    WebSyncControl::Limits limits;
    // Short handshake so the silent case ends quickly; each case opens a new connection, so the
    // new limit applies to all of them.
    limits.handshake_ms = 300;
    control_->SetLimits(limits);
    const struct {
        const char* name;
        bool ready;  // proven first
        std::function<void(PhoneClient&)> misbehave;
        const char* log;  // nullptr: any
    } cases[] = {
        {"load before hello", false,
         [](PhoneClient& p) {
             p.Send({{"t", "load"}});
         },
         "> Conexão do celular de 127.0.0.1 encerrada: mensagem fora de ordem."},
        {"not JSON", true, [](PhoneClient& p) { p.SendText("{"); },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mensagem inválida (not JSON)."},
        {"binary frame", true, [](PhoneClient& p) { p.SendBinary("{}"); },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mensagem inválida (not a counts "
         "frame)."},
        {"hello twice", true,
         [](PhoneClient& p) {
             p.Send({{"t", "hello"},
                     {"device", "Loja 1"},
                     {"proof", EncodeBase64(std::string(32, 'x'))}});
         },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mensagem fora de ordem."},
        {"counts without an unload", true,
         [](PhoneClient& p) {
             p.Send({{"t", "counts"}, {"items", {{"1", "2", 3}}}});
         },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mensagem fora de ordem."},
        {"more counts than announced", true,
         [](PhoneClient& p) {
             p.Send({{"t", "unload"}, {"batch", "B"}, {"total", 1}});
             p.Send({{"t", "counts"}, {"items", {{"1", "2", 3}, {"1", "3", 4}}}});
         },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mais contagens que as 1 "
         "anunciadas."},
        {"oversize frame", true,
         [](PhoneClient& p) { p.SendText(std::string(kMaxFrameBytes + 1, ' ')); },
         "> Conexão do celular Loja 1 (127.0.0.1) encerrada: mensagem maior que 1048576 bytes."},
        {"silent", false, [](PhoneClient&) {},
         "> Conexão do celular de 127.0.0.1 encerrada: não se identificou a tempo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.lines.clear();
        std::unique_ptr<PhoneClient> phone;
        if (c.ready) {
            phone = Ready("Loja 1", secret);
        } else {
            phone = std::make_unique<PhoneClient>(certificates_, control_->Port());
            phone->Next();
        }
        c.misbehave(*phone);
        EXPECT_TRUE(phone->WaitClosed());
        EXPECT_TRUE(LogHas(c.log)) << (log_.lines.empty() ? "no line" : log_.lines.back());
    }
    // None of the dropped phones reached a HotSync.
    EXPECT_TRUE(seen_.empty());
    // Still serving.
    auto phone = Ready("Loja 1", secret);
    phone->Send({{"t", "unload"}, {"batch", "B"}, {"total", 0}});
    EXPECT_EQ(phone->NextOf("end")["ok"], true);
}

TEST_F(WebSyncControlTest, ARevokedOrRepairedDeviceLosesItsConnectionAtOnce) {
    const std::string secret = PairPhone("Loja 1");
    const std::string other = PairPhone("Loja 2");
    const Json removed = {{"t", "refused"}, {"reason", "Este celular foi removido do Quorvel PC."}};

    // Revoked from another process: the devices file changes under the control.
    auto phone = Ready("Loja 1", secret);
    // The revocation goes through the devices file; the watched state folder makes the control
    // send refused and close.
    ASSERT_TRUE(Registry().Revoke("Loja 1"));
    EXPECT_EQ(phone->Next(), removed);
    EXPECT_TRUE(phone->WaitClosed());

    // Revoked through the control.
    phone = Ready("Loja 2", other);
    control_->DropDevice("Loja 2");
    EXPECT_EQ(phone->Next(), removed);
    EXPECT_TRUE(phone->WaitClosed());

    // Paired anew: the old pairing's connection goes.
    phone = Ready("Loja 2", other);
    // Pairing the same name again makes a new secret, and the connection proven with the old one
    // is closed.
    const std::string renewed = PairPhone("Loja 2");
    EXPECT_EQ(phone->Next(), removed);
    auto again = Ready("Loja 2", renewed);
    again->Send({{"t", "load"}});
    // No product table exists here, so the send fails and the end reports not ok.
    EXPECT_EQ(again->NextOf("end")["ok"], false) << "no product table in this test";
}

TEST_F(WebSyncControlTest, ALoadDuringAnotherHotSyncGetsBusy) {
    auto phone = Ready("Loja 1", PairPhone("Loja 1"));
    // Refuses every HotSync, as when the other control has one running.
    control_->may_begin_hotsync = [] { return false; };
    phone->Send({{"t", "unload"}, {"batch", "B"}, {"total", 1}});
    // The unload is complete at this point, so it asks to begin and gets busy; no event reaches
    // the handler.
    phone->Send({{"t", "counts"}, {"items", {{"1", "2", 3}}}});
    const Json busy = phone->Next();
    EXPECT_EQ(busy["t"], "busy");
    EXPECT_TRUE(seen_.empty());
    control_->may_begin_hotsync = [] { return true; };
    MakeProducts(1);
    phone->Send({{"t", "load"}});
    // Once HotSyncs are allowed again, the same connection can still run a load.
    EXPECT_EQ(phone->NextOf("end")["products"], 1);
}

TEST_F(WebSyncControlTest, TurningSupportOffClosesPhonesAndStopsServing) {
    // The authority's page is served over plain HTTP on its own port while support is on.
    const auto page = testing::Fetch(QString("http://127.0.0.1:%1/").arg(control_->HttpPort()));
    EXPECT_EQ(page.status, 200);
    auto phone = Ready("Loja 1", PairPhone("Loja 1"));
    // Kept to show that nothing listens on it once support is off.
    const quint16 port = control_->Port();
    control_->SetEnabled(false);
    EXPECT_EQ(
        phone->Next(),
        Json({{"t", "refused"}, {"reason", "O suporte ao HotSync foi desativado no Quorvel PC."}}));
    EXPECT_TRUE(phone->WaitClosed());
    EXPECT_FALSE(control_->Listening());
    PhoneClient late(certificates_, port);
    // After SetEnabled(false) a new connection to the old port fails.
    EXPECT_FALSE(late.Connected());
}

}  // namespace
}  // namespace qpc::web
