// Listing, deleting, probing and moving on Linux (copying a file is in
// copy_posix.cpp).
#include "platform/fs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/openfiles_posix_p.h"
#include "platform/posix_io_p.h"
#include "platform/fd_p.h"
#include "platform/fs_common.h"
#include "platform/path.h"

namespace platform {

namespace {

// Whether path (not followed when a link) is the root of a mounted file
// system: a disk, a share or a bind mount on a folder.
bool isMountPoint(const std::string& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0
        && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Kernels before 5.8: another device than the parent's (a bind mount of
    // the same file system goes unseen).
    struct stat self, parent;
    return ::lstat(path.c_str(), &self) == 0 && S_ISDIR(self.st_mode)
        && ::stat((excludeTrailingDelimiter(path) + "/..").c_str(), &parent) == 0 && parent.st_dev != self.st_dev;
}

// A folder where something is mounted cannot be renamed (EBUSY, "belegt");
// the user needs to hear why and what to do instead.
Status moveFailure(int err, const std::string& source, const std::string& target)
{
    if (err == EBUSY && isMountPoint(source))
        return Status::failure("Ordner verschieben nach '" + target + "'", source,
                               "hier ist ein Laufwerk oder eine Freigabe eingehängt, der Ordner kann nicht "
                               "beiseitegelegt werden; bitte einen Unterordner darin als lokale Installation "
                               "verwenden",
                               ErrorKind::InUse);
    return Status::fromErrno(err, "Ordner verschieben nach '" + target + "'", source);
}

} // namespace

namespace fs {

namespace {

// The folder holding path, as named (the folders above the one that moves
// are taken as they are named), and path's own name in it.
posix::UniqueFd openParentOf(const std::string& path, std::string& name)
{
    const std::string bare = path.size() > 1 ? excludeTrailingDelimiter(path) : path;
    name = extractFileName(bare);
    const std::string parent = extractFileDir(bare);
    const std::string dir = parent.empty() ? std::string(".") : parent; // see mayDeleteEntry
    return posix::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int renameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: plain rename. It still refuses a
    // target that holds entries. (EINVAL also means "into itself", which the
    // plain rename reports the same way.)
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

Status realMoveFolder(const std::string& source, const std::string& target)
{
    // Relative to the folders that hold source and target: what moves is
    // the folder opened at source, never a link put there, and what arrives
    // at target is checked to be that folder.
    std::string name, newName;
    const posix::UniqueFd from = openParentOf(source, name);
    if (!from.valid())
        return Status::fromErrno(errno, "Ordner verschieben nach '" + target + "'", source);
    const posix::UniqueFd to = openParentOf(target, newName);
    if (!to.valid())
        return Status::fromErrno(errno, "Ordner verschieben nach '" + target + "'", target);
    const posix::UniqueFd moving(::openat(from.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened, arrived;
    if (!moving.valid()) {
        const int err = errno;
        if ((err == ELOOP || err == ENOTDIR) && ::fstatat(from.get(), name.c_str(), &opened, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(opened.st_mode))
            return Status::failure("Ordner verschieben nach '" + target + "'", source, "ist eine Verknüpfung",
                                   ErrorKind::Link);
        return Status::fromErrno(err, "Ordner verschieben nach '" + target + "'", source);
    }
    if (::fstat(moving.get(), &opened) != 0)
        return Status::fromErrno(errno, "Ordner verschieben nach '" + target + "'", source);
    if (const int err = renameNoReplace(from.get(), name, to.get(), newName); err != 0)
        return moveFailure(err, source, target);
    if (::fstatat(to.get(), newName.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 && arrived.st_dev == opened.st_dev
        && arrived.st_ino == opened.st_ino)
        return {};
    // Another folder (or a link) was put at source between the opening and
    // the rename: it goes back where it was, and nothing counts as moved.
    (void)renameNoReplace(to.get(), newName, from.get(), name);
    return Status::failure("Ordner verschieben nach '" + target + "'", source,
                           "wurde während des Verschiebens durch einen anderen ersetzt", ErrorKind::Changed);
}

} // namespace fs

namespace {

// A listing's step that puts each file's name, made into what the caller
// keeps by make, into files.
template <class Make> posix::EachEntry addFiles(std::vector<std::string>& files, const Make& make)
{
    return [&files, make](const dirent& e, int dfd) {
        bool regular = e.d_type == DT_REG;
        // A link to a file is listed as that file, as a Windows listing shows
        // it; links to anything else, and dangling ones, are not files.
        if (e.d_type == DT_LNK || e.d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(dfd, e.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            files.push_back(make(e.d_name));
        return true;
    };
}

} // namespace

Result<std::vector<std::string>> listFiles(const std::string& folder)
{
    std::vector<std::string> files;
    const auto path = [&folder](const char* name) { return joinPath(folder, name); };
    if (Status s = posix::forEachEntry(folder, addFiles(files, path)); !s)
        return s;
    return files;
}

Result<std::vector<std::string>> OpenFolder::fileNames() const
{
    std::vector<std::string> files;
    const auto name = [](const char* n) { return std::string(n); };
    if (Status s = posix::forEachEntry(fd_, path_, addFiles(files, name)); !s)
        return s;
    return files;
}

Status deleteFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return Status::fromErrno(errno, "Datei löschen", path);
    return {};
}

// Whether this user may remove the entry path from its folder: write and
// search access to the folder and, in a sticky folder (/tmp), ownership of
// the entry or the folder (or root's privilege, which access() reflects
// only in part).
static bool mayDeleteEntry(const std::string& path)
{
    // Not assigned "." afterwards: GCC 12 warns wrongly about that (its bug
    // 105329).
    const std::string parent = extractFileDir(path);
    const std::string folder = parent.empty() ? std::string(".") : parent;
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    struct stat dir, entry;
    if (::stat(folder.c_str(), &dir) != 0 || ::lstat(path.c_str(), &entry) != 0)
        return false;
    if (!(dir.st_mode & S_ISVTX))
        return true;
    const uid_t me = ::geteuid();
    return me == 0 || entry.st_uid == me || dir.st_uid == me;
}

// The probe opens the file for reading and writing (a running program gives
// ETXTBSY; a file without write permission is opened for reading instead),
// and then asks for a write lease, which the
// kernel grants only while no other descriptor or mapping of the file exists
// anywhere. Closing the descriptor drops the lease at once.
//
// Where the file system grants no leases (EINVAL, ENOLCK: some network and
// FUSE file systems, or leases switched off) or this user may not take one
// (EACCES/EPERM on another user's file), /proc is searched for descriptors
// and mappings of the same file instead. That search costs far more and
// cannot see processes hidden from this user; it is the best answer
// available there, and a local installation normally lives on a local disk
// where leases work.
namespace {

// The probe of the file name, relative to the open folder dir (AT_FDCWD:
// name is a whole path). pathOf() names the file in messages; it is made
// only when the answer is not the usual "free".
template <class PathOf> Status probeExclusiveAt(int dir, const char* name, const PathOf& pathOf)
{
    // O_NONBLOCK: if someone else holds a lease on the file, fail at once
    // instead of waiting for it to be broken.
    posix::UniqueFd fd(::openat(dir, name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A write-protected file (a program file that came read-only from the
    // server) can still be replaced or deleted by the folder's owner, so its
    // mode alone does not block: it is probed through a read-only descriptor
    // instead. An immutable file (EPERM) does block.
    if (!fd.valid() && (errno == EACCES || errno == EROFS))
        fd = posix::UniqueFd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A file its user may not even read (mode 000, write-only) cannot be
    // opened at all, yet whoever may change its folder may delete it: it is
    // in use only if someone holds it, which /proc tells.
    if (!fd.valid() && errno == EACCES && mayDeleteEntry(pathOf())) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno; // before the path is made
            return Status::fromErrno(e, "Datei untersuchen", pathOf());
        }
        if (!S_ISREG(st.st_mode))
            return Status::fromErrno(EINVAL, "Keine Datei", pathOf());
        if (posix::heldOpenElsewhere(st.st_dev, st.st_ino, -1))
            return Status::fromErrno(EBUSY, "Exklusiv öffnen", pathOf());
        return {};
    }
    if (!fd.valid()) {
        const int e = errno == EWOULDBLOCK ? EBUSY : errno;
        return Status::fromErrno(e, "Exklusiv öffnen", pathOf());
    }
    // Granted only on a regular file that nobody else has open: the usual
    // answer, with no further call.
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0)
        return {};
    const int err = errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        const int e = errno;
        return Status::fromErrno(e, "Datei untersuchen", pathOf());
    }
    if (!S_ISREG(st.st_mode))
        return Status::fromErrno(EINVAL, "Keine Datei", pathOf());
    if (err == EAGAIN || err == EBUSY)
        return Status::fromErrno(EBUSY, "Exklusiv öffnen", pathOf());
    if (err == EINVAL || err == ENOLCK || err == EACCES || err == EPERM || err == ENOSYS) {
        if (posix::heldOpenElsewhere(st.st_dev, st.st_ino, fd.get()))
            return Status::fromErrno(EBUSY, "Exklusiv öffnen", pathOf());
        return {};
    }
    return Status::fromErrno(err, "Exklusiv öffnen", pathOf());
}

} // namespace

Status probeExclusive(const std::string& path)
{
    return probeExclusiveAt(AT_FDCWD, path.c_str(), [&path] { return path; });
}

Result<OpenFolder> OpenFolder::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Status::fromErrno(errno, "Ordner lesen", path);
    return OpenFolder(path, fd);
}

OpenFolder::OpenFolder(OpenFolder&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Status probeExclusive(const OpenFolder& folder, const std::string& name)
{
    return probeExclusiveAt(folder.handle(), name.c_str(), [&] { return folder.pathOf(name); });
}

void expectNewFiles(const OpenFolder& folder, const std::vector<std::string>& names)
{
    // Unknown counts as a share: it is only a hint.
    if (const auto remote = isRemoteFolder(folder.path()); !remote.ok() || *remote)
        return;
    auto lookUp = [&folder, &names](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            struct stat st;
            (void)::fstatat(folder.handle(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW);
        }
    };
    // Lookups in one folder run side by side in the kernel: many names are
    // looked up on two threads, the calling one and a helper.
    const std::size_t half = names.size() / 2;
    if (half < 512) {
        lookUp(0, names.size());
        return;
    }
    std::thread helper;
    try {
        helper = std::thread(lookUp, 0, half);
    } catch (const std::system_error&) {
        lookUp(0, names.size()); // no thread to be had: all of it here
        return;
    }
    lookUp(half, names.size());
    helper.join();
}

Status createFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return Status::fromErrno(errno, "Ordner anlegen", path);
    return {};
}

Status removeEmptyFolder(const std::string& path)
{
    if (::rmdir(path.c_str()) != 0)
        return Status::fromErrno(errno, "Ordner entfernen", path);
    return {};
}

} // namespace platform
