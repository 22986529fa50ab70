#include "platform/folderlock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/folderlock_common.h"

namespace platform {

// A socket bound to a name in the abstract namespace: the kernel lets one
// socket at a time have the name, whichever user asks, needs no file, and
// frees the name when the socket closes (with the process, also on a kill).
namespace folderlock {

std::string lockKey(const FolderId& parent, const std::string& name)
{
    char id[48];
    std::snprintf(id, sizeof id, "%llx:%llx/", static_cast<unsigned long long>(parent.device),
                  static_cast<unsigned long long>(parent.inode));
    return std::string("velqclientupd/") + id + shortName(name);
}


Result<std::intptr_t> createLock(const std::string& key, const std::string& what, const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Status::fromErrno(errno, what, path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, key.data(), key.size()); // sun_path[0] == 0: abstract
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno == EADDRINUSE ? EBUSY : errno;
        ::close(fd);
        return Status::fromErrno(err, what, path);
    }
    return static_cast<std::intptr_t>(fd);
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
