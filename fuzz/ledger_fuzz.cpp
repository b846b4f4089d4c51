// Arbitrary bytes as a count ledger file and as a received count table. Every ledger entry that
// reads must encode back to a line that reads as the same entry, and the batches folded from
// whatever was read must be consistent; the count table check must hold its own invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exchange/count_book.h"
#include "exchange/count_ledger.h"
#include "exchange/count_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qpc;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const LedgerFileState state = ParseLedgerFile(input);
    for (const LedgerEntry& entry : state.entries) {
        const auto back = DecodeLedgerEntry(EncodeLedgerEntry(entry));
        if (!back || !(*back == entry)) std::abort();
    }
    for (const LedgerBatch& batch : BatchesOf(state.entries))
        if (batch.id == 0) std::abort();

    const std::uint32_t prefix = size > 0 ? data[0] % 8 : 0;
    const CountScan scan = ScanCountTable(input, prefix);
    if (scan.failure.empty()) {
        if (scan.record_hashes.size() != scan.records || scan.deleted.size() != scan.records)
            std::abort();
        if (TakenCount(scan, prefix) > scan.records) std::abort();
        (void)ContentHash(scan, prefix);
        for (const RejectedCount& rejected : scan.rejected)
            if (rejected.record == 0 || rejected.record > scan.records) std::abort();
    }
    return 0;
}
