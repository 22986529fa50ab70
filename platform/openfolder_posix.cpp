// An open folder on Linux: every question and change relative to its
// descriptor, never through a link, so that another user who renames or
// links something in its place between two calls redirects nothing.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_p.h"
#include "platform/fs.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "platform/posix_io_p.h"

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why name in dir did not open with O_NOFOLLOW: a link there (ELOOP, or
// ENOTDIR where a folder was asked for) is said as such.
Status openFailure(int err, int dir, const char* name, const char* what, const std::string& path)
{
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode))
        return Status::failure(what, path, "ist eine Verknüpfung", ErrorKind::Link);
    return Status::fromErrno(err, what, path);
}

} // namespace

Result<OpenFolder> OpenFolder::openNoFollow(const std::string& path)
{
    // A trailing delimiter would make the system follow a link there.
    const std::string bare = path.size() > 1 ? excludeTrailingDelimiter(path) : path;
    const int fd = ::open(bare.c_str(), kFolderFlags);
    if (fd < 0)
        return openFailure(errno, AT_FDCWD, bare.c_str(), "Ordner öffnen", path);
    return OpenFolder(path, fd);
}

Result<OpenFolder> OpenFolder::openSub(const std::string& name) const
{
    const int fd = ::openat(fd_, name.c_str(), kFolderFlags);
    if (fd < 0)
        return openFailure(errno, fd_, name.c_str(), "Ordner öffnen", pathOf(name));
    return OpenFolder(pathOf(name), fd);
}

Result<FolderId> OpenFolder::identity() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return Status::fromErrno(errno, "Ordner untersuchen", path_);
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Status OpenFolder::removeFile(const std::string& name) const
{
    // unlinkat never follows: a link goes as the link.
    if (::unlinkat(fd_, name.c_str(), 0) != 0)
        return Status::fromErrno(errno, "Datei löschen", pathOf(name));
    return {};
}

Status OpenFolder::removeEmptySub(const std::string& name) const
{
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0)
        return Status::fromErrno(errno, "Ordner entfernen", pathOf(name));
    return {};
}

Result<bool> OpenFolder::holds(const std::string& name) const
{
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return Status::fromErrno(errno, "Eigenschaften lesen", pathOf(name));
}

Status OpenFolder::moveEntry(const std::string& name, const OpenFolder& to, const std::string& newName) const
{
    // renameat never follows a link at name: the link itself moves.
    int err = 0;
    if (::renameat2(fd_, name.c_str(), to.fd_, newName.c_str(), RENAME_NOREPLACE) != 0)
        err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // Without RENAME_NOREPLACE: an empty folder at newName would be
        // replaced by a plain rename.
        struct stat st;
        if (::fstatat(to.fd_, newName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            err = EEXIST;
        else
            err = ::renameat(fd_, name.c_str(), to.fd_, newName.c_str()) == 0 ? 0 : errno;
    }
    if (err != 0)
        return Status::fromErrno(err, "Verschieben nach '" + to.pathOf(newName) + "'", pathOf(name));
    return {};
}

Status checkDeletableIn(const OpenFolder& folder, const std::string& name)
{
    const std::string path = folder.pathOf(name);
    struct stat st;
    if (::fstatat(folder.handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status() : Status::fromErrno(errno, "Datei prüfen", path);
    // Immutable and append-only entries refuse to be removed, even by root.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const posix::UniqueFd fd(
            ::openat(folder.handle(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        int flags = 0;
        if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0
            && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
            return Status::fromErrno(EPERM, "Löschen", path);
    }
    // Removing an entry needs write access to its folder (root has it unless
    // the folder is immutable, which its own check finds).
    if (::faccessat(folder.handle(), ".", W_OK | X_OK, 0) != 0)
        return Status::fromErrno(errno, "Löschen", path);
    return {};
}

Result<std::string> readFileIn(const OpenFolder& folder, const std::string& name, std::uint64_t limit)
{
    const std::string path = folder.pathOf(name);
    // O_NONBLOCK: a FIFO of that name must not stop us waiting for a writer.
    posix::UniqueFd fd(
        ::openat(folder.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return openFailure(errno, folder.handle(), name.c_str(), "Datei lesen", path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Status::fromErrno(errno, "Datei lesen", path);
    if (!S_ISREG(st.st_mode))
        return Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return Status::failure("Datei lesen", path, "größer als erwartet");
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    // One byte more than allowed tells a file that grew meanwhile.
    if (!posix::readAll(fd.get(), content, static_cast<std::size_t>(limit) + 1))
        return Status::fromErrno(errno, "Datei lesen", path);
    if (content.size() > limit)
        return Status::failure("Datei lesen", path, "größer als erwartet");
    return content;
}

Status appendToFileIn(const OpenFolder& folder, const std::string& name, const std::string& text,
                      std::uint64_t rotateAt)
{
    const std::string path = folder.pathOf(name);
    posix::UniqueFd fd;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NONBLOCK: a FIFO of that name must not stop us waiting for a
        // reader.
        fd = posix::UniqueFd(::openat(folder.handle(), name.c_str(),
                                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                      0600));
        if (!fd.valid())
            return openFailure(errno, folder.handle(), name.c_str(), "Datei öffnen", path);
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return Status::fromErrno(errno, "Datei öffnen", path);
        if (!S_ISREG(st.st_mode))
            return Status::failure("Datei öffnen", path, "keine gewöhnliche Datei");
        if (attempt > 0 || static_cast<std::uint64_t>(st.st_size) < rotateAt
            || ::renameat(folder.handle(), name.c_str(), folder.handle(), (name + ".1").c_str()) != 0)
            break;
    }
    if (!posix::writeAll(fd.get(), text.data(), text.size()) || !fd.close())
        return Status::fromErrno(errno, "Datei schreiben", path);
    return {};
}

Result<OpenFolder> openPrivateFolder(const std::string& path)
{
    const std::string bare = path.size() > 1 ? excludeTrailingDelimiter(path) : path;
    if (const std::string parent = extractFileDir(bare); !parent.empty() && parent != bare)
        if (Status s = createFolderWithParents(parent); !s)
            return s;
    if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "Ordner anlegen", path);
    auto folder = OpenFolder::openNoFollow(path);
    if (!folder)
        return folder.status();
    // Checked on what was opened, not on what the path names a moment later.
    struct stat st;
    if (::fstat(folder->handle(), &st) != 0)
        return Status::fromErrno(errno, "Ordner prüfen", path);
    if (st.st_uid != ::geteuid())
        return Status::failure("Ordner prüfen", path, "gehört einem anderen Benutzer", ErrorKind::AccessDenied);
    if (st.st_mode & 022)
        return Status::failure("Ordner prüfen", path, "auch andere Benutzer dürfen darin schreiben",
                               ErrorKind::AccessDenied);
    return folder;
}

Status linkFile(const OpenFolder& from, const std::string& name, const OpenFolder& to)
{
    // Flags 0: a link at name is linked itself, not what it names.
    if (::linkat(from.handle(), name.c_str(), to.handle(), name.c_str(), 0) != 0)
        return Status::fromErrno(errno, "Verknüpfen nach '" + to.pathOf(name) + "'", from.pathOf(name));
    return {};
}

} // namespace platform
