// The plain-HTTP side of the phone handheld: before a phone trusts Quorvel PC's authority it
// cannot open the HTTPS address without a warning, so this port serves exactly two things, the
// page that tells a person how to install the authority's certificate on Android and on iOS (with
// its fingerprint to compare) at "/", and the certificate itself at kCaCertificatePath. Anything
// else is 404; nothing is redirected to HTTPS. Builds on QAbstractHttpServer over a QTcpServer.
//
// Threading: the thread that owns the object (the user-interface thread).
#pragma once

#include "hotsync/web/server/listening_http_server.h"
#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpServer>

namespace qpc::web {

inline constexpr const char* kCaCertificatePath = "/quorvel-ca.crt";

class CaPageServer : public ListeningHttpServer {
    Q_OBJECT
  public:
    explicit CaPageServer(QObject* parent = nullptr);

    // Serves the certificate at cert_path (read now) and its fingerprint ("AB:CD:..."); https_port
    // is named on the page as the next step. False with *error when the file cannot be read or
    // the port not taken. Listening again first stops.
    bool Listen(const QHostAddress& address, quint16 port, const QString& cert_path,
                const QString& fingerprint, quint16 https_port, QString* error);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    QByteArray certificate_;
    QString fingerprint_;
    quint16 https_port_ = 0;
};

// The page, in Brazilian Portuguese; host (empty when unknown) is how the phone reached this PC,
// for the link to the HTTPS side.
QByteArray CaPage(const QString& fingerprint, quint16 https_port, const QString& host);

}  // namespace qpc::web
