// The local clock and sleeping, behind a replaceable process-wide instance so that tests can fix
// the date and time the engine stamps into files and skip real waits. Uses clock_gettime,
// localtime_r and nanosleep.
#pragma once

#include <cstdint>

namespace platform {

// A local date and time, broken down.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalTime Now() = 0;
    virtual void SleepMs(int milliseconds) = 0;
};

// The process-wide clock: the system clock unless a test installed another.
Clock& CurrentClock();
// Installs a replacement (null restores the system clock) and returns the one installed before
// (null for the system clock). The caller keeps ownership. Tests install one through
// ScopedOverride (scoped_override.h).
Clock* SetClock(Clock* replacement);

}  // namespace platform
