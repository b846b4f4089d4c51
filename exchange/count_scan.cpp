/*
 * Checks a received dBase count table from its raw bytes and derives the identities the count
 * ledger keeps of it. ScanCountTable reads the fixed header, finds CODIGO, LOJA and ESTOQUE among
 * the field descriptors, then walks every record once. For each record it extends the order chain,
 * stores a per-record hash and the deletion flag, and lists live records with control characters
 * or unusable quantities as rejected. A malformed header, a missing or mistyped field, or a
 * non-numeric ESTOQUE sets failure and ends the scan early. ContentHash and TakenCount then read
 * the scan's vectors, indexed by physical record, to sum and count the records taken from skip on.
 */
#include "exchange/count_scan.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>

#include "exchange/count_ledger.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "xbase/dbf_format.h"

namespace qpc {
namespace {

using kestrel::kDescriptorSize;
using kestrel::kHeaderSize;

// The byte that ends the field descriptor list before the header's full length is used.
constexpr char kDescriptorEnd = 0x0D;
constexpr char kDeletedMark = '*';
// Per-record hashes start from another basis than the order chain, so that the two never agree
// by accident on a table of one record.
constexpr std::uint64_t kOrderBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t kRecordBasis = 0x9E3779B97F4A7C15ull;

// Little-endian read of four bytes at at; the caller must make sure they lie inside b.
std::uint32_t Le32(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t Le16(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// Where a required field sits within a record; offset counts from the record's first byte, which
// is the deletion flag.
struct FieldSpot {
    const char* name;
    bool numeric;
    size_t offset = 0;
    size_t length = 0;
    bool found = false;
};

bool HasControl(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A quantity as the engine reads a numeric field: blanks around an optional sign, digits and an
// optional fraction; all blanks is zero. nullopt for anything else.
std::optional<double> ParseQuantity(std::string_view text) {
    text = platform::TrimBlanks(text);
    if (text.empty()) return 0.0;
    // Whole counts, nearly every record, without the general conversion.
    if (text.size() <= 15) {
        std::int64_t whole = 0;
        bool digits_only = true;
        for (char c : text) {
            if (c < '0' || c > '9') {
                digits_only = false;
                break;
            }
            whole = whole * 10 + (c - '0');
        }
        if (digits_only) return static_cast<double>(whole);
    }
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+') ++i;
    bool digits = false, point = false;
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] >= '0' && text[j] <= '9') {
            digits = true;
        } else if (text[j] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    double value = 0;
    // from_chars takes a leading minus but not a plus, so "+3.5" is passed on as "3.5".
    const std::string_view number = text[0] == '+' ? text.substr(1) : text;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// A record's bytes hashed eight at a time: the check runs over every record of a table received
// in the middle of a HotSync, where a byte-at-a-time hash cost more than the transfer's rename and
// syncs together. seed chains records (the order identity) or sets a basis (the per-record hash).
std::uint64_t RecordHash(std::string_view bytes, std::uint64_t seed) {
    constexpr std::uint64_t kMul = 0x9FB21C651E98DF25ull;
    auto mix = [](std::uint64_t h) {
        h ^= h >> 32;
        h *= kMul;
        return h ^ (h >> 29);
    };
    // Mixing in the length keeps records that differ only in trailing zero bytes from hashing
    // alike.
    std::uint64_t h = seed ^ (bytes.size() * kMul);
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        // Adding the offset makes the same word at another position hash differently.
        h = mix(h ^ word) + at;
    }
    std::uint64_t tail = 0;
    // Copies the last 0 to 7 bytes into the low end of tail; a zero-byte copy leaves tail at 0.
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    return mix(h ^ tail ^ 0xFF);
}

}  // namespace

CountScan ScanCountTable(std::string_view bytes, std::uint32_t prefix) {
    CountScan scan;
    // At least the fixed header plus one byte for the descriptor terminator.
    if (bytes.size() < kHeaderSize + 1) {
        scan.failure = "cabeçalho incompleto";
        return scan;
    }
    scan.records = Le32(bytes, kestrel::kHdrRecordCount);
    scan.header_length = Le16(bytes, kestrel::kHdrHeaderLength);
    scan.record_length = Le16(bytes, kestrel::kHdrRecordLength);
    if (scan.header_length < kHeaderSize + 1 || scan.header_length > bytes.size()) {
        scan.failure = fmt::format("comprimento do cabeçalho inválido ({})", scan.header_length);
        return scan;
    }
    if (scan.record_length < 2) {
        scan.failure = fmt::format("comprimento do registro inválido ({})", scan.record_length);
        return scan;
    }
    // How many whole records fit after the header: 1000 bytes with header 98 and record 50 give
    // 902 / 50 = 18, so a header promising 20 fails, while trailing bytes short of a record are
    // ignored.
    const std::uint64_t room = (bytes.size() - scan.header_length) / scan.record_length;
    if (scan.records > room) {
        scan.failure = fmt::format(
            "o cabeçalho promete {} registros e o arquivo contém {}", scan.records, room);
        return scan;
    }

    std::array<FieldSpot, 3> spots{{{"CODIGO", false}, {"LOJA", false}, {"ESTOQUE", true}}};
    size_t offset = 1;
    // Stops at the terminator or when another descriptor would run past header_length.
    for (size_t at = kHeaderSize; at + kDescriptorSize <= scan.header_length &&
                                  bytes[at] != kDescriptorEnd;
         at += kDescriptorSize) {
        std::string_view name = bytes.substr(at, kestrel::kFldNameSize);
        name = name.substr(0, name.find('\0'));
        const char type = platform::AsciiUpper(bytes[at + kestrel::kFldType]);
        const size_t length = static_cast<unsigned char>(bytes[at + kestrel::kFldLength]);
        if (kestrel::IsMemoType(bytes[at + kestrel::kFldType],
                                static_cast<std::uint8_t>(bytes[kestrel::kHdrVersion])))
            scan.has_memo_fields = true;
        for (FieldSpot& spot : spots) {
            // The first descriptor with a matching name wins; a later duplicate only advances
            // offset.
            if (spot.found || !platform::SameNameIgnoringCase(std::string(name), spot.name))
                continue;
            const bool type_fits = spot.numeric ? (type == 'N' || type == 'F') : type == 'C';
            if (!type_fits) {
                scan.failure = fmt::format("o campo {} tem o tipo {}", spot.name, type);
                return scan;
            }
            spot = {spot.name, spot.numeric, offset, length, true};
        }
        // Every field advances the offset, matched or not, since records lay fields out in
        // descriptor order.
        offset += length;
    }
    for (const FieldSpot& spot : spots) {
        if (!spot.found) {
            scan.failure = fmt::format("falta o campo {}", spot.name);
            return scan;
        }
        // A field reaching past record_length would make the record slices below run short.
        if (spot.offset + spot.length > scan.record_length) {
            scan.failure = fmt::format("o campo {} ultrapassa o registro", spot.name);
            return scan;
        }
    }

    scan.record_hashes.reserve(scan.records);
    scan.deleted.reserve(scan.records);
    std::uint64_t order = kOrderBasis;
    // An empty prefix's chain is the basis itself; a prefix larger than the record count leaves
    // order_at_prefix nullopt.
    if (prefix == 0) scan.order_at_prefix = order;
    for (std::uint32_t i = 0; i < scan.records; ++i) {
        const std::string_view record =
            bytes.substr(scan.header_length + std::uint64_t{i} * scan.record_length,
                         scan.record_length);
        // Hashing without the deletion flag keeps a record's identity when it is marked or
        // unmarked deleted.
        const std::string_view data = record.substr(1);
        order = RecordHash(data, order);
        if (i + 1 == prefix) scan.order_at_prefix = order;
        scan.record_hashes.push_back(RecordHash(data, kRecordBasis));
        const bool deleted = record[0] == kDeletedMark;
        scan.deleted.push_back(deleted);
        // Deleted records still join the chain and the hash list but are neither checked nor
        // rejected.
        if (deleted) continue;
        auto field = [&](const FieldSpot& spot) {
            return record.substr(spot.offset, spot.length);
        };
        const std::string_view quantity_text = field(spots[2]);
        const auto quantity = ParseQuantity(quantity_text);
        if (!quantity) {
            scan.failure = fmt::format("valor inválido em ESTOQUE no registro {}: \"{}\"", i + 1,
                                       platform::TrimBlanks(quantity_text));
            return scan;
        }
        std::string reason;
        if (HasControl(field(spots[0])) || HasControl(field(spots[1]))) {
            reason = "caractere de controle em CODIGO ou LOJA";
        } else if (*quantity < 0 || *quantity > kMaxCountQuantity ||
                   *quantity != static_cast<double>(static_cast<std::int64_t>(*quantity))) {
            reason = "quantidade fora do intervalo de 0 a 999999";
        }
        if (!reason.empty()) {
            // Records are pushed in ascending order, which ContentHash's single forward walk
            // relies on.
            scan.rejected.push_back({i + 1, reason,
                                     std::string(platform::TrimBlanks(field(spots[0]))),
                                     std::string(platform::TrimBlanks(field(spots[1]))),
                                     std::string(platform::TrimBlanks(quantity_text))});
        }
    }
    scan.order = order;
    return scan;
}

std::uint64_t ContentHash(const CountScan& scan, std::uint32_t skip) {
    std::uint64_t sum = 0;
    size_t next_rejected = 0;
    for (std::uint32_t i = 0; i < scan.records; ++i) {
        // Advances through the sorted rejected list alongside i, so each record is matched in one
        // pass.
        while (next_rejected < scan.rejected.size() && scan.rejected[next_rejected].record < i + 1)
            ++next_rejected;
        const bool rejected = next_rejected < scan.rejected.size() &&
                              scan.rejected[next_rejected].record == i + 1;
        // Addition is order-free, so the same records sorted differently give the same sum.
        if (i < skip || scan.deleted[i] || rejected) continue;
        sum += scan.record_hashes[i];
    }
    return sum;
}

std::uint32_t TakenCount(const CountScan& scan, std::uint32_t skip) {
    std::uint32_t taken = 0;
    for (std::uint32_t i = skip; i < scan.records; ++i)
        if (!scan.deleted[i]) ++taken;
    // Rejected records are never deleted ones, so subtracting each past skip does not
    // double-count: with 5 records, skip 2, record 4 deleted and record 5 rejected, the loop
    // counts 2 and this leaves 1.
    for (const RejectedCount& rejected : scan.rejected)
        if (rejected.record > skip) --taken;
    return taken;
}

}  // namespace qpc
