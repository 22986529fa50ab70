// Whole folders as file system objects: identity, entries with their kind,
// whether everything below a folder can be deleted, deleting it, and making
// a finished copy durable.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/fd_p.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/posix_io_p.h"
#include "platform/tree_p.h"

namespace platform {

namespace detail {

Result<std::string> resolveExistingPart(const std::string& path)
{
    std::string cur = path;
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(cur.c_str(), buf))
            return std::string(buf);
        if (errno != ENOENT && errno != ENOTDIR)
            return Status::fromErrno(errno, "Ordner auflösen", cur);
        const std::string parent = extractFileDir(excludeTrailingDelimiter(cur));
        if (parent.empty() || parent == cur)
            return std::string();
        cur = parent;
    }
}

std::string parentFolder(const std::string& path)
{
    if (path == "/")
        return {};
    return extractFileDir(excludeTrailingDelimiter(path));
}

Status notAFolder(const std::string& what, const std::string& path)
{
    return Status::fromErrno(ENOTDIR, what, path);
}

Status nothingNamed(const std::string& what)
{
    return Status::fromErrno(ENOENT, what, {});
}

Result<FolderId> identityOf(const std::string& path)
{
    struct stat st;
    if (path.empty())
        return Status::fromErrno(ENOENT, "Ordner untersuchen", path);
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Ordner untersuchen", path);
    return FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// One stat() tells both.
Result<bool> isObject(const std::string& path, const FolderId& id)
{
    const Result<FolderId> got = identityOf(path);
    if (!got)
        return got.status();
    return *got == id;
}

} // namespace detail

static FileStamp stampOf(const struct stat& st)
{
    FileStamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return s;
}

Result<std::string> resolveFolder(const std::string& path)
{
    char buf[PATH_MAX];
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Ordner auflösen", path);
    if (!S_ISDIR(st.st_mode))
        return Status::fromErrno(ENOTDIR, "Ordner auflösen", path);
    if (!::realpath(path.c_str(), buf))
        return Status::fromErrno(errno, "Ordner auflösen", path);
    return std::string(buf);
}

namespace {

// Whether a file system of this type is a network or user-space one (a
// share), where every question about an entry is a round trip of its own.
bool isShareType(unsigned long type)
{
    switch (type) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs and the like)
    case 0x564C0000UL: // NCP
    case 0x00C36400UL: // Ceph
        return true;
    default:
        return false;
    }
}

bool onShare(int dfd)
{
    struct statfs fs;
    return ::fstatfs(dfd, &fs) == 0 && isShareType(static_cast<unsigned long>(fs.f_type));
}

// Entries asked about at once on a share: each question there waits for a
// round trip, and the share answers many of them side by side.
constexpr std::size_t kShareQuestions = 32;

// The entries of the folder open in d, which is closed on return.
Result<std::vector<FolderEntry>> entriesOf(DIR* d, bool details, const std::string& folder)
{
    const int dfd = ::dirfd(d);
    std::vector<FolderEntry> entries;
    // Entries whose kind and stamps are still to be asked for.
    std::vector<std::size_t> toAsk;
    const int err = posix::readEntries(d, [&](const dirent& e, int) {
        FolderEntry fe;
        fe.name = e.d_name;
        if (!details && e.d_type != DT_UNKNOWN) {
            fe.kind = e.d_type == DT_REG   ? EntryKind::File
                      : e.d_type == DT_DIR ? EntryKind::Folder
                      : e.d_type == DT_LNK ? EntryKind::Link
                                           : EntryKind::Other;
        } else {
            toAsk.push_back(entries.size());
        }
        entries.push_back(std::move(fe));
        return true;
    });
    if (err == 0 && !toAsk.empty()) {
        // Relative to the open folder: no walk of the whole path per entry.
        std::vector<char> gone(entries.size(), 0);
        detail::askAll(toAsk.size(), onShare(dfd) ? kShareQuestions : 1, [&](std::size_t k) {
            FolderEntry& fe = entries[toAsk[k]];
            struct stat st;
            if (::fstatat(dfd, fe.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                gone[toAsk[k]] = 1; // gone meanwhile
                return;
            }
            fe.kind = S_ISREG(st.st_mode)   ? EntryKind::File
                      : S_ISDIR(st.st_mode) ? EntryKind::Folder
                      : S_ISLNK(st.st_mode) ? EntryKind::Link
                                            : EntryKind::Other;
            fe.size = static_cast<std::uint64_t>(st.st_size);
            fe.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            if (fe.kind == EntryKind::File)
                fe.stamp = stampOf(st);
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!gone[i] && kept++ != i)
                entries[kept - 1] = std::move(entries[i]);
        entries.resize(kept);
    }
    ::closedir(d);
    if (err != 0)
        return Status::fromErrno(err, "Ordner lesen", folder);
    return entries;
}

} // namespace

Result<std::vector<FolderEntry>> listEntries(const std::string& folder, bool details)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return Status::fromErrno(errno, "Ordner lesen", folder);
    return entriesOf(d, details, folder);
}

Result<std::vector<FolderEntry>> OpenFolder::entries(bool details) const
{
    DIR* d = posix::openListing(fd_);
    if (!d)
        return Status::fromErrno(errno, "Ordner lesen", path_);
    return entriesOf(d, details, path_);
}

Status checkDeletable(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status() : Status::fromErrno(errno, "Datei prüfen", path);
    // Immutable and append-only entries refuse to be removed, even by root.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        int flags = 0;
        if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0
            && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
            return Status::fromErrno(EPERM, "Löschen", path);
    }
    // Removing an entry needs write access to its folder (root has it unless
    // the folder is immutable, tested above for the folder itself).
    const std::string parent = extractFileDir(excludeTrailingDelimiter(path));
    if (!parent.empty() && ::access(parent.c_str(), W_OK | X_OK) != 0)
        return Status::fromErrno(errno, "Löschen", path);
    return {};
}

Result<FolderEntry> fileInfo(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", path);
    FolderEntry fe;
    fe.name = extractFileName(path);
    fe.kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    fe.size = static_cast<std::uint64_t>(st.st_size);
    fe.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return fe;
}

Result<FileStamp> fileStamp(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", path);
    if (S_ISDIR(st.st_mode))
        return Status::fromErrno(EISDIR, "Datei untersuchen", path);
    if (!S_ISREG(st.st_mode))
        return Status::failure("Datei untersuchen", path, "keine gewöhnliche Datei");
    return stampOf(st);
}

Result<FileStamp> fileStampIn(const OpenFolder& folder, const std::string& name)
{
    struct stat st;
    if (::fstatat(folder.handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", folder.pathOf(name));
    if (!S_ISREG(st.st_mode))
        return Status::failure("Datei untersuchen", folder.pathOf(name), "keine gewöhnliche Datei");
    return stampOf(st);
}

Result<bool> changeStampsTrusted(const std::string& folder)
{
    struct statfs fs;
    if (::statfs(folder.c_str(), &fs) != 0)
        return Status::fromErrno(errno, "Dateisystem untersuchen", folder);
    return static_cast<unsigned long>(fs.f_type) != 0x65735546UL; // FUSE
}

Status linkFile(const std::string& existing, const std::string& link)
{
    if (::link(existing.c_str(), link.c_str()) != 0)
        return Status::fromErrno(errno, "Verknüpfen nach '" + link + "'", existing);
    return {};
}

Result<bool> isRemoteFolder(const std::string& folder)
{
    struct statfs fs;
    if (::statfs(folder.c_str(), &fs) != 0)
        return Status::fromErrno(errno, "Dateisystem untersuchen", folder);
    return isShareType(static_cast<unsigned long>(fs.f_type));
}

Status syncFileSystemOf(const std::string& folder)
{
    const posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return Status::fromErrno(errno, "Ordner öffnen", folder);
    if (::syncfs(fd.get()) != 0)
        return Status::fromErrno(errno, "Daten sichern", folder);
    return {};
}

Status syncWritten(const std::string& folder, const std::vector<std::string>&)
{
    // One syncfs writes everything, and costs no more than an fsync per file.
    return syncFileSystemOf(folder);
}

} // namespace platform
