// What tests stand in for: the running program's path and the process list.
#include "platform/process.h"

#include "platform/hooks.h"
#include "platform/process_common.h"

namespace platform {

std::string runningProgramPath()
{
    if (auto& h = hooks().runningProgramPath)
        return h();
    return process::programPath();
}

bool listProcessNames(std::vector<std::string>& names)
{
    if (auto& h = hooks().processList)
        return h(names);
    return process::processNames(names);
}

} // namespace platform
