#include "framework/log.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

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
// The folder the log is in, opened once: the file is always opened in it,
// never through a link.
std::optional<platform::OpenFolder> folder;

// Where the user chose the log to be, if anywhere.
std::optional<std::string> explicitPath()
{
    if (auto v = platform::getEnv("VELQCUPD_LOG"); v && !v->empty())
        return *v;
    return std::nullopt;
}

// The private folder the log goes to by default ("" when there is none).
std::string defaultFolder()
{
    const std::string state = platform::userStateFolder();
    return state.empty() ? std::string() : platform::joinPath(state, "velqclientupd");
}

const char* const kFileName = "velqclientupd.log";

std::string defaultPath()
{
    if (auto v = explicitPath())
        return *v;
    const std::string dir = defaultFolder();
    return dir.empty() ? std::string() : platform::joinPath(dir, kFileName);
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

// Opens the log's folder; why not, in German, when it cannot be had. A
// folder the user named is taken as it is; the default one must be the
// user's own, which no one else may write (another user could otherwise
// link the log's name to any file of the user's).
std::string openFolder()
{
    if (chosen.empty())
        return "kein Ordner für das Protokoll bekannt (HOME nicht gesetzt)";
    platform::Result<platform::OpenFolder> opened = platform::Status();
    if (explicitPath()) {
        const std::string dir = platform::extractFileDir(chosen);
        if (platform::Status made = platform::createFolderWithParents(dir.empty() ? "." : dir); !made)
            return made.text();
        opened = platform::OpenFolder::open(dir.empty() ? "." : dir);
    } else {
        opened = platform::openPrivateFolder(platform::extractFileDir(chosen));
    }
    if (!opened)
        return opened.status().text();
    folder.emplace(std::move(*opened));
    return {};
}

void stopFile(const std::string& why)
{
    std::fprintf(stderr, "%s",
                 oneEntry("Protokoll " + chosen + " kann nicht geschrieben werden: " + why + "; Protokoll auf stderr")
                     .c_str());
    chosen.clear();
    folder.reset();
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
        if (const std::string why = openFolder(); !why.empty())
            stopFile(why);
    }
    if (folder) {
        const std::string name = platform::extractFileName(chosen);
        const platform::Status written = platform::appendToFileIn(*folder, name, line, kRotateBytes);
        if (written.ok())
            return;
        stopFile(written.text());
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
    folder.reset();
}

} // namespace ztalog
