// Whole folders as file system objects on Windows: identity, entries with
// their kind, whether an entry can be deleted, and making a finished copy
// durable.
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/tree_p.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

// What path names, links followed, opened to be asked about (its
// attributes, its identity, its path).
UniqueHandle openToAsk(const std::string& path)
{
    return UniqueHandle(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The path of the object h holds, links and junctions resolved, as
// Windows spells it ("C:\x" or "\\server\share\x"); "" when it cannot be
// told (or h is not open).
std::string finalPathOf(const UniqueHandle& h)
{
    if (!h.valid())
        return {};
    std::wstring buf(512, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return win32::fromWinPath(buf);
        }
        buf.resize(n + 1);
    }
}

std::string finalPath(const std::string& path)
{
    return finalPathOf(openToAsk(path));
}

EntryKind kindOf(const WIN32_FIND_DATAW& d)
{
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(d.dwReserved0))
        return EntryKind::Link;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Other;
    return EntryKind::File;
}

// FlushFileBuffers wants write access; a read-only file gets it for the
// moment of the flush.
Status flushFile(const std::string& path)
{
    const std::wstring w = winPath(path);
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !::SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
        return win32::lastError("Daten sichern", path);
    Status s;
    {
        UniqueHandle h(::CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid() || !::FlushFileBuffers(h.get()))
            s = win32::lastError("Daten sichern", path);
    }
    if (readOnly)
        ::SetFileAttributesW(w.c_str(), attrs);
    return s;
}

} // namespace

namespace detail {

// "" at the root of a drive or share, and for a relative path with no
// folder part.
std::string parentFolder(const std::string& path)
{
    const std::string trimmed = path.size() > win32::rootLength(path) ? excludeTrailingDelimiter(path) : path;
    if (trimmed.size() <= win32::rootLength(trimmed))
        return {};
    const std::string parent = extractFileDir(trimmed);
    // "C:" alone would mean the current folder of drive C.
    return parent.size() == 2 && parent[1] == ':' ? parent + '\\' : parent;
}

// Where the system cannot name the folder itself (wine, past 260
// characters), its nearest parent that it can name is resolved and the rest
// appended.
Result<std::string> resolveExistingPart(const std::string& path)
{
    // The deepest part that opens is asked for its path through the same
    // handle.
    std::string cur = path;
    UniqueHandle h;
    while (!cur.empty() && !(h = openToAsk(cur)).valid())
        cur = parentFolder(cur);
    std::string tail;
    for (std::string p = cur; !p.empty(); p = parentFolder(p)) {
        if (const std::string resolved = p == cur ? finalPathOf(h) : finalPath(p); !resolved.empty())
            return tail.empty() ? resolved : joinPath(resolved, tail);
        const std::string name = extractFileName(excludeTrailingDelimiter(p));
        tail = tail.empty() ? name : joinPath(name, tail);
    }
    return cur;
}

Status notAFolder(const std::string& what, const std::string& path)
{
    return Status::fromWin32(ERROR_DIRECTORY, what, path);
}

Status nothingNamed(const std::string& what)
{
    return Status::fromWin32(ERROR_PATH_NOT_FOUND, what, {});
}

Result<bool> isObject(const std::string& path, const FolderId& id)
{
    if (path.empty())
        return Status::fromWin32(ERROR_PATH_NOT_FOUND, "Ordner untersuchen", path);
    const UniqueHandle h = openToAsk(path);
    if (!h.valid())
        return win32::lastError("Ordner untersuchen", path);
    // Another index is another object, on whichever volume.
    if (std::uint64_t index = 0; win32::fileIndexOf(h.get(), index) && index != id.inode)
        return false;
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(h.get(), &bh))
        return win32::lastError("Ordner untersuchen", path);
    return FolderId{bh.dwVolumeSerialNumber, (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow}
        == id;
}

Result<FolderId> identityOf(const std::string& path)
{
    win32::ObjectInfo info;
    if (path.empty())
        return Status::fromWin32(ERROR_PATH_NOT_FOUND, "Ordner untersuchen", path);
    if (!win32::objectInfo(path, info))
        return win32::lastError("Ordner untersuchen", path);
    return FolderId{info.volume, info.index};
}

} // namespace detail

Result<std::string> resolveFolder(const std::string& path)
{
    const Result<bool> folder = folderExists(path);
    if (!folder.ok())
        return folder.status();
    if (!*folder)
        return Status::fromWin32(ERROR_DIRECTORY, "Ordner auflösen", path);
    const std::string resolved = finalPath(path);
    if (resolved.empty())
        return win32::lastError("Ordner auflösen", path);
    return resolved;
}

namespace {

std::int64_t timeNs(const LARGE_INTEGER& t)
{
    FILETIME ft;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = static_cast<DWORD>(t.HighPart);
    return win32::fileTimeToNs(ft);
}

// Every entry of folder with the stamp of each file, from the folder's own
// handle: one pass gives size, times, change time and file ID of each entry,
// where asking every file would open it (on a share a round trip each).
// nullopt where the file system does not answer this way, or has no file
// IDs to give (FAT lists 0): then each file is asked on its own.
std::optional<Result<std::vector<FolderEntry>>> listWithStamps(const std::string& folder)
{
    const UniqueHandle h(::CreateFileW(winPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION dir;
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &dir)
        || !(dir.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt; // the plain listing says what is wrong
    std::vector<FolderEntry> entries;
    // 64 KiB, aligned for the records the system writes into it.
    std::vector<std::uint64_t> buf(64 * 1024 / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(h.get(), cls, buf.data(),
                                            static_cast<DWORD>(buf.size() * sizeof(std::uint64_t)))) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_NO_MORE_FILES)
                break;
            if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION)
                return std::nullopt;
            return Result<std::vector<FolderEntry>>(Status::fromWin32(err, "Ordner lesen", folder));
        }
        cls = FileIdBothDirectoryInfo;
        const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(p);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (!win32::isDotOrDotDot(name.c_str())) {
                FolderEntry e;
                e.name = win32::narrow(name);
                const DWORD a = info->FileAttributes;
                // For a reparse point the listing carries its tag where the
                // extended attributes' size would be.
                e.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(info->EaSize) ? EntryKind::Link
                         : (a & FILE_ATTRIBUTE_DIRECTORY)                                     ? EntryKind::Folder
                         : (a & FILE_ATTRIBUTE_DEVICE)                                        ? EntryKind::Other
                                                                                               : EntryKind::File;
                e.size = e.kind == EntryKind::Folder ? 0 : static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                e.mtimeNs = timeNs(info->LastWriteTime);
                if (e.kind == EntryKind::File) {
                    if (info->FileId.QuadPart == 0)
                        return std::nullopt;
                    FileStamp st;
                    st.size = e.size;
                    st.mtimeNs = e.mtimeNs;
                    st.device = dir.dwVolumeSerialNumber;
                    st.inode = static_cast<std::uint64_t>(info->FileId.QuadPart);
                    st.ctimeNs = timeNs(info->ChangeTime);
                    st.mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
                    e.stamp = st;
                }
                entries.push_back(std::move(e));
            }
            if (info->NextEntryOffset == 0)
                break;
            p += info->NextEntryOffset;
        }
    }
    return Result<std::vector<FolderEntry>>(std::move(entries));
}

} // namespace

Result<std::vector<FolderEntry>> listEntries(const std::string& folder, bool details)
{
    if (details)
        if (auto listed = listWithStamps(folder))
            return std::move(*listed);
    std::vector<FolderEntry> entries;
    const Status s = win32::forEachEntry(folder, [&](const WIN32_FIND_DATAW& d) {
        FolderEntry e;
        e.name = win32::narrow(d.cFileName);
        e.kind = kindOf(d);
        e.size = e.kind == EntryKind::Folder
            ? 0
            : (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
        e.mtimeNs = win32::fileTimeToNs(d.ftLastWriteTime);
        entries.push_back(std::move(e));
        return true;
    });
    if (!s)
        return s;
    return entries;
}

// Asks for delete access the way deleting would: refused when the entry's
// permissions (or its folder's) forbid deleting it, or when a process holds
// it open without allowing deletion. Links are not followed. A read-only
// entry also needs its attributes changed, since its read-only flag is
// cleared before it is deleted.
Status checkDeletable(const std::string& path)
{
    win32::EntryInfo info;
    if (!win32::entryInfo(path, info)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return {};
        return Status::fromWin32(err, "Datei prüfen", path);
    }
    if (info.isForeignLink())
        return win32::foreignLink("Löschen", path);
    DWORD access = DELETE;
    if (info.attributes & FILE_ATTRIBUTE_READONLY)
        access |= FILE_WRITE_ATTRIBUTES;
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
    if (!h.valid())
        return win32::lastError("Löschen", path);
    return {};
}

Result<FolderEntry> fileInfo(const std::string& path)
{
    win32::ObjectInfo info;
    if (!win32::objectInfo(path, info))
        return win32::lastError("Datei untersuchen", path);
    FolderEntry e;
    e.name = extractFileName(excludeTrailingDelimiter(path));
    e.kind = info.isFolder() ? EntryKind::Folder : EntryKind::File;
    e.size = info.isFolder() ? 0 : info.size;
    e.mtimeNs = win32::fileTimeToNs(info.lastWrite);
    return e;
}

// NTFS and ReFS have hard links; FAT and most shares do not
// (ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED), nor across drives.
Status linkFile(const std::string& existing, const std::string& link)
{
    if (!::CreateHardLinkW(winPath(link).c_str(), winPath(existing).c_str(), nullptr))
        return win32::lastError("Verknüpfen nach '" + link + "'", existing);
    return {};
}

// A share named as such (\\server\share) or through a drive letter that
// is mapped to one.
Result<FileStamp> fileStamp(const std::string& path)
{
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return win32::lastError("Datei untersuchen", path);
    BY_HANDLE_FILE_INFORMATION bh;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandle(h.get(), &bh)
        || !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
        return win32::lastError("Datei untersuchen", path);
    if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return win32::isAFolder("Datei untersuchen", path);
    FileStamp s;
    s.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    s.mtimeNs = win32::fileTimeToNs(bh.ftLastWriteTime);
    s.device = bh.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    FILETIME change;
    change.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFF);
    change.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) >> 32);
    s.ctimeNs = win32::fileTimeToNs(change);
    s.mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return s;
}

Result<bool> changeStampsTrusted(const std::string&)
{
    return true;
}

Result<bool> isRemoteFolder(const std::string& folder)
{
    const std::wstring w = winPath(folder);
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0 || (w.rfind(L"\\\\", 0) == 0 && w.rfind(L"\\\\?\\", 0) != 0
                                                && w.rfind(L"\\\\.\\", 0) != 0))
        return true;
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(w.c_str(), volume, MAX_PATH + 1))
        return win32::lastError("Dateisystem untersuchen", folder);
    return ::GetDriveTypeW(volume) == DRIVE_REMOTE;
}

namespace {

// Files flushed at once.
constexpr std::size_t kFlushThreads = 8;

// Flushes the whole volume folder lies on; false where that is not allowed
// (it needs administrator rights) or not possible (a share).

bool flushVolumeOf(const std::string& folder)
{
    wchar_t volume[MAX_PATH + 1];
    if (!::GetVolumePathNameW(winPath(folder).c_str(), volume, MAX_PATH + 1))
        return false;
    std::wstring device(volume);
    if (device.size() != 3 || device[1] != L':')
        return false;
    device = L"\\\\.\\" + device.substr(0, 2);
    UniqueHandle v(::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    return v.valid() && ::FlushFileBuffers(v.get());
}

} // namespace

// Flushing a whole volume needs administrator rights. Without them, every
// file directly in folder is flushed, which covers what the engine writes
// there (its copies are flat); NTFS keeps its own metadata consistent.
Status syncFileSystemOf(const std::string& folder)
{
    win32::ObjectInfo info;
    if (!win32::objectInfo(folder, info))
        return win32::lastError("Ordner öffnen", folder);
    if (flushVolumeOf(folder))
        return {};
    const Result<std::vector<std::string>> files = listFiles(folder);
    if (!files)
        return files.status();
    for (const std::string& f : *files)
        if (Status s = flushFile(f); !s)
            return s;
    return {};
}

// Each flush costs a round trip to the disk: only the files that were
// written are flushed, never the second names of files already there, and
// the new names become durable with the folder.
Status syncWritten(const std::string& folder, const std::vector<std::string>& written)
{
    win32::ObjectInfo info;
    if (!win32::objectInfo(folder, info))
        return win32::lastError("Ordner öffnen", folder);
    if (flushVolumeOf(folder))
        return {};
    // On several threads: each flush waits for the disk, and the file
    // system writes the flushes that wait together in one go.
    std::vector<Status> flushed(written.size());
    detail::askAll(written.size(), kFlushThreads,
                   [&](std::size_t i) { flushed[i] = flushFile(joinPath(folder, written[i])); });
    for (Status& s : flushed)
        if (!s)
            return s;
    // The folder's entries: NTFS flushes a folder's metadata through its
    // handle. Where the file system cannot, its journal keeps the names.
    const UniqueHandle dir(::CreateFileW(winPath(folder).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (dir.valid())
        (void)::FlushFileBuffers(dir.get());
    return {};
}

} // namespace platform
