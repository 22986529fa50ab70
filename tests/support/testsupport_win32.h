#pragma once
// Windows parts of the test helpers.
#include <string>
#include <vector>

namespace testsupport {

// Whether the tests run under wine, which differs from Windows in places
// (those tests say so when they skip).
bool underWine();

// The helper program the Windows tests start as a second process (see
// helper_win32.cpp for what it does).
std::string helperProgram();

// The helper started with args; waits until it says "ok" (for "hold" and
// "sleep"). Ended (killed) on destruction.
class HelperProcess {
public:
    HelperProcess(const std::string& program, const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    long pid() const { return pid_; }

private:
    long pid_ = -1;
    void* process_ = nullptr;
};

} // namespace testsupport
