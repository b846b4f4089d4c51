// Changes records of a table in place, for delete, recall and update: the table is opened shared
// and writable, as the application opens it, so these commands work beside other users. Every
// record the --where expression accepts (every record without one, deleted ones included) is
// read, handed to the command's change and, when changed, written back with one write of the
// whole record.
//
// Why in place and not as a new table renamed in (as pack does): other processes may hold the
// table open. A renamed-in table would leave their handles on the old file, and whatever they
// wrote from then on would be lost. In place, each record is changed by one write of its bytes
// under the table lock, so a crash leaves every record either as it was or as changed, memos
// included (a changed memo goes to a fresh block before the record points at it; the old block
// stays as it was until a pack). A command cut short has changed some records and not others;
// running delete or recall again finishes it.
//
// Records are changed in runs under the table lock, each run at most kRunTime long, so that other
// users wait for a record lock no longer than that, while a long command pays for the lock and
// the header once per run instead of once per record.
//
// Threading: one thread; the editor owns the open table for its lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/kestrel/commands.h"
#include "tools/kestrel/table_access.h"

namespace kestrel::cli {

class RecordEditor {
  public:
    static constexpr auto kRunTime = std::chrono::milliseconds(200);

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

    const TableOptions& options_;
    Streams& io_;
    OpenTable open_;
    std::unique_ptr<TxbExpHandler> where_;
    std::string where_text_;
};

}  // namespace kestrel::cli
