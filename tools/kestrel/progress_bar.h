// The kestrel tool's progress bar: draws the engine's progress reports (-1, phase, total) /
// (phase, position, 0) / (0, 0, 0) as one line that rewrites itself, on a terminal only and only
// once an operation has run for a second: shorter ones finish before a bar would be read, however
// many records they go over, and a slow one shows its bar whatever its size.
#pragma once

#include <chrono>
#include <cstdint>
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
// Whether a bar may be drawn beside what a command writes to its standard output: standard error
// is a terminal and standard output is not the terminal too (its lines and the bar's would mix).
bool BarBesideOutput();

// The bar of a walk over `total` steps that a command makes itself rather than the engine (the
// records of dump, eval and locate, the bytes of append's input): Step on each, End at the end.
class WalkProgress {
  public:
    WalkProgress(std::ostream& out, bool terminal, int phase, int64_t total,
                 ProgressBar::Clock now = std::chrono::steady_clock::now);
    ~WalkProgress() { End(); }
    WalkProgress(const WalkProgress&) = delete;
    WalkProgress& operator=(const WalkProgress&) = delete;

    void Step(int64_t position) {
        // The bar is asked every 256th step: per record it would cost more than a small record.
        if ((++steps_ & 255) == 0) bar_.Report(phase_, Scaled(position), 0);
    }
    void End() { bar_.Report(0, 0, 0); }

  private:
    int Scaled(int64_t n) const { return static_cast<int>(n >> shift_); }

    ProgressBar bar_;
    int phase_;
    int shift_ = 0;  // totals past an int are counted in larger units
    uint64_t steps_ = 0;
};

// The words a phase is shown with.
std::string PhaseLabel(int phase);

}  // namespace kestrel::cli
