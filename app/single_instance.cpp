#include "app/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace qpc {
namespace {

const QByteArray kComeForward = "show\n";
const QByteArray kDone = "ok\n";
// A first instance that holds the lock may still be starting; a later start waits this long for it.
constexpr int kConnectPatienceMs = 5000;
constexpr int kAnswerWaitMs = 3000;

}  // namespace

SingleInstance::SingleInstance(const QString& title)
    : name_(QStringLiteral("%1-%2").arg(title).arg(getuid())) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Claim() {
    lock_ = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(name_ + ".lock"));
    // Only a lock whose process is gone is stale, however old it is.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    // A socket left behind by a crashed first instance would make listen() fail.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Answer);
    // Without the socket the program still runs; later starts then find no one to bring forward.
    server_.listen(name_);
    return true;
}

void SingleInstance::Answer() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) return;
            const QByteArray request = socket->readLine(64);
            if (request == kComeForward) emit comeForwardRequested();
            socket->write(kDone);
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::AskRunningToComeForward() {
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(name_);
        if (socket.waitForConnected(500)) break;
        if (waited.elapsed() > kConnectPatienceMs) return false;
        QThread::msleep(100);
    }
    socket.write(kComeForward);
    if (!socket.waitForBytesWritten(kAnswerWaitMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kAnswerWaitMs)) return false;
    return socket.readLine(64) == kDone;
}

}  // namespace qpc
