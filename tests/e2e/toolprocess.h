#pragma once
// A child process for end-to-end tests: started with extra environment
// variables and its output in a file, waited for with a time limit and
// killed when it overruns, so no test can hang.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace e2e {

class ToolProcess {
public:
    // Runs program with args in workingFolder; env entries are set on top
    // of this process's environment; stdout and stderr go to outputFile.
    ToolProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& workingFolder,
                const std::string& outputFile);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // The wait status once the process ended; nullopt when it was still
    // running at the limit (it is then killed).
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // True once the process has ended (reaping it).
    bool ended();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until pred() holds, up to limit; returns its last value.
template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace e2e
