#include "platform/hooks.h"

namespace platform {

Hooks& hooks()
{
    static Hooks h;
    return h;
}

} // namespace platform
