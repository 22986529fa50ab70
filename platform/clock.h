#pragma once
// Wall clock and pauses. Tests replace both (platform/hooks.h), so waits of
// seconds run in no time.
#include <chrono>
#include <functional>

namespace platform {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

TimePoint now();
LocalTime toLocalTime(TimePoint t);
void sleepMs(int milliseconds);


} // namespace platform
