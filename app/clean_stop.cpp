/*
 * Turns SIGTERM and SIGINT into an orderly exit. Install opens a non-blocking pipe and sets a
 * handler that writes the signal number into it. A socket notifier brings that byte into the event
 * loop, where Begin disables new HotSyncs, cuts a running one's deadline and polls until the
 * control is idle before leaving the event loop with 0.
 */
#include "app/clean_stop.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace qpc {

namespace {

// The pipe's two ends; the write end is all the handler touches.
int g_pipe[2] = {-1, -1};

extern "C" void WriteSignalToPipe(int signal_number) {
    // Saves and restores errno, so the code the signal interrupted sees it unchanged.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a stop request: losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

const char* SignalName(int signal_number) {
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "?";
}

constexpr int kIdlePollMs = 100;

}  // namespace

CleanStop::CleanStop(ServingSyncControl& control, Log& log, int bound_ms)
    : control_(control), log_(log), bound_ms_(bound_ms) {}

CleanStop::~CleanStop() {
    if (!notifier_) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool CleanStop::Install() {
    // Non-blocking, so the handler never waits on a full pipe and the read loop stops on an empty
    // one; close-on-exec keeps the pipe out of child processes.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return false;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &CleanStop::OnSignal);
    return true;
}

void CleanStop::OnSignal() {
    unsigned char byte = 0;
    int last = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) last = byte;
    // stopping_ makes a signal that arrives during the wait do nothing.
    if (last != 0 && !stopping_) Begin(last);
}

void CleanStop::Begin(int signal_number) {
    stopping_ = true;
    log_.Append("");
    log_.Append(std::string("> Sinal ") + SignalName(signal_number) +
                " recebido: Quorvel PC será encerrado como num desligamento do sistema.");
    control_.SetEnabled(false);  // no new HotSync; the socket file goes with the server
    if (control_.Busy()) {
        log_.Append("> Aguardando o fim do HotSync em andamento (no máximo " +
                    std::to_string(bound_ms_ / 1000) + " segundos)...");
        control_.CutDeadlineTo(bound_ms_);
    }
    QuitWhenIdle();
}

void CleanStop::QuitWhenIdle() {
    if (control_.Busy()) {
        // Polls every 100 ms until the running HotSync ends or is dropped at its cut deadline.
        QTimer::singleShot(kIdlePollMs, this, &CleanStop::QuitWhenIdle);
        return;
    }
    log_.Append("> Quorvel PC encerrado. A unificação do dia fica para o próximo \"Desativar\".");
    QCoreApplication::exit(0);
}

}  // namespace qpc
