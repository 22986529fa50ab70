#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <functional>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/fd_p.h"
#include "platform/fs.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "platform/process_common.h"
#include "platform/posix_io_p.h"

extern char** environ;

namespace platform {

namespace {

// A working folder that is not there would otherwise be reported as a
// failure of the program.
Status checkWorkingFolder(const std::string& folder)
{
    if (folder.empty())
        return {};
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Arbeitsordner nicht erreichbar", folder);
    if (!S_ISDIR(st.st_mode))
        return Status::fromErrno(ENOTDIR, "Arbeitsordner nicht erreichbar", folder);
    return {};
}

// The program is started after changing into the working folder, so a
// relative name must be made absolute against the current folder first.
std::string absoluteFromHere(const std::string& program)
{
    if (!isRelativePath(program))
        return program;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return program;
    return joinPath(cwd, program);
}
// exec reports a missing "#!" interpreter or loader as a missing file,
// which read beside the path of a program that is plainly there misleads.
Status execFailure(int err, const std::string& program)
{
    struct stat st;
    if (err == ENOENT && ::stat(program.c_str(), &st) == 0)
        return Status::failure("Programmstart", program,
                               "sein Interpreter oder Lader wurde nicht gefunden");
    return Status::fromErrno(err, "Programmstart", program);
}
} // namespace

namespace {
// "." and ".." segments and doubled delimiters removed, as a shell does.
std::string normaliseLexically(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        const std::string part = path.substr(from, to - from);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = to + 1;
    }
    std::string r;
    for (const auto& p : parts)
        r += "/" + p;
    return r.empty() ? "/" : r;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The path the program was started under, when it still names the running
// file: a folder reached through a link keeps the name the user sees, as the
// program path on Windows does. Empty when it cannot be told.
std::string startedPath(const std::string& real)
{
    std::string cmdline;
    if (!posix::readFileAt(AT_FDCWD, "/proc/self/cmdline", cmdline, 65536) || cmdline.empty())
        return {};
    std::string argv0(cmdline.c_str());
    if (argv0.find('/') == std::string::npos)
        return {}; // found through PATH: no folder was named
    if (isRelativePath(argv0)) {
        // The logical current folder ($PWD) keeps links, getcwd does not.
        std::string cwd;
        if (auto pwd = std::getenv("PWD"); pwd && *pwd == '/' && sameFile(pwd, "."))
            cwd = pwd;
        else if (char buf[PATH_MAX]; ::getcwd(buf, sizeof buf))
            cwd = buf;
        else
            return {};
        argv0 = joinPath(cwd, argv0);
    }
    argv0 = normaliseLexically(argv0);
    return sameFile(argv0, real) ? argv0 : std::string();
}
} // namespace

long currentProcessId()
{
    return static_cast<long>(::getpid());
}

namespace process {

std::string programPath()
{
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    const std::string real(buf, static_cast<std::size_t>(n));
    // Decided once: the current folder may change later.
    static const std::string started = startedPath(real);
    return started.empty() ? real : started;
}

namespace {

// The audit session a process belongs to: the login session, kept by
// everything started in it ("" where none was set, as for services and
// where the kernel has no audit: nothing to tell apart then).
std::string auditSession(int procFd, const std::string& pid)
{
    std::string id;
    if (!posix::readFileAt(procFd, (pid + "/sessionid").c_str(), id, 32))
        return {};
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id == "4294967295" ? std::string() : id;
}

} // namespace

Result<std::vector<ProcessEntry>> sessionProcesses()
{
    std::vector<ProcessEntry> processes;
    const posix::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return Status::fromErrno(errno, "Prozessliste lesen", "/proc");
    const int procFd = proc.get();
    const uid_t me = ::geteuid();
    const std::string mySession = auditSession(procFd, "self");
    std::string stat, cmdline;
    const Status listed = posix::forEachEntry(procFd, "/proc", [&](const dirent& e, int) {
        if (!posix::isDecimal(e.d_name))
            return true;
        const std::string pid(e.d_name);
        // Another user's processes are not this session's. /proc/<pid>
        // belongs to the user the process runs as.
        struct stat owner;
        if (::fstatat(procFd, e.d_name, &owner, 0) != 0 || owner.st_uid != me)
            return true;
        if (!mySession.empty() && auditSession(procFd, pid) != mySession)
            return true;
        // "pid (comm) state ...". comm is the name of the file that was
        // executed, which for a script started through its "#!" line is the
        // script's own name.
        if (!posix::readFileAt(procFd, (pid + "/stat").c_str(), stat, 4096))
            return true; // gone meanwhile
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 2 >= stat.size())
            return true;
        // A process that has ended but was not yet reaped by its parent
        // (state Z or X) no longer runs and must not hold up anything.
        if (stat[close + 2] == 'Z' || stat[close + 2] == 'X')
            return true;
        const long id = std::atol(e.d_name);
        const std::string comm = stat.substr(open + 1, close - open - 1);
        // argv[0] names the program as it was started. Both names are listed
        // so that either form of starting the menu program is seen.
        if (posix::readFileAt(procFd, (pid + "/cmdline").c_str(), cmdline, 65536) && !cmdline.empty() &&
            cmdline[0] != '\0') {
            std::string argv0(cmdline.c_str());
            const bool sameAsComm = extractFileName(argv0).compare(0, comm.size(), comm) == 0;
            processes.push_back({id, std::move(argv0)});
            if (!sameAsComm && !comm.empty())
                processes.push_back({id, comm});
        } else if (!comm.empty()) {
            processes.push_back({id, comm});
        }
        return true;
    });
    if (!listed)
        return listed;
    return processes;
}

} // namespace process

std::size_t maxWorkingFolderLength()
{
    return PATH_MAX - 1;
}

std::size_t workingFolderLength(const std::string& folder)
{
    return lexicallyPlain(folder).size();
}

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder)
{
    struct stat st;
    if (::stat(program.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Programmstart", program);
    if (S_ISDIR(st.st_mode))
        return Status::fromErrno(EISDIR, "Programmstart", program);
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return Status::failure("Programmstart", program, "nicht ausführbar");
    if (Status s = checkWorkingFolder(workingFolder); !s.ok())
        return s;

    // A pipe with close-on-exec tells the parent whether exec succeeded.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Status::fromErrno(errno, "Programmstart", program);

    const std::string file = absoluteFromHere(program);
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Status::fromErrno(err, "Programmstart", program);
    }
    if (child == 0) {
        // Double fork: the program is reparented and never becomes our zombie.
        ::setsid();
        pid_t grand = ::fork();
        if (grand != 0)
            ::_exit(grand < 0 ? 127 : 0);
        if (!workingFolder.empty() && ::chdir(workingFolder.c_str()) != 0) {
            int err = -errno; // negative: the folder, not the program
            (void)!::write(fds[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execve(file.c_str(), argv.data(), environ);
        int err = errno;
        (void)!::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof err) && err < 0)
        return Status::fromErrno(-err, "Arbeitsordner nicht erreichbar", workingFolder);
    if (n == static_cast<ssize_t>(sizeof err))
        return execFailure(err, program);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Status::failure("Programmstart", program, "fork fehlgeschlagen");
    return {};
}

Result<int> runAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workingFolder)
{
    if (Status s = checkWorkingFolder(workingFolder); !s.ok())
        return s;
    const std::string file = absoluteFromHere(program);
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&fa, workingFolder.c_str());
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, file.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return execFailure(rc, program);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Status::fromErrno(errno, "Programmende abwarten", program);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {
// The signal handler may only write to a pipe; a thread of our own reads it
// and calls the program's handler, which may do anything.
int closeRequestPipe[2] = {-1, -1};
std::thread closeRequestWatcher;
std::atomic<bool> closeRequestStop{false};

extern "C" void onCloseRequestSignal(int sig)
{
    const int saved = errno;
    const char c = static_cast<char>(sig);
    (void)!::write(closeRequestPipe[1], &c, 1);
    errno = saved;
}
} // namespace

void useParentConsole()
{
}

bool watchCloseRequests(std::function<void(const std::string& what)> onRequest)
{
    if (closeRequestWatcher.joinable())
        return true;
    if (::pipe2(closeRequestPipe, O_CLOEXEC) != 0)
        return false;
    closeRequestStop = false;
    closeRequestWatcher = std::thread([onRequest = std::move(onRequest)] {
        char c;
        for (;;) {
            const ssize_t n = ::read(closeRequestPipe[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || closeRequestStop)
                return;
            onRequest(c == SIGINT ? "SIGINT" : c == SIGTERM ? "SIGTERM" : "Signal " + std::to_string(c));
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onCloseRequestSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT})
        ::sigaction(sig, &sa, nullptr);
    return true;
}

void stopWatchingCloseRequests()
{
    for (int sig : {SIGTERM, SIGINT})
        ::signal(sig, SIG_DFL);
    if (closeRequestWatcher.joinable()) {
        closeRequestStop = true;
        const char c = 0;
        (void)!::write(closeRequestPipe[1], &c, 1);
        closeRequestWatcher.join();
    }
    for (int& fd : closeRequestPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// Builds with test hooks only: an end-to-end test kills the program while
// it is stopped here.
void reachedPhase([[maybe_unused]] const char* phase)
{
#ifdef VELQ_TEST_HOOKS
    static const char* const stopAt = std::getenv("VELQCUPD_STOP_AT");
    if (stopAt && std::strcmp(stopAt, phase) == 0)
        std::raise(SIGSTOP);
#endif
}

} // namespace platform
