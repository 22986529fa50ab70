// Listing, copying, deleting, probing and moving on Windows.
#include "platform/fs.h"

#include <algorithm>
#include <vector>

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

// What tells one version of a file from the next, as its handle says it.
struct Version {
    std::uint64_t size = 0;
    LARGE_INTEGER lastWrite{};
    DWORD attributes = 0;
    bool operator==(const Version& o) const { return size == o.size && lastWrite.QuadPart == o.lastWrite.QuadPart; }
};

bool versionOf(HANDLE h, Version& v)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
        || !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    v.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    v.lastWrite = basic.LastWriteTime;
    v.attributes = basic.FileAttributes;
    return true;
}

// The attributes a copy carries over: what a user or a program sets, not
// what the file system decides (compression, encryption, sparse, links).
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
    | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Errors that say the file system cannot set a time or an attribute at
// all, rather than that it failed.
bool unsupportedHere(DWORD err)
{
    return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_PARAMETER;
}

// Reads all of in into out; false (GetLastError() set) when a read or a
// write fails. got is how much was read.
bool copyData(HANDLE in, HANDLE out, std::uint64_t size, std::uint64_t& got)
{
    // Large reads and writes: each is a call of its own, and the file
    // system reads ahead for a handle opened for sequential reading.
    constexpr std::uint64_t kMax = 1024 * 1024;
    std::vector<char> buf(static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 4096, kMax)));
    got = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            return false;
        if (n == 0)
            return true;
        got += n;
        for (DWORD done = 0; done < n;) {
            DWORD wrote = 0;
            if (!::WriteFile(out, buf.data() + done, n - done, &wrote, nullptr) || wrote == 0) {
                if (::GetLastError() == ERROR_SUCCESS)
                    ::SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            done += wrote;
        }
    }
}

// The source's named streams (a download's zone mark, say) into the
// target, each through handles of its own; the list comes from the
// source's handle, so only a file that has any pays for them. Returns what
// could not be copied, "" when all was (or there was nothing to copy, or
// the file system keeps no streams).
std::string copyStreams(HANDLE in, const std::wstring& src, const std::wstring& dst)
{
    std::vector<std::uint64_t> buf(64 * 1024 / sizeof(std::uint64_t));
    if (!::GetFileInformationByHandleEx(in, FileStreamInfo, buf.data(),
                                        static_cast<DWORD>(buf.size() * sizeof(std::uint64_t)))) {
        const DWORD err = ::GetLastError();
        return err == ERROR_HANDLE_EOF || unsupportedHere(err) || err == ERROR_CALL_NOT_IMPLEMENTED
            ? std::string()
            : Status::fromWin32(err, "", "").germanReason();
    }
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (;;) {
        const auto* info = reinterpret_cast<const FILE_STREAM_INFO*>(p);
        const std::wstring name(info->StreamName, info->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA") {
            const UniqueHandle from(::CreateFileW((src + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            const UniqueHandle to(from.valid() ? ::CreateFileW((dst + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                                               : INVALID_HANDLE_VALUE);
            std::uint64_t got = 0;
            if (!from.valid() || !to.valid()
                || !copyData(from.get(), to.get(), static_cast<std::uint64_t>(info->StreamSize.QuadPart), got))
                return win32::narrow(name) + ": " + Status::fromWin32(::GetLastError(), "", "").germanReason();
        }
        if (info->NextEntryOffset == 0)
            return {};
        p += info->NextEntryOffset;
    }
}

} // namespace

namespace fs {

// One handle on the source answers everything the copy asks of it, and one
// on the target everything it sets, each opened once: on a share, and on
// wine, every further open by path is a round trip of its own.
// The source is opened for reading without write sharing for the whole
// copy: that fails while anyone has it open for writing (a server program
// being replaced, a log being written, whose copy might be torn), so it
// fails as in use and the update is undone, and it keeps writers out until
// the copy is done. The target is made new (an existing file or a link at
// its name, even a dangling one, fails: it is not ours) and shared with
// nobody until it is complete. It gets the content, the attributes
// (read-only and hidden among them) and the last-write time; its
// permissions are those its folder hands down, as for any file made there.
// Windows keeps no permission bits to carry over; named streams are
// carried where the file has any, and one that cannot be is noted.
Status copyOnce(const FileAt& from, const FileAt& to, CopyNotes& notes, bool& created)
{
    const std::string source = from.path(), target = to.path();
    const std::wstring src = winPath(source), dst = winPath(target);
    const UniqueHandle in(::CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        const DWORD err = ::GetLastError();
        // A folder opens only with backup semantics: refused as such.
        if (err == ERROR_ACCESS_DENIED)
            if (const DWORD attrs = ::GetFileAttributesW(src.c_str());
                attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
                return win32::isAFolder("Keine Datei", source);
        return Status::fromWin32(err, "Datei zum Kopieren öffnen", source);
    }
    Version before, after;
    if (!versionOf(in.get(), before))
        return win32::lastError("Datei untersuchen", source);
    UniqueHandle out(::CreateFileW(dst.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid())
        return win32::lastError("Datei anlegen", target);
    created = true;

    Status result;
    std::uint64_t got = 0;
    if (!copyData(in.get(), out.get(), before.size, got))
        result = win32::lastError("Kopieren nach '" + target + "'", source);
    else if (!versionOf(in.get(), after))
        result = win32::lastError("Datei untersuchen", source);
    else if (!(after == before) || got != before.size)
        // Changed while it was read (on a file system that does not keep
        // writers out): the copy may hold parts of two versions.
        result = Status::failure("Kopieren nach '" + target + "'", source,
                                 "Datei wurde während des Kopierens geändert", ErrorKind::Changed);
    // Before the times: writing a stream moves the file's write time.
    if (result.ok())
        notes.attributesNotSet = copyStreams(in.get(), src, dst);
    if (result.ok()) {
        // Times of 0 stay as they are; the write time set here is not
        // moved again when the handle is closed.
        FILE_BASIC_INFO basic{};
        basic.LastWriteTime = before.lastWrite;
        basic.FileAttributes = before.attributes & kCarriedAttributes;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) {
            const DWORD err = ::GetLastError();
            if (!unsupportedHere(err))
                result = Status::fromWin32(err, "Zeit und Attribute setzen", target);
            else
                notes.timeNotSet = Status::fromWin32(err, "", "").germanReason();
        }
    }
    // The stamp the copy leaves, from its own handle: asking the file again
    // would open it once more.
    if (result.ok() && to.folder)
        if (const auto volume = volumeOfFilesIn(*to.folder))
            if (FileStamp stamp; win32::stampOf(out.get(), *volume, stamp))
                notes.target = stamp;
    if (!out.close() && result.ok())
        result = win32::lastError("Kopieren nach '" + target + "'", source);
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
    auto markForDeletion = [&] {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
    };
    // Most files are not read-only: their attributes are asked only when
    // the deletion is refused.
    if (markForDeletion())
        return {};
    if (::GetLastError() != ERROR_ACCESS_DENIED)
        return win32::lastError("Datei löschen", path);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)
        || !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return win32::lastError("Datei löschen", path);
    }
    auto setAttributes = [&](DWORD attributes) {
        FILE_BASIC_INFO change{}; // times of 0: left as they are
        change.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        return ::SetFileInformationByHandle(h.get(), FileBasicInfo, &change, sizeof change) != 0;
    };
    if (!setAttributes(basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY))
        return win32::lastError("Datei löschen", path);
    Status s;
    if (!markForDeletion())
        s = win32::lastError("Datei löschen", path);
    setAttributes(basic.FileAttributes);
    return s;
}

// The exclusive open: read and write access with share mode 0 is refused
// with ERROR_SHARING_VIOLATION while any other handle to the file's data is
// open anywhere (a running program's image included). The read-only
// attribute refuses write access; it does not block the tool (see
// clearReadOnly), so such a file is probed with read access alone, which
// with share mode 0 still sees every other user of the file. The attribute
// is looked at only when write access is refused: one question less for
// every other file.
Status probeExclusive(const std::string& path)
{
    const std::wstring w = winPath(path);
    auto openExclusive = [&](DWORD access) {
        return UniqueHandle(::CreateFileW(w.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    if (openExclusive(GENERIC_READ | GENERIC_WRITE).valid())
        return {};
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED)
        return Status::fromWin32(err, "Exklusiv öffnen", path);
    const DWORD attrs = ::GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return win32::isAFolder("Keine Datei", path);
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY))
        return Status::fromWin32(err, "Exklusiv öffnen", path);
    if (!openExclusive(GENERIC_READ).valid())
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
