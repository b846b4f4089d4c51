// Helpers shared by the tests that drive the HotSync socket through Qt's event loop, in this
// process and against the stand-in's processes: the program's one application object and a wait
// that runs the loop until a condition holds, and the temporaries a receive leaves. Test code only.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// The temporary files beside path that a writer of path left (platform::TemporaryNameBeside).
inline std::vector<std::string> TemporariesBeside(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string prefix = "~" + p.stem().string() + ".";
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace qpc
