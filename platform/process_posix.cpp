#include "process.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "path.h"

extern char** environ;

namespace platform {

namespace {
std::function<std::string()>& programPathHook()
{
    static std::function<std::string()> h;
    return h;
}
std::function<bool(std::vector<std::string>&)>& processListHook()
{
    static std::function<bool(std::vector<std::string>&)> h;
    return h;
}

bool readSmallFile(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > 65536)
            break;
    }
    ::close(fd);
    return true;
}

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
    if (!readSmallFile("/proc/self/cmdline", cmdline) || cmdline.empty())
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

std::string runningProgramPath()
{
    if (auto& h = programPathHook())
        return h();
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    const std::string real(buf, static_cast<std::size_t>(n));
    // Decided once: the current folder may change later.
    static const std::string started = startedPath(real);
    return started.empty() ? real : started;
}

void setRunningProgramPathHook(std::function<std::string()> hook)
{
    programPathHook() = std::move(hook);
}

bool listProcessNames(std::vector<std::string>& names)
{
    if (auto& h = processListHook())
        return h(names);
    names.clear();
    DIR* d = ::opendir("/proc");
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (*n < '1' || *n > '9')
            continue;
        bool numeric = true;
        for (const char* p = n; *p; ++p)
            numeric = numeric && (*p >= '0' && *p <= '9');
        if (!numeric)
            continue;
        const std::string base = std::string("/proc/") + n;
        std::string text, comm;
        // A process that has ended but was not yet reaped by its parent
        // (state Z or X) no longer runs and must not hold up anything.
        if (readSmallFile(base + "/stat", text)) {
            const std::size_t close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() &&
                (text[close + 2] == 'Z' || text[close + 2] == 'X'))
                continue;
        } else {
            continue; // gone meanwhile
        }
        // argv[0] names the program as it was started; comm is the name of
        // the file that was executed, which for a script started through its
        // "#!" line is the script's own name. Both are listed so that either
        // form of starting the menu program is seen.
        if (readSmallFile(base + "/comm", comm) && !comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (readSmallFile(base + "/cmdline", text) && !text.empty() && text[0] != '\0') {
            std::string argv0(text.c_str());
            const bool sameAsComm = extractFileName(argv0).compare(0, comm.size(), comm) == 0;
            names.push_back(std::move(argv0));
            if (!sameAsComm && !comm.empty())
                names.push_back(comm);
        } else if (!comm.empty()) {
            names.push_back(comm);
        }
    }
    ::closedir(d);
    return true;
}

void setProcessListHook(std::function<bool(std::vector<std::string>&)> hook)
{
    processListHook() = std::move(hook);
}

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder)
{
    struct stat st;
    if (::stat(program.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Programm nicht gefunden", program);
    if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return Status::fromErrno(EACCES, "Programm nicht ausführbar", program);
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
            int err = errno;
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
    if (n == static_cast<ssize_t>(sizeof err))
        return Status::fromErrno(err, "Programmstart", program);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Status::failure("Programmstart", program, "fork fehlgeschlagen");
    return {};
}

Status runAndWait(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingFolder, int& exitCode)
{
    exitCode = -1;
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
        return Status::fromErrno(rc, "Programmstart", program);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Status::fromErrno(errno, "Programmende abwarten", program);
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {};
}

} // namespace platform
