/*
 * Splits a wall-clock time into local calendar fields using the C library's time-zone rules
 * through localtime_r.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

LocalTime toLocalTime(TimePoint t)
{
    const auto sinceEpoch = t.time_since_epoch();
    // Rounding down rather than toward zero keeps the millisecond part between 0 and 999 for times
    // before the epoch: -0.3 s becomes -1 s plus 700 ms.
    const auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tmv{};
    localtime_r(&tt, &tmv);
    LocalTime r;
    r.year = tmv.tm_year + 1900;
    r.month = tmv.tm_mon + 1;
    r.day = tmv.tm_mday;
    r.hour = tmv.tm_hour;
    r.minute = tmv.tm_min;
    r.second = tmv.tm_sec;
    r.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - secs).count());
    return r;
}

} // namespace platform
