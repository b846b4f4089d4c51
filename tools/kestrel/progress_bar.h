// The kestrel tool's progress bar: draws the engine's progress reports (-1, phase, total) /
// (phase, position, 0) / (0, 0, 0) as one line that rewrites itself, on a terminal only and only
// for operations long enough to be worth watching.
#pragma once

#include <ostream>
#include <string>

namespace kestrel::cli {

class ProgressBar {
  public:
    // Operations over fewer records than this finish before a bar would be seen.
    static constexpr int kMinimumTotal = 50000;
    static constexpr int kWidth = 40;

    // Draws on out when terminal is true (see StandardErrorIsTerminal).
    ProgressBar(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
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
    bool shown_ = false;
    int phase_ = 0;
    int total_ = 0;
    int percent_ = -1;
};

// Whether the process's standard error (where the bar goes) is a terminal.
bool StandardErrorIsTerminal();

// The words a phase is shown with.
std::string PhaseLabel(int phase);

}  // namespace kestrel::cli
