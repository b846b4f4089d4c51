/*
 * Tests TxbDBFDate against known day numbers: parsing stored and regional text, round trips
 * through storage and display, widening of the year, and the weekday and today's date under
 * testing::FixedClock.
 */
#include "xbase/dbf_date.h"

#include <gtest/gtest.h>

#include "platform/regional.h"
#include "platform/scoped_override.h"
#include "xbase/kestrel_errors.h"
#include "xbase/testing_util.h"

namespace kestrel {
namespace {

TEST(TxbDBFDate, TextToDay) {
    struct Case {
        const char* text;
        int32_t day;
    };
    const Case cases[] = {
        {"20260105", 2461046},   {"19800101", 2444240},   {"18991230", 2415019},
        {"        ", 0},         {"00000000", 0},         {"", 0},
        {"20261340", 2415019},   {"20250229", 2415019},   {"20240229", 2460370},
        {"05/01/2026", 2461046}, {"5/1/2026  ", 2461046}, {"05/01/26", 2461046},
    };
    // The regional cases read the day first. Eight digits are yyyymmdd, and eight digits that name
    // no real date give kDayOffset, 2415019.
    const auto& date = TxbDBFDate::Instance();
    for (const Case& c : cases) EXPECT_EQ(date.TextToDay(c.text), c.day) << "'" << c.text << "'";
    // A hyphen is not the separator, and 31 February does not exist. Two parts, a letter, four
    // parts or a trailing separator do not fit the format.
    for (const char* bad : {"2026-01-05", "31/02/2026", "05/01", "x", "05/01/2026/1", "1/1/"}) {
        EXPECT_THROW(date.TextToDay(bad), EKestrelError) << bad;
    }
}

TEST(TxbDBFDate, StorageAndDisplayRoundTrip) {
    const auto& date = TxbDBFDate::Instance();
    // 5373484 is kLastDay, the last day written with a four-digit year.
    for (int32_t day : {2415019, 2444240, 2461046, 2460370, 1721426, 5373484}) {
        EXPECT_EQ(date.TextToDay(date.DayToStorage(day)), day) << day;
        EXPECT_EQ(date.TextToDay(date.DayToDisplay(day)), day) << day;
    }
    EXPECT_EQ(date.DayToStorage(2461046), "20260105");
    EXPECT_EQ(date.DayToStorage(0), "        ");
    EXPECT_EQ(date.DayToDisplay(2461046), "05/01/2026");
    // Ten blanks, the width of the display format.
    EXPECT_EQ(date.DayToDisplay(-4), "          ");
    int y, m, d;
    date.DayToYMD(2461046, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20260105);
}

TEST(TxbDBFDate, DisplayFormatWidensTheYear) {
    const platform::RegionalSettings two_digit{"d/M/yy", '/', ',', '.'};
    // d/M/yy widens to D/M/YYYY while the century is on. A codec with the century off then prints
    // the two-digit year.
    platform::ScopedOverride regional(platform::SetRegional, two_digit);
    EXPECT_EQ(TxbDBFDate::Instance().DisplayFormat(), "D/M/YYYY");
    EXPECT_EQ(TxbDBFDate::Instance().DayToDisplay(2461046), "5/1/2026");
    TxbDBFDate without_century;
    without_century.SetCentury(false);
    platform::ScopedOverride codec(&TxbDBFDate::SetInstance, without_century);
    EXPECT_EQ(TxbDBFDate::Instance().DayToDisplay(2461046), "5/1/26");
}

TEST(TxbDBFDate, DayOfWeekAndToday) {
    testing::FixedClock clock;
    const auto& date = TxbDBFDate::Instance();
    EXPECT_EQ(date.DayOfWeek(2461046), 2);  // 5 January 2026 is a Monday
    EXPECT_EQ(date.DayOfWeek(2461045), 1);  // Sunday
    EXPECT_EQ(date.DayOfWeek(0), 0);
    // The fixed clock stands at 5 January 2026, as this check shows.
    EXPECT_EQ(date.Today(), 2461046);
}

}  // namespace
}  // namespace kestrel
