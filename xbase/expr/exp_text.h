// Text and number helpers shared by the evaluator and the function library: single-byte
// (Windows-1252) case mapping, locale-aware comparison, number parsing and formatting,
// and conversions of doubles to integers that never overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xbase/expr/exp_value.h"

namespace kestrel::exptext {

// Truncation toward zero and rounding, clamped to the int64 range (NaN gives 0).
std::int64_t TruncToInt(double value);
std::int64_t RoundToInt(double value);

// Case mapping of the platform's locale (Windows-1252: accented letters too).
char UpperChar(char c);
char LowerChar(char c);
void UpperInPlace(std::string& text);

// Locale-aware, case-sensitive comparison: letters first by their base letter, then by accent,
// then lower case before upper case; other characters by code. Returns <0, 0, >0.
int LocaleCompare(std::string_view a, std::string_view b);

// Reads a decimal number with the given decimal separator, blanks around it allowed and an
// optional exponent. Returns false for an empty or invalid text.
bool ParseNumber(std::string_view text, char decimal_separator, double& out);

// Fixed notation with `decimals` digits after the point, halves rounded away from zero
// (2.5 -> "3", 0.125 -> "0.13"); no minus sign when every digit is zero.
std::string FormatFixed(double value, int decimals);

// Shortest text that reads back as the same double ("14", "0.1", "1e+100").
std::string FormatGeneral(double value);

// Fails when a computed text would exceed kMaxTextLength; `what` names the operation.
[[noreturn]] void FailTextLength(std::string_view what);
inline void CheckTextLength(std::size_t length, std::string_view what) {
    if (length > kMaxTextLength) FailTextLength(what);
}

}  // namespace kestrel::exptext
