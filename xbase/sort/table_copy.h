// Pieces shared by the whole-table operations that write a new table from an open one (copy and
// sort): building the empty target like the source, finding memo fields, copying a memo file
// whole, and switching the source's read-ahead on for a pass. Uses the table builders
// (xbase/dbf_build.h) and the table handler.
#pragma once

#include <string>
#include <vector>

#include "xbase/db_handler.h"

namespace kestrel {

// Creates the empty target (replacing a file of that name) with the source's field list, by the
// flavour of the source's version byte: 0x8B dBase IV, 0xF5 FoxPro, any other dBase III, each
// with its memo file when a field needs one. Returns the name the builder gave the file.
std::string BuildLike(const XBO_dBHandler& source, const std::string& target);

// Whether fields of this type hold memo block numbers (M, B, G).
bool IsMemoType(char type);

// The numbers of a table's memo-type fields.
std::vector<int> MemoFields(const XBO_dBHandler& table);

// Copies the source's memo file over the target's, byte for byte.
void CopyMemoFileBytes(const XBO_dBHandler& source, const XBO_dBHandler& target);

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
