// What the expression engine needs from the layers below it: the system's decimal separator
// (platform/regional.h) and the date codec TxbDBFDate, taking the 64-bit day numbers that
// expressions compute (anything outside the codec's range is no date).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::expplatform {

char DecimalSeparator();

// Day numbers are Julian day numbers (2444240 is 1 January 1980).
std::int32_t Today();
// 1 = Sunday ... 7 = Saturday; 0 for a day number of 0 or less.
int DayOfWeek(std::int64_t day);
// "yyyymmdd"; eight blanks for a day number of 0 or less.
std::string DayToStorage(std::int64_t day);
// The short date format with a four-digit year; blanks of the format's length for 0 or less.
std::string DayToDisplay(std::int64_t day);
// Blank or "00000000" gives 0, eight digits are read as yyyymmdd, anything else goes through
// the short date format and fails when it does not parse.
std::int32_t TextToDay(std::string_view text);

}  // namespace kestrel::expplatform
