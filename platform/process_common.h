#pragma once
// Each system's own answers behind the test hooks of process.h.
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::process {

// The running program's path as the system knows it.
std::string programPath();
// The processes of this user's session, or why the list cannot be read.
Result<std::vector<ProcessEntry>> sessionProcesses();

} // namespace platform::process
