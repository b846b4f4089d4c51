// A run of the key sort: stored keys written out in order at one flush of the sort's tree, kept in
// memory as prefix-compressed pages, and read back one key at a time while the runs are merged.
// Used only by TxbSort (txb_sort.h); single-threaded like the sort.
//
// A run is a list of kPageSize-byte pages. Entries follow one another within a page:
//
//   byte 0          type marker of the key (0x10, 0x20, 0x30, 0x40); kPageEnd ends the page
//   byte 1          total length L of the stored key
//   byte 2          suffix length S: the first L - S bytes equal those of the run's previous key
//   bytes 3..3+S-1  the last S bytes of the key
//
// A page is closed with kPageEnd when the next entry might not fit before its last byte; the shared
// prefix carries over page boundaries (the reader keeps the previous key).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "xbase/sort/sort_key.h"

namespace kestrel {

class TxbPageCollection {
  public:
    static constexpr int kPageSize = 16384;
    static constexpr int kEntryMarker = 0;
    static constexpr int kEntryLength = 1;
    static constexpr int kEntrySuffixLength = 2;
    static constexpr int kEntryHeaderSize = 3;
    static constexpr std::uint8_t kPageEnd = 0;

    TxbPageCollection() = default;
    TxbPageCollection(const TxbPageCollection&) = delete;
    TxbPageCollection& operator=(const TxbPageCollection&) = delete;

    // Writing, in key order: the entry of a key of `length` bytes whose last `suffix_length`
    // bytes are `suffix`.
    void Append(std::uint8_t marker, int length, int suffix_length, const std::uint8_t* suffix);
    // Ends writing: terminates the last page and positions the reader on the first key.
    void Close();

    // Reading: the current key while the run is not exhausted.
    bool exhausted() const { return exhausted_; }
    std::uint8_t marker() const { return marker_; }
    const std::uint8_t* key() const { return key_; }
    int key_length() const { return key_length_; }
    // Moves to the next key, or marks the run exhausted after the last one.
    void Advance();

    std::size_t key_count() const { return key_count_; }
    std::size_t page_count() const { return pages_.size(); }

  private:
    std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
    int write_position_ = 0;
    std::size_t key_count_ = 0;

    std::size_t read_page_ = 0;
    int read_position_ = 0;
    bool exhausted_ = true;
    std::uint8_t marker_ = 0;
    int key_length_ = 0;
    std::uint8_t key_[kMaxStoredKeyLength];
};

}  // namespace kestrel
