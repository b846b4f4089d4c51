/*
 * Encodes sort values into byte strings whose plain bytewise order is the sort order, and decodes
 * them back. Each encoded key is the value part followed by the record number in big-endian, so
 * equal values fall back to record order. Character values drop trailing blanks and may pass
 * through a SortCollation, which turns a rank table into a pair of inverse byte permutations.
 */
#include "xbase/sort/sort_key.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace kestrel {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

void PutBigEndian32(std::uint32_t value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetBigEndian32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

}  // namespace

SortCollation::SortCollation(const CollationTable& ranks) : ranks_(ranks) {
    std::array<std::uint8_t, 256> bytes;
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    // Sorting all 256 bytes stably by rank keeps tied bytes in byte order. If 'A' and 'a' share a
    // rank, 'A' (65) still takes the lower position. to_order_ maps a byte to its position and
    // from_order_ maps it back, so encoding loses nothing.
    std::stable_sort(bytes.begin(), bytes.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return ranks_[a] < ranks_[b]; });
    for (int position = 0; position < 256; ++position) {
        to_order_[bytes[position]] = static_cast<std::uint8_t>(position);
        from_order_[position] = bytes[position];
    }
}

// The marker is compared against the four enumerators. Any other byte value returns false.
bool IsSortKeyType(std::uint8_t marker) {
    switch (static_cast<SortKeyType>(marker)) {
        case SortKeyType::kRaw:
        case SortKeyType::kCharacter:
        case SortKeyType::kNumeric:
        case SortKeyType::kDate:
            return true;
    }
    return false;
}

// -1 marks the variable-length types, character and raw.
int FixedSortValueLength(SortKeyType type) {
    switch (type) {
        case SortKeyType::kNumeric:
            return kNumericValueBytes;
        case SortKeyType::kDate:
            return kDateValueBytes;
        default:
            return -1;
    }
}

// out must have room for the value plus the record number. The return value is that combined
// length.
int EncodeSortKey(SortKeyType type, std::span<const std::uint8_t> value, std::int32_t record_number,
                  const SortCollation* collation, std::uint8_t* out) {
    int length = 0;
    switch (type) {
        case SortKeyType::kCharacter: {
            std::size_t kept = value.size();
            while (kept > 0 && value[kept - 1] == kBlank) --kept;
            // Trailing blanks are dropped before collation, so "AB" and "AB " encode the same and
            // their record numbers decide the order.
            if (collation) {
                for (std::size_t i = 0; i < kept; ++i) out[i] = collation->Encode(value[i]);
            } else if (kept > 0) {
                std::memcpy(out, value.data(), kept);
            }
            length = static_cast<int>(kept);
            break;
        }
        case SortKeyType::kNumeric: {
            double number;
            std::memcpy(&number, value.data(), sizeof number);
            if (number == 0) number = 0;  // -0 and +0 are one value and must keep record order
            auto bits = std::bit_cast<std::uint64_t>(number);
            // Setting the sign bit of non-negatives and flipping every bit of negatives makes the
            // big-endian bytes order like the numbers. For example, 1.0 (0x3FF0...) becomes
            // 0xBFF0..., while -1.0 (0xBFF0...) becomes 0x400F..., which sorts below it.
            bits = (bits & kSignBit) ? ~bits : (bits | kSignBit);
            PutBigEndian32(static_cast<std::uint32_t>(bits >> 32), out);
            PutBigEndian32(static_cast<std::uint32_t>(bits), out + 4);
            length = kNumericValueBytes;
            break;
        }
        case SortKeyType::kDate: {
            std::int32_t day;
            std::memcpy(&day, value.data(), sizeof day);
            // The day number's bits are written big-endian, so non-negative days compare in order.
            PutBigEndian32(static_cast<std::uint32_t>(day), out);
            length = kDateValueBytes;
            break;
        }
        case SortKeyType::kRaw:
            if (!value.empty()) std::memcpy(out, value.data(), value.size());
            length = static_cast<int>(value.size());
            break;
    }
    // The record number comes after the value, so keys with equal values sort by record.
    PutBigEndian32(static_cast<std::uint32_t>(record_number), out + length);
    return length + kRecordNumberBytes;
}

int DecodeSortKey(SortKeyType type, const std::uint8_t* stored, int length,
                  const SortCollation* collation, std::uint8_t* value_out,
                  std::int32_t& record_number) {
    // The record number always occupies the last bytes, whatever the length of the value.
    const int value_length = length - kRecordNumberBytes;
    record_number = static_cast<std::int32_t>(GetBigEndian32(stored + value_length));
    switch (type) {
        case SortKeyType::kNumeric: {
            // A shorter value part stands for a double whose low-order bytes are zero.
            std::uint8_t full[kNumericValueBytes] = {};
            std::memcpy(full, stored, std::min(value_length, kNumericValueBytes));
            std::uint64_t bits =
                (std::uint64_t{GetBigEndian32(full)} << 32) | GetBigEndian32(full + 4);
            // Reverses the encoding. A set sign bit means the value was non-negative, so the bit
            // is cleared. Otherwise every bit was flipped and is flipped back.
            bits = (bits & kSignBit) ? (bits & ~kSignBit) : ~bits;
            const auto number = std::bit_cast<double>(bits);
            std::memcpy(value_out, &number, sizeof number);
            return kNumericValueBytes;
        }
        case SortKeyType::kDate: {
            const auto day = static_cast<std::int32_t>(GetBigEndian32(stored));
            std::memcpy(value_out, &day, sizeof day);
            return kDateValueBytes;
        }
        case SortKeyType::kCharacter:
            if (collation) {
                // Blanks trimmed by the encoder are not restored. The returned length counts only
                // the bytes that were kept.
                for (int i = 0; i < value_length; ++i) value_out[i] = collation->Decode(stored[i]);
                return value_length;
            }
            [[fallthrough]];
        case SortKeyType::kRaw:
            if (value_length > 0) std::memcpy(value_out, stored, value_length);
            return value_length;
    }
    // Reached only for a type outside the enumerators. The record number is read, but no value
    // bytes are written.
    return 0;
}

}  // namespace kestrel
