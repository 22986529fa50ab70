// Atomic replacement of a file: the new content goes to a temporary file in
// the same folder, is synced, and is renamed over the old name, so a reader
// (or a crash, or a full disk) sees either the old file or the new one.
#include "platform/fs.h"
#include "platform/hooks.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_common.h"
#include "platform/fd_p.h"
#include "platform/posix_io_p.h"

namespace platform {

namespace {

// Follows a chain of symbolic links to the file they finally name, so that
// the link itself stays a link. The final target need not exist yet.
Status resolveLinks(const std::string& path, std::string& resolved)
{
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(cur.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                resolved = cur;
                return {};
            }
            return Status::fromErrno(errno, "Datei prüfen", cur);
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = cur;
            return {};
        }
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = readlink(cur.c_str(), target.data(), target.size());
        if (n < 0)
            return Status::fromErrno(errno, "Verknüpfung lesen", cur);
        if (static_cast<size_t>(n) >= target.size()) // the link changed meanwhile
            return Status::fromErrno(EAGAIN, "Verknüpfung lesen", cur);
        target.resize(static_cast<size_t>(n));
        if (!target.empty() && target[0] == '/') {
            cur = target;
        } else {
            auto slash = cur.rfind('/');
            cur = (slash == std::string::npos) ? target : cur.substr(0, slash + 1) + target;
        }
    }
    return Status::fromErrno(ELOOP, "Verknüpfung auflösen", path);
}

// A new file under a free name start + random part + end (its name in
// tmp), opened for writing in fd.
Status createTemporary(const std::string& start, const std::string& end, mode_t mode, const std::string& target,
                       std::string& tmp, posix::UniqueFd& fd)
{
    int err = 0;
    const atomic::Attempt made = atomic::createUnderFreeName(start, end, tmp, [&](const std::string& name) {
        fd = posix::UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.valid())
            return atomic::Attempt::Made;
        err = errno;
        return err == EEXIST ? atomic::Attempt::Taken : atomic::Attempt::Failed;
    });
    if (made == atomic::Attempt::Made)
        return {};
    return Status::fromErrno(made == atomic::Attempt::Taken ? EEXIST : err, "Temporäre Datei anlegen für", target);
}

// The rest of an atomic write once the temporary file tmp is open in fd:
// content written and synced, then tmp renamed to name (both relative to
// dir; AT_FDCWD for whole paths). fail removes the temporary file.
template <class Fail>
Status writeAndReplace(int dir, posix::UniqueFd& fd, const std::string& tmp, const std::string& name,
                       const std::string& content, const std::string& target, const Fail& fail)
{
    if (!posix::writeAll(fd.get(), content.data(), content.size()))
        return fail(Status::fromErrno(errno, "Datei schreiben", target));
    if (::fsync(fd.get()) != 0)
        return fail(Status::fromErrno(errno, "Datei synchronisieren", target));
    // On Linux the descriptor is gone even after EINTR, and the data is synced.
    if (!fd.close())
        return fail(Status::fromErrno(errno, "Datei schließen", target));
    reachedPhase("vor-ersetzen");
    // renameat replaces whatever has the name, a link as the link.
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0)
        return fail(Status::fromErrno(errno, "Datei ersetzen", target));
    return {};
}

} // namespace

Status writeFileAtomic(const std::string& path, const std::string& content)
{
    std::string target;
    if (Status s = resolveLinks(path, target); !s)
        return s;

    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return Status::fromErrno(EISDIR, "Datei schreiben", target);

    struct stat orig;
    bool haveOrig = ::stat(target.c_str(), &orig) == 0;
    if (haveOrig && S_ISDIR(orig.st_mode))
        return Status::fromErrno(EISDIR, "Datei schreiben", target);
    if (haveOrig && !S_ISREG(orig.st_mode))
        return Status::failure("Datei schreiben", target, "keine normale Datei");

    const std::string start =
        atomic::temporaryStart(slash == std::string::npos ? std::string() : target.substr(0, slash + 1), name);
    std::string tmp;
    posix::UniqueFd fd;
    // 0666 lets the umask decide the mode of a file that did not exist.
    if (Status s = createTemporary(start, "", 0666, target, tmp, fd); !s)
        return s;

    auto fail = [&](Status s) {
        fd = posix::UniqueFd();
        ::unlink(tmp.c_str());
        return s;
    };

    if (haveOrig) {
        // Owner first: changing it may clear set-id bits that fchmod restores.
        if (orig.st_uid != geteuid() || orig.st_gid != getegid()) {
            if (::fchown(fd.get(), orig.st_uid, orig.st_gid) != 0) {
                // Best effort: only root (or a member of the group) may do this.
            }
        }
        if (::fchmod(fd.get(), orig.st_mode & 07777) != 0)
            return fail(Status::fromErrno(errno, "Dateirechte setzen", target));
    }
    if (Status s = writeAndReplace(AT_FDCWD, fd, tmp, target, content, target, fail); !s)
        return s;

    // Make the new name durable too. The file is already replaced at this
    // point, so a failure here (some file systems cannot sync a folder) is
    // not reported as a failed write.
    const posix::UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.valid())
        (void)::fsync(dfd.get());
    return {};
}

Status checkWritable(const std::string& path)
{
    std::string target;
    if (Status s = resolveLinks(path, target); !s)
        return s;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Status::fromErrno(EISDIR, "Datei schreiben", target);
        // Opening for writing (without truncating) is refused as the write
        // would be: no permission, a read-only mount, an immutable file.
        const posix::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid())
            return Status::fromErrno(errno, "Datei schreiben", target);
    }
    const auto slash = target.rfind('/');
    const std::string prefix = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".";
    std::string tmp;
    posix::UniqueFd fd;
    if (Status s = createTemporary(prefix, ".probe", 0600, target, tmp, fd); !s)
        return s;
    fd = posix::UniqueFd();
    ::unlink(tmp.c_str());
    return {};
}

Status writeFileAtomicIn(const OpenFolder& folder, const std::string& name, const std::string& content)
{
    const int dir = folder.handle();
    const std::string target = folder.pathOf(name);
    struct stat orig;
    const bool haveOrig = ::fstatat(dir, name.c_str(), &orig, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(orig.st_mode);
    std::string tmp;
    posix::UniqueFd fd;
    int err = 0;
    const atomic::Attempt made =
        atomic::createUnderFreeName(atomic::temporaryStart({}, name), "", tmp, [&](const std::string& candidate) {
            fd = posix::UniqueFd(
                ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.valid())
                return atomic::Attempt::Made;
            err = errno;
            return err == EEXIST ? atomic::Attempt::Taken : atomic::Attempt::Failed;
        });
    if (made != atomic::Attempt::Made)
        return Status::fromErrno(made == atomic::Attempt::Taken ? EEXIST : err, "Temporäre Datei anlegen für",
                                 target);
    auto fail = [&](Status s) {
        fd = posix::UniqueFd();
        ::unlinkat(dir, tmp.c_str(), 0);
        return s;
    };
    if (haveOrig && ::fchmod(fd.get(), orig.st_mode & 0777) != 0)
        return fail(Status::fromErrno(errno, "Dateirechte setzen", target));
    if (Status s = writeAndReplace(dir, fd, tmp, name, content, target, fail); !s)
        return s;
    (void)::fsync(dir);
    return {};
}

} // namespace platform
