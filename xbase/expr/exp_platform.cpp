/*
 * Adapts the date codec and regional settings to the expression engine. Each date function
 * forwards to the single TxbDBFDate instance. Functions that take a computed 64-bit day pass it
 * through CodecDay first, so a day outside the codec's positive 32-bit range reaches the codec as
 * 0.
 */
#include "xbase/expr/exp_platform.h"

#include <limits>

#include "platform/regional.h"
#include "xbase/dbf_date.h"

namespace kestrel::expplatform {

namespace {

// Day numbers beyond the codec's 32-bit range read as no date.
std::int32_t CodecDay(std::int64_t day) {
    // Zero, negative values and anything above INT32_MAX all become 0, which the codec treats as
    // no date.
    return day > 0 && day <= std::numeric_limits<std::int32_t>::max()
               ? static_cast<std::int32_t>(day)
               : 0;
}

}  // namespace

char DecimalSeparator() {
    return platform::Regional().decimal_separator;
}

std::int32_t Today() {
    // Today and TextToDay already work in the codec's 32-bit range, so they are not clamped.
    return TxbDBFDate::Instance().Today();
}

int DayOfWeek(std::int64_t day) {
    return TxbDBFDate::Instance().DayOfWeek(CodecDay(day));
}

std::string DayToStorage(std::int64_t day) {
    return TxbDBFDate::Instance().DayToStorage(CodecDay(day));
}

std::string DayToDisplay(std::int64_t day) {
    return TxbDBFDate::Instance().DayToDisplay(CodecDay(day));
}

std::int32_t TextToDay(std::string_view text) {
    return TxbDBFDate::Instance().TextToDay(text);
}

}  // namespace kestrel::expplatform
