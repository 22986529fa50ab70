// Who holds a file: a walk over /proc/<pid>/fd and /proc/<pid>/maps. The
// in-use probe uses it where leases are unavailable; error lines use it to
// name the programs that keep a file busy.
#include "platform/openfiles_posix_p.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/fd_p.h"
#include "platform/path.h"
#include "platform/posix_io_p.h"
#include "platform/process.h"

namespace platform {

namespace posix {

namespace {

bool descriptorsHold(int procFd, const char* pid, dev_t dev, ino_t ino, int skipFd)
{
    const std::string dir = std::string(pid) + "/fd";
    const UniqueFd fdDir(::openat(procFd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fdDir.valid())
        return false;
    bool found = false;
    (void)forEachEntry(fdDir.get(), dir, [&](const dirent& e, int) {
        if (!isDecimal(e.d_name))
            return true;
        if (skipFd >= 0 && std::atoi(e.d_name) == skipFd)
            return true;
        struct stat st;
        // stat follows the /proc link to the open file itself.
        found = ::fstatat(fdDir.get(), e.d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino;
        return !found;
    });
    return found;
}

bool mappingsHold(int procFd, const char* pid, dev_t dev, ino_t ino)
{
    const std::string name = std::string(pid) + "/maps";
    std::string text;
    if (!readFileAt(procFd, name.c_str(), text, std::string::npos))
        return false;
    // Lines: "start-end perms offset major:minor inode path", numbers of
    // the device in hex.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned maj = 0, mnr = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &maj, &mnr, &inode) == 3
            && inode == static_cast<unsigned long long>(ino) && maj == major(dev)
            && mnr == minor(dev))
            return true;
    }
    return false;
}

// Calls holder(procFd, pid) for every process that holds the file, until it
// returns false.
void forEachHolder(dev_t dev, ino_t ino, int ownFd,
                   const std::function<bool(int procFd, const char* pid)>& holder)
{
    const UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.valid())
        return;
    const std::string self = std::to_string(::getpid());
    (void)forEachEntry(procFd.get(), "/proc", [&](const dirent& e, int) {
        if (!isDecimal(e.d_name))
            return true;
        const int skip = self == e.d_name ? ownFd : -1;
        return !((descriptorsHold(procFd.get(), e.d_name, dev, ino, skip)
                  || mappingsHold(procFd.get(), e.d_name, dev, ino))
                 && !holder(procFd.get(), e.d_name));
    });
}

// The name a user knows the program by. argv[0] names it as it was started
// (a Windows program under Wine keeps its own name there); comm is the
// kernel's name of the executed file, cut to 15 characters, and the only
// right one where argv[0] names an interpreter or was rewritten.
std::string programName(int procFd, const char* pid)
{
    std::string stat, cmdline;
    std::string comm;
    if (readFileAt(procFd, (std::string(pid) + "/stat").c_str(), stat, 4096)) {
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            comm = stat.substr(open + 1, close - open - 1);
    }
    if (readFileAt(procFd, (std::string(pid) + "/cmdline").c_str(), cmdline, 65536)
        && !cmdline.empty() && cmdline[0] != '\0') {
        std::string base(cmdline.c_str());
        const std::size_t cut = base.find_last_of("/\\");
        if (cut != std::string::npos)
            base = base.substr(cut + 1);
        if (!base.empty() && (comm.empty() || base.compare(0, comm.size(), comm) == 0))
            return base;
    }
    return comm;
}

// Whose the process is when not this user's: "Benutzer <name>".
std::string otherUserOf(int procFd, const char* pid)
{
    struct stat owner;
    if (::fstatat(procFd, pid, &owner, 0) != 0 || owner.st_uid == ::geteuid())
        return {};
    std::string name = std::to_string(owner.st_uid);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(owner.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    return "Benutzer " + name;
}

} // namespace

bool heldOpenElsewhere(dev_t dev, ino_t ino, int ownFd)
{
    bool found = false;
    forEachHolder(dev, ino, ownFd, [&](int, const char*) {
        found = true;
        return false;
    });
    return found;
}

} // namespace posix

std::vector<ProcessUsingFile> processesUsingFile(const std::string& path)
{
    std::vector<ProcessUsingFile> found;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return found;
    posix::forEachHolder(st.st_dev, st.st_ino, -1, [&](int procFd, const char* pid) {
        found.push_back({std::atol(pid), posix::programName(procFd, pid), posix::otherUserOf(procFd, pid)});
        return true;
    });
    return found;
}

} // namespace platform
