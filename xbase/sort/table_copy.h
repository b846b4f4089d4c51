// Pieces shared by the whole-table operations that write a new table from an open one (copy and
// sort): the new table's files laid out like the source and moved into place only when complete,
// finding memo fields, and switching the source's read-ahead on for a pass. Uses the table
// handler and ReplacementFiles (xbase/replacement_files.h).
#pragma once

#include <string>
#include <vector>

#include "xbase/db_handler.h"
#include "xbase/replacement_files.h"

namespace kestrel {

// The files of a new, empty table with the source's layout, written under temporary names beside
// target (".DBF" added when it has no extension): the source's header area byte for byte (version
// byte, every descriptor with its flags, the terminator, the 0x30 area with its backlink, the
// code-page mark in byte 29 and the other reserved bytes) with no records, no encryption and no
// production index (index files are not copied), and when the source has a memo file, an empty
// memo file of its layout and block size. The caller opens WorkName() not shared, fills it,
// flushes it and calls Commit; without Commit the temporaries are removed.
class TableLikeSource {
  public:
    TableLikeSource(XBO_dBHandler& source, const std::string& target);

    // The temporary table file to write the records into.
    const std::string& WorkName() const { return work_name_; }
    // The full name the table will have.
    const std::string& TargetName() const { return target_name_; }
    // Moves the new table into place: an earlier target (with its memo files) is moved aside
    // first and removed after, the new memo file goes in before the new table.
    void Commit() { files_.Commit(); }

  private:
    ReplacementFiles files_;
    std::string target_name_;
    std::string work_name_;
};

// Whether a table file may be replaced by this process: missing, or free to open for exclusive
// writing (not open elsewhere, nor by this process).
bool CanReplace(const std::string& full_name);

// The numbers of a table's memo fields (XBO_dBaseFld::IsMemoField); none when the table has no
// memo file.
std::vector<int> MemoFields(XBO_dBHandler& table);

// Switches a handler's read-ahead block on for a whole-table pass and back as it was.
class ReadAheadGuard {
  public:
    explicit ReadAheadGuard(XBO_dBHandler& table) : table_(table), was_on_(table.ReadAhead()) {
        table_.SetReadAhead(true);
    }
    ReadAheadGuard(const ReadAheadGuard&) = delete;
    ReadAheadGuard& operator=(const ReadAheadGuard&) = delete;
    ~ReadAheadGuard() { table_.SetReadAhead(was_on_); }

  private:
    XBO_dBHandler& table_;
    bool was_on_;
};

}  // namespace kestrel
