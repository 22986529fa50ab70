#include "platform/folderlock.h"

#include <cstdio>

#include "platform/folderlock_common.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

// A mutex in the Global namespace, so that the sessions of a terminal server
// see each other's. Its existence is the lock: creating it fails with
// ERROR_ALREADY_EXISTS (or, made by another user, ERROR_ACCESS_DENIED)
// while any process has it open, and it goes with the last handle, also
// when a process is killed. No thread owns it, so any thread may let go.
namespace folderlock {

std::string lockKey(const FolderId& parent, const std::string& name)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llx-%llx-", static_cast<unsigned long long>(parent.device),
                  static_cast<unsigned long long>(parent.inode));
    // Names differ on NTFS only beyond letter case.
    return std::string("Global\\velqclientupd-") + buf + shortName(upperAscii(name));
}


Result<std::intptr_t> createLock(const std::string& key, const std::string& what, const std::string& path)
{
    const HANDLE h = ::CreateMutexW(nullptr, FALSE, win32::widen(key).c_str());
    const DWORD err = ::GetLastError();
    if (h == nullptr)
        return Status::fromWin32(err == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : err, what, path);
    if (err == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return Status::fromWin32(ERROR_SHARING_VIOLATION, what, path);
    }
    return reinterpret_cast<std::intptr_t>(h);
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
