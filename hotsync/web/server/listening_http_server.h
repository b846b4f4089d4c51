#pragma once
// What both of the phone handheld's servers (the HTTPS one and the plain-HTTP certificate page)
// share: one listener of their own, which a new Listen replaces and Stop closes, while the
// connections already open live on. User-interface thread only.

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

namespace qpc::web {

class ListeningHttpServer : public QAbstractHttpServer {
  public:
    using QAbstractHttpServer::QAbstractHttpServer;

    // Takes no new connection; those open stay.
    void Stop() {
        // Closed, not deleted: the sockets of open connections are its children.
        if (listener_) listener_->close();
        listener_ = nullptr;
    }
    bool Listening() const { return listener_ && listener_->isListening(); }
    quint16 Port() const { return listener_ ? listener_->serverPort() : 0; }

  protected:
    // Listens with listener (made by the caller, owned from now on); false with *error when the
    // port cannot be taken.
    bool Serve(QTcpServer* listener, const QHostAddress& address, quint16 port, QString* error) {
        listener->setParent(this);
        if (!listener->listen(address, port)) {
            *error = listener->errorString();
            delete listener;
            return false;
        }
        bind(listener);
        listener_ = listener;
        return true;
    }

  private:
    QPointer<QTcpServer> listener_;
};

}  // namespace qpc::web
