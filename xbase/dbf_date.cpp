/*
 * Converts between day numbers, calendar dates, the stored yyyymmdd form and the regional short
 * date form. YMDToDay and DayToYMD are the two directions of the Julian day arithmetic, and
 * storage, display and parsing are built on them. DisplayFormat derives the display pattern from
 * the regional settings and the century flag, and both DayToDisplay and TextToDay follow it.
 * Instance returns one process-wide codec, which g_replacement lets a test swap out.
 */
#include "xbase/dbf_date.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/scoped_override.h"
#include "xbase/kestrel_errors.h"

namespace kestrel {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Holds a replacement codec. While none is set, Instance returns its static built-in one.
platform::OverrideSlot<TxbDBFDate> g_replacement;

}  // namespace

bool TxbDBFDate::IsCalendarDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The range checks come first, so kDays is only indexed with a month from 1 to 12.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

TxbDBFDate& TxbDBFDate::Instance() {
    static TxbDBFDate instance;
    return g_replacement.Get(instance);
}

TxbDBFDate* TxbDBFDate::SetInstance(TxbDBFDate* replacement) {
    return g_replacement.Set(replacement);
}

// Gregorian calendar to Julian day number (Fliegel and Van Flandern).
int32_t TxbDBFDate::YMDToDay(int year, int month, int day) {
    // Invalid dates give -1 before any arithmetic. a is 1 for January and February, which are
    // counted as months 10 and 11 of the year before so that 29 February falls at the end. For 5
    // January 2026: a = 1, y = 6825, m = 10, and 5 + 306 + 2491125 + 1706 - 68 + 17 - 32045 =
    // 2461046.
    if (!IsCalendarDate(year, month, day)) return -1;
    int a = (14 - month) / 12;
    int y = year + 4800 - a;
    int m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void TxbDBFDate::DayToYMD(int32_t day, int& year, int& month, int& d) const {
    // Inverse of YMDToDay, computed in 64 bits: 2461046 gives 2026, 1, 5. There is no check for
    // day <= 0 here; the callers in this file test that first.
    int64_t a = int64_t(day) + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t dd = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * dd / 4;
    int64_t m = (5 * e + 2) / 153;
    d = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + dd - 4800 + m / 10);
}

int32_t TxbDBFDate::Today() const {
    // Reads the platform clock, so a test that fixes the clock also fixes Today.
    platform::LocalTime now = platform::CurrentClock().Now();
    return YMDToDay(now.year, now.month, now.day);
}

int TxbDBFDate::DayOfWeek(int32_t day) const {
    if (day <= 0) return 0;
    return static_cast<int>((int64_t(day) + 1) % 7) + 1;  // day 0 of the Julian count was a Monday
}

std::string TxbDBFDate::DayToStorage(int32_t day) const {
    // Zero-padded: 2461046 gives 20260105.
    if (day <= 0) return std::string(8, ' ');
    int y, m, d;
    DayToYMD(day, y, m, d);
    return fmt::format("{:04}{:02}{:02}", y, m, d);
}

std::string TxbDBFDate::DisplayFormat() const {
    std::string format = platform::Regional().short_date_format;
    platform::AsciiUpperInPlace(format);
    // With the century on, the first run of Ys is widened to four.
    size_t first = format.find('Y');
    // Only a format without YYYY changes. In D/M/YY the run starts at 4 and is 2 long, so two Ys
    // are inserted, giving D/M/YYYY.
    if (century_ && first != std::string::npos && format.find("YYYY") == std::string::npos) {
        size_t run = format.find_first_not_of('Y', first);
        run = (run == std::string::npos ? format.size() : run) - first;
        format.insert(first, 4 - run, 'Y');
    }
    return format;
}

std::string TxbDBFDate::DayToDisplay(int32_t day) const {
    std::string format = DisplayFormat();
    // The blanks keep the width a filled-in value would have.
    if (day <= 0) return std::string(format.size(), ' ');
    int y, m, d;
    DayToYMD(day, y, m, d);
    std::string out;
    for (size_t i = 0; i < format.size();) {
        char c = format[i];
        // Each run of one letter is one token. D or M of length 1 prints without padding, and of 2
        // or more as two digits. Y of 3 or more prints four digits, otherwise the last two. Any
        // other character is copied as it stands. DD/MM/YYYY and 2461046 give 05/01/2026.
        size_t run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        if (c == 'D') {
            out += run >= 2 ? fmt::format("{:02}", d) : fmt::format("{}", d);
        } else if (c == 'M') {
            out += run >= 2 ? fmt::format("{:02}", m) : fmt::format("{}", m);
        } else if (c == 'Y') {
            out += run >= 3 ? fmt::format("{:04}", y) : fmt::format("{:02}", y % 100);
        } else {
            out.append(run, c);
        }
        i += run;
    }
    return out;
}

// Reads day, month and year in the order the short date format names them, separated by the date
// separator; a two-digit year falls in the current century.
int32_t TxbDBFDate::TextToDay(std::string_view text) const {
    text = platform::TrimBlanksRight(text);
    // Only trailing blanks are trimmed here; leading blanks are skipped further down.
    if (text.empty() || text == "00000000") return 0;
    // digits_at does no checking; every caller has already confirmed the characters are digits.
    auto digits_at = [&](size_t from, size_t count) {
        int value = 0;
        for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    if (text.size() == 8 && std::all_of(text.begin(), text.end(), IsDigit)) {
        int32_t day = YMDToDay(digits_at(0, 4), digits_at(4, 2), digits_at(6, 2));
        // A date that does not exist returns kDayOffset instead of throwing: 20250229 gives
        // 2415019.
        return day < 0 ? kDayOffset : day;
    }
    std::string order;
    // Collects D, M and Y in the order they first appear: DD/MM/YYYY gives DMY. If a letter is
    // missing, ok becomes false and the text throws.
    for (char c : DisplayFormat()) {
        if ((c == 'D' || c == 'M' || c == 'Y') && order.find(c) == std::string::npos) order += c;
    }
    const char separator = platform::Regional().date_separator;
    int parts[3] = {0, 0, 0};
    size_t widths[3] = {0, 0, 0};
    size_t count = 0;
    size_t i = 0;
    size_t start = text.find_first_not_of(' ');
    if (start != std::string_view::npos) i = start;
    bool ok = order.size() == 3;
    while (ok && i < text.size()) {
        size_t from = i;
        while (i < text.size() && IsDigit(text[i]) && i - from < 4) ++i;
        if (i == from || count == 3) {
            ok = false;
            break;
        }
        widths[count] = i - from;
        parts[count++] = digits_at(from, i - from);
        if (i < text.size()) {
            // Only the regional separator may follow a part, and never after the third part. A
            // separator at the very end also fails, as in 1/1/.
            if (text[i] != separator || count == 3) {
                ok = false;
                break;
            }
            ++i;
            if (i == text.size()) ok = false;
        }
    }
    if (ok && count == 3) {
        // order holds D, M and Y once each here, so every slot is 0, 1 or 2.
        auto slot = [&order](char c) { return std::min<size_t>(order.find(c), 2); };
        int y = parts[slot('Y')];
        int m = parts[slot('M')];
        int d = parts[slot('D')];
        // A year written with one or two digits takes the current century: 26 read in 2026 gives
        // 2026.
        if (widths[slot('Y')] <= 2) y += platform::CurrentClock().Now().year / 100 * 100;
        int32_t day = YMDToDay(y, m, d);
        // YMDToDay returns -1 for 31/02/2026, so that text falls through to the throw.
        if (day > 0) return day;
    }
    throw EKestrelError(fmt::format(msg::kDateConversion, std::string(text)));
}

}  // namespace kestrel
