// Listing, copying, deleting, probing and moving on Windows.
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/path.h"
#include "platform/tree_p.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

// Clears the read-only attribute of path when it is set. The engine owns
// the files of its copies: write protection that came from the server must
// not keep it from replacing or deleting them (as it does not on Linux,
// where only the folder's permissions count). Returns the old attributes,
// or INVALID_FILE_ATTRIBUTES when nothing was changed.
DWORD clearReadOnly(const std::wstring& path)
{
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY))
        return INVALID_FILE_ATTRIBUTES;
    if (!::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
        return INVALID_FILE_ATTRIBUTES;
    return attrs;
}

void restoreAttributes(const std::wstring& path, DWORD attrs)
{
    if (attrs != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(path.c_str(), attrs);
}

} // namespace

Result<std::vector<std::string>> listFiles(const std::string& folder)
{
    std::vector<std::string> files;
    const Status s = win32::forEachEntry(folder, [&](const WIN32_FIND_DATAW& d) {
        const std::string path = joinPath(folder, win32::narrow(d.cFileName));
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        // A link to a file is listed as that file; a dangling one is not.
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(d.dwReserved0)) {
            win32::ObjectInfo target;
            if (!win32::objectInfo(path, target) || target.isFolder())
                return true;
        }
        files.push_back(path);
        return true;
    });
    if (!s)
        return s;
    return files;
}

namespace {

// What tells one version of a file from the next.
struct Version {
    std::uint64_t size = 0;
    FILETIME lastWrite{};
    bool operator==(const Version& o) const
    {
        return size == o.size && lastWrite.dwLowDateTime == o.lastWrite.dwLowDateTime
            && lastWrite.dwHighDateTime == o.lastWrite.dwHighDateTime;
    }
};

bool versionOf(const std::wstring& path, Version& v)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a))
        return false;
    v.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    v.lastWrite = a.ftLastWriteTime;
    return true;
}

bool canRead(const std::wstring& path)
{
    const UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.valid();
}

} // namespace

namespace fs {

// CopyFileW carries the content, the attributes (read-only among them),
// the last-write time and alternate data streams; the permissions are those
// the target folder hands down, as for any file made there. With
// bFailIfExists it never replaces an existing file, not even a link's
// target. Windows keeps no permission bits or extended attributes to carry
// over, and CopyFileW sets the time on every file system that holds one:
// there is nothing for notes.
// A file that another program has open for writing (a server program
// being replaced, a log being written) may be half written: it fails as in
// use, and the update is undone, rather than leaving a copy that may be torn.
// The source is held open for reading without write sharing for the whole
// copy, which fails while anyone has it open for writing and keeps writers
// out until the copy is done (CopyFileW's own sharing differs between
// Windows versions and wine, so it is not relied on).
Status copyOnce(const FileAt& from, const FileAt& to, CopyNotes&, bool& created)
{
    const std::string source = from.path(), target = to.path();
    const std::wstring src = winPath(source), dst = winPath(target);
    const DWORD attrs = ::GetFileAttributesW(src.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return win32::lastError("Datei zum Kopieren öffnen", source);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return win32::isAFolder("Keine Datei", source);
    const UniqueHandle noWriters(::CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!noWriters.valid())
        return win32::lastError("Datei zum Kopieren öffnen", source);
    Version before, after;
    if (!versionOf(src, before))
        return win32::lastError("Datei untersuchen", source);
    Status result;
    const bool copied = ::CopyFileW(src.c_str(), dst.c_str(), TRUE);
    const DWORD err = copied ? ERROR_SUCCESS : ::GetLastError();
    // An existing file fails before anything is written: it is not ours.
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
        return Status::fromWin32(err, "Datei anlegen", target);
    // Whatever is at the target now was made by this call.
    created = true;
    if (!copied) {
        // CopyFileW does not say which side failed. A source that can still
        // be read leaves the target: its folder is missing or may not be
        // written, or its name is not possible there.
        const bool targetSide = (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND
                                 || err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_NAME
                                 || err == ERROR_FILENAME_EXCED_RANGE)
            && canRead(src);
        result = targetSide ? Status::fromWin32(err, "Datei anlegen", target)
                            : Status::fromWin32(err, "Kopieren nach '" + target + "'", source);
    } else if (!versionOf(src, after)) {
        result = win32::lastError("Datei untersuchen", source);
    } else if (!(after == before)) {
        // Changed between the look before and the copy (or on a file system
        // that does not keep writers out): the copy may hold parts of two
        // versions.
        result = Status::failure("Kopieren nach '" + target + "'", source,
                                 "Datei wurde während des Kopierens geändert", ErrorKind::Changed);
    }
    return result;
}

void discardUnfinished(const FileAt& target)
{
    const std::wstring dst = winPath(target.path());
    clearReadOnly(dst);
    ::DeleteFileW(dst.c_str());
}

} // namespace fs

// Through one handle: the read-only attribute (which Windows would refuse
// the deletion for) is cleared, the file marked for deletion, and the
// attribute set again, so that other names of the same file (hard links
// in another copy) keep it.
Status deleteFile(const std::string& path)
{
    const std::wstring w = winPath(path);
    win32::EntryInfo info;
    // A link to a folder is a folder entry of its own: it goes as a link.
    if (win32::entryInfo(path, info) && info.isLink() && info.isFolder()) {
        if (info.isForeignLink())
            return win32::foreignLink("Datei löschen", path);
        if (!::RemoveDirectoryW(w.c_str()))
            return win32::lastError("Datei löschen", path);
        return {};
    }
    const UniqueHandle h(::CreateFileW(w.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return win32::lastError("Datei löschen", path);
    FILE_BASIC_INFO basic{};
    const bool readOnly = ::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)
        && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    auto setAttributes = [&](DWORD attributes) {
        FILE_BASIC_INFO change{}; // times of 0: left as they are
        change.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        return ::SetFileInformationByHandle(h.get(), FileBasicInfo, &change, sizeof change) != 0;
    };
    if (readOnly && !setAttributes(basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY))
        return win32::lastError("Datei löschen", path);
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    Status s;
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition))
        s = win32::lastError("Datei löschen", path);
    if (readOnly)
        setAttributes(basic.FileAttributes);
    return s;
}

// The exclusive open: read and write access with share mode 0 is refused
// with ERROR_SHARING_VIOLATION while any other handle to the file's data is
// open anywhere (a running program's image included). The read-only
// attribute refuses write access; it does not block the tool (see
// clearReadOnly), so such a file is probed with read access alone, which
// with share mode 0 still sees every other user of the file.
Status probeExclusive(const std::string& path)
{
    const std::wstring w = winPath(path);
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return win32::lastError("Exklusiv öffnen", path);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return win32::isAFolder("Keine Datei", path);
    const DWORD access = (attrs & FILE_ATTRIBUTE_READONLY) ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    UniqueHandle h(::CreateFileW(w.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return win32::lastError("Exklusiv öffnen", path);
    return {};
}

Status probeExclusive(const OpenFolder& folder, const std::string& name)
{
    return probeExclusive(folder.pathOf(name));
}

void expectNewFiles(const OpenFolder&, const std::vector<std::string>&) {}

Status createFolder(const std::string& path)
{
    if (!::CreateDirectoryW(winPath(path).c_str(), nullptr))
        return win32::lastError("Ordner anlegen", path);
    return {};
}

Status removeEmptyFolder(const std::string& path)
{
    const std::wstring w = winPath(path);
    if (win32::EntryInfo info; win32::entryInfo(path, info) && info.isForeignLink())
        return win32::foreignLink("Ordner entfernen", path);
    const DWORD old = clearReadOnly(w);
    if (!::RemoveDirectoryW(w.c_str())) {
        const Status s = win32::lastError("Ordner entfernen", path);
        restoreAttributes(w, old);
        return s;
    }
    return {};
}

} // namespace platform
