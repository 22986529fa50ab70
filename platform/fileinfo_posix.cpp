// Tests and reads of files and folders (the copying, deleting and moving
// operations live in fs_posix.cpp).
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs.h"
#include "path.h"

namespace platform {

bool folderExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

Status folderIsEmpty(const std::string& path, bool& empty)
{
    empty = false;
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return Status::fromErrno(errno, "Ordner lesen", path);
    empty = true;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        empty = false;
        break;
    }
    int err = errno;
    ::closedir(d);
    if (empty && err != 0)
        return Status::fromErrno(err, "Ordner lesen", path);
    return {};
}

Status createFolderWithParents(const std::string& path)
{
    if (path.empty())
        return Status::fromErrno(ENOENT, "Ordner anlegen", path);
    if (folderExists(path))
        return {};
    std::string parent = extractFileDir(excludeTrailingDelimiter(path));
    if (!parent.empty() && parent != path && !folderExists(parent)) {
        Status s = createFolderWithParents(parent);
        if (!s.ok())
            return s;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "Ordner anlegen", path);
    if (!folderExists(path))
        return Status::fromErrno(ENOTDIR, "Ordner anlegen", path);
    return {};
}

Status lastWriteTime(const std::string& path, TimePoint& t)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Status::fromErrno(errno, "Dateizeit lesen", path);
    t = TimePoint(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return {};
}

Status readWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    // Non-blocking open: a FIFO of that name must not stop us waiting for a
    // writer. Only regular files are read; a device such as /dev/zero never ends.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Status::fromErrno(errno, "Datei lesen", path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Status::fromErrno(err, "Datei lesen", path);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Status::fromErrno(EISDIR, "Datei lesen", path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    }
    if (st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            content.clear();
            return Status::fromErrno(err, "Datei lesen", path);
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

} // namespace platform
