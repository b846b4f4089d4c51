/*
 * Runs the in-place record changes that the header describes. Run walks records 1 to the count it
 * saw at the start, in runs that each hold the table lock. For every record it positions the
 * table, filters with Accepts, calls the command's change and hands changed records to Gather.
 * Gather packs consecutive changed records into gathered_, and WriteGathered writes them in one
 * PutRecords call. gathered_, gathered_first_ and gathered_count_ are shared by these three, and
 * the batch must be empty before each run's lock is released.
 */
#include "tools/kestrel/record_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tools/kestrel/progress_bar.h"
#include "xbase/kestrel_errors.h"
#include "xbase/progress.h"

namespace kestrel::cli {
namespace {

// Pause between lock attempts; with the default --wait of 5 s that is about 250 attempts.
constexpr int kRetryMs = 20;

}  // namespace

// The --where text is compiled against open_, so open_ must be built first; it is, since it is
// declared before where_.
RecordEditor::RecordEditor(const std::string& file, const std::string& where,
                           const TableOptions& options, Streams& io)
    : options_(options), io_(io), open_(Open(file, true, true, options, io)), where_text_(where) {
    if (!where.empty()) where_ = CompileExpression(open_, where, "--where");
    // Deleted records are visited too, so that recall reaches them and the filter sees every
    // record.
    open_.table->SetUseDeleted(true);
}

// Waits up to --wait for the table lock, which record locks of other users keep away.
void RecordEditor::TakeTableLock() {
    // wait_seconds 0.2 gives a 200 ms deadline; with 0, a single failed attempt throws at once.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(int64_t(options_.wait_seconds * 1000));
    while (!open_.table->LockTable()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw ToolError(fmt::format(
                "{} is in use by another process that holds a record lock (waited {} s)",
                open_.table->FileName(), options_.wait_seconds));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

// Evaluates on the record the table stands on, so it is called only after Go; with no --where
// every record is accepted.
bool RecordEditor::Accepts() {
    if (!where_) return true;
    const TxbExpValue& value = where_->Evaluate();
    if (value.type != TxbExpType::kBoolean) {
        throw ToolError(fmt::format("--where needs a logical expression; {} is of type {}",
                                    where_text_, TypeName(value.type)));
    }
    return value.logical;
}

// Example with a 100-byte record: records 5, 6 and 7 gather, then record 9 writes 5 to 7 before it
// starts a new batch at 9. A batch holds at most 2621 records, because 2621 × 100 + 100 exceeds
// 262144.
void RecordEditor::Gather(int32_t n) {
    TxbCursorTable& table = *open_.table;
    const size_t length = table.RecordLength();
    const size_t used = size_t(gathered_count_) * length;
    if (gathered_count_ > 0 &&
        (n != gathered_first_ + gathered_count_ || used + length > gathered_.size())) {
        WriteGathered();
    }
    if (gathered_count_ == 0) {
        gathered_first_ = n;
        // Room for kGatherBytes of records, and for one at least.
        if (gathered_.size() < length) gathered_.resize(std::max(kGatherBytes, length));
    }
    std::memcpy(gathered_.data() + size_t(gathered_count_) * length, table.RecordBuffer(), length);
    ++gathered_count_;
}

void RecordEditor::WriteGathered() {
    if (gathered_count_ == 0) return;
    const int32_t first = gathered_first_;
    const int32_t count = gathered_count_;
    // The count is cleared before the write, so a failed PutRecords leaves nothing for a later
    // WriteGathered to write again.
    gathered_count_ = 0;
    try {
        open_.table->PutRecords(first, count, gathered_.data());
    } catch (const EKestrelError& e) {
        // first 5 and count 3 give "records 5 to 7".
        throw ToolError(fmt::format("records {} to {}: {}", first, first + count - 1, e.what()));
    }
}

int64_t RecordEditor::Run(const std::function<Outcome()>& change) {
    TxbCursorTable& table = *open_.table;
    ProgressBar bar(io_.err, StandardErrorIsTerminal());
    table.SetOnStatus([&bar](int a, int b, int c) { bar.Report(a, b, c); });
    table.Refresh();
    // Records appended while the command runs are not its business.
    const int32_t last = table.RecordCount();
    table.ReportStatus(TxbProgress::Start(TxbProgressPhase::kWriteRecords, last));
    int64_t changed = 0;
    // n survives from run to run, so the next run starts where the last one stopped.
    int32_t n = 1;
    while (n <= last) {
        TakeTableLock();
        // Releases the table lock when the run ends or an exception leaves it.
        struct Unlocker {
            TxbCursorTable& t;
            ~Unlocker() { t.Unlock(); }
        } unlock{table};
        // The cached block holds bytes read before the lock.
        table.SetReadAhead(true);
        const auto run_end = std::chrono::steady_clock::now() + kRunTime;
        for (; n <= last && n <= table.RecordCount(); ++n) {
            bool write = false;
            try {
                table.Go(n);
                write = Accepts() && change() == Outcome::kChanged;
            } catch (const ToolError&) {
                WriteGathered();
                throw;
            } catch (const EKestrelError& e) {
                WriteGathered();
                ThrowForRecord(n, e);
            }
            if (write) {
                Gather(n);
                ++changed;
            }
            // Progress and the clock every 256th record: per record they would cost more than
            // the change of a small record.
            if ((n & 255) == 0) {
                table.ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, n));
                if (std::chrono::steady_clock::now() >= run_end) {
                    // The break skips the loop's increment, and record n is already done.
                    ++n;
                    break;
                }
            }
        }
        // This runs before unlock is destroyed, so the batch is written while the lock is still
        // held.
        WriteGathered();
        if (n <= last && n > table.RecordCount()) break;  // the table was cut meanwhile
    }
    table.ReportStatus(TxbProgress::End());
    return changed;
}

void RecordEditor::Close() {
    open_.table->CloseFile();
}

}  // namespace kestrel::cli
