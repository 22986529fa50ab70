// The instance lock on Windows: a named mutex in the Global namespace.
#include "platform/instancelock.h"

#include <cstdio>

#include "platform/folderlock_common.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

namespace {
// A failure of kind InUse while another process has the mutex key,
// reported as what at path.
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

// The lock is a mutex in the Global namespace (the sessions of a terminal
// server see each other's), named after the identity of the folder that
// holds the configuration (volume serial number and file index, so every
// spelling of the path gives the same name: drive letter or share, links,
// junctions, short names) and the file's name in any letter case. It
// needs no right beyond reading the configuration's folder, in particular
// none to create a file beside it. Its existence is the lock: creating it
// fails with ERROR_ALREADY_EXISTS (or, made by another user,
// ERROR_ACCESS_DENIED) while any process has it open, and it goes with the
// last handle, also when a process is killed. The folder's identity, not
// the file's, because the file gets a new index whenever it is replaced by
// a new version; its name, so that configuration files side by side (each
// user's own) have locks of their own.
Result<std::string> namedLockName(const std::string& name, const std::string& file)
{
    const std::string plain = lexicallyPlain(file);
    std::string folder = extractFileDir(plain);
    if (folder.empty())
        folder = ".";
    const Result<FolderId> id = folderIdentity(folder);
    if (!id) // the system's reason, said of the lock
        return Status::fromWin32(static_cast<DWORD>(id.status().code()), "Konfiguration sperren", folder);
    char buf[64];
    std::snprintf(buf, sizeof buf, "-%llx-%llx-", static_cast<unsigned long long>(id->device),
                  static_cast<unsigned long long>(id->inode));
    return std::string("Global\\velqclientupd-instanz-") + upperAscii(name) + buf
        + folderlock::shortName(upperAscii(extractFileName(plain)));
}
} // namespace

Result<std::intptr_t> folderlock::takeInstanceLock(const std::string& name, const std::string& file)
{
    const Result<std::string> key = namedLockName(name, file);
    if (!key)
        return key.status();
    return createLock(*key, "Konfiguration sperren", file);
}

} // namespace platform
