#pragma once
// Ends Quorvel PC on SIGTERM or SIGINT the way a system shutdown ends it: no new HotSync is taken,
// one that runs gets a bounded time to finish, a log line says why the program ends, and the
// HotSync socket file goes away with the server. The day's unification is not run: it stays for
// the next "Desativar", as after a shutdown. Without a display this is the only clean way to stop
// the program (the window's close button refuses while support is activated).
//
// Signal safety: the handler only writes the signal's number to a pipe (the self-pipe pattern);
// a QSocketNotifier on the other end brings it into the event loop, where the real work runs on
// the user-interface thread. One object per process, made after the application object.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

#include "hotsync/sync_control.h"
#include "settings/log.h"

namespace qpc {

class CleanStop : public QObject {
    Q_OBJECT
  public:
    // How long a running HotSync may go on after the signal before it is dropped as broken.
    static constexpr int kRunningHotSyncBoundMs = 60'000;

    CleanStop(ServingSyncControl& control, Log& log, int bound_ms = kRunningHotSyncBoundMs);
    ~CleanStop() override;
    // Takes SIGTERM and SIGINT from now on; false (with errno set) when the pipe or a handler
    // could not be set up.
    bool Install();

  private slots:
    void OnSignal();

  private:
    void Begin(int signal_number);
    void QuitWhenIdle();

    ServingSyncControl& control_;
    Log& log_;
    int bound_ms_;
    bool stopping_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qpc
