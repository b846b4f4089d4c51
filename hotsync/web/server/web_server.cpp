/*
 * Serves the phone application over HTTPS and hands WebSocket upgrades on to the base class.
 * Listen reads the PEM certificate and key, builds a TLS configuration for a QSslServer and passes
 * that listener to Serve. Each request then goes through handleRequest. WebSocket upgrades are let
 * through only for kSyncPath. Any method other than GET gets 405. Other paths are resolved under
 * root_ and written with their content type. Anything handleRequest declines reaches
 * missingHandler's plain-text 404.
 */
#include "hotsync/web/server/web_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include "hotsync/web/server/static_files.h"

namespace qpc::web {
namespace {

// A client that opens a TCP connection but does not finish the TLS handshake within ten seconds is
// dropped by the QSslServer.
constexpr int kTlsHandshakeMs = 10'000;

// The Upgrade header is compared case-insensitively, so "WebSocket" also counts as an upgrade.
bool IsWebSocketUpgrade(const QHttpServerRequest& request) {
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// On failure it writes *error and returns an empty array. It leaves *error alone on success, so a
// caller that clears it first can read several files and check once.
QByteArray ReadFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "não foi possível ler " + path + ": " + file.errorString();
        return {};
    }
    return file.readAll();
}

}  // namespace

WebServer::WebServer(QString root, QObject* parent)
    : ListeningHttpServer(parent), root_(std::move(root)) {}

bool WebServer::Listen(const QHostAddress& address, quint16 port, const QString& cert_path,
                       const QString& key_path, QString* error) {
    // Stopping first means a second Listen replaces the old listener instead of adding one.
    Stop();
    error->clear();
    const QByteArray cert_pem = ReadFile(cert_path, error);
    // Both files are read before the single check. If both fail, *error holds the key file's
    // message because the second read overwrites the first.
    const QByteArray key_pem = ReadFile(key_path, error);
    if (!error->isEmpty()) return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(cert_pem, QSsl::Pem);
    // The key is tried as EC and then as RSA, so a PEM key of either type is accepted.
    QSslKey key(key_pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) key = QSslKey(key_pem, QSsl::Rsa, QSsl::Pem);
    // An empty chain means no PEM certificate could be parsed from the certificate file.
    if (chain.isEmpty() || key.isNull()) {
        *error = "certificado ou chave inválidos em " + cert_path;
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // phones bring no client certificate
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // The listener is parented to this server, so Qt frees it along with the server.
    auto* listener = new QSslServer(this);
    listener->setSslConfiguration(tls);
    listener->setHandshakeTimeout(kTlsHandshakeMs);
    return Serve(listener, address, port, error);
}

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    // An upgrade is answered before the GET check. It returns true only for kSyncPath; an upgrade
    // to any other path returns false and so reaches missingHandler.
    if (IsWebSocketUpgrade(request)) return path == kSyncPath;
    if (request.method() != QHttpServerRequest::Method::Get) {
        makeResponder(request, socket)
            .write(QByteArray(), {{"Allow", "GET"}},
                   QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    // ResolveStaticFile gives nullopt for paths it does not serve, and returning false sends them
    // to missingHandler's 404.
    const std::optional<StaticFile> file = ResolveStaticFile(path, root_);
    if (!file) return false;
    QString error;
    const QByteArray body = ReadFile(file->resource, &error);
    // The nosniff header keeps a browser to the declared type, which matters for wasm and module
    // scripts.
    makeResponder(request, socket)
        .write(body, {{"Content-Type", file->content_type},
                      {"Cache-Control", kStaticCacheControl},
                      {"X-Content-Type-Options", "nosniff"}});
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The 404 carries no-store so a browser does not cache a not-found answer for a path that may
    // exist later.
    makeResponder(request, socket)
        .write(QByteArray(kNotFoundText),
               {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
               QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace qpc::web
