/*
 * Sets and tests bits in pages that are allocated on first touch up to the page holding a number.
 */
#include "xbase/huge_set.h"

#include <cstring>
#include <stdexcept>

namespace kestrel {

uint8_t& TxbHugeSet::ByteFor(int64_t n) {
    // Negative numbers throw rather than index a page.
    if (n < 0) throw std::out_of_range("record number below 0");
    const size_t page = static_cast<size_t>(n / kBitsPerPage);
    while (pages_.size() <= page) {
        pages_.push_back(std::make_unique<uint8_t[]>(kPageBytes));  // value-initialised: zeros
    }
    // Any touch raises the highest number, a cleared bit included.
    if (n > highest_) highest_ = n;
    // For n = 131075: page 1, byte 16384 % 16384 = 0, bit 3.
    return pages_[page][(n / 8) % kPageBytes];
}

void TxbHugeSet::Set(int64_t n, bool value) {
    uint8_t& byte = ByteFor(n);
    const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    byte = value ? (byte | mask) : (byte & ~mask);
}

void TxbHugeSet::Toggle(int64_t n) {
    ByteFor(n) ^= static_cast<uint8_t>(1u << (n % 8));
}

bool TxbHugeSet::Contains(int64_t n) const {
    // Every number up to the highest has had its page allocated, so the index here stays in range;
    // after Clear the highest is -1 and every number is false.
    if (n < 0 || n > highest_) return false;
    return (pages_[n / kBitsPerPage][(n / 8) % kPageBytes] >> (n % 8)) & 1u;
}

void TxbHugeSet::Clear() {
    for (auto& page : pages_) std::memset(page.get(), 0, kPageBytes);
    highest_ = -1;
}

}  // namespace kestrel
