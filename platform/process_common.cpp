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

Result<std::vector<ProcessEntry>> listSessionProcesses()
{
    if (auto& h = hooks().processList) {
        std::vector<ProcessEntry> processes;
        if (!h(processes))
            return Status::failure("Prozessliste lesen", {}, "nicht lesbar");
        return processes;
    }
    return process::sessionProcesses();
}

} // namespace platform
