// The devices dialog over a real device registry in a private state folder: the code on screen
// carries a link that pairs, the list shows the paired phone, and revoking it reaches the control.
#include "app/aparelhos.h"

#include <QTest>

#include <string>

#include "app/window_test_fixture.h"
#include "hotsync/web/device_registry.h"
#include "hotsync/web/handheld_protocol.h"

namespace qpc {
namespace {

class TAparelhosTest : public WindowFixture {
  protected:
    TAparelhosTest() : dialog_(prefix_dir_.filePath("web").toStdString(), shell_, nullptr) {}
    TAparelhos dialog_;
};

TEST_F(TAparelhosTest, PairsShowsAndRevokesAPhone) {
    qputenv("QUORVEL_WEB_PORT", "8443");
    qputenv("QUORVEL_WEB_HTTP_PORT", "8080");
    dialog_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    EXPECT_EQ(dialog_.ListaAparelhos->item(0)->text().toStdString(), "Nenhum aparelho pareado.");

    dialog_.EditNome->setText(QStringLiteral("Caixa/1"));
    EXPECT_FALSE(dialog_.Pair());
    EXPECT_EQ(warnings_.size(), 1);

    // Enter in the name field pairs and leaves the dialog open with the code.
    dialog_.EditNome->setText(QStringLiteral("Caixa 1"));
    QTest::keyClick(dialog_.EditNome, Qt::Key_Return);
    EXPECT_TRUE(dialog_.isVisible());
    EXPECT_TRUE(warnings_.size() == 1) << warnings_.join("|").toStdString();
    EXPECT_FALSE(dialog_.Codigo->pixmap().isNull());
    const std::string text = dialog_.Instrucoes->text().toStdString();
    const size_t at = text.find("#pair=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(":8443/#pair="), std::string::npos) << text;
    EXPECT_NE(text.find(":8080/"), std::string::npos) << text;
    const std::string token = text.substr(at + 6, web::kTokenHexDigits);

    web::DeviceRegistry registry(prefix_dir_.filePath("web").toStdString());
    std::string secret;
    ASSERT_EQ(registry.Redeem(token, &secret), std::optional<std::string>("Caixa 1")) << text;
    dialog_.Refresh();
    ASSERT_EQ(dialog_.ListaAparelhos->count(), 1);
    EXPECT_EQ(dialog_.ListaAparelhos->item(0)->text().toStdString().rfind("Caixa 1", 0), 0u);

    std::string revoked;
    dialog_.on_revoked = [&](const std::string& name) { revoked = name; };
    dialog_.ListaAparelhos->setCurrentRow(0);
    QTest::mouseClick(dialog_.BotaoRevogar, Qt::LeftButton);
    EXPECT_EQ(revoked, "Caixa 1");
    EXPECT_FALSE(registry.Find("Caixa 1"));
    qunsetenv("QUORVEL_WEB_PORT");
    qunsetenv("QUORVEL_WEB_HTTP_PORT");
}

}  // namespace
}  // namespace qpc
