#include "platform/hooks.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform {

Hooks& hooks()
{
    static Hooks h;
    return h;
}

void reachedPhase([[maybe_unused]] const char* phase)
{
#ifdef VELQ_TEST_HOOKS
    static const char* const stopAt = std::getenv("VELQCUPD_STOP_AT");
    if (stopAt && std::strcmp(stopAt, phase) == 0)
        std::raise(SIGSTOP);
#endif
}

} // namespace platform
