/*
 * Holds the single-byte text rules of the evaluator. Two case tables and one collation table are
 * each built once, on first use, by a function-local static and are then only read; UpperChar,
 * LowerChar and LocaleCompare look characters up in them. ParseNumber checks the shape of a number
 * by hand, rewrites it with "." as the separator and reads it with from_chars. FormatFixed rounds
 * on decimal text, and TruncToInt clamps instead of overflowing.
 */
#include "xbase/expr/exp_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "xbase/expr/exp_messages.h"
#include "xbase/expr/exp_value.h"
#include "xbase/kestrel_errors.h"

namespace kestrel::exptext {

namespace {

// As a double this rounds up to 2^63, so ">=" catches every value too large for int64, and
// "-limit" is exactly the int64 minimum.
constexpr double kInt64Limit = 9223372036854775807.0;

// Windows-1252 letters outside a-z: the lower-case forms whose upper case is not 32 below.
constexpr std::array<std::pair<unsigned char, unsigned char>, 4> kIrregularCase = {{
    {0x9A, 0x8A},  // s caron
    {0x9C, 0x8C},  // oe ligature
    {0x9E, 0x8E},  // z caron
    {0xFF, 0x9F},  // y diaeresis
}};

// Both tables start as identity maps, so a character with no case pair maps to itself. Each pair
// is then written in both directions, e.g. upper[0xFF] = 0x9F and lower[0x9F] = 0xFF.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    CaseTables() {
        for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<unsigned char>(c);
        auto pair = [this](int low, int up) {
            upper[low] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(low);
        };
        for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
        // Accented letters 0xE0-0xFE map to 0xC0-0xDE, except the division sign 0xF7.
        for (int c = 0xE0; c <= 0xFE; ++c)
            if (c != 0xF7) pair(c, c - 32);
        for (auto [low, up] : kIrregularCase) pair(low, up);
    }
};

// Built once, on the first call; C++ makes this first initialization thread-safe.
const CaseTables& Cases() {
    static const CaseTables tables;
    return tables;
}

// Collation weights: letters sort after every other character by their base letter, then by
// accent, then lower case before upper case; other characters by code.
struct Weight {
    // Non-letters weigh their own code (0-255). Letters weigh 256 plus the offset of their base
    // letter, which puts them after every other character.
    std::uint16_t primary;
    // Zero for ASCII letters. For any other letter it is its upper-case code, so a lower-case
    // accented letter and its upper-case form get the same accent and differ only by the upper
    // flag.
    std::uint8_t accent;
    std::uint8_t upper;
};

struct CollationTable {
    std::array<Weight, 256> weight{};
    CollationTable() {
        for (int c = 0; c < 256; ++c) weight[c] = {static_cast<std::uint16_t>(c), 0, 0};
        auto letter = [this](int c, char base, bool upper) {
            weight[c] = {static_cast<std::uint16_t>(256 + (base - 'A')),
                         static_cast<std::uint8_t>(c < 0x80 ? 0 : Cases().upper[c]),
                         static_cast<std::uint8_t>(upper ? 1 : 0)};
        };
        // A and a get the same primary and the same accent weight; only the upper flag tells them
        // apart.
        for (int c = 'A'; c <= 'Z'; ++c) {
            letter(c, static_cast<char>(c), true);
            letter(c + 32, static_cast<char>(c), false);
        }
        // Base letters of 0xC0-0xDF (upper case); 0xE0-0xFF are their lower-case forms.
        constexpr std::string_view kBase = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTS";
        for (int i = 0; i < 32; ++i) {
            // The "*" at index 23 skips 0xD7 and its partner 0xF7, so both keep their code
            // weights.
            if (kBase[i] == '*') continue;
            letter(0xC0 + i, kBase[i], i != 31);  // 0xDF sharp s has no upper-case form
            if (i != 31) letter(0xE0 + i, kBase[i], false);
        }
        // The irregular case pairs from kIrregularCase get base letters too, so they sort with Y,
        // S, O and Z.
        letter(0xFF, 'Y', false);
        letter(0x9F, 'Y', true);
        letter(0x8A, 'S', true);
        letter(0x9A, 'S', false);
        letter(0x8C, 'O', true);
        letter(0x9C, 'O', false);
        letter(0x8E, 'Z', true);
        letter(0x9E, 'Z', false);
    }
};

const CollationTable& Collation() {
    static const CollationTable table;
    return table;
}

// Compares only the common prefix, using one weight component. Differences in length are left to
// the caller.
template <typename Key>
int CompareBy(std::string_view a, std::string_view b, Key key) {
    const auto& w = Collation().weight;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ka = key(w[static_cast<unsigned char>(a[i])]);
        const int kb = key(w[static_cast<unsigned char>(b[i])]);
        if (ka != kb) return ka < kb ? -1 : 1;
    }
    return 0;
}

}  // namespace

// NaN gives 0. Infinities and out-of-range values clamp to the int64 limits instead of overflowing
// the cast.
std::int64_t TruncToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= kInt64Limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kInt64Limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// std::round sends halves away from zero (2.5 gives 3, -2.5 gives -3) before the clamp.
std::int64_t RoundToInt(double value) {
    return TruncToInt(std::round(value));
}

char UpperChar(char c) {
    return static_cast<char>(Cases().upper[static_cast<unsigned char>(c)]);
}
char LowerChar(char c) {
    return static_cast<char>(Cases().lower[static_cast<unsigned char>(c)]);
}

void UpperInPlace(std::string& text) {
    for (char& c : text) c = UpperChar(c);
}

int LocaleCompare(std::string_view a, std::string_view b) {
    // Three passes. First the base letters: "ea" vs "Eb" already differs here at a vs b, giving
    // -1. Then length, then accent, then case: "e" vs "E" is equal until the last pass, where
    // lower case comes first and gives -1.
    if (int r = CompareBy(a, b, [](Weight w) { return w.primary; })) return r;
    // Length is only checked once the common prefix ties on base letters. So "a" vs "Ab" gives -1,
    // because the shorter text comes first.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (int r = CompareBy(a, b, [](Weight w) { return w.accent; })) return r;
    return CompareBy(a, b, [](Weight w) { return w.upper; });
}

bool ParseNumber(std::string_view text, char decimal_separator, double& out) {
    text = platform::TrimBlanks(text);
    // Validate the shape ourselves, then let from_chars (locale independent) do the reading.
    std::string canon;
    canon.reserve(text.size());
    std::size_t i = 0;
    // A leading "+" is dropped, because from_chars refuses a plus sign before the mantissa.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') canon += '-';
        ++i;
    }
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') canon += text[i++], digits = true;
    if (i < text.size() && text[i] == decimal_separator) {
        canon += '.';
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            canon += text[i++], digits = true;
    }
    // A sign or a separator with no digit fails; "1." and ".5" pass.
    if (!digits) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        canon += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) canon += text[i++];
        bool exponent_digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            canon += text[i++], exponent_digits = true;
        // "1e" or "1e+" fails: an exponent needs at least one digit.
        if (!exponent_digits) return false;
    }
    // Any character left over after trimming rejects the text, e.g. "12a" or "1 2".
    if (i != text.size()) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(canon.data(), canon.data() + canon.size(), value);
    // The sign of the exponent decides the result: "1e400" gives infinity, "-1e-400" gives -0.0.
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like the C library does.
        const bool exponent_negative = canon.find("e-") != std::string::npos;
        value = exponent_negative ? 0.0 : std::numeric_limits<double>::infinity();
        if (canon.front() == '-') value = -value;
    } else if (ec != std::errc{} || end != canon.data() + canon.size()) {
        return false;
    }
    out = value;
    return true;
}

std::string FormatFixed(double value, int decimals) {
    // Non-finite values skip rounding and take FormatGeneral's text. A negative count of decimals
    // is treated as 0.
    if (!std::isfinite(value)) return FormatGeneral(value);
    decimals = std::max(decimals, 0);
    // Print more digits than asked and round the decimal text: the printed digits are exact
    // for a double, so a half is seen as a half and not as the nearest binary neighbour.
    constexpr int kGuardDigits = 20;
    // The absolute value is printed with 20 extra digits. For 0.125 with 2 decimals, "0.1250..."
    // is cut to "0.12", and the next digit, '5', rounds it up to "0.13". With 0 decimals, keep
    // equals the point, so the point is dropped too.
    std::string text = fmt::format("{:.{}f}", std::fabs(value), decimals + kGuardDigits);
    const std::size_t point = text.find('.');
    const std::size_t keep = point + (decimals > 0 ? decimals + 1 : 0);
    const bool round_up = text[point + decimals + 1] >= '5';
    text.resize(keep);
    if (round_up) {
        std::size_t i = text.size();
        // Carries from the right and skips the point: each '9' becomes '0'. A carry past the first
        // digit inserts a "1", so 99.5 with 0 decimals gives "99" and then "100".
        while (i > 0) {
            --i;
            if (text[i] == '.') continue;
            if (text[i] != '9') {
                ++text[i];
                break;
            }
            text[i] = '0';
            if (i == 0) text.insert(text.begin(), '1');
        }
    }
    // The minus sign is added only when some digit is not zero, so -0.001 with 2 decimals gives
    // "0.00".
    if (value < 0 && text.find_first_not_of("0.") != std::string::npos) return '-' + text;
    return text;
}

std::string FormatGeneral(double value) {
    return fmt::format("{}", value);
}

void FailTextLength(std::string_view what) {
    throw EKestrelExpression(fmt::format(msg::kResultTooLong, what, kMaxTextLength));
}

}  // namespace kestrel::exptext
