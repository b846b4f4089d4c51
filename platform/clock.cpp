/*
 * Backs CurrentClock with a system clock: Now breaks CLOCK_REALTIME into local time, and SleepMs
 * waits with nanosleep. SetClock stores a replacement in a process-wide slot that CurrentClock
 * consults first.
 */
#include "platform/clock.h"

#include <time.h>

#include "platform/scoped_override.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
  public:
    LocalTime Now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm parts{};
        localtime_r(&ts.tv_sec, &parts);
        return LocalTime{parts.tm_year + 1900,
                         parts.tm_mon + 1,
                         parts.tm_mday,
                         parts.tm_hour,
                         parts.tm_min,
                         parts.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000000)};
    }

    void SleepMs(int milliseconds) override {
        // For example, 1500 ms becomes {1 s, 500000000 ns}. nanosleep writes the unslept remainder
        // back into wait, so an interrupted sleep resumes for only what is left.
        timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0) {
        }
    }
};

OverrideSlot<Clock> g_replacement;

}  // namespace

Clock& CurrentClock() {
    static SystemClock system;
    return g_replacement.Get(system);
}

Clock* SetClock(Clock* replacement) {
    return g_replacement.Set(replacement);
}

}  // namespace platform
