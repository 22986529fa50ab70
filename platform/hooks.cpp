#include "platform/hooks.h"

namespace platform {

Hooks& hooks()
{
    static Hooks h;
    return h;
}

// reachedPhase() stops the whole process, which is a matter of the
// system's process calls: it lives beside them (process_*.cpp).

} // namespace platform
