#pragma once
// One running Quorvel PC per user. The first start holds a lock file named after the title and the
// user and answers on a local socket of the same name; a later start finds the lock taken, asks the
// first over the socket to come forward, and ends without a window. Files in the temporary folder
// (QDir::tempPath(), which follows $TMPDIR).

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace qpc {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(const QString& title);
    ~SingleInstance() override;

    // True when this process is the first: it now holds the lock and listens for later starts.
    bool Claim();

    // For a later start: asks the running instance to come forward and waits for its answer.
    // False when no running instance answered.
    bool AskRunningToComeForward();

    const QString& name() const { return name_; }

  signals:
    // A later start asked for the window.
    void comeForwardRequested();

  private:
    void Answer();

    QString name_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace qpc
