// TxbHugeSet: a bitmap over record numbers, kept in zero-filled pages of kPageBytes bytes that are
// allocated only up to the highest page touched. The table handler keeps one for a filter
// expression: bit n is set when record n satisfies it. Depends on nothing.
//
//   page  = n / kBitsPerPage            (131,072 record numbers a page)
//   byte  = (n / 8) % kPageBytes
//   bit   = n % 8
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

class TxbHugeSet {
  public:
    static constexpr int64_t kPageBytes = 16384;
    static constexpr int64_t kBitsPerPage = kPageBytes * 8;

    // Sets bit n to 0 or 1 (n >= 0), allocating pages up to the one that holds it.
    void Set(int64_t n, bool value);
    void Include(int64_t n) { Set(n, true); }
    void Exclude(int64_t n) { Set(n, false); }
    void Toggle(int64_t n);
    // False for a negative number and above the highest number touched.
    bool Contains(int64_t n) const;
    // Zeroes every page (pages stay allocated until the set is destroyed).
    void Clear();

    // The highest number ever set, cleared or toggled since creation or Clear; -1 when none.
    int64_t Highest() const { return highest_; }
    size_t PageCount() const { return pages_.size(); }

  private:
    uint8_t& ByteFor(int64_t n);

    std::vector<std::unique_ptr<uint8_t[]>> pages_;
    int64_t highest_ = -1;
};

}  // namespace kestrel
