// The phone handheld's HTTPS server: the phone application's files from the Qt resources
// (static_files.h) and the upgrade of "/sync" to the WebSocket of handheld_protocol.h. Builds on
// QAbstractHttpServer (QHttpServer answers an upgrade with 404 and cannot be subclassed in Qt 6.4)
// with a QSslServer bound to it, so that a failed listen says why; the WebSockets come out of the
// base class's newWebSocketConnection signal and nextPendingWebSocketConnection().
//
// The upgrade: Qt 6.4 hands a socket over only when handleRequest returns true for the upgrade
// request and has written nothing; every other upgrade gets missingHandler's 404 and is closed.
//
// Threading: the thread that owns the object (the user-interface thread).
#pragma once

#include "hotsync/web/server/listening_http_server.h"
#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QString>

namespace qpc::web {

inline constexpr const char* kSyncPath = "/sync";

class WebServer : public ListeningHttpServer {
    Q_OBJECT
  public:
    // root: the resource folder of the phone application (":/handheld" in the program).
    explicit WebServer(QString root, QObject* parent = nullptr);

    // Listens with the server certificate and key (PEM files); false with *error for a person
    // (a file that cannot be read, a port in use). Listening again first stops.
    bool Listen(const QHostAddress& address, quint16 port, const QString& cert_path,
                const QString& key_path, QString* error);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    QString root_;
};

// What both servers answer for a path they do not serve (404).
inline constexpr const char* kNotFoundText = "Não encontrado\n";

}  // namespace qpc::web
