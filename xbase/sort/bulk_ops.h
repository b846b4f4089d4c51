// The table handler's whole-table operations besides sorting: CopyTable writes the records an
// open table shows into a new table of the same structure, ZapTable removes every record (and
// every memo) of a table, LocateRecord finds the first record whose fields hold given values.
// They work on an XBO_dBHandler (navigation, record buffer, locks, progress reports) and use the
// table builders of dbf_build.h; the dataset cursor's CopyFile, Zap, Locate and Lookup call them.
//
// Threading: the caller's thread, one handler at a time, like the handler itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xbase/db_handler.h"

namespace kestrel {

// What a copy changes on the way (the tool's code-page conversion re-encodes text with it).
// Record is called with the target's record buffer filled with the record to write (memo fields
// already holding the target's blocks); Memo gets each memo's contents before they are written and
// returns what to write. A throw from either abandons the copy: the target stays as it was.
class CopyRewrite {
  public:
    virtual ~CopyRewrite() = default;
    virtual void Record(XBO_dBHandler& target, int32_t source_record) = 0;
    virtual std::string Memo(std::string contents, const TxbFieldDesc& field,
                             int32_t source_record) = 0;
    // The code-page mark the target's header gets.
    virtual uint8_t CodePageMark() const = 0;
};

// Copies every record that navigation shows, in navigation order and with its deletion flag,
// into target (".DBF" added when it has no extension; an existing file is replaced), built by the
// flavour of the source's version byte, enciphered with password when it is not empty, with
// memos copied into the target's own memo file. A shared source is locked as a whole for the
// copy, waiting up to kLockWaitMs: "CopyFile requires full access to file %s" when it stays
// locked. The source is left open, unchanged and on the record it stood on.
// rewrite, when given, changes records and memos as they are copied and sets the target's
// code-page mark.
void CopyTable(XBO_dBHandler& source, const std::string& target, const std::string& password,
               CopyRewrite* rewrite = nullptr);

// Removes the records marked deleted from a table opened not shared ("Pack requires full access
// to file %s" otherwise) and writes its memos into a memo file of their own size: the table is
// copied onto its own name with CopyTable's layout rules, enciphered again with password when it
// is not empty, and moved into place whole (a crash leaves the table as it was or as packed).
// The handler's file is the old one afterwards: the caller closes it and opens the table anew.
void PackTable(XBO_dBHandler& table, const std::string& password);

// Empties a table opened not shared ("Zap requires full access to file %s" otherwise): the
// memo file is cut to its first block with its next free block reset, the table file to its
// header and an end-of-file byte. Leaves the table open, empty, at the top.
void ZapTable(XBO_dBHandler& table);

// Goes to the first record, in natural order, whose fields named in field_names (separated by
// ";") show the values (display texts as GetString gives them; a missing value is empty).
// partial: the last field only has to begin with its value. case_insensitive: both sides are
// compared upper-cased (letters a-z). True when found, the handler then stands on that record;
// false at the end of the table. An unknown field: "There is no field name %s".
bool LocateRecord(XBO_dBHandler& table, std::string_view field_names,
                  const std::vector<std::string>& values, bool partial, bool case_insensitive);

// Stores a memo block number into field n of the record buffer in the field's own form (four
// binary bytes in version 0x30 tables, decimal digits otherwise; 0 leaves the field blank).
void StoreMemoBlockNumber(XBO_dBaseFld& table, int n, uint32_t block);

// The memo file that belongs to a table: its name with ".FPT" (FoxPro layouts) or ".DBT",
// found without regard to case.
std::string MemoFileNameOf(const XBO_dBaseDBF& table);

}  // namespace kestrel
