#pragma once
// Wall clock and pauses. Tests replace both through the hooks, so waits of
// seconds run in no time; an empty hook restores the real function.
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

void setNowHook(std::function<TimePoint()> hook);
void setSleepHook(std::function<void(int)> hook);

} // namespace platform
