/*
 * Each test builds a TxbSort, adds values through AddKey with chosen record numbers, reads
 * everything back through NextKey and checks either the record order or the returned values. Most
 * tests add values as records 1, 2, ... through SortedRecords, so an expected list of record
 * numbers encodes the expected order. The large-set test sets the sort against an independent
 * reference: the stored keys from EncodeSortKey, ordered by std::stable_sort as byte vectors.
 * Other tests cover error messages and their effect on later calls, empty and abandoned sorts, and
 * the TxbVariant overloads.
 */
#include "xbase/sort/txb_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An owned copy of a returned key; the defaulted == lets EXPECT_EQ compare whole vectors of keys,
// and operator<< prints the type in hex, the record and each value byte when they differ.
struct Key {
    SortKeyType type;
    Bytes value;
    std::int32_t record_number;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
    out << "{type " << std::hex << int(key.type) << std::dec << ", record " << key.record_number
        << ", value";
    for (auto byte : key.value) out << ' ' << int(byte);
    return out << '}';
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
// Number and Date copy the host-order bytes of a double or a day number, which is the value form
// AddKey takes for numeric and date keys and NextKey gives back.
Bytes Number(double number) {
    Bytes bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}
Bytes Date(std::int32_t day) {
    Bytes bytes(sizeof day);
    std::memcpy(bytes.data(), &day, sizeof day);
    return bytes;
}

// Copies each value out of its span before calling NextKey again, because the span only stays
// valid until the next call.
std::vector<Key> Drain(TxbSort& sort) {
    std::vector<Key> keys;
    SortKey key;
    while (sort.NextKey(key)) {
        keys.push_back({key.type, Bytes(key.value.begin(), key.value.end()), key.record_number});
    }
    return keys;
}

// Adds `values` of one type as records 1, 2, ... and returns the record numbers in sorted order.
std::vector<std::int32_t> SortedRecords(SortKeyType type, const std::vector<Bytes>& values,
                                        bool ascending = true, bool unique = false,
                                        const CollationTable* collation = nullptr) {
    TxbSort sort(kMaxSortValueLength, collation, ascending, unique);
    for (std::size_t i = 0; i < values.size(); ++i) {
        sort.AddKey(type, values[i], static_cast<std::int32_t>(i + 1));
    }
    std::vector<std::int32_t> records;
    for (const Key& key : Drain(sort)) records.push_back(key.record_number);
    return records;
}

// Text trace: "" (7) and "   " (10) both lose their blanks and tie, so they come first in record
// order, then "02", "10", "A", "AB" (8 then 5: "AB " equals "AB" and has the lower record), "B",
// "b" and byte 0xE9 last by unsigned value.
TEST(TxbSort, OrdersEachValueTypeAndKeepsRecordOrderOfEqualValues) {
    struct Case {
        const char* name;
        SortKeyType type;
        std::vector<Bytes> values;
        std::vector<std::int32_t> ascending;
    };
    // Numeric trace: -inf (10), -1e300 (4), -2.25, -0.5, then 0 (3) before -0.0 (6) since they are
    // one value, 0.001, 2, 3.5 twice in record order (1, 12), 1e15 and inf (9).
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"text by unsigned byte, blanks trailing ignored",
         SortKeyType::kCharacter,
         {Text("10"), Text("02"), Text("b"), Text("B"), Text("AB "), Text("AB"), Text(""),
          Text("A"), Text("\xe9"), Text("   ")},
         {7, 10, 2, 1, 8, 5, 6, 4, 3, 9}},
        {"numbers: negative, zero, positive, fractions",
         SortKeyType::kNumeric,
         {Number(3.5), Number(-2.25), Number(0), Number(-1e300), Number(0.001), Number(-0.0),
          Number(1e15), Number(-0.5), Number(inf), Number(-inf), Number(2), Number(3.5)},
         {10, 4, 2, 8, 3, 6, 5, 11, 1, 12, 7, 9}},
        {"dates by day number",
         SortKeyType::kDate,
         {Date(2451545), Date(2444240), Date(0), Date(2460000), Date(2444240), Date(2444241)},
         {3, 2, 5, 6, 1, 4}},
        {"raw bytes with zero bytes",
         SortKeyType::kRaw,
         {Text("ab"), Bytes{0x61, 0x00}, Bytes{0xff}, Bytes{}, Text("a")},
         {4, 2, 5, 1, 3}},
    };
    // Raw trace: the record number follows the value, so {61 00} with record 2 is stored 61 00 00
    // 00 00 02 and sorts before "a" with record 5, stored 61 00 00 00 05; the empty value sorts
    // first and FF last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SortedRecords(c.type, c.values), c.ascending);
    }
}

// Ascending: "LOJA02 " equals "LOJA02" (records 1, 3), and "LOJA1" sorts before "LOJA10" because
// the 00 after '1' in its stored key is below '0'. Descending reverses the whole list, record
// numbers included, so record 3 now comes before record 1.
TEST(TxbSort, DescendingReversesTheOrderAndPutsHigherRecordsFirst) {
    const std::vector<Bytes> values = {Text("LOJA02"), Text("LOJA10"), Text("LOJA02 "),
                                       Text("LOJA1"), Text("loja")};
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, values, true),
              (std::vector<std::int32_t>{1, 3, 4, 2, 5}));
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, values, false),
              (std::vector<std::int32_t>{5, 2, 4, 3, 1}));
}

TEST(TxbSort, GivesBackTheValuesItWasGiven) {
    TxbSort sort(kMaxSortValueLength, nullptr, true, false);
    sort.AddKey(SortKeyType::kNumeric, Number(-12.75), 7);
    sort.AddKey(SortKeyType::kDate, Date(2444240), 8);
    // Comes back as "ABC": trailing blanks are dropped from character values.
    sort.AddKey(SortKeyType::kCharacter, Text("ABC  "), 9);
    sort.AddKey(SortKeyType::kRaw, Bytes{0, 1, 2}, 10);
    // Keys of different types compare by their stored bytes: 00, 00 25 4B D0, 3F D5 ..., "ABC".
    EXPECT_EQ(Drain(sort), (std::vector<Key>{{SortKeyType::kRaw, {0, 1, 2}, 10},
                                             {SortKeyType::kDate, Date(2444240), 8},
                                             {SortKeyType::kNumeric, Number(-12.75), 7},
                                             {SortKeyType::kCharacter, Text("ABC"), 9}}));
}

// Unique keeps the first key of each value in output order: ascending gives A(2), AB(5), B(1),
// C(6); descending puts higher records first, so it gives C(6), B(3) (equal to B), AB(5), A(4).
TEST(TxbSort, UniqueModeKeepsTheFirstOfEachValue) {
    const std::vector<Bytes> values = {Text("B"), Text("A"),  Text("B "),
                                       Text("A"), Text("AB"), Text("C")};
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, values, true, true),
              (std::vector<std::int32_t>{2, 5, 1, 6}));
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, values, false, true),
              (std::vector<std::int32_t>{6, 3, 5, 4}));
    // -0.0 (2) and 0 (3) count as one value, so ascending unique keeps record 2 and then the first
    // 1 (record 1).
    const std::vector<Bytes> numbers = {Number(1), Number(-0.0), Number(0), Number(1)};
    EXPECT_EQ(SortedRecords(SortKeyType::kNumeric, numbers, true, true),
              (std::vector<std::int32_t>{2, 1}));
}

TEST(TxbSort, CollationTableOrdersCharacterKeysByRank) {
    // Digits rank after the letters.
    CollationTable digits_last;
    // Maps bytes 0x30 to 0x39 onto 0xF0 to 0xF9. Ranks: "AZ" 41 5A, "A1" 41 F1, "a" 61, "1A" F1
    // 41, giving records 3, 1, 4, 2.
    for (int byte = 0; byte < 256; ++byte) {
        digits_last[byte] =
            static_cast<std::uint8_t>(byte >= '0' && byte <= '9' ? byte + 0xC0 : byte);
    }
    const std::vector<Bytes> values = {Text("A1"), Text("1A"), Text("AZ"), Text("a")};
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, values, true, false, &digits_last),
              (std::vector<std::int32_t>{3, 1, 4, 2}));

    // Letters rank without regard to case: bytes of equal rank stay apart in the order (by their
    // value), but unique mode takes them as one value.
    CollationTable any_case;
    for (int byte = 0; byte < 256; ++byte) {
        any_case[byte] = static_cast<std::uint8_t>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
    }
    const std::vector<Bytes> letters = {Text("b"), Text("A"), Text("a"), Text("B")};
    // Both "A" and "a" rank 41; the non-unique order is A(2), a(3), B(4), b(1), and unique mode
    // keeps only the first of each rank.
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, letters, true, false, &any_case),
              (std::vector<std::int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(SortedRecords(SortKeyType::kCharacter, letters, true, true, &any_case),
              (std::vector<std::int32_t>{2, 4}));

    // Text comes back as given, not as ranks.
    TxbSort sort(10, &digits_last, true, false);
    sort.AddKey(SortKeyType::kCharacter, Text("z9 "), 1);
    EXPECT_EQ(Drain(sort), (std::vector<Key>{{SortKeyType::kCharacter, Text("z9"), 1}}));
}

// A failing constructor or AddKey is caught by ErrorOf, and the sort is still checked afterwards
// to show the failures left nothing behind.
TEST(TxbSort, RefusesLengthsTypesAndLateKeysWithTheirMessages) {
    EXPECT_EQ(testing::ErrorOf([] { TxbSort sort(241, nullptr, true, false); }),
              "Sort key length must be 1-240 bytes, is 241");
    EXPECT_EQ(testing::ErrorOf([] { TxbSort sort(0, nullptr, true, false); }),
              "Sort key length must be 1-240 bytes, is 0");

    TxbSort sort(kMaxSortValueLength, nullptr, true, false);
    EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(SortKeyType::kCharacter, Bytes(250, 'A'), 1); }),
              "Sort key length must be 1-240 bytes, is 250");
    // Exactly the maximum length is accepted; this is the only key the sort will hold.
    sort.AddKey(SortKeyType::kCharacter, Bytes(240, 'A'), 2);
    for (std::uint8_t type : {0x00, 0x50, 0x21}) {
        EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(type, Bytes{1}, 3); }),
                  "Variant type cannot be sorted");
    }
    EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(SortKeyType::kNumeric, Bytes(4), 3); }),
              "Variant type cannot be sorted");

    // With a maximum length of 4, an 8-byte numeric value exceeds it, so the length message comes
    // before any type check.
    TxbSort short_keys(4, nullptr, true, false);
    EXPECT_EQ(testing::ErrorOf([&] { short_keys.AddKey(SortKeyType::kNumeric, Number(1), 1); }),
              "Sort key length must be 1-4 bytes, is 8");

    SortKey key;
    // Record 2 is returned first and, as the next check shows, it is the only key: none of the
    // failed calls added one.
    ASSERT_TRUE(sort.NextKey(key));
    EXPECT_EQ(key.record_number, 2);
    EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(SortKeyType::kCharacter, Text("B"), 4); }),
              "Cannot add sort keys after beginning retrieval");
    // Once retrieval ends, further calls keep returning false.
    EXPECT_FALSE(sort.NextKey(key));
    EXPECT_FALSE(sort.NextKey(key));
}

TEST(TxbSort, EmptySortReturnsNothing) {
    TxbSort sort(10, nullptr, false, true);
    SortKey key;
    EXPECT_FALSE(sort.NextKey(key));
    // A sort that got no keys writes no run.
    EXPECT_EQ(sort.run_count(), 0u);
}

TEST(TxbSort, LosesNoKeyThatIsAPrefixOfAnotherOrAddedTwice) {
    // "A" with record 1 is stored as 41 00 00 00 01, a prefix of the second key's stored form.
    const Bytes longer = {'A', 0, 0, 0, 1, 'Z'};
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        TxbSort sort(10, nullptr, ascending, false);
        // Added longest first so that the shorter key, whose stored form is a prefix of this one,
        // arrives into a path that already exists.
        sort.AddKey(SortKeyType::kRaw, longer, 2);
        sort.AddKey(SortKeyType::kRaw, Text("A"), 1);
        // The same value with the same record a second time: both copies come back, since only
        // unique mode drops equal values.
        sort.AddKey(SortKeyType::kRaw, Text("A"), 1);
        const std::vector<Key> expected_ascending = {{SortKeyType::kRaw, Text("A"), 1},
                                                     {SortKeyType::kRaw, Text("A"), 1},
                                                     {SortKeyType::kRaw, longer, 2}};
        auto expected = expected_ascending;
        if (!ascending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(Drain(sort), expected);
    }
    // More copies of one stored key than a node can count.
    TxbSort sort(10, nullptr, true, false);
    constexpr int kCopies = 70000;
    for (int i = 0; i < kCopies; ++i) sort.AddKey(SortKeyType::kCharacter, Text("X"), 5);
    sort.AddKey(SortKeyType::kCharacter, Text("W"), 6);
    const auto keys = Drain(sort);
    ASSERT_EQ(keys.size(), kCopies + 1u);
    // "W" sorts before every "X", and the count shows no copy was lost.
    EXPECT_EQ(keys.front().record_number, 6);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), Key{SortKeyType::kCharacter, Text("X"), 5}),
              kCopies);
}

// Sorts `values` (records 1, 2, ...) with a pool far too small to hold them and compares the
// result with a plain sort of the stored keys.
void ExpectSameOrderAsReferenceSort(SortKeyType type, const std::vector<Bytes>& values,
                                    bool ascending) {
    // Reference: encode each value exactly as the sort does, without collation, so a byte-vector
    // comparison gives the expected order.
    std::vector<Bytes> stored;
    stored.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint8_t buffer[kMaxStoredKeyLength];
        const int length =
            EncodeSortKey(type, values[i], static_cast<std::int32_t>(i + 1), nullptr, buffer);
        stored.emplace_back(buffer, buffer + length);
    }
    std::vector<std::int32_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) expected[i] = static_cast<std::int32_t>(i + 1);
    // Stored keys end with the record number, so no two compare equal and the reference order is
    // fully determined.
    std::stable_sort(expected.begin(), expected.end(), [&](std::int32_t a, std::int32_t b) {
        return ascending ? stored[a - 1] < stored[b - 1] : stored[b - 1] < stored[a - 1];
    });

    TxbSort sort(kMaxSortValueLength, nullptr, ascending, false);
    for (std::size_t i = 0; i < values.size(); ++i) {
        sort.AddKey(type, values[i], static_cast<std::int32_t>(i + 1));
    }
    std::vector<std::int32_t> records;
    records.reserve(values.size());
    SortKey key;
    while (sort.NextKey(key)) {
        records.push_back(key.record_number);
        const Bytes& given = values[key.record_number - 1];
        Bytes expected_value = given;
        if (type == SortKeyType::kCharacter) {
            while (!expected_value.empty() && expected_value.back() == ' ')
                expected_value.pop_back();
        }
        // A negative zero comes back as positive zero, so the expected value is adjusted before
        // comparing.
        if (type == SortKeyType::kNumeric && Bytes(given.begin(), given.end()) == Number(-0.0)) {
            expected_value = Number(0);  // -0 comes back as 0
        }
        ASSERT_EQ(Bytes(key.value.begin(), key.value.end()), expected_value);
    }
    // More than three runs shows the pool overflowed several times, so the merge of many runs is
    // what is being checked.
    EXPECT_GT(sort.run_count(), 3u);
    EXPECT_EQ(records, expected);
}

// Key sets far larger than the node pool, one row per value type: 200,000 keys overflow the pool
// many times over, and raw keys of every length up to the longest cross page boundaries.
TEST(TxbSort, KeysOverflowingThePoolComeOutInReferenceOrder) {
    struct Case {
        const char* name;
        SortKeyType type;
        int count;
        std::uint32_t seed;
        std::function<Bytes(std::mt19937&)> value;
    };
    // Each case fixes its random seed, so a failure repeats with the same values.
    const Case cases[] = {
        {"text: store code then product code, with repeats and trailing blanks as in a count table",
         SortKeyType::kCharacter, 200000, 20260613,
         [](std::mt19937& random) {
             std::string text = fmt::format("{:02}", random() % 12) + "  ";
             const int digits = 1 + random() % 13;
             for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
             text.resize(24, ' ');
             return Text(text);
         }},
        {"numbers of both signs across forty binary orders of magnitude", SortKeyType::kNumeric,
         200000, 11,
         [](std::mt19937& random) {
             const double magnitude = std::ldexp(static_cast<double>(random() % 100000),
                                                 static_cast<int>(random() % 40) - 20);
             return Number(random() % 3 == 0 ? -magnitude : magnitude);
         }},
        {"dates over eighty years", SortKeyType::kDate, 200000, 12,
         [](std::mt19937& random) {
             return Date(2440000 + static_cast<std::int32_t>(random() % 30000));
         }},
        {"raw keys of every length crossing pages", SortKeyType::kRaw, 60000, 7,
         [](std::mt19937& random) {
             // Lengths 0 to kMaxSortValueLength, built from zero bytes, 'A', 'B' and blanks; raw
             // values keep their blanks and are compared as given.
             Bytes value(random() % (kMaxSortValueLength + 1));
             for (auto& byte : value) byte = static_cast<std::uint8_t>("\0AB "[random() % 4]);
             return value;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        std::vector<Bytes> values;
        for (int i = 0; i < c.count; ++i) values.push_back(c.value(random));
        ExpectSameOrderAsReferenceSort(c.type, values, true);
        ExpectSameOrderAsReferenceSort(c.type, values, false);
    }
}

TEST(TxbSort, CanBeAbandonedWhileAddingOrReading) {
    // For -1 and 0 the read loop makes no call, so the sort is destroyed while still accepting;
    // for 10 it is destroyed in the middle of retrieval. At about 14 bytes per entry, 50,000 keys
    // fill more than one 128 KB batch, so the second thread is running in all three cases. Because
    // 7919 shares no factor with 50000, the values are a permutation of 0 to 49,999.
    for (int read : {-1, 0, 10}) {
        SCOPED_TRACE(read);
        TxbSort sort(20, nullptr, true, false);
        for (int i = 0; i < 50000; ++i) {
            sort.AddKey(SortKeyType::kCharacter, Text(fmt::format("{:08}", (i * 7919) % 50000)),
                        i + 1);
        }
        SortKey key;
        for (int i = 0; i < read; ++i) ASSERT_TRUE(sort.NextKey(key));
    }
}

TEST(TxbSort, TakesAndGivesBackVariants) {
    TxbSort sort(kMaxSortValueLength, nullptr, true, false);
    TxbVariant value(256);
    value.SetText("ZZ  ");
    sort.AddKey(value, 1);
    value.SetNumber(-3.5);
    sort.AddKey(value, 2);
    value.SetDate(2444240);
    sort.AddKey(value, 3);
    value.SetRaw(std::string_view("\x01", 1));
    sort.AddKey(value, 4);
    // Both logical values are refused, and so is the cleared variant below.
    for (const bool logical : {false, true}) {
        value.SetLogical(logical);
        EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(value, 5); }),
                  "Variant type cannot be sorted");
    }
    value.Clear();
    EXPECT_EQ(testing::ErrorOf([&] { sort.AddKey(value, 5); }), "Variant type cannot be sorted");

    // The same variant is reused for output; each NextKey sets it to the type of the key returned.
    std::int32_t record = 0;
    ASSERT_TRUE(sort.NextKey(value, record));  // 00 25 4B D0
    EXPECT_EQ(record, 3);
    EXPECT_EQ(value.Type(), TxbVarType::kDate);
    EXPECT_EQ(value.AsDate(), 2444240);
    ASSERT_TRUE(sort.NextKey(value, record));  // 01
    EXPECT_EQ(record, 4);
    EXPECT_EQ(value.Type(), TxbVarType::kRaw);
    EXPECT_EQ(value.Bytes(), std::string_view("\x01", 1));
    ASSERT_TRUE(sort.NextKey(value, record));  // 3F F3 ...
    EXPECT_EQ(record, 2);
    EXPECT_EQ(value.Type(), TxbVarType::kNumeric);
    EXPECT_EQ(value.AsNumber(), -3.5);
    ASSERT_TRUE(sort.NextKey(value, record));  // "ZZ"
    EXPECT_EQ(record, 1);
    EXPECT_EQ(value.Type(), TxbVarType::kCharacter);
    EXPECT_EQ(value.Bytes(), "ZZ");
    EXPECT_FALSE(sort.NextKey(value, record));
}

}  // namespace
}  // namespace kestrel
