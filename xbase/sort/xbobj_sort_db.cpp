#include "xbase/sort/xbobj_sort_db.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "xbase/kestrel_errors.h"
#include "xbase/sort/bulk_ops.h"
#include "xbase/sort/table_copy.h"

namespace kestrel {

namespace {

// Source records are read in windows of this size, starting at the first wanted record that the
// previous window did not hold.
constexpr std::size_t kWindowBytes = 1 << 20;

// Orders (record number, slot) pairs by record number: two counting passes over 16 bits each.
// Fewer pairs than counters are sorted by comparison: clearing the 512 KB of counters would cost
// more than the sort (an import of a few products sorts a few records).
void SortByRecordNumber(std::vector<std::uint64_t>& pairs, std::vector<std::uint64_t>& scratch) {
    constexpr int kDigitBits = 16;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    if (pairs.size() < kDigits) {
        std::sort(pairs.begin(), pairs.end());
        return;
    }
    scratch.resize(pairs.size());
    std::vector<std::size_t> counts(kDigits);
    for (int shift = 32; shift < 64; shift += kDigitBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::uint64_t pair : pairs) ++counts[(pair >> shift) & (kDigits - 1)];
        std::size_t position = 0;
        for (std::size_t& count : counts) position += std::exchange(count, position);
        for (std::uint64_t pair : pairs) scratch[counts[(pair >> shift) & (kDigits - 1)]++] = pair;
        pairs.swap(scratch);
    }
}

}  // namespace

XBobjSortDB::XBobjSortDB(XBO_dBHandler& source, TxbSortOrder order, std::size_t piece_bytes)
    : TxbSort(kMaxSortValueLength, nullptr, order == TxbSortOrder::kAscending, false),
      source_(source),
      piece_bytes_(piece_bytes) {}

void XBobjSortDB::GatherKeys(TxbExpHandler& key) {
    ReadAheadGuard read_ahead(source_);
    source_.ReportStatus(TxbProgress::Start(TxbProgressPhase::kGatherKeys, source_.RecordCount()));
    TxbVariant value(256);
    for (source_.Go(kGoFirst); !source_.Eof(); source_.Go(kGoNext)) {
        key.EvaluateInto(value);
        AddKey(value, source_.RecNo());
        source_.ReportStatus(TxbProgress::Step(TxbProgressPhase::kGatherKeys, source_.RecNo()));
    }
    source_.ReportStatus(TxbProgress::End());
}

void XBobjSortDB::WriteRecords(XBO_dBHandler& target) {
    const std::size_t length = source_.RecordLength();
    if (target.RecordLength() != length) {
        throw EKestrelError(fmt::format(msg::kHeaderInvalid, target.FileName()));
    }
    memo_fields_ = MemoFields(source_);
    if (!memo_fields_.empty()) {
        source_memo_ = source_.MemoFile();
        target_memo_ = source_memo_ ? target.MemoFile() : nullptr;
        if (source_memo_ && !target_memo_) {
            throw EKestrelError(fmt::format(msg::kFileNotFound, MemoFileNameOf(target)));
        }
    }
    const bool memo_by_memo = source_memo_ != nullptr;

    const std::size_t piece_records = std::max<std::size_t>(1, piece_bytes_ / length);
    std::vector<std::int32_t> wanted;
    std::vector<std::uint8_t> records;
    SortKey key;
    bool more = true;
    while (more) {
        wanted.clear();
        while (wanted.size() < piece_records && (more = NextKey(key))) {
            wanted.push_back(key.record_number);
        }
        if (wanted.empty()) break;
        FetchRecords(wanted, records);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            ++written_;
            source_.ReportStatus(TxbProgress::Step(TxbProgressPhase::kWriteRecords, written_));
            if (memo_by_memo) CopyMemos(target, records.data() + i * length);
        }
        const std::uint64_t at =
            target.HeaderLength() + std::uint64_t(written_ - wanted.size()) * length;
        target.WriteAt(at, records.data(), wanted.size() * length);
    }
    const std::uint8_t end = kEndOfFile;
    target.WriteAt(target.HeaderLength() + std::uint64_t(written_) * length, &end, 1);
}

void XBobjSortDB::FetchRecords(const std::vector<std::int32_t>& wanted,
                               std::vector<std::uint8_t>& records) {
    const std::size_t length = source_.RecordLength();
    records.resize(wanted.size() * length);
    if (source_.IsEncrypted()) {
        // Records are deciphered on their way into the record buffer.
        for (std::size_t slot = 0; slot < wanted.size(); ++slot) {
            source_.Go(wanted[slot]);
            std::memcpy(records.data() + slot * length, source_.RecordBuffer(), length);
        }
        return;
    }
    // Read in record-number order, so that the source file is read forward in large windows.
    std::vector<std::uint64_t> pairs(wanted.size());
    for (std::size_t slot = 0; slot < wanted.size(); ++slot) {
        pairs[slot] = (std::uint64_t(std::uint32_t(wanted[slot])) << 32) | slot;
    }
    std::vector<std::uint64_t> scratch;
    SortByRecordNumber(pairs, scratch);
    // No larger than the table: a window is allocated (and cleared) for every piece.
    const std::size_t window_records = std::max<std::size_t>(
        1, std::min<std::size_t>(std::min(kWindowBytes, piece_bytes_) / length,
                                 static_cast<std::size_t>(source_.RecordCount())));
    std::vector<std::uint8_t> window(window_records * length);
    std::int64_t window_first = 0;
    std::int64_t window_count = 0;
    for (std::uint64_t pair : pairs) {
        const auto number = static_cast<std::int64_t>(pair >> 32);
        const auto slot = static_cast<std::size_t>(pair & 0xFFFFFFFF);
        if (number < window_first || number >= window_first + window_count) {
            window_first = number;
            const std::size_t got =
                source_.ReadAt(source_.HeaderLength() + std::uint64_t(number - 1) * length,
                               window.data(), window.size());
            window_count = static_cast<std::int64_t>(got / length);
            // A record the gathering saw is gone: the file was cut meanwhile.
            if (number < 1 || window_count == 0) {
                throw EKestrelError(fmt::format(msg::kRead, source_.FileName()));
            }
        }
        std::memcpy(records.data() + slot * length,
                    window.data() + std::size_t(number - window_first) * length, length);
    }
}

// The record's memos, copied into the target's memo file; the record then refers to the copies.
void XBobjSortDB::CopyMemos(XBO_dBHandler& target, std::uint8_t* record) {
    const std::size_t length = target.RecordLength();
    std::memcpy(target.RecordBuffer(), record, length);
    for (int n : memo_fields_) {
        const std::uint32_t block = target.MemoBlock(n);
        if (block == 0) continue;
        StoreMemoBlockNumber(target, n, target_memo_->WriteNewMemo(source_memo_->ReadMemo(block)));
    }
    std::memcpy(record, target.RecordBuffer(), length);
}

}  // namespace kestrel
