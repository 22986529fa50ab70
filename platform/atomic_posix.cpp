// Atomic replacement of a file: the new content goes to a temporary file in
// the same folder, is synced, and is renamed over the old name, so a reader
// (or a crash, or a full disk) sees either the old file or the new one.
#include "platform/fs.h"
#include "platform/hooks.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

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

std::string randomSuffix()
{
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(chars) - 2);
    std::string s(6, ' ');
    for (char& c : s)
        c = chars[pick(gen)];
    return s;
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

    // Hidden name beside the file; the file's own name is shortened so the
    // temporary name stays within the file system's name length limit.
    std::string prefix = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                         name.substr(0, 200) + ".";
    std::string tmp;
    posix::UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        tmp = prefix + randomSuffix();
        // 0666 lets the umask decide the mode of a file that did not exist.
        fd = posix::UniqueFd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid() && errno != EEXIST)
            return Status::fromErrno(errno, "Temporäre Datei anlegen für", target);
    }
    if (!fd.valid())
        return Status::fromErrno(EEXIST, "Temporäre Datei anlegen für", target);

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
    if (!posix::writeAll(fd.get(), content.data(), content.size()))
        return fail(Status::fromErrno(errno, "Datei schreiben", target));
    if (::fsync(fd.get()) != 0)
        return fail(Status::fromErrno(errno, "Datei synchronisieren", target));
    // On Linux the descriptor is gone even after EINTR, and the data is synced.
    if (!fd.close())
        return fail(Status::fromErrno(errno, "Datei schließen", target));
    reachedPhase("vor-ersetzen");
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(Status::fromErrno(errno, "Datei ersetzen", target));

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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = prefix + randomSuffix() + ".probe";
        posix::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.valid()) {
            fd = posix::UniqueFd();
            ::unlink(tmp.c_str());
            return {};
        }
        if (errno != EEXIST)
            return Status::fromErrno(errno, "Temporäre Datei anlegen für", target);
    }
    return Status::fromErrno(EEXIST, "Temporäre Datei anlegen für", target);
}

} // namespace platform
