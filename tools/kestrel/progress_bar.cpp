/*
 * Draws engine progress reports as one self-rewriting line on standard error. A start report (-1,
 * phase, total) resets the state, later reports redraw only when the whole percent changes and
 * only after kDelay has passed, and an end report (0, 0, 0) fills the bar and ends its line.
 * WalkProgress feeds the same bar from a command's own loop.
 */
#include "tools/kestrel/progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "xbase/progress.h"

namespace kestrel::cli {

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool BarBesideOutput() {
    return StandardErrorIsTerminal() && isatty(STDOUT_FILENO) != 1;
}

WalkProgress::WalkProgress(std::ostream& out, bool terminal, int phase, int64_t total,
                           ProgressBar::Clock now)
    : bar_(out, terminal, std::move(now)), phase_(phase) {
    while ((total >> shift_) > INT32_MAX) ++shift_;
    bar_.Report(-1, phase, Scaled(total));
}

std::string PhaseLabel(int phase) {
    switch (static_cast<TxbProgressPhase>(phase)) {
        case TxbProgressPhase::kGatherKeys:
            return "Reading keys";
        case TxbProgressPhase::kWriteRecords:
            return "Writing records";
        case TxbProgressPhase::kReadRecords:
            return "Reading records";
        default:
            return fmt::format("Phase {}", phase);
    }
}

ProgressBar::~ProgressBar() {
    End();
}

void ProgressBar::Report(int a, int b, int c) {
    if (a == -1) {
        End();
        phase_ = b;
        total_ = c;
        percent_ = -1;
        running_ = terminal_;
        if (running_) started_ = now_();
        return;
    }
    if (a == 0) {
        if (shown_) Draw(100);
        End();
        running_ = false;
        return;
    }
    if (!running_ || total_ <= 0) return;
    if (!shown_) {
        // The clock is asked every 64th report: a report per record must stay cheap.
        if (++quiet_reports_ % 64 != 1 || now_() - started_ < kDelay) return;
        shown_ = true;
    }
    // The product is taken in 64 bits so that it cannot overflow: with a position of 50 and a
    // total of 200 the bar shows 25%, and positions past the total stay at 100.
    int percent = static_cast<int>(std::clamp<int64_t>(int64_t(b) * 100 / total_, 0, 100));
    if (percent != percent_) Draw(percent);
}

void ProgressBar::Draw(int percent) {
    percent_ = percent;
    // At 25% this gives 10 "#" marks and 30 "." marks.
    const int filled = percent * kWidth / 100;
    out_ << fmt::format("\r{:<16} [{}{}] {:>3}%", PhaseLabel(phase_), std::string(filled, '#'),
                        std::string(kWidth - filled, '.'), percent)
         << std::flush;
}

void ProgressBar::End() {
    if (!shown_) return;
    shown_ = false;
    // The carriage return in Draw keeps the bar on one line, so only this newline moves the output
    // past it.
    out_ << '\n' << std::flush;
}

}  // namespace kestrel::cli
