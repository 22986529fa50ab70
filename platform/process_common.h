#pragma once
// Each system's own answers behind the test hooks of process.h.
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::process {

// The running program's path as the system knows it.
std::string programPath();
// The processes of this user's session; false when the list cannot be read.
bool sessionProcesses(std::vector<ProcessEntry>& processes);

} // namespace platform::process
