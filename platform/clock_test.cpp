#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "platform/scoped_override.h"

namespace platform {
namespace {

// Seconds since the epoch of a local time, as the C library reads it.
time_t SecondsOf(const LocalTime& t) {
    tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    parts.tm_hour = t.hour;
    parts.tm_min = t.minute;
    parts.tm_sec = t.second;
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// The stamps the engine writes into table headers are the local date and time, and its waits for
// a lock really wait; a test that installed a clock of its own gets the system clock back when it
// removes it.
TEST(Clock, SystemClockTellsLocalTimeAndSleeps) {
    const time_t before = time(nullptr);
    const LocalTime now = CurrentClock().Now();
    EXPECT_GE(SecondsOf(now), before);
    EXPECT_LE(SecondsOf(now), time(nullptr));
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LT(now.millisecond, 1000);

    const auto start = std::chrono::steady_clock::now();
    CurrentClock().SleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    struct Fixed : Clock {
        LocalTime Now() override { return {2026, 1, 5, 13, 4, 5, 6}; }
        void SleepMs(int) override {}
    } fixed;
    {
        ScopedOverride use(SetClock, fixed);
        EXPECT_EQ(CurrentClock().Now().year, 2026);
    }
    EXPECT_GE(SecondsOf(CurrentClock().Now()), before);
}

}  // namespace
}  // namespace platform
