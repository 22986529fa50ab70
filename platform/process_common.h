#pragma once
// Each system's own answers behind the test hooks of process.h.
#include <string>
#include <vector>

namespace platform::process {

// The running program's path as the system knows it.
std::string programPath();
// The names of all processes; false when the list cannot be read.
bool processNames(std::vector<std::string>& names);

} // namespace platform::process
