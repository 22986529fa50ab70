#include "platform/hooks.h"

namespace platform {

Hooks& hooks()
{
    static Hooks h;
    return h;
}

// reachedPhase() stops the whole process: it lives beside the system's
// other process calls (process_posix.cpp, process_win32.cpp).

} // namespace platform
