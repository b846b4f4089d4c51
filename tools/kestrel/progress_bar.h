// The kestrel tool's progress bar: draws the engine's progress reports (-1, phase, total) /
// (phase, position, 0) / (0, 0, 0) as one line that rewrites itself, on a terminal only and only
// once an operation has run for a second: shorter ones finish before a bar would be read, however
// many records they go over, and a slow one shows its bar whatever its size.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace kestrel::cli {

class ProgressBar {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long an operation runs before its bar appears.
    static constexpr std::chrono::milliseconds kDelay{1000};
    static constexpr int kWidth = 40;

    // Draws on out when terminal is true (see StandardErrorIsTerminal); now gives the time.
    ProgressBar(std::ostream& out, bool terminal, Clock now = std::chrono::steady_clock::now)
        : out_(out), terminal_(terminal), now_(std::move(now)) {}
    // Ends a bar that is still drawn (an operation that failed half-way).
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // One progress report of the engine.
    void Report(int a, int b, int c);

  private:
    void Draw(int percent);
    void End();

    std::ostream& out_;
    bool terminal_;
    Clock now_;
    bool running_ = false;  // between a start and an end report, on a terminal
    bool shown_ = false;
    unsigned quiet_reports_ = 0;
    std::chrono::steady_clock::time_point started_;
    int phase_ = 0;
    int total_ = 0;
    int percent_ = -1;
};

// Whether the process's standard error (where the bar goes) is a terminal.
bool StandardErrorIsTerminal();

// The words a phase is shown with.
std::string PhaseLabel(int phase);

}  // namespace kestrel::cli
