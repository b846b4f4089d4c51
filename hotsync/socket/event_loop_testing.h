// Helpers shared by the tests that drive the HotSync socket through Qt's event loop, in this
// process and against the stand-in's processes: the program's one application object and a wait
// that runs the loop until a condition holds. Test code only.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace qpc {

// The test program's application object, made on first use: Qt allows one per process, and the
// sockets need one before the first event.
inline QCoreApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "qpc_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs the event loop until done() holds; false once timeout_ms have passed without it.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace qpc
