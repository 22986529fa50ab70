#include "framework/log.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace ztalog {

namespace {
std::mutex mtx;
bool decided = false;
std::string chosen; // "" = stderr

std::string defaultPath()
{
    if (auto v = platform::getEnv("VELQCUPD_LOG"); v && !v->empty())
        return *v;
    return platform::joinPath(platform::joinPath(platform::userStateFolder(), "velqclientupd"), "velqclientupd.log");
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
    std::string r = stamp() + " [" + std::to_string(platform::currentProcessId()) + "] ";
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
constexpr std::uint64_t kRotateBytes = 1024 * 1024;

void rotateIfFull(const std::string& path)
{
    std::uint64_t size = 0;
    if (platform::fileExists(path) && platform::fileSize(path, size).ok() && size >= kRotateBytes)
        (void)platform::replaceFile(path, path + ".1"); // a failed rotation only lets the file grow
}
} // namespace

void write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mtx);
    const std::string line = oneEntry(text);
    if (!decided) {
        decided = true;
        chosen = defaultPath();
        (void)platform::createFolderWithParents(platform::extractFileDir(chosen)); // the append below reports
    }
    if (!chosen.empty()) {
        rotateIfFull(chosen);
        const platform::Status written = platform::appendToFile(chosen, line);
        if (written.ok())
            return;
        std::fprintf(stderr, "%s",
                     oneEntry("Protokoll kann nicht geschrieben werden: " + written.text() +
                              "; Protokoll auf stderr")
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
