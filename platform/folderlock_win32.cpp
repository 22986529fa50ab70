#include "platform/folderlock.h"

#include <cstdio>

#include "platform/folderlock_common.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

// A folder's place is locked by a byte-range lock on a lock file in the
// parent, which only who may write the parent can open for writing (the
// configuration's lock, a mutex, is in instancelock_win32.cpp). It goes
// with the last handle, also when a process is killed, and no thread owns
// it, so any thread may let go.
namespace folderlock {

std::string lockKey(const FolderId& parent, const std::string& name)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llx-%llx-", static_cast<unsigned long long>(parent.device),
                  static_cast<unsigned long long>(parent.inode));
    // Names differ on NTFS only beyond letter case.
    return std::string("Global\\velqclientupd-") + buf + shortName(upperAscii(name));
}


namespace {
constexpr const char* kLockSuffix = ".velqclientupd-sperre";
} // namespace

std::string lockFileName(const std::string& name)
{
    // Names differ on NTFS only beyond letter case.
    return "." + shortName(upperAscii(name)) + kLockSuffix;
}

// The lock file is opened for writing (which only who may write the parent
// may, by the rights the parent hands down), never through a link or a
// junction, and locked without waiting; closing the handle, also by the
// end of the process, lets go.
Result<std::intptr_t> lockPlace(const std::string& parent, const std::string& name, const std::string& what,
                                const std::string& path)
{
    const std::string file = joinPath(parent, lockFileName(name));
    win32::UniqueHandle h(::CreateFileW(win32::winPath(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return win32::lastError(what, file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info))
        return win32::lastError(what, file);
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return Status::failure(what, file, "keine gewöhnliche Datei");
    OVERLAPPED at{};
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = ::GetLastError();
        return Status::fromWin32(err == ERROR_LOCK_VIOLATION ? ERROR_SHARING_VIOLATION : err, what, path);
    }
    return reinterpret_cast<std::intptr_t>(h.release());
}

void closeLock(std::intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Status parentMissing(const std::string& folder)
{
    return Status::fromWin32(ERROR_PATH_NOT_FOUND, "Ordner sperren", folder);
}

} // namespace folderlock

} // namespace platform
