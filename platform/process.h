#pragma once
#include <functional>
#include <string>
#include <vector>

#include "status.h"

namespace platform {

// Full path of the running program file.
std::string runningProgramPath();
// Tests pretend the program runs from elsewhere; empty restores the real one.
void setRunningProgramPathHook(std::function<std::string()> hook);

// Executable names (as the process list shows them, possibly with a folder)
// of all processes. False when the list cannot be read at all.
bool listProcessNames(std::vector<std::string>& names);
void setProcessListHook(std::function<bool(std::vector<std::string>&)> hook);

// Starts a program detached from this process, with the given folder as its
// working folder. Fails when the program cannot be started.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder);

// Starts a program in the given folder and waits until it ends.
Status runAndWait(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingFolder, int& exitCode);

} // namespace platform
