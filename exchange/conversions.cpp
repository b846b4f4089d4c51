/*
 * Reads import text into values, falling back to fixed values instead of failing. SplitCsvLine
 * walks the line one value at a time; a leading quote moves the comma search past its closing
 * quote. TextToDate collects up to eight digits and forces them into a valid date. TextToFloat
 * checks the whole trimmed text against a strict decimal pattern before handing it to
 * std::from_chars, and TextToInteger truncates that result.
 */
#include "exchange/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "exchange/text_util.h"
#include "platform/ascii.h"

namespace qpc {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the whole text against: [sign] digits* ["." digits*] [("e"|"E") [sign] digits+], with at
// least one digit before the exponent. from_chars alone would accept "inf" and "nan" and stop
// early instead of refusing trailing text.
bool IsDecimalNumber(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits before and after the point both count, so ".5" and "5." pass while "." and an empty
    // text fail.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Any text left over refuses the number: "1.2.3" stops at its second point.
    return i == text.size();
}

int DaysAllowed(int month) {
    switch (month) {
        // February is always 28, because no year reaches this function.
        case 2:
            return 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

}  // namespace

std::vector<std::string> SplitCsvLine(std::string_view line) {
    std::vector<std::string> values;
    std::string_view rest = line;
    while (!rest.empty()) {
        size_t comma;
        // For a quoted value the comma search starts after the closing quote. With no closing
        // quote, as in "\"no close,x", the search starts at 0 and the value ends at the first
        // comma.
        size_t closing = rest.front() == '"' ? rest.find('"', 1) : std::string_view::npos;
        comma = rest.find(',', closing == std::string_view::npos ? 0 : closing + 1);
        std::string_view value = rest.substr(0, comma);
        // When no comma is found, the rest is consumed and the loop ends. So a trailing comma adds
        // no empty value, while a lone comma still gives one.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        value = platform::TrimControl(value);
        if (!value.empty() && value.front() == '"' && value.back() == '"') {
            // A lone quote is both the first and the last character; the size check turns it into
            // an empty value.
            value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string_view();
        }
        values.emplace_back(value);
    }
    return values;
}

kestrel::TxbDate TextToDate(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (IsDigit(c)) {
            digits += c;
            // Only the first eight digits are ever read (after zero-filling a shorter text).
            if (digits.size() == 8) break;
        }
    }
    // "x9" becomes "00000009": year 0 is raised to 1899, month 0 becomes 12, and day 9 stays.
    digits.insert(0, 8 - digits.size(), '0');
    auto number = [&](size_t at, size_t n) {
        int value = 0;
        for (size_t i = at; i < at + n; ++i) value = value * 10 + (digits[i] - '0');
        return value;
    };
    kestrel::TxbDate date{number(0, 4), number(4, 2), number(6, 2)};
    if (date.year < 1899) date.year = 1899;
    if (date.month == 0 || date.month > 12) date.month = 12;
    int allowed = DaysAllowed(date.month);
    // A bad day in a 31-day month becomes 30, so an empty text (year 0, month 0, day 0) gives
    // kZeroDate.
    if (date.day == 0 || date.day > allowed) date.day = allowed == 31 ? 30 : allowed;
    return date;
}

bool TextToBoolean(std::string_view text) {
    if (text.empty()) return false;
    char c = text.front();
    return c == 'T' || c == 't' || c == 'V' || c == 'v' || c == '1';
}

double TextToFloat(std::string_view text) {
    text = platform::TrimControl(text);
    if (!IsDecimalNumber(text)) return 0;
    // std::from_chars accepts no leading plus, so the sign is removed here and applied at the end.
    // The text is never empty here, since the check requires a digit.
    bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "1e999" overflows and reads as 0.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        // Underflow reads as zero like any tiny number; overflow is not a number we can store.
        return 0;
    }
    return negative ? -value : value;
}

int32_t TextToInteger(std::string_view text) {
    double value = std::trunc(TextToFloat(text));
    // "3000000000" passes TextToFloat but lies outside int32, so it gives 0. "-2147483648.9"
    // truncates to exactly the minimum and is kept.
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace qpc
