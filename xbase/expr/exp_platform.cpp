#include "xbase/expr/exp_platform.h"

#include <chrono>

#include <fmt/format.h>

#include "xbase/expr/exp_errors.h"

namespace kestrel::expplatform {

namespace {

constexpr std::int64_t kUnixEpochDay = 2440588;  // day number of 1 January 1970
constexpr std::string_view kShortDateFormat = "dd/MM/yyyy";

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool ValidDate(std::int64_t y, unsigned m, unsigned d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Calendar value 0 (30 December 1899) in day numbers.
constexpr std::int64_t kCalendarZero = 2415019;

}  // namespace

char DecimalSeparator() {
    return ',';
}

std::int32_t Today() {
    const auto now = std::chrono::system_clock::now();
    const auto days = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
    return static_cast<std::int32_t>(days + kUnixEpochDay);
}

int DayOfWeek(std::int64_t day) {
    if (day <= 0) return 0;
    // Day number 0 was a Monday; 1 = Sunday.
    return static_cast<int>((day + 1) % 7) + 1;
}

std::string DayToStorage(std::int64_t day) {
    if (day <= 0 || day > 5373484) return std::string(8, ' ');
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(day - kUnixEpochDay, y, m, d);
    return fmt::format("{:04}{:02}{:02}", y, m, d);
}

std::string DayToDisplay(std::int64_t day) {
    if (day <= 0 || day > 5373484) return std::string(kShortDateFormat.size(), ' ');
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(day - kUnixEpochDay, y, m, d);
    return fmt::format("{:02}/{:02}/{:04}", d, m, y);
}

std::int32_t TextToDay(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text == "00000000") return 0;
    auto digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    auto number = [](std::string_view s) {
        std::int64_t v = 0;
        for (char c : s) v = v * 10 + (c - '0');
        return v;
    };
    if (text.size() == 8 && digits(text)) {
        const std::int64_t y = number(text.substr(0, 4));
        const unsigned m = static_cast<unsigned>(number(text.substr(4, 2)));
        const unsigned d = static_cast<unsigned>(number(text.substr(6, 2)));
        if (!ValidDate(y, m, d)) return static_cast<std::int32_t>(kCalendarZero);
        return static_cast<std::int32_t>(DaysFromCivil(y, m, d) + kUnixEpochDay);
    }
    // Short date format d/M/y: one or two digits for day and month, two or four for the year.
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t slash = i < 2 ? rest.find('/') : rest.size();
        if (slash == std::string_view::npos) break;
        parts[i] = rest.substr(0, slash);
        rest = i < 2 ? rest.substr(slash + 1) : std::string_view{};
    }
    const bool shape = digits(parts[0]) && parts[0].size() <= 2 && digits(parts[1]) &&
                       parts[1].size() <= 2 && digits(parts[2]) &&
                       (parts[2].size() == 2 || parts[2].size() == 4);
    if (shape) {
        std::int64_t y = number(parts[2]);
        if (parts[2].size() == 2) y += y < 50 ? 2000 : 1900;
        const unsigned m = static_cast<unsigned>(number(parts[1]));
        const unsigned d = static_cast<unsigned>(number(parts[0]));
        if (ValidDate(y, m, d))
            return static_cast<std::int32_t>(DaysFromCivil(y, m, d) + kUnixEpochDay);
    }
    throw EKestrelError(fmt::format("'{}' is not a valid date", text));
}

}  // namespace kestrel::expplatform
