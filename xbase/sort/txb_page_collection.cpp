/*
 * Writes a run's keys as prefix-compressed entries into pages and reads them back exactly once.
 * Append adds entries and starts a new page when one might not fit. Close terminates the last page
 * and loads the first key. Each Advance then rebuilds the next key in key_ from the previous key
 * and the entry's suffix, and frees every page the reader leaves.
 */
#include "xbase/sort/txb_page_collection.h"

#include <cstring>

namespace kestrel {

void TxbPageCollection::Append(std::uint8_t marker, int length, int suffix_length,
                               const std::uint8_t* suffix) {
    // Room is judged by the whole key length, so the page end byte always fits after the entry.
    if (pages_.empty() || write_position_ + length + kEntryHeaderSize > kPageSize - 1) {
        if (!pages_.empty()) pages_.back()[write_position_] = kPageEnd;
        pages_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kPageSize));
        write_position_ = 0;
    }
    std::uint8_t* entry = pages_.back().get() + write_position_;
    entry[kEntryMarker] = marker;
    entry[kEntryLength] = static_cast<std::uint8_t>(length);
    entry[kEntrySuffixLength] = static_cast<std::uint8_t>(suffix_length);
    std::memcpy(entry + kEntryHeaderSize, suffix, suffix_length);
    write_position_ += kEntryHeaderSize + suffix_length;
    ++key_count_;
}

void TxbPageCollection::Close() {
    if (!pages_.empty()) pages_.back()[write_position_] = kPageEnd;
    read_page_ = 0;
    read_position_ = 0;
    key_length_ = 0;
    exhausted_ = pages_.empty();
    if (!exhausted_) Advance();
}

void TxbPageCollection::Advance() {
    if (exhausted_) return;
    const std::uint8_t* entry = pages_[read_page_].get() + read_position_;
    if (entry[kEntryMarker] == kPageEnd) {
        // The run is read only once, so a finished page's memory is given back during the merge.
        pages_[read_page_].reset();  // a page read to its end is not needed again
        if (++read_page_ == pages_.size() || pages_[read_page_][kEntryMarker] == kPageEnd) {
            exhausted_ = true;
            return;
        }
        read_position_ = 0;
        entry = pages_[read_page_].get();
    }
    marker_ = entry[kEntryMarker];
    key_length_ = entry[kEntryLength];
    const int suffix_length = entry[kEntrySuffixLength];
    // key_ still holds the previous key, so only its last S bytes are replaced: previous ABCD with
    // L 4, S 1 and suffix X gives ABCX.
    std::memcpy(key_ + key_length_ - suffix_length, entry + kEntryHeaderSize, suffix_length);
    read_position_ += kEntryHeaderSize + suffix_length;
}

}  // namespace kestrel
