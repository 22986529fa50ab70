#include "ztaprogramm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

#include "dialogs.h"
#include "env.h"
#include "log.h"
#include "path.h"
#include "ztainfo.h"

TZTAProgramm& ZTAProgramm()
{
    static TZTAProgramm p;
    return p;
}

namespace {

// The lock file lives outside the client's folders, named after the
// configuration it protects.
std::string lockFileFor(const std::string& code, const std::string& config)
{
    std::string dir;
    if (auto v = platform::getEnv("XDG_RUNTIME_DIR"); v && !v->empty())
        dir = *v;
    else
        dir = "/tmp";
    char real[4096];
    std::string key = ::realpath(config.c_str(), real) ? std::string(real) : config;
    const std::size_t h = std::hash<std::string>{}(key);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016zx", h);
    return platform::joinPath(dir, code + "-" + std::to_string(::getuid()) + "-" + hex + ".lock");
}

} // namespace

void TZTAProgramm::Init(const std::string& code, int, int instanceRule, int, bool)
{
    code_ = code;
    ztalog::write("Programm " + code + " gestartet");
    if (instanceRule != 5 || lockFd_ >= 0)
        return;
    const auto config = platform::getEnv("MRVWIN");
    if (!config || config->empty())
        return;
    const std::string lockFile = lockFileFor(code, *config);
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without a lock file the program still works; it only cannot see
        // a second instance.
        ztalog::write("Sperrdatei " + lockFile + " nicht anlegbar: " + std::strerror(errno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            // Locks unavailable here: work on, as without a lock file.
            ztalog::write("Sperrdatei " + lockFile + " nicht sperrbar: " + std::strerror(err));
            return;
        }
        throw EZTAError("Das Programm " + code + " läuft bereits für die Konfiguration " + *config +
                        ".");
    }
    lockFd_ = fd;
}

void TZTAProgramm::ReleaseInstance()
{
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool TZTAProgramm::WorkStartTry(const void* sender, const std::string& context, int)
{
    if (busy_) {
        ztalog::write("Aktion " + context + " abgewiesen: " + context_ + " läuft noch");
        return false;
    }
    busy_ = true;
    context_ = context;
    sender_ = sender;
    return true;
}

void TZTAProgramm::WorkDone(const void*)
{
    busy_ = false;
    context_.clear();
    sender_ = nullptr;
}

void TZTAProgramm::ShowException(const std::exception& e, bool)
{
    ztalog::write(std::string("Fehler: ") + e.what());
    ShowErrorDialog(e.what());
}
