// Tests and reads of files and folders on Windows (the copying, deleting and
// moving operations live in fs_win32.cpp).
#include <memory>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

// Links followed, as on Linux: a dangling link is nothing.
bool followed(const std::string& path, win32::ObjectInfo& info)
{
    win32::EntryInfo entry;
    if (path.empty() || !win32::entryInfo(path, entry))
        return false;
    // No reparse point: the entry's own data already describes the object, so no second query is
    // needed.
    if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        info.attributes = entry.attributes;
        info.size = entry.size;
        info.lastWrite = entry.lastWrite;
        return true;
    }
    // Only a reparse point costs the second query, for what it leads to; a link without a target
    // gives false.
    return win32::objectInfo(path, info);
}

} // namespace

namespace {

// What look(info) found at path; nullopt when the system says nothing is
// there, the failure for anything else.
template <class Info, class Look> Result<std::optional<Info>> found(const std::string& path, Look look)
{
    Info info;
    if (path.empty())
        return std::optional<Info>();
    // lastError is read right after look fails, before any other call can change the last error.
    if (look(info))
        return std::optional<Info>(info);
    Status s = win32::lastError("Eigenschaften lesen", path);
    // A missing object is an answer (nullopt), so the tests give false instead of failing.
    if (s.kind() == ErrorKind::NotFound)
        return std::optional<Info>();
    return s;
}

// The object path names, links followed (a link that leads nowhere is
// nothing).
Result<std::optional<win32::ObjectInfo>> followedInfo(const std::string& path)
{
    return found<win32::ObjectInfo>(path, [&](win32::ObjectInfo& i) { return followed(path, i); });
}

// The entry itself, not followed.
Result<std::optional<win32::EntryInfo>> entryAt(const std::string& path)
{
    return found<win32::EntryInfo>(path, [&](win32::EntryInfo& i) { return win32::entryInfo(path, i); });
}

} // namespace

Result<bool> folderExists(const std::string& path)
{
    // followedInfo follows links, so a link to a folder counts as a folder.
    return fs::holds(followedInfo(path), [](const win32::ObjectInfo& i) { return i.isFolder(); });
}

Result<bool> fileExists(const std::string& path)
{
    return fs::holds(followedInfo(path), [](const win32::ObjectInfo& i) { return !i.isFolder(); });
}

Result<bool> pathExists(const std::string& path)
{
    return fs::holds(followedInfo(path), [](const win32::ObjectInfo&) { return true; });
}

Result<bool> isSymbolicLink(const std::string& path)
{
    // entryAt does not follow, so a dangling link is still reported as a link.
    return fs::holds(entryAt(path), [](const win32::EntryInfo& e) { return e.isLink(); });
}

Result<bool> entryExists(const std::string& path)
{
    return fs::holds(entryAt(path), [](const win32::EntryInfo&) { return true; });
}

// Subfolders, links to folders and dangling links, named as on Linux.
Result<std::vector<OtherEntry>> listOtherEntries(const std::string& folder)
{
    std::vector<OtherEntry> entries;
    const Status s = win32::forEachEntry(folder, [&](const WIN32_FIND_DATAW& d) {
        const std::string name = win32::narrow(d.cFileName);
        // A reparse point counts as a link only when its tag passes isLinkTag; any other reparse
        // point is judged by its attributes below.
        const bool link = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(d.dwReserved0);
        if (link) {
            win32::ObjectInfo target;
            // Any failure to reach the target counts as a link without target; a link to a file
            // adds nothing, as on Linux.
            if (!win32::objectInfo(joinPath(folder, name), target))
                entries.push_back({name, "Verknüpfung ohne Ziel"});
            else if (target.isFolder())
                entries.push_back({name, "Verknüpfung auf einen Ordner"});
        } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries.push_back({name, "Unterordner"});
        } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            entries.push_back({name, "Gerätedatei"});
        }
        return true;
    });
    if (!s)
        return s;
    return entries;
}

Result<bool> folderIsEmpty(const std::string& path)
{
    bool empty = true;
    const Status s = win32::forEachEntry(path, [&](const WIN32_FIND_DATAW&) {
        empty = false;
        return false;
    });
    // A folder that cannot be listed is a failure, not an empty folder.
    if (!s)
        return s;
    return empty;
}

Result<TimePoint> lastWriteTime(const std::string& path)
{
    win32::ObjectInfo info;
    // followed gives the target's time for a link, and fails for a dangling one.
    if (!followed(path, info))
        return win32::lastError("Dateizeit lesen", path);
    return TimePoint(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(win32::fileTimeToNs(info.lastWrite))));
}

namespace {
Result<UniqueHandle> openRegularForReading(const std::string& path)
{
    win32::ObjectInfo info;
    if (!followed(path, info))
        return win32::lastError("Datei lesen", path);
    // Checked before CreateFileW, which is called without the flag needed to open folders, so a
    // folder gets its own clear failure.
    if (info.isFolder())
        return win32::isAFolder("Datei lesen", path);
    // OPEN_EXISTING never creates a file; the share flags let others read, write, rename and
    // delete while it is open.
    UniqueHandle h(::CreateFileW(winPath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid())
        return win32::lastError("Datei lesen", path);
    // Pipes, consoles and character devices are refused after opening; only FILE_TYPE_DISK is
    // read.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK)
        return Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    return h;
}

// Reads up to size bytes, fewer only at the end of the file; -1 on failure.
long long readBlock(HANDLE h, char* buf, DWORD size)
{
    DWORD got = 0;
    while (got < size) {
        DWORD n = 0;
        if (!::ReadFile(h, buf + got, size - got, &n, nullptr))
            return -1;
        // Zero bytes read on success means the end of the file; got then counts what was read.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

class HandleReader : public fs::FileReader {
public:
    HandleReader(UniqueHandle h, const std::string& path) : h_(std::move(h)), path_(path) {}
    Result<std::size_t> read(char* buf, std::size_t size) override
    {
        const long long n = readBlock(h_.get(), buf, static_cast<DWORD>(size));
        if (n < 0)
            return win32::lastError("Datei lesen", path_);
        return static_cast<std::size_t>(n);
    }

private:
    UniqueHandle h_;
    std::string path_;
};
} // namespace

Result<std::unique_ptr<fs::FileReader>> fs::openFileReader(const std::string& path)
{
    auto h = openRegularForReading(path);
    if (!h)
        return h.status();
    return std::unique_ptr<FileReader>(std::make_unique<HandleReader>(std::move(*h), path));
}

Result<std::string> readWholeFile(const std::string& path)
{
    std::string content;
    // Others may go on reading, writing and renaming the file meanwhile (the
    // log is rotated while read, the configuration replaced).
    auto opened = openRegularForReading(path);
    if (!opened)
        return opened.status();
    UniqueHandle h = std::move(*opened);
    LARGE_INTEGER size;
    // A failed size query only skips the reservation; the reading still happens.
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        content.reserve(static_cast<std::size_t>(size.QuadPart));
    if (!win32::readRest(h.get(), content))
        return win32::lastError("Datei lesen", path);
    return content;
}

Status appendToFile(const std::string& path, const std::string& text)
{
    // FILE_APPEND_DATA alone: every write lands at the end, also when other
    // processes append at the same time.
    UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return win32::lastError("Datei öffnen", path);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD count, so at most 1 GiB goes per call: 3 GiB of text take three
        // writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        // Zero bytes written is taken as a failure, so the loop cannot go on without progress.
        if (!::WriteFile(h.get(), text.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return win32::lastError("Datei schreiben", path);
        done += wrote;
    }
    return {};
}

Result<std::uint64_t> fileSize(const std::string& path)
{
    win32::ObjectInfo info;
    if (!followed(path, info))
        return win32::lastError("Dateigröße lesen", path);
    // The size comes from followed, so for a link it is the target's.
    return info.size;
}

Status replaceFile(const std::string& from, const std::string& to)
{
    // MOVEFILE_REPLACE_EXISTING replaces an existing target; MOVEFILE_WRITE_THROUGH makes the call
    // return only once the move is on the disk.
    if (!::MoveFileExW(winPath(from).c_str(), winPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return win32::lastError("Datei umbenennen nach '" + to + "'", from);
    return {};
}

} // namespace platform
