#include "tools/kestrel/record_editor.h"

#include <fmt/format.h>

#include <thread>

#include "tools/kestrel/progress_bar.h"
#include "xbase/kestrel_errors.h"
#include "xbase/progress.h"

namespace kestrel::cli {
namespace {

constexpr int kRetryMs = 20;

}  // namespace

RecordEditor::RecordEditor(const std::string& file, const std::string& where,
                           const TableOptions& options, Streams& io)
    : options_(options), io_(io), open_(Open(file, true, true, options, io)), where_text_(where) {
    if (!where.empty()) where_ = CompileExpression(open_, where, "--where");
    open_.table->SetUseDeleted(true);
}

// Waits up to --wait for the table lock, which record locks of other users keep away.
void RecordEditor::TakeTableLock() {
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

bool RecordEditor::Accepts() {
    if (!where_) return true;
    const TxbExpValue& value = where_->Evaluate();
    if (value.type != TxbExpType::kBoolean) {
        throw ToolError(fmt::format("--where needs a logical expression; {} is of type {}",
                                    where_text_, TypeName(value.type)));
    }
    return value.logical;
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
    int32_t n = 1;
    while (n <= last) {
        TakeTableLock();
        struct Unlocker {
            TxbCursorTable& t;
            ~Unlocker() { t.Unlock(); }
        } unlock{table};
        // The cached block holds bytes read before the lock.
        table.SetReadAhead(true);
        const auto run_end = std::chrono::steady_clock::now() + kRunTime;
        for (; n <= last && n <= table.RecordCount(); ++n) {
            try {
                table.Go(n);
                if (Accepts() && change() == Outcome::kChanged) {
                    table.PutRecord(n);
                    ++changed;
                }
            } catch (const ToolError&) {
                throw;
            } catch (const EKestrelError& e) {
                ThrowForRecord(n, e);
            }
            table.ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, n));
            if ((n & 255) == 0 && std::chrono::steady_clock::now() >= run_end) {
                ++n;
                break;
            }
        }
        if (n <= last && n > table.RecordCount()) break;  // the table was cut meanwhile
    }
    table.ReportStatus(TxbProgress::End());
    return changed;
}

void RecordEditor::Close() {
    open_.table->CloseFile();
}

}  // namespace kestrel::cli
