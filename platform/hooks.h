#pragma once
// Test seams: what the operating system cannot produce on demand (the clock,
// pauses, a folder move that returns but leaves no target, the running
// program's path, the process list). An empty function means the real one.
// Tests change them only inside a HooksScope, which puts every hook back as
// it was when the scope ends, so no test has to reset anything by hand.
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/status.h"

namespace platform {

struct Hooks {
    std::function<TimePoint()> now;
    std::function<void(int)> sleep;
    std::function<Status(const std::string& source, const std::string& target)> moveFolder;
    std::function<std::string()> runningProgramPath;
    std::function<bool(std::vector<ProcessEntry>&)> processList;
};

Hooks& hooks();

// Builds with test hooks only: when the environment variable
// VELQCUPD_STOP_AT names this phase, the process stops itself (SIGSTOP; on
// Windows every thread is suspended), so
// that an end-to-end test can kill the real program at exactly this point.
// Does nothing in other builds.
void reachedPhase(const char* phase);

class HooksScope {
public:
    HooksScope() : saved_(hooks()) {}
    ~HooksScope() { hooks() = std::move(saved_); }
    HooksScope(const HooksScope&) = delete;
    HooksScope& operator=(const HooksScope&) = delete;

private:
    Hooks saved_;
};

} // namespace platform
