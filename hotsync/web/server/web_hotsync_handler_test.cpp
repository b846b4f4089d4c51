// A phone's HotSyncs through the real exchange handler and count ledger: the tables the control
// makes from the phone's messages must be ones the handler serves and the ledger takes in.
#include <gtest/gtest.h>

#include <optional>

#include "hotsync/hotsync_test_util.h"
#include "hotsync/web/base64.h"
#include "hotsync/web/server/web_sync_control.h"
#include "hotsync/web/server/web_testing.h"

namespace qpc::web {
namespace {

using testing::Json;
using testing::PhoneClient;

// Before each test this builds a WebSyncControl on loopback with the fixture's test certificates,
// feeds its HotSync status callback into a real HotSyncHandler, and pairs one PhoneClient.
class WebHandlerTest : public qpc::testing::HotSyncTest {
  protected:
    void SetUp() override {
        TestApplication();
        certificates_ = testing::LoopbackCertificates(Folder("web"));
        WebOptions options;
        options.listen_address = "127.0.0.1";
        // Port 0 lets the system choose free ports; the phone reaches the HTTPS one afterwards
        // through web_->Port().
        options.port = 0;
        options.http_port = 0;
        options.state_folder = Folder("web");
        options.handheld_root = HandheldRoot();
        // Because this callback is set, StartListening takes these certificates instead of calling
        // EnsureCertificates.
        options.certificates = [this] { return certificates_; };
        web_ = std::make_unique<WebSyncControl>(options);
        web_->SetLog(&log);
        // handler_ is optional so it can be built only after web_ exists, since the handler is
        // given *web_.
        handler_.emplace(HotSyncHandler{state, *web_, data_set, settings, log, recording});
        web_->OnHotSyncStatus = [this](TSFrmAX52&, std::int32_t status, std::int32_t param) {
            // A handler exception becomes a log line starting with "> ", so the tests' log checks
            // see it and it does not leave the callback.
            try {
                handler_->SFrmAX521HotSyncStatus(status, param);
            } catch (const std::exception& error) {
                log.Append(std::string("> ") + error.what());
            }
        };
        web_->SetEnabled(true);
        // The later Port() call is only meaningful once the HTTPS server is listening, so the test
        // stops here if it is not.
        ASSERT_TRUE(web_->Listening());
        phone_ = std::make_unique<PhoneClient>(certificates_, web_->Port());
        // The first message on accept is the control's challenge. It is skipped, and the one-time
        // token is then redeemed through OnPair, which leaves the connection in the ready phase.
        phone_->Next();
        phone_->Send(
            {{"t", "pair"}, {"token", DeviceRegistry(Folder("web")).MakePairingToken("Loja 1")}});
        ASSERT_EQ(phone_->Next()["t"], "paired");
    }
    // The phone's client goes first, then the control, whose destructor aborts whatever sockets
    // are still open.
    void TearDown() override {
        phone_.reset();
        web_.reset();
    }

    // The announced total equals the number of items sent in the single counts message, so the
    // control starts the unload HotSync as soon as that message arrives. NextOf skips anything
    // sent before the end message.
    Json Unload(const std::string& batch, const Json& items) {
        phone_->Send({{"t", "unload"}, {"batch", batch}, {"total", items.size()}});
        phone_->Send({{"t", "counts"}, {"items", items}});
        return phone_->NextOf("end");
    }

    Certificates certificates_;
    std::unique_ptr<WebSyncControl> web_;
    std::optional<HotSyncHandler> handler_;
    std::unique_ptr<PhoneClient> phone_;
};

TEST_F(WebHandlerTest, AnUnloadIsTakenInAndTheSameBatchAgainIsSafe) {
    // Each item is store, code, quantity. The table rows below hold them as code|store|quantity.
    const Json items = {{"1", "7891000100103", 12}, {"2", "PÃO", 3}};
    EXPECT_EQ(
        Unload("B-1", items),
        Json(
            {{"t", "end"}, {"ok", true}, {"reason", ""}, {"batch", "B-1"}, {"products", nullptr}}));
    const std::string handheld = HandheldRoot() + "/Loja 1/SatFormsEE";
    // The request table is left with one record in its marked form after the unload.
    EXPECT_EQ(Records(handheld, "COMUNICA.DBF"), std::vector<std::string>{"X|*"})
        << "the request was marked served";
    EXPECT_EQ(Records(settings.dbase_folder, "CONTAGEM.DBF"),
              (std::vector<std::string>{"7891000100103|1|12", "P\xC3O|2|3"}))
        << "as the table holds it, in Windows-1252";
    // Handler exceptions are logged by the callback above, so this also catches a run that threw.
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("Falha"), std::string::npos) << line;

    // The phone never heard the end and sends the same batch again.
    EXPECT_EQ(Unload("B-1", items)["batch"], "B-1");
}

TEST_F(WebHandlerTest, ALoadSendsTheProductTableOfTheDbaseFolder) {
    // The description "FEIJ\xC3O" is a Windows-1252 byte in the table; the phone must receive it
    // as UTF-8, as the expectation below shows.
    kestrel::testing::MakeTable(In(settings.dbase_folder, "PRODUTOS.DBF"),
                                {"CODIGO;C;20;0", "DESCRICAO;C;40;0"},
                                {{"001", "ARROZ"}, {"002", "FEIJ\xC3O"}});
    phone_->Send({{"t", "load"}});
    const Json products = phone_->Next();
    EXPECT_EQ(products["items"],
              Json::array({Json::array({"001", "ARROZ"}), Json::array({"002", "FEIJÃO"})}));
    // A load ends with no batch, and products equal to the two rows sent.
    EXPECT_EQ(
        phone_->Next(),
        Json({{"t", "end"}, {"ok", true}, {"reason", ""}, {"batch", nullptr}, {"products", 2}}));
    // The handler must log the load request it received from the phone.
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "> Carga de arquivos solicitada pelo usuário..."),
              log.lines.end());
}

}  // namespace
}  // namespace qpc::web
