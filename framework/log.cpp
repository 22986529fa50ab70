#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.h"
#include "env.h"
#include "fs.h"
#include "path.h"

namespace ztalog {

namespace {
std::mutex mtx;
bool decided = false;
std::string chosen; // "" = stderr

std::string defaultPath()
{
    if (auto v = platform::getEnv("VELQCUPD_LOG"); v && !v->empty())
        return *v;
    std::string base;
    if (auto v = platform::getEnv("XDG_STATE_HOME"); v && !v->empty())
        base = *v;
    else if (auto h = platform::getEnv("HOME"); h && !h->empty())
        base = platform::joinPath(*h, ".local/state");
    else
        base = "/tmp";
    return platform::joinPath(platform::joinPath(base, "velqclientupd"), "velqclientupd.log");
}

std::string stamp()
{
    const auto t = platform::toLocalTime(platform::now());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

// Continuation lines of a multi-line text are indented, so every entry
// still starts with its own time stamp.
std::string oneEntry(const std::string& text)
{
    std::string r = stamp() + " [" + std::to_string(::getpid()) + "] ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\r' || c == '\n') {
            if (i + 1 < text.size())
                r += "\n    ";
            continue;
        }
        r += c;
    }
    r += '\n';
    return r;
}

// A log that grows without end would fill the disk of a client that runs
// unattended for years: past this size the file becomes <name>.1 (replacing
// an older one) and a new file starts.
constexpr off_t kRotateBytes = 1024 * 1024;

void rotateIfFull(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kRotateBytes)
        ::rename(path.c_str(), (path + ".1").c_str());
}

bool appendTo(const std::string& path, const std::string& line, int& err)
{
    rotateIfFull(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = errno;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}
} // namespace

void write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mtx);
    const std::string line = oneEntry(text);
    if (!decided) {
        decided = true;
        chosen = defaultPath();
        platform::createFolderWithParents(platform::extractFileDir(chosen));
    }
    if (!chosen.empty()) {
        int err = 0;
        if (appendTo(chosen, line, err))
            return;
        std::fprintf(stderr, "%s", oneEntry("Protokolldatei " + chosen +
                                            " kann nicht geschrieben werden: " +
                                            std::strerror(err) + "; Protokoll auf stderr")
                                       .c_str());
        chosen.clear();
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string filePath()
{
    std::lock_guard<std::mutex> lock(mtx);
    return decided ? chosen : defaultPath();
}

void reset()
{
    std::lock_guard<std::mutex> lock(mtx);
    decided = false;
    chosen.clear();
}

} // namespace ztalog
