// TxbSort, the engine's general key sort: keys (a typed value and the record number it belongs to)
// go in in any order and come out sorted by value, equal values in record order. Sorting a table
// into a new table builds on it; so do the index builders. It uses the stored-key codec
// (sort_key.h), the node tree (sort_trie.h), the runs (txb_page_collection.h) and, for sorts
// larger than one batch of keys, a second thread (sort_worker.h). A sort belongs to one caller;
// its own second thread is invisible to it.
//
// Entry points and the legal order of calls:
//   TxbSort(maximum value length, collation, ascending, unique)
//   AddKey(type, value, record number)      any number of times while accepting (also as a
//                                           TxbVariant)
//   NextKey(key)                            until it returns false; the first call ends accepting,
//                                           and AddKey then fails
//
// How it works. AddKey turns the value into a stored key that sorts correctly byte by byte (the
// record number appended, most significant byte first, so every key is unique) and inserts it into
// a digital tree whose nodes each stand for one byte and may pack four more bytes of a fresh path.
// Each level is a list in key order. When the node pool is about to run out, the tree is walked
// depth-first and its keys are written, already in order, into a run: pages of prefix-compressed
// entries. The pool is then reused for the next tree. NextKey flushes the last tree and merges the
// runs through a tree of losers: each step compares one key per level of that tree, and of equal
// keys the one from the earlier run wins, so the order is exactly that of comparing every run.
//
// Threads: AddKey only checks and encodes a key into a batch; full batches go to the tree on the
// worker thread while the caller fills the next. Retrieval likewise merges one batch of sorted keys
// ahead of the caller. Order and results are those of doing it all on the caller's thread.
//
// Memory bound: the pool holds at most SortTrie::kMaxBlocks blocks of SortTrie::kNodesPerBlock
// nodes (12 bytes each, 1.5 MB in all) whatever the number of keys, plus four batches of 128 KB.
// Runs hold each key in 3 header bytes plus the bytes that differ from the key before it; there
// are no temporary files.
//
// A small example: ascending, character keys "BOX" (record 1), "BAG" (2), "BOX " (3).
// The stored keys are 'B' 'O' 'X' 00 00 00 01, 'B' 'A' 'G' 00 00 00 02 and 'B' 'O' 'X' 00 00 00 03
// (the trailing blank is dropped). The first key makes one node 'B' packing "OX" 00 00, and a
// second node for 00 01 below it. The second key unpacks 'B' (a new child 'O' takes "X" 00 00),
// then 'O', and links 'A' before 'O' in the level below 'B'. The third key unpacks its way down
// 'B' 'O' 'X' 00 00 00 and links 03 after 01. The flush writes the run entries
//   (0x20, L 7, S 7, "BAG" 00 00 00 02) (0x20, L 7, S 6, "OX" 00 00 00 01) (0x20, L 7, S 1, 03)
// and NextKey returns BAG/2, BOX/1, BOX/3; unique mode would drop BOX/3.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "xbase/expr/variant.h"
#include "xbase/sort/sort_key.h"
#include "xbase/sort/sort_trie.h"
#include "xbase/sort/sort_worker.h"
#include "xbase/sort/txb_page_collection.h"

namespace kestrel {

// A key as NextKey gives it back. `value` is in the form AddKey takes and points into the sort;
// it stays valid until the next call of NextKey.
struct SortKey {
    SortKeyType type = SortKeyType::kRaw;
    std::span<const std::uint8_t> value;
    std::int32_t record_number = 0;
};

class TxbSort {
  public:
    // Fails with "Sort key length must be 1-240 bytes, is N" when the maximum value length is
    // outside 1 to kMaxSortValueLength. Character keys compare through `collation` when given;
    // otherwise every byte compares by its unsigned value. Unique sorts return only the first key
    // of each value.
    TxbSort(int max_value_length, const CollationTable* collation, bool ascending, bool unique);
    virtual ~TxbSort();
    TxbSort(const TxbSort&) = delete;
    TxbSort& operator=(const TxbSort&) = delete;

    // Adds one key. `type` is a type marker (SortKeyType); any other byte fails with "Variant type
    // cannot be sorted", as does a numeric value that is not 8 bytes or a date that is not 4. The
    // value is the text or raw bytes, the 8 bytes of a double or the 4 bytes of a day number (both
    // in host order). A value longer than the maximum fails with "Sort key length must be 1-M
    // bytes, is N"; adding after retrieval began fails with "Cannot add sort keys after beginning
    // retrieval". A failed call adds nothing.
    void AddKey(std::uint8_t type, std::span<const std::uint8_t> value, std::int32_t record_number);
    void AddKey(SortKeyType type, std::span<const std::uint8_t> value, std::int32_t record_number) {
        AddKey(static_cast<std::uint8_t>(type), value, record_number);
    }

    // The same for a TxbVariant: character, numeric, date and raw values sort; a logical value
    // or one without type fails with "Variant type cannot be sorted".
    void AddKey(const TxbVariant& value, std::int32_t record_number);

    // The next key in order; false when none remains.
    bool NextKey(SortKey& key);
    // The same into a TxbVariant of the key's type (character text without trailing blanks).
    bool NextKey(TxbVariant& value, std::int32_t& record_number);

    bool ascending() const { return ascending_; }
    bool unique() const { return unique_; }
    int max_value_length() const { return max_value_length_; }
    // Keys added so far.
    std::size_t key_count() const { return key_count_; }
    // Runs written (the tree's flushes); known once retrieval has begun.
    std::size_t run_count() const { return accepting_ ? 0 : runs_.size(); }

  private:
    // Keys travel between the caller and the tree in batches, so that a second thread can insert
    // one batch (or merge the next) while the caller fills (or uses) the other. Small sorts, whose
    // keys fit in one batch, never start that thread.
    struct Batch {
        static constexpr std::size_t kBytes = 128 * 1024;
        // Room past kBytes for the entry that crosses it and for SortTrie::Insert's read-ahead.
        static constexpr std::size_t kSlack = 2 * (kMaxStoredKeyLength + 8);
        std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kBytes + kSlack]()};
        std::size_t used = 0;
        bool last = false;  // sorted batches: the merge ended with this one
        bool full() const { return used >= kBytes; }
    };
    // Entry layouts: a key to insert is marker, length, stored key; a sorted key is marker,
    // value length, record number (4 bytes, host order), value.
    static constexpr std::size_t kSortedHeader = 2 + sizeof(std::int32_t);

    // Runs `job` on the worker thread when there is one, else at once.
    void Dispatch(void (TxbSort::*job)());
    void Sync();
    void InsertBatch();  // the keys of inserting_ into the tree
    void Flush();
    void BeginMerge();
    void MergeBatch();  // the next sorted keys into merging_
    bool Better(int a, int b) const;
    void Replay(int run);

    const bool ascending_;
    const bool unique_;
    const int max_value_length_;
    std::optional<SortCollation> collation_;
    bool accepting_ = true;
    std::size_t key_count_ = 0;

    Batch filling_;    // caller: keys being added
    Batch inserting_;  // worker: keys going into the tree
    Batch merging_;    // worker: sorted keys being produced
    Batch reading_;    // caller: sorted keys being returned
    std::size_t read_position_ = 0;
    std::unique_ptr<SortWorker> worker_;

    // Owned by whichever side runs the jobs (the worker thread when there is one).
    SortTrie trie_;
    std::vector<std::unique_ptr<TxbPageCollection>> runs_;
    // Tree of losers over the runs: losers_[i] for inner nodes 1..runs-1, the winner in losers_[0].
    std::vector<int> losers_;
    bool merge_started_ = false;
    // Unique mode: the last value put into a sorted batch.
    SortKeyType last_type_ = SortKeyType::kRaw;
    int last_length_ = -1;
    std::uint8_t last_value_[kMaxSortValueLength + kNumericValueBytes];
};

}  // namespace kestrel
