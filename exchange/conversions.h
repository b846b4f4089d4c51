// Turning the texts of import lines into field values: splitting a comma-separated line and
// reading dates, logicals and numbers the forgiving way the import files need (a text that is
// not a number reads as 0, a date is built from whatever digits the text has). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cursor/dataset_field.h"

namespace qpc {

// The zero date, 30 December 1899: the date of an empty text, written as an empty date.
inline constexpr kestrel::TxbDate kZeroDate{1899, 12, 30};

// Splits at commas; a value that begins with a double quote runs to the first comma after its
// closing quote. Each value is trimmed of blanks and control characters and loses one pair of
// enclosing quotes; doubled quotes inside stay doubled. A comma at the very end adds no value.
std::vector<std::string> SplitCsvLine(std::string_view line);

// The digits of the text, zero-filled in front to 8, read as yyyymmdd (further digits ignored),
// forced into the calendar: years below 1899 become 1899, a month outside 1-12 becomes 12, a day
// beyond its month (or 0) becomes 30 (28 in February, whatever the year).
kestrel::TxbDate TextToDate(std::string_view text);

// True when the first character, in capitals, is "T", "V" or "1".
bool TextToBoolean(std::string_view text);

// The trimmed text read as a decimal number (optional sign, digits, optional "." and fraction,
// optional exponent; "." whatever the regional settings say), or 0 when it is not one.
// TextToInteger truncates toward zero and gives 0 for a number outside the 32-bit range.
double TextToFloat(std::string_view text);
int32_t TextToInteger(std::string_view text);

}  // namespace qpc
