// The clock and pauses, the same on both systems but for the test hooks
// that stand in for them; local times are each system's own.
#include "platform/clock.h"

#include <thread>

#include "platform/hooks.h"

namespace platform {

TimePoint now()
{
    if (auto& h = hooks().now)
        return h();
    return Clock::now();
}

void sleepMs(int milliseconds)
{
    if (auto& h = hooks().sleep) {
        h(milliseconds);
        return;
    }
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
