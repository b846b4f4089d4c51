// TxbVariant: stores, conversions, text operations and the comparison.
#include <cstring>

#include <gtest/gtest.h>

#include "xbase/expr/variant.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

// Exercises TxbVariant through its public calls: stores and buffer reuse, conversions between the
// value types, the character-only text operations, and Compare's ordering, prefix result, position
// report, collation and type-mismatch failure. Each test builds on the same variables step by
// step, so an expectation holds only after the stores made before it.
TEST(Variant, StoresAndBuffer) {
    TxbVariant v(256);
    EXPECT_EQ(v.Capacity(), 256u);
    EXPECT_EQ(v.Type(), TxbVarType::kNone);
    v.SetText("ABC");
    const char* buffer = v.Data();
    v.SetText("XYZW");
    EXPECT_EQ(v.Data(), buffer);  // no reallocation while the buffer is large enough
    EXPECT_EQ(v.Bytes(), "XYZW");
    v.AppendRaw("12");
    EXPECT_EQ(v.Type(), TxbVarType::kRaw);
    EXPECT_EQ(v.Bytes(), "XYZW12");
    // The 256-byte buffer is already larger than 2, so only the length drops; the next case grows
    // a buffer that is too small.
    v.SetLength(2);
    EXPECT_EQ(v.Bytes(), "XY");
    TxbVariant small;
    small.SetText("AB");
    // The buffer holding "AB" is smaller than 5, so it is reallocated to exactly 5 bytes and the
    // three new bytes read as zero.
    small.SetLength(5);
    EXPECT_EQ(small.Capacity(), 5u);
    EXPECT_EQ(small.Bytes(), std::string_view("AB\0\0\0", 5));
    v.Clear();
    EXPECT_EQ(v.Capacity(), 0u);
    EXPECT_EQ(v.Type(), TxbVarType::kNone);
    TxbVariant copy = small;
    EXPECT_EQ(copy.Bytes(), small.Bytes());
}

TEST(Variant, Conversions) {
    TxbVariant v;
    // A comma must read as the decimal point; the header ties text conversions to the system's
    // decimal separator.
    v.SetText("3,5");
    EXPECT_DOUBLE_EQ(v.AsNumber(), 3.5);
    v.SetText("y");
    EXPECT_TRUE(v.AsLogical());
    v.SetText("N");
    EXPECT_FALSE(v.AsLogical());
    v.SetText("20260105");
    EXPECT_EQ(v.AsDate(), 2461046);
    v.SetText("05/01/2026");
    EXPECT_EQ(v.AsDate(), 2461046);
    v.SetText("not a date");
    EXPECT_THROW(v.AsDate(), EKestrelError);

    v.SetNumber(14);
    EXPECT_EQ(v.AsText(), "14");
    EXPECT_TRUE(v.AsLogical());
    // A number becomes a date as its whole day count; the next cases show a negative number giving
    // 0 and an overflowing one giving the largest 32-bit value.
    EXPECT_EQ(v.AsDate(), 14);
    v.SetNumber(0.7);
    EXPECT_FALSE(v.AsLogical());  // truncated to 0
    v.SetNumber(-3);
    EXPECT_EQ(v.AsDate(), 0);
    v.SetNumber(1e100);
    EXPECT_EQ(v.AsDate(), 2147483647);

    v.SetDate(2461046);
    EXPECT_DOUBLE_EQ(v.AsNumber(), 2461046);
    EXPECT_EQ(v.AsText(), "05/01/2026");
    v.SetLogical(true);
    EXPECT_EQ(v.AsText(), "T");
    EXPECT_DOUBLE_EQ(v.AsNumber(), 1);
    v.SetText("");
    EXPECT_FALSE(v.AsLogical());
    const double d = 2.5;
    // The raw bytes are a double's own representation, not text, and AsNumber still gives back
    // 2.5.
    v.SetRaw(std::string_view(reinterpret_cast<const char*>(&d), sizeof d));
    EXPECT_DOUBLE_EQ(v.AsNumber(), 2.5);
}

TEST(Variant, PadTrimUpper) {
    TxbVariant v;
    v.SetText("ab");
    v.Pad(4);
    EXPECT_EQ(v.Bytes(), "ab  ");
    v.Pad(1);
    EXPECT_EQ(v.Bytes(), "ab  ");
    v.Trim();
    EXPECT_EQ(v.Bytes(), "ab");
    v.UpperCase();
    EXPECT_EQ(v.Bytes(), "AB");
    v.SetNumber(1.5);
    v.Pad(10);  // character values only
    // A numeric value keeps its 8-byte length because Pad ignores it.
    EXPECT_EQ(v.Length(), 8u);
    // UpperCase first turns the number into its text, so the value becomes the character "1.5".
    v.UpperCase();
    EXPECT_EQ(v.Type(), TxbVarType::kCharacter);
    EXPECT_EQ(v.Bytes(), "1.5");
}

TEST(Variant, Compare) {
    TxbVariant a, b;
    EXPECT_EQ(a.Compare(&b), 0);  // both untyped and empty
    b.SetText("X");
    // An empty, untyped value sorts before a character one.
    EXPECT_EQ(a.Compare(&b), -1);
    a.SetText("AB");
    EXPECT_EQ(a.Compare(nullptr), 1);
    b.SetText("ABC");
    std::size_t position = 99;
    EXPECT_EQ(a.Compare(&b, nullptr, 7, &position), 7);  // proper prefix: the caller's result
    // The position stops at 2, the end of the shorter operand.
    EXPECT_EQ(position, 2u);
    // The longer side does not get the prefix result; it simply sorts after.
    EXPECT_EQ(b.Compare(&a), 1);
    b.SetText("AC");
    EXPECT_EQ(a.Compare(&b, nullptr, -1, &position), -1);
    EXPECT_EQ(position, 1u);
    b.SetText("");
    EXPECT_EQ(a.Compare(&b), 1);  // empty sorts first
    // A collation table that ranks B before A.
    std::uint8_t collation[256];
    for (int i = 0; i < 256; ++i) collation[i] = static_cast<std::uint8_t>(i);
    std::swap(collation['A'], collation['B']);
    a.SetText("A");
    b.SetText("B");
    EXPECT_EQ(a.Compare(&b), -1);
    // The swapped ranks reverse the byte order.
    EXPECT_EQ(a.Compare(&b, collation), 1);
    // Raw takes the other's type; numbers, dates and logicals compare by value.
    b.SetRaw("A");
    EXPECT_EQ(a.Compare(&b), 0);
    a.SetNumber(-1);
    b.SetNumber(2);
    EXPECT_EQ(a.Compare(&b), -1);
    a.SetDate(10);
    b.SetDate(9);
    EXPECT_EQ(a.Compare(&b), 1);
    a.SetLogical(true);
    b.SetLogical(false);
    EXPECT_EQ(a.Compare(&b), 1);
    b.SetText("T");
    // Logical against character has no common type, so Compare fails.
    EXPECT_EQ(testing::ErrorOf([&] { a.Compare(&b); }), "Variant types mismatch for compare");
}

}  // namespace
}  // namespace kestrel
