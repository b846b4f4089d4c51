// The two servers as a browser sees them: the phone application's files over HTTPS with the
// types a browser needs, and on plain HTTP only the certificate page and the certificate.
#include "hotsync/web/server/web_server.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "hotsync/web/server/ca_page_server.h"
#include "hotsync/web/server/static_files.h"
#include "hotsync/web/server/web_testing.h"
#include "xbase/testing_util.h"

namespace qpc::web {
namespace {

using testing::Fetch;

// A resource folder built into the test program, holding the files the cases below expect.
constexpr const char* kRoot = ":/handheld_test";

// "/" maps to index.html. Folders, types outside the table, absent files, and paths with "..",
// ".", doubled slashes, backslashes, no leading slash, or the resource prefix written in the path
// all resolve to nothing.
TEST(StaticFiles, PathsNameOnlyFilesOfKnownTypesInsideTheRoot) {
    const struct {
        const char* path;
        const char* resource;  // nullptr: nothing
        const char* type;
    } cases[] = {
        {"/", ":/handheld_test/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/handheld_test/index.html", "text/html; charset=utf-8"},
        {"/app.wasm", ":/handheld_test/app.wasm", "application/wasm"},
        {"/sw.js", ":/handheld_test/sw.js", "text/javascript; charset=utf-8"},
        {"/mod/x.mjs", ":/handheld_test/mod/x.mjs", "text/javascript; charset=utf-8"},
        {"/mod", nullptr, nullptr},  // a folder: no listing
        {"/mod/", nullptr, nullptr},
        {"/notes.txt", nullptr, nullptr},  // a type not in the table
        {"/absent.js", nullptr, nullptr},
        {"/../handheld_test/sw.js", nullptr, nullptr},
        {"/mod/../sw.js", nullptr, nullptr},
        {"/./sw.js", nullptr, nullptr},
        {"//sw.js", nullptr, nullptr},
        {"/mod\\x.mjs", nullptr, nullptr},
        {"sw.js", nullptr, nullptr},
        {"/:/handheld_test/sw.js", nullptr, nullptr},
    };
    // A nullptr resource means no file may resolve. Otherwise both the resource path and the
    // content type must match.
    for (const auto& c : cases) {
        const auto file = ResolveStaticFile(c.path, kRoot);
        if (!c.resource) {
            EXPECT_FALSE(file) << c.path;
            continue;
        }
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->resource, c.resource) << c.path;
        EXPECT_EQ(file->content_type, c.type) << c.path;
    }
}

class ServersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        // Loopback certificates are made in a temporary folder, so every test gets its own set.
        certificates_ = testing::LoopbackCertificates(dir_.File("web"));
    }
    kestrel::testing::TempDir dir_;
    Certificates certificates_;
};

TEST_F(ServersTest, TheApplicationIsServedOverHttpsWithItsTypes) {
    WebServer server(kRoot);
    QString error;
    // Port 0 lets the system pick a free port; Port() gives the one chosen.
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0,
                              QString::fromStdString(certificates_.server_cert_path),
                              QString::fromStdString(certificates_.server_key_path), &error))
        << error.toStdString();
    // This configuration trusts the test certificate authority, so Fetch can complete the HTTPS
    // handshake.
    const QSslConfiguration tls = testing::TrustingTls(certificates_);
    const QString base = QString("https://localhost:%1").arg(server.Port());
    const struct {
        const char* path;
        int status;
        const char* type;
        std::string body;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!DOCTYPE html><title>t</title>\n"},
        {"/app.wasm", 200, "application/wasm", std::string("\0asm\1\0\0\0", 8)},
        {"/sw.js", 200, "text/javascript; charset=utf-8",
         "self.addEventListener(\"fetch\", () => {});\n"},
        {"/mod/", 404, "text/plain; charset=utf-8", kNotFoundText},
        {"/notes.txt", 404, "text/plain; charset=utf-8", kNotFoundText},
        {"/%2e%2e/handheld_test/sw.js", 404, "text/plain; charset=utf-8", kNotFoundText},
        {"/sync", 404, "text/plain; charset=utf-8", kNotFoundText},  // no upgrade asked
    };
    for (const auto& c : cases) {
        const auto got = Fetch(base + c.path, tls);
        EXPECT_EQ(got.status, c.status) << c.path;
        EXPECT_EQ(got.content_type, c.type) << c.path;
        EXPECT_EQ(got.body, c.body) << c.path;
        // Only 200 answers are checked for the static cache header, because 404 answers carry
        // no-store.
        if (c.status == 200) {
            EXPECT_EQ(got.cache_control, kStaticCacheControl) << c.path;
        }
    }
    // Status 0 means no HTTP answer came back, since a plain request cannot pass the TLS listener.
    EXPECT_EQ(Fetch(QString("http://localhost:%1/").arg(server.Port())).status, 0)
        << "no plain HTTP on the HTTPS port";
}

TEST_F(ServersTest, PlainHttpServesOnlyTheCertificatePage) {
    CaPageServer server;
    QString error;
    // 8443 is only the HTTPS port the page links to; the page server itself listens on a port the
    // system picks.
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0,
                              QString::fromStdString(certificates_.ca_cert_path),
                              QString::fromStdString(certificates_.ca_fingerprint), 8443, &error))
        << error.toStdString();
    const QString base = QString("http://localhost:%1").arg(server.Port());

    const auto page = Fetch(base + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    // The page must show the fingerprint, link to the certificate, give the HTTPS address with the
    // port passed in, and cover both phone families.
    EXPECT_NE(page.body.find(certificates_.ca_fingerprint), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/quorvel-ca.crt\""), std::string::npos);
    EXPECT_NE(page.body.find("https://localhost:8443/"), std::string::npos);
    EXPECT_NE(page.body.find("Android"), std::string::npos);
    EXPECT_NE(page.body.find("iPhone"), std::string::npos);

    const auto certificate = Fetch(base + kCaCertificatePath);
    EXPECT_EQ(certificate.status, 200);
    EXPECT_EQ(certificate.content_type, "application/x-x509-ca-cert");
    // The certificate is served byte for byte as the file holds it.
    EXPECT_EQ(certificate.body, kestrel::testing::ReadText(certificates_.ca_cert_path));

    // Every other path is a 404, including the phone application's files, the sync path and the
    // certificate path with a trailing slash.
    for (const char* other : {"/index.html", "/sw.js", "/sync", "/quorvel-ca.crt/", "/ca.key"}) {
        const auto got = Fetch(base + other);
        EXPECT_EQ(got.status, 404) << other;
        EXPECT_EQ(got.body, kNotFoundText) << other;
    }
}

TEST_F(ServersTest, AHostileHostIsLeftOutOfTheCertificatePage) {
    CaPageServer server;
    QString error;
    ASSERT_TRUE(server.Listen(QHostAddress::LocalHost, 0,
                              QString::fromStdString(certificates_.ca_cert_path), "AB:CD", 8443,
                              &error));
    // A raw socket is used so the request can carry a Host header full of markup, which a normal
    // fetch would not send.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET / HTTP/1.1\r\nHost: x\"><script>alert(1)</script>\r\n\r\n");
    std::string response;
    // The response is read until the closing html tag arrives, or for at most five seconds.
    RunEventsUntil(
        [&] {
            response += socket.readAll().toStdString();
            return response.find("</html>") != std::string::npos;
        },
        5000);
    EXPECT_NE(response.find("200 OK"), std::string::npos);
    // No markup and no https link may be built from that Host. The page still names the HTTPS port
    // 8443 in its text.
    EXPECT_EQ(response.find("<script>"), std::string::npos);
    EXPECT_EQ(response.find("https://"), std::string::npos);
    EXPECT_NE(response.find("porta 8443"), std::string::npos);
}

}  // namespace
}  // namespace qpc::web
