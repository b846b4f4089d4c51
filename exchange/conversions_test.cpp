/*
 * Table-driven tests of the import conversions and of the padding and date-code helpers. Each
 * failing expectation streams its input, so the case that failed is named. The cases pin the edges
 * the functions decide case by case: quoting and trimming when splitting, clamping of dates,
 * strict number syntax and the 32-bit range, the first-character rule for logicals, and how
 * PadLeft and PadRight cut and fill.
 */
#include "exchange/conversions.h"

#include <gtest/gtest.h>

#include <limits>

#include "exchange/file_naming.h"
#include "exchange/text_util.h"

namespace qpc {
namespace {

using Values = std::vector<std::string>;

// Quoted values keep their inner commas. The last case, built with an explicit length, shows that
// a NUL inside a value is kept.
TEST(SplitCsvLine, Cases) {
    struct Case {
        std::string line;
        Values values;
    } cases[] = {
        {"123,\"ARROZ, TIPO 1\"", {"123", "ARROZ, TIPO 1"}},
        {"\"123\",\"ARROZ\"", {"123", "ARROZ"}},
        {"123,", {"123"}},
        {"a,,b", {"a", "", "b"}},
        {"", {}},
        {",", {""}},
        {"  x  ,\ty\t", {"x", "y"}},
        {"\"", {""}},                          // a lone quote becomes empty
        {"\"a\"\"b\",c", {"a\"\"b", "c"}},     // doubled quotes stay doubled
        {"\"no close,x", {"\"no close", "x"}},  // no closing quote: ends at the first comma
        {"\"a\"b,c", {"\"a\"b", "c"}},  // not enclosed: the quotes stay
        {std::string("a\0b,c", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCsvLine(c.line), c.values) << c.line;
}

// Dates are read by their digits alone, so day-first text lands in the year. "07/12/2026" reads as
// year 712, month 20, day 26, which is forced to 1899-12-26. February caps at 28 even in a leap
// year.
TEST(TextToDate, Cases) {
    struct Case {
        std::string text;
        kestrel::TxbDate date;
    } cases[] = {
        {"2026-12-07", {2026, 12, 7}},   {"2026/12/07", {2026, 12, 7}},
        {"20261207", {2026, 12, 7}},     {"2024-02-29", {2024, 2, 28}},
        {"2026-04-31", {2026, 4, 30}},   {"2026-13-00", {2026, 12, 30}},
        {"07/12/2026", {1899, 12, 26}},  {"", {1899, 12, 30}},
        {"2026-01-32", {2026, 1, 30}},   {"2026120799", {2026, 12, 7}},
        {"x9", {1899, 12, 9}},           {"0001-06-15", {1899, 6, 15}},
    };
    for (const Case& c : cases) {
        kestrel::TxbDate got = TextToDate(c.text);
        EXPECT_EQ(got, c.date) << c.text << " gave " << got.year << "-" << got.month << "-"
                               << got.day;
    }
}

// A decimal comma, hex, inf and nan all read as 0. "3000000000" is a valid float but lies outside
// int32, so its integer is 0. "-2147483648.9" truncates to exactly the int32 minimum.
TEST(TextToNumber, Cases) {
    struct Case {
        std::string text;
        double real;
        int32_t integer;
    } cases[] = {
        {"12.7", 12.7, 12},    {"-12.7", -12.7, -12}, {"12,5", 0, 0},   {" 42 ", 42, 42},
        {"+3", 3, 3},          {".5", 0.5, 0},        {"5.", 5, 5},     {"1e3", 1000, 1000},
        {"1E-2", 0.01, 0},     {"", 0, 0},            {"-", 0, 0},      {"1e", 0, 0},
        {"inf", 0, 0},         {"nan", 0, 0},         {"0x10", 0, 0},   {"1.2.3", 0, 0},
        {"1e999", 0, 0},       {"3000000000", 3e9, 0}, {"-2147483648.9", -2147483648.9,
                                                        std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TextToFloat(c.text), c.real) << c.text;
        EXPECT_EQ(TextToInteger(c.text), c.integer) << c.text;
    }
}

// Only the first character counts, so "TRUE" is true and a leading blank makes the text false.
TEST(TextToBoolean, Cases) {
    for (const char* text : {"T", "t", "V", "v", "1", "TRUE"}) EXPECT_TRUE(TextToBoolean(text)) << text;
    for (const char* text : {"F", "S", "N", "0", "", " T"}) EXPECT_FALSE(TextToBoolean(text)) << text;
}

// A text that is too long keeps its rightmost characters under PadLeft and its leftmost under
// PadRight. With a NUL fill, blanks are trimmed and nothing is added.
TEST(Justify, Cases) {
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    EXPECT_EQ(PadLeft("0012", 3, '0'), "012");
    EXPECT_EQ(PadLeft("-5", 6, '0'), "0000-5");
    EXPECT_EQ(PadLeft("1234567", 6, '0'), "234567");
    EXPECT_EQ(PadLeft("  ab  ", 3, '\0'), "ab");
    EXPECT_EQ(PadLeft(" abcd ", 3, '\0'), "bcd");
    EXPECT_EQ(PadRight("AB", 4, ' '), "AB  ");
    EXPECT_EQ(PadRight("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20, ' '), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(PadRight(" abcd ", 3, '\0'), "abc");
    EXPECT_EQ(PadLeft("2026", 1, '0'), "6");
}

// Fixed expectations for both date codes. MonthDayCode is the month then the day, as four digits.
TEST(DateCodes, Cases) {
    struct Case {
        kestrel::TxbDate date;
        const char* month_day;
        const char* save;
    } cases[] = {
        {{2026, 12, 7}, "1207", ".6L6"}, {{2026, 12, 1}, "1201", ".0L6"},
        {{2027, 1, 11}, "0111", ".BA7"}, {{2030, 3, 31}, "0331", ".VC0"},
        {{2026, 5, 10}, "0510", ".9E6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MonthDayCode(c.date), c.month_day);
        EXPECT_EQ(SaveDateCode(c.date), c.save);
    }
}

}  // namespace
}  // namespace qpc
