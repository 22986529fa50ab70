#include "platform/folderlock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_p.h"
#include "platform/folderlock_common.h"
#include "platform/path.h"

namespace platform {

// The lock of a folder's place is a write lock (an open file description's
// lock) on a lock file in the parent: only who may write the parent may
// open it for writing, so no other user can hold the lock to keep the
// installation's users out; the kernel drops it when the file closes (with
// the process, also on a kill).
namespace folderlock {

std::string lockKey(const FolderId& parent, const std::string& name)
{
    char id[48];
    std::snprintf(id, sizeof id, "%llx:%llx/", static_cast<unsigned long long>(parent.device),
                  static_cast<unsigned long long>(parent.inode));
    return std::string("velqclientupd/") + id + shortName(name);
}


namespace {

// A lock file beside the folder: opened without following a link, only
// when it is a regular file, and created so that whoever may write the
// parent (and so may update the installation) may open it for writing too.
constexpr const char* kLockSuffix = ".velqclientupd-sperre";

} // namespace

std::string lockFileName(const std::string& name)
{
    return "." + shortName(name) + kLockSuffix;
}

Result<std::intptr_t> lockPlace(const std::string& parent, const std::string& name, const std::string& what,
                                const std::string& path)
{
    const std::string fileName = lockFileName(name);
    const std::string file = joinPath(parent, fileName);
    posix::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        return Status::fromErrno(errno, what, path);
    struct stat folder;
    if (::fstat(dir.get(), &folder) != 0)
        return Status::fromErrno(errno, what, path);
    const mode_t mode = 0600 | ((folder.st_mode & S_IWGRP) ? 0060 : 0) | ((folder.st_mode & S_IWOTH) ? 0006 : 0);
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    posix::UniqueFd fd(::openat(dir.get(), fileName.c_str(), flags | O_CREAT | O_EXCL, mode));
    const bool created = fd.valid();
    if (!created && errno == EEXIST) {
        // Only a regular file is opened: not a device, FIFO or link
        // someone put in its place.
        struct stat there;
        if (::fstatat(dir.get(), fileName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
            return Status::fromErrno(errno, what, file);
        if (!S_ISREG(there.st_mode))
            return Status::failure(what, file, "keine gewöhnliche Datei");
        fd = posix::UniqueFd(::openat(dir.get(), fileName.c_str(), flags));
    }
    if (!fd.valid())
        return Status::fromErrno(errno, what, file);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Status::fromErrno(errno, what, file);
    if (!S_ISREG(st.st_mode))
        return Status::failure(what, file, "keine gewöhnliche Datei");
    // The process's umask must not keep the others who may update out, and
    // the parent's group is theirs.
    if (created) {
        (void)!::fchown(fd.get(), static_cast<uid_t>(-1), folder.st_gid);
        (void)::fchmod(fd.get(), mode);
    }
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &l) != 0) {
        const int err = errno == EAGAIN || errno == EACCES ? EBUSY : errno;
        return Status::fromErrno(err, what, path);
    }
    return static_cast<std::intptr_t>(fd.release());
}

void closeLock(std::intptr_t handle)
{
    ::close(static_cast<int>(handle));
}

Status parentMissing(const std::string& folder)
{
    return Status::fromErrno(ENOENT, "Ordner sperren", folder);
}

} // namespace folderlock

} // namespace platform
