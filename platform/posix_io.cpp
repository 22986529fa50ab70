/*
 * Small POSIX helpers: read and write loops that retry on EINTR, a listing opened relative to a
 * folder descriptor, and an entry walk with a callback that can stop early. Both forEachEntry
 * variants open a DIR, walk it with readEntries, close it and turn any errno into a Status.
 */
#include "platform/posix_io_p.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {

bool isDotOrDotDot(const char* n)
{
    // The short-circuit reads n[2] only when n[1] is '.', so a one-character name is never read
    // past its terminator.
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

bool isDecimal(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Appends to out without clearing it. The limit counts what out already held, and reaching it
// still returns true, so callers compare sizes. readFileIn passes limit + 1 so that content longer
// than limit shows up.
bool readAll(int fd, std::string& out, std::size_t limit)
{
    char buf[65536];
    while (out.size() < limit) {
        const std::size_t want = std::min(sizeof buf, limit - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool readFileAt(int folderFd, const char* name, std::string& out, std::size_t limit)
{
    out.clear();
    const int fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = readAll(fd, out, limit);
    ::close(fd);
    return ok;
}

DIR* openListing(int folderFd)
{
    // fdopendir takes ownership of the descriptor it is given, and closedir later closes it. A
    // fresh descriptor for "." keeps the caller's folderFd open.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return d;
}

int readEntries(DIR* d, const EachEntry& each)
{
    const int dfd = ::dirfd(d);
    for (;;) {
        // readdir returns null both at the end and on error, and only a reset errno tells them
        // apart. The walk returns 0 at the end or when the callback stops it.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e)
            return errno;
        if (!isDotOrDotDot(e->d_name) && !each(*e, dfd))
            return 0;
    }
}

namespace {
Status readAndClose(DIR* d, const std::string& folder, const EachEntry& each)
{
    if (!d)
        return Status::fromErrno(errno, "Ordner lesen", folder);
    const int err = readEntries(d, each);
    ::closedir(d);
    if (err != 0)
        return Status::fromErrno(err, "Ordner lesen", folder);
    return {};
}
} // namespace

Status forEachEntry(const std::string& folder, const EachEntry& each)
{
    return readAndClose(::opendir(folder.c_str()), folder, each);
}

Status forEachEntry(int folderFd, const std::string& folder, const EachEntry& each)
{
    return readAndClose(openListing(folderFd), folder, each);
}

// A negative at writes at the current position, otherwise pwrite goes to at and moves it forward.
// A zero-byte write becomes EIO so that the loop cannot spin.
bool writeAll(int fd, const char* data, std::size_t len, off_t at)
{
    while (len > 0) {
        const std::size_t chunk = std::min<std::size_t>(len, std::size_t{1} << 30);
        const ssize_t n = at < 0 ? ::write(fd, data, chunk) : ::pwrite(fd, data, chunk, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
        if (at >= 0)
            at += n;
    }
    return true;
}

} // namespace platform::posix
