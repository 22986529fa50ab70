// Tests and reads of files and folders (copying lives in copy_posix.cpp,
// deleting and moving in fs_posix.cpp).
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_p.h"
#include "platform/fs.h"
#include "platform/fs_common.h"
#include "platform/path.h"
#include "platform/posix_io_p.h"

namespace platform {

namespace {

// stat's answer for path (lstat's, not following a link); nullopt when
// nothing is there (followed: also a link that leads nowhere, or round in a
// circle).
Result<std::optional<mode_t>> modeAt(const std::string& path, bool follow = true)
{
    struct stat st;
    // An empty path is answered as nothing there before any system call, so every test built on
    // modeAt gives false for it.
    if (path.empty())
        return std::optional<mode_t>();
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0)
        return std::optional<mode_t>(st.st_mode);
    // ENOENT and ENOTDIR (a component on the way is not a folder) mean absence; ELOOP counts as
    // absence only when links are followed, and with lstat it is reported as a failure.
    if (errno == ENOENT || errno == ENOTDIR || (follow && errno == ELOOP))
        return std::optional<mode_t>();
    // Any other error, such as EACCES on a folder on the way, becomes a failure instead of false.
    return Status::fromErrno(errno, "Eigenschaften lesen", path);
}

} // namespace

Result<bool> folderExists(const std::string& path)
{
    // Because modeAt follows links, a link to a folder counts as a folder here.
    return fs::holds(modeAt(path), [](mode_t m) { return S_ISDIR(m); });
}

Result<bool> fileExists(const std::string& path)
{
    // Anything that is not a folder counts: a FIFO, socket or device file answers true as well.
    return fs::holds(modeAt(path), [](mode_t m) { return !S_ISDIR(m); });
}

Result<bool> pathExists(const std::string& path)
{
    return fs::holds(modeAt(path), [](mode_t) { return true; });
}

Result<bool> isSymbolicLink(const std::string& path)
{
    // lstat looks at the entry itself, so a link is found even when its target is missing.
    return fs::holds(modeAt(path, false), [](mode_t m) { return S_ISLNK(m); });
}

Result<bool> entryExists(const std::string& path)
{
    // Not followed, so a link that leads nowhere still counts as an entry.
    return fs::holds(modeAt(path, false), [](mode_t) { return true; });
}

Result<bool> folderIsEmpty(const std::string& path)
{
    bool empty = true;
    const Status s = posix::forEachEntry(path, [&](const dirent&, int) {
        empty = false;
        return false;
    });
    // A folder that cannot be listed is a failure, not an empty folder.
    if (!s)
        return s;
    return empty;
}

namespace {

// What an entry that is not a regular file is, for a reader of the log.
std::string otherKind(int dfd, const char* name)
{
    struct stat ls;
    // Relative to the open folder and without following, so a link is seen as a link; if even this
    // fails, the entry is still listed, with the reason.
    if (::fstatat(dfd, name, &ls, AT_SYMLINK_NOFOLLOW) != 0) {
        // errno is saved before the status and strings are built, as those calls could overwrite
        // it.
        const int err = errno;
        return "nicht lesbar (" + Status::fromErrno(err, {}, {}).germanReason() + ")";
    }
    // st starts as the entry's own data, so a non-link needs no second call.
    struct stat st = ls;
    const bool link = S_ISLNK(ls.st_mode);
    // For a link only, the second fstatat follows it; a missing or unreachable target ends here.
    if (link && ::fstatat(dfd, name, &st, 0) != 0)
        return "Verknüpfung ohne Ziel";
    const char* kind = S_ISDIR(st.st_mode)    ? "Ordner"
                       : S_ISFIFO(st.st_mode) ? "FIFO"
                       : S_ISSOCK(st.st_mode) ? "Socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "Gerätedatei"
                                                                     : nullptr;
    // A link to a regular file also lands here, since st is then the target's, so it is left out
    // as well.
    if (!kind)
        return {}; // a regular file: listed by listFiles
    // A link to a FIFO gives "Verknüpfung auf FIFO"; a link to a folder gives "Verknüpfung auf
    // einen Ordner".
    if (link)
        return std::string("Verknüpfung auf ") + (S_ISDIR(st.st_mode) ? "einen Ordner" : kind);
    return S_ISDIR(st.st_mode) ? "Unterordner" : kind;
}

} // namespace

Result<std::vector<OtherEntry>> listOtherEntries(const std::string& folder)
{
    std::vector<OtherEntry> entries;
    const Status s = posix::forEachEntry(folder, [&](const dirent& e, int dfd) {
        // d_type lets regular files pass without a stat; an entry with DT_UNKNOWN goes to
        // otherKind, which stats it and gives an empty kind for a regular file.
        if (e.d_type == DT_REG)
            return true;
        std::string kind = otherKind(dfd, e.d_name);
        if (!kind.empty())
            entries.push_back({e.d_name, std::move(kind)});
        return true;
    });
    if (!s)
        return s;
    return entries;
}

Result<TimePoint> lastWriteTime(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Dateizeit lesen", path);
    // Seconds and nanoseconds are added first, then converted: tv_sec 10 and tv_nsec 500 give
    // 10000000500 ns before the cast to Clock::duration.
    return TimePoint(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

namespace {
// Non-blocking open: a FIFO of that name must not stop us waiting for a
// writer. Only regular files are read; a device such as /dev/zero never ends.
Result<posix::UniqueFd> openRegularForReading(const std::string& path, off_t* size = nullptr)
{
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return Status::fromErrno(errno, "Datei lesen", path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return Status::fromErrno(errno, "Datei lesen", path);
    // The kind is judged on the opened descriptor, so it is the same object that is then read.
    if (S_ISDIR(st.st_mode))
        return Status::fromErrno(EISDIR, "Datei lesen", path);
    if (!S_ISREG(st.st_mode))
        return Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    // The size comes from that same fstat and serves readWholeFile only as a hint for reserve.
    if (size)
        *size = st.st_size;
    return fd;
}
} // namespace

Result<std::string> readWholeFile(const std::string& path)
{
    std::string content;
    off_t size = 0;
    auto fd = openRegularForReading(path, &size);
    if (!fd)
        return fd.status();
    // A size of zero skips the reservation; reading goes on regardless.
    if (size > 0)
        content.reserve(static_cast<std::size_t>(size));
    if (!posix::readAll(fd->get(), content))
        return Status::fromErrno(errno, "Datei lesen", path);
    return content;
}

namespace {

// Reads up to size bytes, fewer only at the end of the file.
ssize_t readBlock(int fd, char* buf, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        // A read interrupted by a signal is retried, so a signal never shortens a block.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the short count tells the caller. With size 4096 and 1000 bytes left, the
        // first read gets 1000, the next gets 0, and 1000 is returned.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A reader over one regular file, owning its descriptor; path_ serves only messages, and read
// returns 0 at end of file.
class FdReader : public fs::FileReader {
public:
    FdReader(posix::UniqueFd fd, const std::string& path) : fd_(std::move(fd)), path_(path) {}
    Result<std::size_t> read(char* buf, std::size_t size) override
    {
        const ssize_t n = readBlock(fd_.get(), buf, size);
        if (n < 0)
            return Status::fromErrno(errno, "Datei lesen", path_);
        return static_cast<std::size_t>(n);
    }

private:
    posix::UniqueFd fd_;
    std::string path_;
};

} // namespace

Result<std::unique_ptr<fs::FileReader>> fs::openFileReader(const std::string& path)
{
    auto fd = openRegularForReading(path);
    if (!fd)
        return fd.status();
    // The descriptor moves into the reader, which alone uses it from then on.
    return std::unique_ptr<FileReader>(std::make_unique<FdReader>(std::move(*fd), path));
}

Status appendToFile(const std::string& path, const std::string& text)
{
    // O_APPEND puts each write at the end; 0644 applies only when the file is created, further
    // narrowed by the umask.
    posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return Status::fromErrno(errno, "Datei öffnen", path);
    // A failing close counts as a failed write as well.
    if (!posix::writeAll(fd.get(), text.data(), text.size()) || !fd.close())
        return Status::fromErrno(errno, "Datei schreiben", path);
    return {};
}

Result<std::uint64_t> fileSize(const std::string& path)
{
    struct stat st;
    // stat follows links, so this is the target's size.
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Dateigröße lesen", path);
    return static_cast<std::uint64_t>(st.st_size);
}

Status replaceFile(const std::string& from, const std::string& to)
{
    // rename replaces an existing target in one step on the same file system; across file systems
    // it fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Status::fromErrno(errno, "Datei umbenennen nach '" + to + "'", from);
    return {};
}

} // namespace platform
