// Replacement of a file on Windows: the new content goes to a temporary
// file in the same folder, is flushed, and takes the old file's place with
// ReplaceFileW, which keeps what belongs to the file rather than to its
// content (its access rules, attributes, alternate streams, creation time),
// so a reader (or a crash, or a full disk) sees either the old file or the
// new one. Where the user may write the file but not create or replace
// files in its folder (a folder an administrator prepared), the file is
// written in place, as the system's own profile-file functions do.
#include "platform/fs.h"
#include "platform/hooks.h"

#include <algorithm>

#include "platform/atomic_common.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

// A link is followed to the file it names, so that the link stays a link.
std::string resolveLink(const std::string& path)
{
    win32::EntryInfo info;
    if (!win32::entryInfo(path, info) || !info.isLink())
        return path;
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!h.valid())
        return path; // dangling: the link itself is replaced
    wchar_t buf[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 32768)
        return path;
    return win32::fromWinPath(std::wstring(buf, n));
}

} // namespace

namespace {

// Whether the existing file target could be written now: the read-only
// attribute (which Windows would refuse a replacement for too), access rules
// that deny writing, another program holding it without sharing. Asked
// without changing anything.
Status checkExisting(const std::string& target, const win32::EntryInfo& info)
{
    if (info.isFolder())
        return win32::isAFolder("Datei schreiben", target);
    if (info.attributes & FILE_ATTRIBUTE_READONLY)
        return Status::fromWin32(ERROR_ACCESS_DENIED, "Datei schreiben", target);
    const UniqueHandle h(::CreateFileW(winPath(target).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return win32::lastError("Datei schreiben", target);
    return {};
}

bool writeAll(HANDLE h, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!::WriteFile(h, content.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// The whole new content over the old one, through the file's own handle:
// its name, access rules and file index stay. A larger file is grown first,
// so that a full disk fails before a byte of the old content changes; other
// writers are kept out meanwhile.
Status writeInPlace(const std::string& target, const std::string& content)
{
    const UniqueHandle h(::CreateFileW(winPath(target).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return win32::lastError("Datei schreiben", target);
    LARGE_INTEGER size{}, zero{}, end{};
    end.QuadPart = static_cast<LONGLONG>(content.size());
    if (!::GetFileSizeEx(h.get(), &size))
        return win32::lastError("Datei schreiben", target);
    if (end.QuadPart > size.QuadPart
        && (!::SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get())))
        return win32::lastError("Datei schreiben", target);
    if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) || !writeAll(h.get(), content)
        || !::SetEndOfFile(h.get()))
        return win32::lastError("Datei schreiben", target);
    if (!::FlushFileBuffers(h.get()))
        return win32::lastError("Datei synchronisieren", target);
    return {};
}

// Errors that mean "no file may be made or replaced here" rather than a
// fault of the disk or the file.
bool deniedInFolder(DWORD err)
{
    return err == ERROR_ACCESS_DENIED || err == ERROR_PRIVILEGE_NOT_HELD || err == ERROR_NETWORK_ACCESS_DENIED;
}

} // namespace

Status checkWritable(const std::string& path)
{
    const std::string target = resolveLink(path);
    if (extractFileName(target).empty())
        return win32::isAFolder("Datei schreiben", target);
    win32::EntryInfo info;
    if (!win32::entryInfo(target, info))
        return {}; // made new where it is written; a missing folder fails then
    return checkExisting(target, info);
}

Status writeFileAtomic(const std::string& path, const std::string& content)
{
    const std::string target = resolveLink(path);
    const std::string name = extractFileName(target);
    if (name.empty())
        return win32::isAFolder("Datei schreiben", target);
    win32::EntryInfo orig;
    const bool haveOrig = win32::entryInfo(target, orig);
    // Refused before anything is written: Windows would refuse to replace a
    // write-protected file (wine does not), and writing in place needs what
    // the check asks for.
    if (haveOrig)
        if (Status s = checkExisting(target, orig); !s)
            return s;

    const std::string folder = extractFileDir(target);
    const std::string start =
        atomic::temporaryStart(folder.empty() ? std::string() : includeTrailingDelimiter(folder), name);
    std::string tmp;
    UniqueHandle h;
    DWORD createError = ERROR_SUCCESS;
    const atomic::Attempt made = atomic::createUnderFreeName(start, "", tmp, [&](const std::string& candidate) {
        h = UniqueHandle(::CreateFileW(winPath(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (h.valid())
            return atomic::Attempt::Made;
        createError = ::GetLastError();
        return createError == ERROR_FILE_EXISTS ? atomic::Attempt::Taken : atomic::Attempt::Failed;
    });
    if (made == atomic::Attempt::Taken)
        return Status::fromWin32(ERROR_FILE_EXISTS, "Temporäre Datei anlegen für", target);
    if (made == atomic::Attempt::Failed) {
        if (haveOrig && deniedInFolder(createError))
            return writeInPlace(target, content);
        return Status::fromWin32(createError, "Temporäre Datei anlegen für", target);
    }

    const std::wstring wtmp = winPath(tmp), wtarget = winPath(target);
    auto fail = [&](Status s) {
        h.reset();
        ::DeleteFileW(wtmp.c_str());
        return s;
    };

    if (!writeAll(h.get(), content))
        return fail(win32::lastError("Datei schreiben", target));
    if (!::FlushFileBuffers(h.get()))
        return fail(win32::lastError("Datei synchronisieren", target));
    if (!h.close())
        return fail(win32::lastError("Datei schließen", target));

    reachedPhase("vor-ersetzen");
    if (!haveOrig) {
        ::SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_WRITE_THROUGH))
            return fail(win32::lastError("Datei anlegen", target));
        return {};
    }
    // The old file's attributes (hidden, say) stay; ReplaceFileW carries
    // them too, wine's does not.
    ::SetFileAttributesW(wtmp.c_str(), orig.attributes & ~(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
    if (::ReplaceFileW(wtarget.c_str(), wtmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return {};
    const DWORD err = ::GetLastError();
    // Without a backup name this is the one failure after which the old
    // file is gone: the new one is moved to its name, and never deleted.
    if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT && !win32::entryInfo(target, orig)) {
        if (!::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_WRITE_THROUGH))
            return win32::lastError("Datei ersetzen (der neue Inhalt liegt in '" + tmp + "')", target);
        return {};
    }
    // The file may be written but not replaced (no right to delete it, or
    // none to change its folder): in place, then.
    ::DeleteFileW(wtmp.c_str());
    if (deniedInFolder(err) || err == ERROR_UNABLE_TO_REMOVE_REPLACED)
        return writeInPlace(target, content);
    return Status::fromWin32(err, "Datei ersetzen", target);
}

} // namespace platform
