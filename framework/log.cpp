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

std::string oneEntry(const std::string& text)
{
    return stamp() + " [" + std::to_string(platform::currentProcessId()) + "] " + oneLine(text) + '\n';
}

// A log that grows without end would fill the disk of a client that runs
// unattended for years: past this size the file becomes <name>.1 (replacing
// an older one) and a new file starts.
constexpr std::uint64_t kRotateBytes = 1024 * 1024;

void rotateIfFull(const std::string& path)
{
    // A size that cannot be read (no log yet, say) only lets the file grow,
    // as does a failed rotation.
    const auto size = platform::fileSize(path);
    const auto file = platform::fileExists(path);
    if (size && *size >= kRotateBytes && file.ok() && *file)
        (void)platform::replaceFile(path, path + ".1");
}
} // namespace

std::string oneLine(const std::string& text)
{
    std::string r;
    r.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\r' && text[i] != '\n') {
            r += text[i++];
            continue;
        }
        // One break or a run of them (blank lines, CR LF) joins two lines;
        // blanks at the seam are dropped, so no doubled blank remains.
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n' || text[i] == ' ' || text[i] == '\t'))
            ++i;
        while (!r.empty() && (r.back() == ' ' || r.back() == '\t'))
            r.pop_back();
        if (r.empty() || i == text.size())
            continue;
        // A lead-in ending in a colon runs on into what it introduces; other
        // lines (an error list, say) stay apart.
        r += r.back() == ':' ? " " : " | ";
    }
    return r;
}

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
