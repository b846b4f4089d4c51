/*
 * Serves the certificate page and the certificate over plain HTTP. Listen reads the certificate
 * file once and keeps its bytes with the fingerprint and HTTPS port, then passes a new listener to
 * Serve. handleRequest routes each GET by exact path. For "/" the page is built fresh on each
 * request by CaPage, with the host taken from the Host header when RequestHost accepts it.
 * kCaCertificatePath returns the stored bytes. Any request that handleRequest declines goes to
 * missingHandler, which answers 404 with plain text.
 */
#include "hotsync/web/server/ca_page_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>

#include "hotsync/web/server/web_server.h"

namespace qpc::web {
namespace {

// The host a phone used to reach this page, when it is a plain name or address: the page links to
// the HTTPS side by the same host. Anything else (a hostile Host header) is left out of the page.
QString RequestHost(const QHttpServerRequest& request) {
    static const QRegularExpression kHost(
        QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]{1,253})(:[0-9]{1,5})?$)"));
    // A missing header gives an empty string, which the pattern rejects because it needs at least
    // one character. A non-ASCII byte becomes a character outside every class, so the match fails
    // too.
    const QString host = QString::fromLatin1(request.value("host"));
    const QRegularExpressionMatch match = kHost.match(host);
    // An empty result tells CaPage the host is unknown, and the page then names only the port.
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

QByteArray CaPage(const QString& fingerprint, quint16 https_port, const QString& host) {
    const QString next =
        host.isEmpty()
            ? QStringLiteral(
                  "<p>Depois, abra no celular o endereço HTTPS do Quorvel PC (porta %1).</p>")
                  .arg(https_port)
            : QStringLiteral(
                  "<p>Depois, abra <a href=\"https://%1:%2/\">https://%1:%2/</a>: o "
                  "navegador não deve mostrar nenhum aviso.</p>")
                  .arg(host.toHtmlEscaped())
                  .arg(https_port);
    // Both markers are filled by one multi-argument arg call, which substitutes them in a single
    // pass, so a "%2" inside the fingerprint is not replaced. The fingerprint is escaped; next is
    // inserted as it is because it is already markup.
    const QString page = QStringLiteral(R"(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvel PC: certificado para o celular</title>
<style>body{font-family:sans-serif;max-width:40em;margin:1em auto;padding:0 1em;line-height:1.4}
code{word-break:break-all;background:#eee;padding:.1em .3em}a.baixar{font-size:1.2em}</style>
</head>
<body>
<h1>Certificado do Quorvel PC</h1>
<p>Para usar este celular como coletor, instale uma vez o certificado da autoridade do Quorvel PC.
Ele permite que o navegador confie na conexão segura com este computador.</p>
<p><a class="baixar" href="/quorvel-ca.crt">Baixar o certificado (quorvel-ca.crt)</a></p>
<p>Impressão digital SHA-256, para conferir nos detalhes do certificado:<br><code>%1</code></p>
<h2>Android</h2>
<ol>
<li>Toque em <b>Baixar o certificado</b> acima.</li>
<li>Abra <b>Configurações › Segurança › Mais configurações de segurança › Criptografia e
credenciais › Instalar um certificado › Certificado de CA</b> (os nomes mudam um pouco conforme o
fabricante; procure por "certificado" nas Configurações).</li>
<li>Toque em <b>Instalar assim mesmo</b> e escolha o arquivo <b>quorvel-ca.crt</b> baixado.</li>
</ol>
<h2>iPhone e iPad</h2>
<ol>
<li>Abra esta página no <b>Safari</b> e toque em <b>Baixar o certificado</b>; confirme com
<b>Permitir</b>.</li>
<li>Abra <b>Ajustes › Geral › VPN e Gerenciamento de Dispositivo</b>, toque no perfil do Quorvel PC
e em <b>Instalar</b>.</li>
<li>Abra <b>Ajustes › Geral › Sobre › Ajustes de Confiança de Certificados</b> e ative a confiança
total para o certificado do Quorvel PC.</li>
</ol>
%2
</body>
</html>
)")
                             .arg(fingerprint.toHtmlEscaped(), next);
    // UTF-8, matching both the meta charset and the Content-Type header of the response.
    return page.toUtf8();
}

CaPageServer::CaPageServer(QObject* parent) : ListeningHttpServer(parent) {}

bool CaPageServer::Listen(const QHostAddress& address, quint16 port, const QString& cert_path,
                          const QString& fingerprint, quint16 https_port, QString* error) {
    // Stopping first closes the previous listener even if this call then fails, so a failed Listen
    // leaves nothing listening; connections already open stay.
    Stop();
    QFile file(cert_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "não foi possível ler " + cert_path + ": " + file.errorString();
        return false;
    }
    // The bytes are read only here, so a changed certificate file is served only after Listen is
    // called again.
    certificate_ = file.readAll();
    fingerprint_ = fingerprint;
    https_port_ = https_port;
    // Serve takes ownership of the listener: it parents it to this server and deletes it when the
    // port cannot be taken.
    auto* listener = new QTcpServer(this);
    return Serve(listener, address, port, error);
}

bool CaPageServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Only a GET without an Upgrade header is handled here. Everything else, including a WebSocket
    // attempt, returns false and is answered by missingHandler with 404.
    if (request.method() != QHttpServerRequest::Method::Get || !request.value("upgrade").isEmpty())
        return false;
    // The query string is not part of path(), so "/?x=1" still gets the page.
    const QString path = request.url().path();
    if (path == "/") {
        // no-store keeps a phone from caching a page that carries the fingerprint and a link built
        // from this request's host.
        makeResponder(request, socket)
            .write(CaPage(fingerprint_, https_port_, RequestHost(request)),
                   {{"Content-Type", "text/html; charset=utf-8"},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"}});
        return true;
    }
    if (path == kCaCertificatePath) {
        makeResponder(request, socket)
            .write(certificate_,
                   {{"Content-Type", "application/x-x509-ca-cert"}, {"Cache-Control", "no-store"}});
        return true;
    }
    return false;
}

void CaPageServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Every request not handled above gets this same 404 text, and nothing is redirected.
    makeResponder(request, socket)
        .write(QByteArray(kNotFoundText),
               {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
               QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace qpc::web
