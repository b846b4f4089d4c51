/*
 * Sorts stored keys in three stages: batches of encoded keys, sorted runs written from the tree,
 * and batches of decoded values merged through a loser tree. AddKey encodes keys into the filling
 * batch. When that batch is full it is swapped with inserting_, and InsertBatch runs on the worker
 * while the next batch fills. The first NextKey ends adding, inserts the last batch and starts the
 * merge; after that MergeBatch fills merging_ while the caller reads reading_. Batches are swapped
 * only after Wait or Sync, so the caller and the worker never share one. Without a worker,
 * Dispatch runs each job inline.
 */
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
            // memcpy loads the bytes in host order; on a little-endian host the swap makes the
            // first differing byte the most significant, so integer order matches byte order.
            a_word = __builtin_bswap64(a_word);
            b_word = __builtin_bswap64(b_word);
            return a_word < b_word ? -1 : 1;
        }
    }
    for (; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    // When the common bytes are equal, lengths 5 and 7 give -2, so the shorter key sorts first.
    return a_length - b_length;
}

}  // namespace

TxbSort::TxbSort(int max_value_length, const CollationTable* collation, bool ascending, bool unique)
    : ascending_(ascending),
      unique_(unique),
      max_value_length_(max_value_length),
      trie_(ascending) {
    // A maximum of 0 or 241 is rejected, and the message reports the limit of 240.
    if (max_value_length < 1 || max_value_length > kMaxSortValueLength) {
        throw EKestrelError(
            fmt::format(msg::kSortKeyLength, kMaxSortValueLength, max_value_length));
    }
    // The table is copied into a SortCollation, so the caller's table need not outlive the sort.
    if (collation) collation_.emplace(*collation);
}

// The worker is stopped before the tree and runs it may be using go away.
TxbSort::~TxbSort() {
    worker_.reset();
}

void TxbSort::AddKey(std::uint8_t type, std::span<const std::uint8_t> value,
                     std::int32_t record_number) {
    if (!accepting_) throw EKestrelError(msg::kSortKeysAfterRetrieval);
    if (value.size() > static_cast<std::size_t>(max_value_length_)) {
        throw EKestrelError(fmt::format(msg::kSortKeyLength, max_value_length_, value.size()));
    }
    // Type 0, which the variant overload gives for logical and none, fails here.
    if (!IsSortKeyType(type)) throw EKestrelError(msg::kVariantNotSortable);
    const auto key_type = static_cast<SortKeyType>(type);
    const int fixed = FixedSortValueLength(key_type);
    // A numeric value must be exactly 8 bytes and a date exactly 4; any other size is reported as
    // not sortable.
    if (fixed >= 0 && value.size() != static_cast<std::size_t>(fixed)) {
        throw EKestrelError(msg::kVariantNotSortable);
    }

    // Entry layout: the marker, the stored length, then the stored key, encoded straight into the
    // batch.
    std::uint8_t* entry = filling_.bytes.get() + filling_.used;
    const int length = EncodeSortKey(key_type, value, record_number,
                                     collation_ ? &*collation_ : nullptr, entry + 2);
    entry[0] = type;
    entry[1] = static_cast<std::uint8_t>(length);
    filling_.used += 2 + length;
    ++key_count_;
    if (filling_.full()) {
        // The thread is created only when a first batch fills; a sort whose keys fit in one batch
        // runs entirely on the caller's thread.
        if (!worker_) worker_ = std::make_unique<SortWorker>();
        // The previous InsertBatch may still be reading inserting_, so it must finish before the
        // swap; its failure is rethrown here.
        worker_->Wait();
        std::swap(filling_, inserting_);
        filling_.used = 0;
        Dispatch(&TxbSort::InsertBatch);
    }
}

void TxbSort::Dispatch(void (TxbSort::*job)()) {
    if (worker_) {
        // The job captures this; the destructor stops the worker first, so no job outlives the
        // sort.
        worker_->Start([this, job] { (this->*job)(); });
    } else {
        (this->*job)();
    }
}

void TxbSort::Sync() {
    if (worker_) worker_->Wait();
}

void TxbSort::InsertBatch() {
    const std::uint8_t* entry = inserting_.bytes.get();
    const std::uint8_t* const end = entry + inserting_.used;
    while (entry < end) {
        const std::uint8_t marker = entry[0];
        const int length = entry[1];
        const std::uint8_t* key = entry + 2;
        // A key never straddles a flush: the tree is written out before the pool could run dry.
        if (!trie_.HasRoomFor(length)) Flush();
        if (!trie_.Insert(key, length, marker)) {
            // Insert fails only for a stored key already held 65,535 times, and an empty tree then
            // takes it.
            Flush();
            trie_.Insert(key, length, marker);
        }
        entry += 2 + length;
    }
    inserting_.used = 0;
}

void TxbSort::Flush() {
    auto run = std::make_unique<TxbPageCollection>();
    trie_.FlushInto(*run);
    // Close puts the run's reader on its first key, so the merge can compare runs at once.
    run->Close();
    runs_.push_back(std::move(run));
}

void TxbSort::BeginMerge() {
    merge_started_ = true;
    // Keys still in the tree become the last run; no more inserts follow, so the pool is freed.
    if (!trie_.empty()) Flush();
    trie_.Release();
    const int count = static_cast<int>(runs_.size());
    // At least one slot is kept, so losers_[0] can always be read; with a single run it stays 0,
    // that run.
    losers_.assign(std::max(count, 1), 0);
    if (count <= 1) return;
    // Play the tournament bottom-up: leaves are count..2*count-1 (run = leaf - count); each inner
    // node keeps the loser of its match and passes the winner up.
    std::vector<int> winners(2 * count);
    // With 3 runs, leaves 3, 4 and 5 hold runs 0, 1 and 2; node 2 plays leaves 4 and 5, node 1
    // plays leaf 3 against node 2's winner, and winners[1] is the overall winner.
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
        // Exhausted runs always lose, so the root's run is exhausted only when every run is; two
        // exhausted runs are ordered by index.
        return run_a.exhausted() == run_b.exhausted() ? a < b : run_b.exhausted();
    }
    const int order =
        CompareStored(run_a.key(), run_a.key_length(), run_b.key(), run_b.key_length());
    // Ties go to the lower index, the run flushed earlier.
    if (order == 0) return a < b;
    return ascending_ ? order < 0 : order > 0;
}

// After the winning run advanced: replays its matches from its leaf up to the root.
void TxbSort::Replay(int run) {
    const int count = static_cast<int>(runs_.size());
    int winner = run;
    // A run's leaf is count + run, and each parent is at half the index: with 3 runs, run 2
    // replays nodes 2 and then 1.
    for (int node = (count + run) / 2; node >= 1; node /= 2) {
        if (Better(losers_[node], winner)) std::swap(losers_[node], winner);
    }
    losers_[0] = winner;
}

void TxbSort::MergeBatch() {
    if (!merge_started_) BeginMerge();
    Batch& batch = merging_;
    batch.used = 0;
    batch.last = false;
    const SortCollation* collation = collation_ ? &*collation_ : nullptr;
    while (!batch.full()) {
        // Exhausted runs lose, so an exhausted root run means every run is done; batch.last tells
        // NextKey that nothing more will come.
        if (runs_.empty() || runs_[losers_[0]]->exhausted()) {
            batch.last = true;
            return;
        }
        const int winner = losers_[0];
        TxbPageCollection& run = *runs_[winner];
        const auto type = static_cast<SortKeyType>(run.marker());
        std::uint8_t* entry = batch.bytes.get() + batch.used;
        std::uint8_t* value = entry + kSortedHeader;
        std::int32_t record_number = 0;
        const int length =
            DecodeSortKey(type, run.key(), run.key_length(), collation, value, record_number);
        // Advance comes after decoding, because it overwrites the key that DecodeSortKey reads.
        run.Advance();
        if (runs_.size() > 1) Replay(winner);

        // Only the first key of each equal value that the merge yields is kept; last_value_ is a
        // member, so duplicates are caught across batch boundaries too.
        if (unique_) {
            // Equal values: same type and bytes (character bytes of the same rank).
            bool same = last_length_ == length && last_type_ == type;
            for (int i = 0; same && i < length; ++i) {
                // Character bytes of the same rank count as equal, so two texts that differ only
                // in bytes of the same rank are duplicates.
                same = type == SortKeyType::kCharacter && collation
                           ? collation->SameRank(last_value_[i], value[i])
                           : last_value_[i] == value[i];
            }
            if (same) continue;
            last_type_ = type;
            last_length_ = length;
            std::memcpy(last_value_, value, length);
        }
        entry[0] = static_cast<std::uint8_t>(type);
        entry[1] = static_cast<std::uint8_t>(length);
        // The record number is copied in host order into an unaligned slot; NextKey copies it back
        // the same way.
        std::memcpy(entry + 2, &record_number, sizeof record_number);
        batch.used += kSortedHeader + length;
    }
}

void TxbSort::AddKey(const TxbVariant& value, std::int32_t record_number) {
    // Logical and none keep 0, which AddKey rejects as not sortable.
    std::uint8_t type = 0;  // not a sortable type
    switch (value.Type()) {
        case TxbVarType::kCharacter:
            type = static_cast<std::uint8_t>(SortKeyType::kCharacter);
            break;
        case TxbVarType::kNumeric:
            type = static_cast<std::uint8_t>(SortKeyType::kNumeric);
            break;
        case TxbVarType::kDate:
            type = static_cast<std::uint8_t>(SortKeyType::kDate);
            break;
        case TxbVarType::kRaw:
            type = static_cast<std::uint8_t>(SortKeyType::kRaw);
            break;
        case TxbVarType::kNone:
        case TxbVarType::kLogical:
            break;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.Data());
    AddKey(type, std::span<const std::uint8_t>(bytes, value.Length()), record_number);
}

bool TxbSort::NextKey(TxbVariant& value, std::int32_t& record_number) {
    SortKey key;
    if (!NextKey(key)) return false;
    record_number = key.record_number;
    // Numeric and date bytes come back in host order, the form EncodeSortKey takes, so they are
    // copied straight into a double or an int32.
    const std::string_view bytes(reinterpret_cast<const char*>(key.value.data()), key.value.size());
    switch (key.type) {
        case SortKeyType::kCharacter:
            value.SetText(bytes);
            break;
        case SortKeyType::kNumeric: {
            double number;
            std::memcpy(&number, bytes.data(), sizeof number);
            value.SetNumber(number);
            break;
        }
        case SortKeyType::kDate: {
            std::int32_t day;
            std::memcpy(&day, bytes.data(), sizeof day);
            value.SetDate(day);
            break;
        }
        case SortKeyType::kRaw:
            value.SetRaw(bytes);
            break;
    }
    return true;
}

bool TxbSort::NextKey(SortKey& key) {
    if (accepting_) {
        // From here on, AddKey throws.
        accepting_ = false;
        // Sync waits for the last full batch's insert. With a worker, the merge job's Start then
        // waits for the final InsertBatch, so merging begins only after every key is in the tree.
        Sync();
        std::swap(filling_, inserting_);
        Dispatch(&TxbSort::InsertBatch);
        Dispatch(&TxbSort::MergeBatch);
        // reading_ is left empty, so the branch below fetches the first merged batch.
        read_position_ = 0;
        reading_.used = 0;
        reading_.last = false;
    }
    if (read_position_ == reading_.used) {
        if (reading_.last) return false;
        Sync();
        // The batch merged in the background becomes the one read, and merging of the next starts
        // unless this was the last.
        std::swap(merging_, reading_);
        read_position_ = 0;
        if (!reading_.last) Dispatch(&TxbSort::MergeBatch);
        // A last batch can be empty, when there are no keys or every key fell in earlier batches.
        if (reading_.used == 0) return false;
    }
    const std::uint8_t* entry = reading_.bytes.get() + read_position_;
    const int length = entry[1];
    key.type = static_cast<SortKeyType>(entry[0]);
    std::memcpy(&key.record_number, entry + 2, sizeof key.record_number);
    // The span points into reading_ and stays valid only until a later call swaps that batch out.
    key.value = std::span<const std::uint8_t>(entry + kSortedHeader, length);
    read_position_ += kSortedHeader + length;
    return true;
}

}  // namespace kestrel
