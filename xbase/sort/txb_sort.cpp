#include "xbase/sort/txb_sort.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "xbase/kestrel_errors.h"
#include "xbase/sort/sort_messages.h"

namespace kestrel {

namespace {

// Orders two stored keys byte by byte as unsigned values; a proper prefix sorts first. Eight
// bytes at a time while both keys have them: most keys share long prefixes.
inline int CompareStored(const std::uint8_t* a, int a_length, const std::uint8_t* b, int b_length) {
    const int common = std::min(a_length, b_length);
    int i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t a_word, b_word;
        std::memcpy(&a_word, a + i, 8);
        std::memcpy(&b_word, b + i, 8);
        if (a_word != b_word) {
            a_word = __builtin_bswap64(a_word);
            b_word = __builtin_bswap64(b_word);
            return a_word < b_word ? -1 : 1;
        }
    }
    for (; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a_length - b_length;
}

}  // namespace

TxbSort::TxbSort(int max_value_length, const CollationTable* collation, bool ascending, bool unique)
    : ascending_(ascending),
      unique_(unique),
      max_value_length_(max_value_length),
      trie_(ascending) {
    if (max_value_length < 1 || max_value_length > kMaxSortValueLength) {
        throw EKestrelError(
            fmt::format(msg::kSortKeyLength, kMaxSortValueLength, max_value_length));
    }
    if (collation) collation_.emplace(*collation);
}

TxbSort::~TxbSort() = default;

void TxbSort::AddKey(std::uint8_t type, std::span<const std::uint8_t> value,
                     std::int32_t record_number) {
    if (!accepting_) throw EKestrelError(msg::kSortKeysAfterRetrieval);
    if (value.size() > static_cast<std::size_t>(max_value_length_)) {
        throw EKestrelError(fmt::format(msg::kSortKeyLength, max_value_length_, value.size()));
    }
    if (!IsSortKeyType(type)) throw EKestrelError(msg::kVariantNotSortable);
    const auto key_type = static_cast<SortKeyType>(type);
    const int fixed = FixedSortValueLength(key_type);
    if (fixed >= 0 && value.size() != static_cast<std::size_t>(fixed)) {
        throw EKestrelError(msg::kVariantNotSortable);
    }

    const int length = EncodeSortKey(key_type, value, record_number,
                                     collation_ ? &*collation_ : nullptr, build_key_);
    // A key never straddles a flush: the tree is written out before the pool could run dry.
    if (!trie_.HasRoomFor(length)) Flush();
    if (!trie_.Insert(build_key_, length, type)) {
        Flush();
        trie_.Insert(build_key_, length, type);
    }
    ++key_count_;
}

void TxbSort::Flush() {
    auto run = std::make_unique<TxbPageCollection>();
    trie_.FlushInto(*run);
    run->Close();
    runs_.push_back(std::move(run));
}

void TxbSort::BeginRetrieval() {
    accepting_ = false;
    if (!trie_.empty()) Flush();
    trie_.Release();
    const int count = static_cast<int>(runs_.size());
    losers_.assign(std::max(count, 1), 0);
    if (count <= 1) return;
    // Play the tournament bottom-up: leaves are count..2*count-1 (run = leaf - count); each inner
    // node keeps the loser of its match and passes the winner up.
    std::vector<int> winners(2 * count);
    for (int run = 0; run < count; ++run) winners[count + run] = run;
    for (int node = count - 1; node >= 1; --node) {
        const int a = winners[2 * node];
        const int b = winners[2 * node + 1];
        const bool a_wins = Better(a, b);
        winners[node] = a_wins ? a : b;
        losers_[node] = a_wins ? b : a;
    }
    losers_[0] = winners[1];
}

// Whether run a's current key comes out before run b's: exhausted runs last, then key order, and
// of equal keys the earlier run's.
bool TxbSort::Better(int a, int b) const {
    const TxbPageCollection& run_a = *runs_[a];
    const TxbPageCollection& run_b = *runs_[b];
    if (run_a.exhausted() || run_b.exhausted()) {
        return run_a.exhausted() == run_b.exhausted() ? a < b : run_b.exhausted();
    }
    const int order =
        CompareStored(run_a.key(), run_a.key_length(), run_b.key(), run_b.key_length());
    if (order == 0) return a < b;
    return ascending_ ? order < 0 : order > 0;
}

// After the winning run advanced: replays its matches from its leaf up to the root.
void TxbSort::Replay(int run) {
    const int count = static_cast<int>(runs_.size());
    int winner = run;
    for (int node = (count + run) / 2; node >= 1; node /= 2) {
        if (Better(losers_[node], winner)) std::swap(losers_[node], winner);
    }
    losers_[0] = winner;
}

bool TxbSort::SameValue(const SortKey& a, std::span<const std::uint8_t> value,
                        SortKeyType type) const {
    if (a.type != type || a.value.size() != value.size()) return false;
    if (type == SortKeyType::kCharacter && collation_) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!collation_->SameRank(a.value[i], value[i])) return false;
        }
        return true;
    }
    return value.empty() || std::memcmp(a.value.data(), value.data(), value.size()) == 0;
}

bool TxbSort::NextKey(SortKey& key) {
    if (accepting_) BeginRetrieval();
    if (runs_.empty()) return false;
    for (;;) {
        const int winner = losers_[0];
        TxbPageCollection& run = *runs_[winner];
        if (run.exhausted()) return false;
        const auto type = static_cast<SortKeyType>(run.marker());
        std::uint8_t* buffer = values_[current_value_ ^ 1];
        std::int32_t record_number = 0;
        const int length =
            DecodeSortKey(type, run.key(), run.key_length(), collation_ ? &*collation_ : nullptr,
                          buffer, record_number);
        run.Advance();
        if (runs_.size() > 1) Replay(winner);
        const std::span<const std::uint8_t> value(buffer, length);
        if (unique_ && returned_any_ && SameValue(last_, value, type)) continue;
        current_value_ ^= 1;
        returned_any_ = true;
        last_ = SortKey{type, value, record_number};
        key = last_;
        return true;
    }
}

}  // namespace kestrel
