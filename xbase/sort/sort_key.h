// Stored sort keys: a typed value turned into bytes that sort correctly when compared as unsigned
// bytes, followed by the record number. The key sort (txb_sort.h) keeps and compares only these
// bytes; this file is the codec between them and the values the sort's callers hand in and get
// back.
//
// clang-format off
//   value type   type marker   value part of the stored key
//   raw bytes    0x10          the bytes as they are
//   character    0x20          the text without trailing blanks, each byte put through the
//                              collation
//   numeric      0x30          the 8 bytes of the double, most significant first; sign bit clear:
//                              sign bit set; sign bit set: every bit inverted (-0 is stored as +0)
//   date         0x40          the 4 bytes of the day number, most significant first
// clang-format on
//
// After the value part come kRecordNumberBytes bytes of the record number, most significant first,
// so that every stored key is unique and equal values keep their record order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestrel {

// The type marker of a stored key. Any other byte is not a sortable type.
enum class SortKeyType : std::uint8_t {
    kRaw = 0x10,
    kCharacter = 0x20,
    kNumeric = 0x30,
    kDate = 0x40,
};

inline constexpr int kMaxSortValueLength = 240;  // longest value part a sort accepts
inline constexpr int kRecordNumberBytes = 4;
inline constexpr int kMaxStoredKeyLength = kMaxSortValueLength + kRecordNumberBytes;
inline constexpr int kNumericValueBytes = 8;  // an IEEE double
inline constexpr int kDateValueBytes = 4;     // a 32-bit day number
inline constexpr std::uint8_t kBlank = 0x20;  // trailing character-key bytes that are dropped

// A collation table maps each byte of a character key to its rank.
using CollationTable = std::array<std::uint8_t, 256>;

// The byte order a collation table gives, as a one-to-one byte mapping: bytes sort by rank, bytes
// of equal rank by their own value. Character keys are stored through this mapping, so that the
// sort itself compares plain unsigned bytes and can still give back the exact text.
class SortCollation {
  public:
    explicit SortCollation(const CollationTable& ranks);

    std::uint8_t Encode(std::uint8_t byte) const { return to_order_[byte]; }
    std::uint8_t Decode(std::uint8_t byte) const { return from_order_[byte]; }
    // Whether two bytes compare equal through the table (the same rank).
    bool SameRank(std::uint8_t a, std::uint8_t b) const { return ranks_[a] == ranks_[b]; }

  private:
    CollationTable ranks_;
    CollationTable to_order_;
    CollationTable from_order_;
};

bool IsSortKeyType(std::uint8_t marker);

// The value length a key of this type must have (numeric 8, date 4), or -1 when any length is fine.
int FixedSortValueLength(SortKeyType type);

// Writes the stored key of (type, value, record number) into `out`, which has room for
// kMaxStoredKeyLength bytes, and returns its length. `value` holds the text or raw bytes, the 8
// bytes of a double or the 4 bytes of a day number (both in host order); the caller has checked
// that its length fits the type and the sort's maximum.
int EncodeSortKey(SortKeyType type, std::span<const std::uint8_t> value, std::int32_t record_number,
                  const SortCollation* collation, std::uint8_t* out);

// Splits a stored key of `length` bytes back into the value (written to `value_out`, which has room
// for kMaxSortValueLength bytes; returns its length, in the form EncodeSortKey takes) and the
// record number.
int DecodeSortKey(SortKeyType type, const std::uint8_t* stored, int length,
                  const SortCollation* collation, std::uint8_t* value_out,
                  std::int32_t& record_number);

}  // namespace kestrel
