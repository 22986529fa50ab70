// Listing, copying, deleting, probing and moving on Linux.
#include "platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/openfiles_posix_p.h"
#include "platform/posix_io_p.h"
#include "platform/fd_p.h"
#include "platform/hooks.h"
#include "platform/path.h"

namespace platform {

namespace {

// Plain read/write copy from the current offsets to the end of the source.
// One buffer per thread, allocated at its first use, so memory stays the same
// whatever the file sizes are.
bool copyByReadWrite(int in, int out)
{
    constexpr size_t kBufferSize = 256 * 1024;
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kBufferSize]);
    for (;;) {
        ssize_t n = ::read(in, buffer.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!posix::writeAll(out, buffer.get(), static_cast<size_t>(n)))
            return false;
    }
}

// Copies all data of in to out. The kernel copies it without passing it
// through user space where it can; file systems (and kernels) that cannot do
// that for this pair of files say so at the first call, and then the plain
// loop takes over from offset 0.
bool copyData(int in, int out, off_t sizeHint)
{
    // Files that report size 0 are either empty or generated on reading
    // (/proc and the like), where copy_file_range copies nothing.
    if (sizeHint == 0)
        return copyByReadWrite(in, out);
    // Read once from start to end: a larger read-ahead helps most when the
    // source lies on a share.
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool first = true;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n > 0) {
            first = false;
            continue;
        }
        if (n == 0) {
            if (first)
                return copyByReadWrite(in, out);
            return true;
        }
        if (errno == EINTR)
            continue;
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            return copyByReadWrite(in, out);
        return false;
    }
}

Status realMoveFolder(const std::string& source, const std::string& target)
{
    // Never replace anything at the target, not even an empty folder that
    // appeared after the caller looked.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return Status::fromErrno(errno, "Ordner verschieben nach '" + target + "'", source);
    // File systems without RENAME_NOREPLACE: plain rename. It still refuses a
    // target that holds entries. (EINVAL also means "into itself", which the
    // plain rename reports the same way.)
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0)
        return Status::fromErrno(EEXIST, "Ordner verschieben nach '" + target + "'", source);
    if (::rename(source.c_str(), target.c_str()) != 0)
        return Status::fromErrno(errno, "Ordner verschieben nach '" + target + "'", source);
    return {};
}

} // namespace

Status listFiles(const std::string& folder, std::vector<std::string>& files)
{
    files.clear();
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return Status::fromErrno(errno, "Ordner lesen", folder);
    const int dfd = ::dirfd(d);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e)
            break;
        if (posix::isDotOrDotDot(e->d_name))
            continue;
        bool regular = e->d_type == DT_REG;
        // A link to a file is listed as that file, as a Windows listing shows
        // it; links to anything else, and dangling ones, are not files.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            files.push_back(joinPath(folder, e->d_name));
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
        files.clear();
        return Status::fromErrno(err, "Ordner lesen", folder);
    }
    return {};
}

Status copyFileNoOverwrite(const std::string& source, const std::string& target)
{
    const posix::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.valid())
        return Status::fromErrno(errno, "Datei zum Kopieren öffnen", source);
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", source);
    if (!S_ISREG(st.st_mode))
        return Status::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "Keine Datei", source);
    // O_EXCL: an existing file (or a link, even a dangling one) makes the copy
    // fail instead of being overwritten.
    posix::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                               st.st_mode & 0777));
    if (!out.valid())
        return Status::fromErrno(errno, "Datei anlegen", target);

    // Permission bits only: set-user-ID and set-group-ID are not carried over
    // from a share that others may write to.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = copyData(in.get(), out.get(), st.st_size) && ::fchmod(out.get(), st.st_mode & 0777) == 0
        && ::futimens(out.get(), times) == 0;
    int err = ok ? 0 : errno;
    // close() reports delayed write errors on some file systems (NFS).
    if (!out.close() && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // Never leave a file behind that looks complete but is not.
        ::unlink(target.c_str());
        return Status::fromErrno(err, "Kopieren nach '" + target + "'", source);
    }
    return {};
}

Status deleteFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return Status::fromErrno(errno, "Datei löschen", path);
    return {};
}

// The probe opens the file for reading and writing (a running program gives
// ETXTBSY), refuses a file without any write permission bit (read-only, which
// root could open all the same), and then asks for a write lease, which the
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
Status probeExclusive(const std::string& path)
{
    // O_NONBLOCK: if someone else holds a lease on the file, fail at once
    // instead of waiting for it to be broken.
    posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A write-protected file (a program file that came read-only from the
    // server) can still be replaced or deleted by the folder's owner, so its
    // mode alone does not block: it is probed through a read-only descriptor
    // instead. An immutable file (EPERM) does block.
    if (!fd.valid() && (errno == EACCES || errno == EROFS))
        fd = posix::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return Status::fromErrno(errno == EWOULDBLOCK ? EBUSY : errno, "Exklusiv öffnen",
                                 path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", path);
    if (!S_ISREG(st.st_mode))
        return Status::fromErrno(EINVAL, "Keine Datei", path);
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0)
        return {};
    const int err = errno;
    if (err == EAGAIN || err == EBUSY)
        return Status::fromErrno(EBUSY, "Exklusiv öffnen", path);
    if (err == EINVAL || err == ENOLCK || err == EACCES || err == EPERM || err == ENOSYS) {
        if (posix::heldOpenElsewhere(st.st_dev, st.st_ino, fd.get()))
            return Status::fromErrno(EBUSY, "Exklusiv öffnen", path);
        return {};
    }
    return Status::fromErrno(err, "Exklusiv öffnen", path);
}

Status moveFolder(const std::string& source, const std::string& target)
{
    if (auto& hook = hooks().moveFolder)
        return hook(source, target);
    return realMoveFolder(source, target);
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

bool isSymbolicLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace posix {

namespace {

bool descriptorsHold(int procFd, const char* pid, dev_t dev, ino_t ino, int skipFd)
{
    const std::string dir = std::string(pid) + "/fd";
    const int fdDir = ::openat(procFd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return false;
    DIR* d = ::fdopendir(fdDir);
    if (!d) {
        ::close(fdDir);
        return false;
    }
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (!isDecimal(e->d_name))
            continue;
        if (skipFd >= 0 && std::atoi(e->d_name) == skipFd)
            continue;
        struct stat st;
        // stat follows the /proc link to the open file itself.
        if (::fstatat(fdDir, e->d_name, &st, 0) == 0 && st.st_dev == dev && st.st_ino == ino) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool mappingsHold(int procFd, const char* pid, dev_t dev, ino_t ino)
{
    const std::string name = std::string(pid) + "/maps";
    std::string text;
    if (!readFileAt(procFd, name.c_str(), text, std::string::npos))
        return false;
    // Lines: "start-end perms offset major:minor inode path", numbers of
    // the device in hex.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned maj = 0, mnr = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &maj, &mnr, &inode) == 3
            && inode == static_cast<unsigned long long>(ino) && maj == major(dev)
            && mnr == minor(dev))
            return true;
    }
    return false;
}

} // namespace

bool heldOpenElsewhere(dev_t dev, ino_t ino, int ownFd)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    DIR* d = ::fdopendir(procFd);
    if (!d) {
        ::close(procFd);
        return false;
    }
    const std::string self = std::to_string(::getpid());
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(d);
        if (!e)
            break;
        if (!isDecimal(e->d_name))
            continue;
        const int skip = self == e->d_name ? ownFd : -1;
        found = descriptorsHold(procFd, e->d_name, dev, ino, skip)
            || mappingsHold(procFd, e->d_name, dev, ino);
    }
    ::closedir(d);
    return found;
}

} // namespace posix

} // namespace platform
