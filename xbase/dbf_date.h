// TxbDBFDate: the date codec every part of the engine shares. Dates are day numbers (Julian day
// numbers: 2444240 is 1 January 1980; 0 means no date), stored in D fields as "yyyymmdd" and shown
// in the regional short date format of platform/regional.h. Uses that format and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// The date-time of version 0x30 tables (T fields): a day number based at kDateTimeDayZero
// (1 January of year 1) and the milliseconds of the day.
inline constexpr int64_t kDateTimeDayZero = 1721425;
inline constexpr int64_t kMillisecondsPerDay = 86400000;

class TxbDBFDate {
  public:
    // The shared instance: the built-in one unless a test installed another.
    static TxbDBFDate& Instance();
    // Installs a replacement (null restores the built-in one) and returns the one installed
    // before; the caller keeps ownership. Tests replace it (to change the century setting, say)
    // through platform::ScopedOverride.
    static TxbDBFDate* SetInstance(TxbDBFDate* replacement);

    // The day number of a calendar day counted from 30 December 1899 is that count + kDayOffset.
    static constexpr int32_t kDayOffset = 2415019;
    // The last day number written with a four-digit year: 31 December 9999.
    static constexpr int32_t kLastDay = 5373484;

    // Whether the date exists in the proleptic Gregorian calendar, years 1 to 9999.
    static bool IsCalendarDate(int year, int month, int day);

    void DayToYMD(int32_t day, int& year, int& month, int& d) const;
    // The day number of a calendar date, or -1 when the date does not exist.
    static int32_t YMDToDay(int year, int month, int day);
    int32_t Today() const;
    // 1 = Sunday ... 7 = Saturday; 0 for day <= 0.
    int DayOfWeek(int32_t day) const;
    // "yyyymmdd"; eight blanks for day <= 0.
    std::string DayToStorage(int32_t day) const;
    // The regional short date format in upper case, its year widened to four digits while the
    // century setting is on; blanks as long as the format for day <= 0.
    std::string DayToDisplay(int32_t day) const;
    // Trailing blanks off; "" and "00000000" give 0; eight digits are yyyymmdd (a date that does
    // not exist gives kDayOffset); anything else is read in the regional short date format, and a
    // text that does not fit it throws EKestrelError "'%s' is not a valid date".
    int32_t TextToDay(std::string_view text) const;

    // The display format in use ("DD/MM/YYYY" with the Brazilian settings).
    std::string DisplayFormat() const;
    void SetCentury(bool on) { century_ = on; }
    bool Century() const { return century_; }

  private:
    bool century_ = true;
};

}  // namespace kestrel
