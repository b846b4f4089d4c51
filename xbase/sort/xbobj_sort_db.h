// XBobjSortDB: the key sort (txb_sort.h) specialised for sorting a table into a new table. It
// gathers one key per record of the source table handler (progress phase kGatherKeys) and writes
// the source's records, whole and in key order, into an empty target table (kWriteRecords),
// copying their memos. SortTable (xbase/sort/sort_file.h) drives it.
//
// Threading: the caller's thread, like the handlers it uses (the sort's own worker thread never
// touches them).
#pragma once

#include <cstdint>

#include "xbase/db_handler.h"
#include "xbase/expr/exp_handler.h"
#include "xbase/sort/sort_order.h"
#include "xbase/sort/txb_sort.h"

namespace kestrel {

class XBobjSortDB : public TxbSort {
  public:
    // Source records fetched for one piece of the target, at most (at least one record).
    static constexpr std::size_t kPieceBytes = 16 << 20;

    // Keys of up to kMaxSortValueLength bytes, no unique mode. The source's bytes compare by
    // their unsigned values: tables carry no collation table in this engine.
    // `piece_bytes` bounds the memory that holds fetched records (tests make it small).
    XBobjSortDB(XBO_dBHandler& source, TxbSortOrder order, std::size_t piece_bytes = kPieceBytes);

    // Evaluates `key` on every record navigation shows, in navigation order, and adds the value
    // with the record number, reporting (-1, 5, records), (5, record number, 0) and (0, 0, 0).
    // A key too long or of a type that cannot be sorted fails before anything is written.
    void GatherKeys(TxbExpHandler& key);

    // Appends the source's records in key order to `target` (an empty table of the same
    // structure, opened not shared and writable) with their deletion flags, each memo copied
    // into the target's memo file; reports (6, records written, 0) per record. The target's
    // header count is not written here: the caller reopens the target (see SortTable).
    void WriteRecords(XBO_dBHandler& target);

    std::int32_t written() const { return written_; }

  private:
    // Fills `records` with the source records whose numbers `wanted` holds, in that order.
    void FetchRecords(const std::vector<std::int32_t>& wanted, std::vector<std::uint8_t>& records);
    void CopyMemos(XBO_dBHandler& target, std::uint8_t* record);

    XBO_dBHandler& source_;
    const std::size_t piece_bytes_;
    std::int32_t written_ = 0;
    std::vector<int> memo_fields_;
    XBobjMemoLink* source_memo_ = nullptr;
    XBobjMemoLink* target_memo_ = nullptr;
};

}  // namespace kestrel
