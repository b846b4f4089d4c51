// Changes records of a table in place, for delete, recall and update: the table is opened shared
// and writable, as the application opens it, so these commands work beside other users. Every
// record the --where expression accepts (every record without one, deleted ones included) is
// read, handed to the command's change and, when changed, written back whole.
//
// Why in place and not as a new table renamed in (as pack does): other processes may hold the
// table open. A renamed-in table would leave their handles on the old file, and whatever they
// wrote from then on would be lost. In place, records are changed under the table lock by writes
// that a crash cuts only between two records or where a write of one record alone could be cut
// (XBO_dBaseDBF::PutRecords), so a crash leaves every record either as it was or as changed,
// memos included (a changed memo goes to a fresh block before the record points at it; the old
// block stays as it was until a pack). A command cut short has changed some records and not
// others; running delete or recall again finishes it.
//
// Records are changed in runs under the table lock, each run at most kRunTime long, so that other
// users wait for a record lock no longer than that, while a long command pays for the lock and
// the header once per run instead of once per record. Within a run, changed records that follow
// one another are gathered (at most kGatherBytes) and written together: a whole-table update
// makes a few thousand writes instead of one per record. Whatever is gathered is written before
// the lock is released, and before an error of a later record is reported, so that the records
// before it are changed as they would be one by one.
//
// Threading: one thread; the editor owns the open table for its lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/table_access.h"

namespace kestrel::cli {

class RecordEditor {
  public:
    static constexpr auto kRunTime = std::chrono::milliseconds(200);
    static constexpr size_t kGatherBytes = 256 * 1024;

    enum class Outcome { kUnchanged, kChanged };

    RecordEditor(const std::string& file, const std::string& where, const TableOptions& options,
                 Streams& io);

    OpenTable& Table() { return open_; }
    const OpenTable& Table() const { return open_; }

    // Calls change for each accepted record with the handler standing on it (its buffer holds
    // the record as read under the lock) and writes the records it changed. Errors of the
    // engine that come from one record (an invalid number in a field) name it. Returns the
    // number of records changed.
    int64_t Run(const std::function<Outcome()>& change);

    // Closes the table (writing its header).
    void Close();

  private:
    bool Accepts();
    void TakeTableLock();
    // Adds the record buffer, record n, to the gathered records (writing them first when n does
    // not follow them or they fill kGatherBytes).
    void Gather(int32_t n);
    // Writes the gathered records.
    void WriteGathered();

    const TableOptions& options_;
    Streams& io_;
    OpenTable open_;
    std::unique_ptr<TxbExpHandler> where_;
    std::string where_text_;
    std::vector<uint8_t> gathered_;
    int32_t gathered_first_ = 0;
    int32_t gathered_count_ = 0;
};

}  // namespace kestrel::cli
