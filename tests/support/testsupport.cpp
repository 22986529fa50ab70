// The parts of the test helpers that are the same on every system.
#include "tests/support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/localCopy.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// UTF-8 text as a path (a plain std::string would be read in the Windows
// ANSI code page there).
fs::path u8(const std::string& s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string fromU8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
} // namespace

std::string TempDir::operator/(const std::string& name) const
{
    return platform::joinPath(path_, name);
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream f(u8(path), std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(u8(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void makeDirs(const std::string& path)
{
    fs::create_directories(u8(path));
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(u8(path), ec));
}

bool isDir(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(u8(path), ec);
}

// The lock file an installation's lock leaves in the installation's
// parent on purpose (it is never deleted: a run that holds it would lose
// its lock to the next one).
bool isInstallationLock(const std::string& name)
{
    return name.ends_with(".velqclientupd-sperre");
}

std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(u8(folder))) {
        std::string name = fromU8(e.path().filename());
        if (!isInstallationLock(name))
            r.push_back(std::move(name));
    }
    std::sort(r.begin(), r.end());
    return r;
}

std::map<std::string, Entry> snapshot(const std::string& folder)
{
    std::map<std::string, Entry> r;
    for (auto& e : fs::directory_iterator(u8(folder))) {
        const std::string path = fromU8(e.path());
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(e.path(), ec)) || isInstallationLock(fromU8(e.path().filename())))
            continue;
        Entry en;
        en.dir = fs::is_directory(fs::symlink_status(e.path(), ec));
        en.mode = modeOf(path);
        en.mtimeNs = mtimeNsOf(path);
        if (!en.dir)
            en.content = readFile(path);
        r[fromU8(e.path().filename())] = en;
    }
    return r;
}

std::map<std::string, Entry> copySnapshot(const std::string& folder)
{
    auto all = snapshot(folder);
    all.erase(localcopy::kRecordName);
    return all;
}

} // namespace testsupport

namespace testsupport {

bool recordAsCopy(const std::string& folder, const std::string& server)
{
    auto entries = platform::listEntries(folder);
    if (!entries)
        return false;
    std::vector<localcopy::RecordEntry> files;
    for (const auto& e : *entries) {
        if (e.kind != platform::EntryKind::File || localcopy::IsOwnFile(e.name))
            continue;
        auto entry = localcopy::EntryOf(folder, e.name);
        if (!entry)
            return false;
        // As if copied from the server's file as it is now.
        if (!server.empty())
            if (auto source = platform::fileStamp(platform::joinPath(server, e.name)))
                entry->source = *source;
        files.push_back(*entry);
    }
    return localcopy::WriteRecord(folder, server, files).ok();
}

} // namespace testsupport
