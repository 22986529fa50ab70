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

bool listSessionProcesses(std::vector<ProcessEntry>& processes)
{
    if (auto& h = hooks().processList)
        return h(processes);
    return process::sessionProcesses(processes);
}

} // namespace platform
