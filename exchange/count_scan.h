// The check a received count table passes before the handheld is emptied, and the identities the
// count ledger keeps of it. One pass over the table's bytes: the header and the field descriptors
// (CODIGO, LOJA and ESTOQUE must be there), the record count the header promises against the file,
// every ESTOQUE a number, and per record its hash. Records whose text would break an export line
// (a control character in CODIGO or LOJA) or whose quantity no format holds (outside 0..999999, or
// not whole) are listed to be set aside; the rest of the table is still taken. Plain C++ over
// bytes; the caller opens the table through the engine as well, which checks what only it knows
// (memo files, ciphers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qpc {

inline constexpr std::int64_t kMaxCountQuantity = 999999;

struct RejectedCount {
    std::uint32_t record = 0;  // physical record number, from 1
    std::string reason;
    std::string code, store, quantity;  // the raw field bytes, blanks trimmed
};

struct CountScan {
    std::string failure;  // empty when the table may be taken
    std::uint32_t records = 0;
    std::uint64_t header_length = 0;
    std::uint64_t record_length = 0;
    bool has_memo_fields = false;  // its records point into a memo file beside it
    // The order chain over all records, and over the first `prefix` ones asked for (nullopt when
    // the table holds fewer).
    std::uint64_t order = 0;
    std::optional<std::uint64_t> order_at_prefix;
    std::vector<std::uint64_t> record_hashes;  // per record, deletion flag left out
    std::vector<bool> deleted;                 // marked deleted in the file
    std::vector<RejectedCount> rejected;
};

// Scans the whole file's bytes; prefix is the record count of the handheld's unconfirmed batch.
CountScan ScanCountTable(std::string_view bytes, std::uint32_t prefix);

// The order-free identity of the records from `skip` on that are neither deleted nor rejected.
std::uint64_t ContentHash(const CountScan& scan, std::uint32_t skip);
// How many records ContentHash takes.
std::uint32_t TakenCount(const CountScan& scan, std::uint32_t skip);

}  // namespace qpc
