/*
 * Starts and tracks a child process for POSIX end-to-end tests. The constructor builds argv and
 * the environment, forks, and the child sends its output to the file, changes folder and execs,
 * reporting an exec failure back through a close-on-exec pipe. ended() reaps without blocking and
 * caches the wait status in status_, which signal, waitForExit and the destructor check so a
 * reaped pid is never signalled or waited on again.
 */
#include "tests/e2e/toolprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace e2e {

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& workingFolder, const std::string& outputFile)
{
    // Inherited variables named in env are dropped so each name appears once, e.g. "HOME=/root" is
    // skipped when env sets HOME.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!env.count(entry.substr(0, entry.find('='))))
            envStore.push_back(entry);
    }
    for (const auto& [k, v] : env)
        envStore.push_back(k + "=" + v);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot open " + outputFile + ": " + std::strerror(errno));
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(out);
        throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(workingFolder.c_str()) == 0)
            ::execve(program.c_str(), argv.data(), envp.data());
        // The child reports the errno from chdir or execve; _exit skips the parent's atexit
        // handlers in the forked copy.
        const int err = errno;
        (void)!::write(ready[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(out);
    ::close(ready[1]);
    int err = 0;
    // The pipe closes without data once exec succeeded.
    const ssize_t n = ::read(ready[0], &err, sizeof err);
    ::close(ready[0]);
    // When fork failed no child holds the write end, so the read above returned at once.
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // A whole errno arrived: the child is reaped and pid_ cleared so the destructor leaves it
    // alone.
    if (n == static_cast<ssize_t>(sizeof err)) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(err));
    }
}

ToolProcess::~ToolProcess()
{
    // Only an unreaped child is killed, since a reaped pid may already name another process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ToolProcess::signal(int sig)
{
    if (pid_ > 0 && !status_)
        ::kill(pid_, sig);
}

bool ToolProcess::ended()
{
    if (status_)
        return true;
    int status = 0;
    // WNOHANG returns 0 while the child runs; the status is kept only once this child is reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return status_.has_value();
}

std::optional<int> ToolProcess::waitForExit(std::chrono::milliseconds limit)
{
    // On timeout the child is killed and reaped, and status_ is set so later calls skip it.
    if (!waitUntil([this] { return ended(); }, limit)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
        return std::nullopt;
    }
    return status_;
}

} // namespace e2e
