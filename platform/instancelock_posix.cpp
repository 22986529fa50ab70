// The instance lock on Linux: a socket bound to a name in the abstract
// namespace.
#include "platform/instancelock.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/folderlock_common.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace platform {

namespace {

// The kernel lets one socket at a time have a name in the abstract
// namespace, whichever user asks; it needs no file and frees the name when
// the socket closes (with the process, also on a kill). A failure of kind
// InUse when another process has it, reported as what at path.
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

} // namespace

// The lock is a socket in the abstract namespace (see createLock),
// named after the identity of the folder that holds the configuration file
// and the file's name: every spelling of the path gives the same lock, it
// stays when the file is replaced by a new version, it needs no right
// beyond looking at the configuration's folder (no file is made), and
// configuration files side by side (each user's own) have locks of their
// own.
Result<std::intptr_t> folderlock::takeInstanceLock(const std::string& name, const std::string& file)
{
    char real[PATH_MAX];
    const std::string resolved = ::realpath(file.c_str(), real) ? std::string(real) : lexicallyPlain(file);
    std::string folder = extractFileDir(resolved);
    if (folder.empty())
        folder = ".";
    const Result<FolderId> id = folderIdentity(folder);
    if (!id)
        return id.status();
    char ids[48];
    std::snprintf(ids, sizeof ids, "%llx:%llx/", static_cast<unsigned long long>(id->device),
                  static_cast<unsigned long long>(id->inode));
    const std::string key =
        "velqclientupd-instanz/" + name + "/" + ids + shortName(extractFileName(resolved));
    return createLock(key, "Konfiguration sperren", resolved);
}

} // namespace platform
