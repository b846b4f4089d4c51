// The progress of a whole-table operation (copy, sort, re-keying): what the table handler reports
// through ReportStatus while it works, and what a cursor passes on to its OnStatus as three
// integers, the shape its callers know:
//
//   at the start   (-1, phase, total)
//   each step      (phase, position, 0)
//   at the end     (0, 0, 0)
#pragma once

namespace kestrel {

// What the operation is doing. A sort gathers every key before it writes anything, so its callers
// see two runs from 0 to the total: one per phase.
enum class TxbProgressPhase : int {
    kGatherKeys = 5,
    kWriteRecords = 6,
    kReadRecords = 7,
};

struct TxbProgress {
    int a = 0;
    int b = 0;
    int c = 0;

    static constexpr TxbProgress Start(TxbProgressPhase phase, int total) {
        return {-1, static_cast<int>(phase), total};
    }
    static constexpr TxbProgress Step(TxbProgressPhase phase, int position) {
        return {static_cast<int>(phase), position, 0};
    }
    static constexpr TxbProgress End() { return {}; }
};

}  // namespace kestrel
