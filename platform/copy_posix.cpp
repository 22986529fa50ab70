// Copying one file on Linux: its data (in the kernel where it can), then its
// permissions, times and extended attributes; the rest of copyFileNoOverwrite
// is in fs_common.cpp.
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fd_p.h"
#include "platform/posix_io_p.h"
#include "platform/fs_common.h"
#include "platform/path.h"

namespace platform {

namespace {

// Files from this size on start their writeback as soon as they are copied.
constexpr off_t kEarlyWritebackBytes = 1 << 20;

constexpr size_t kBufferSize = 256 * 1024;
constexpr size_t kKernelChunk = size_t{1} << 30;

// One buffer per thread, allocated at its first use, so memory stays the
// same whatever the file sizes are.
char* copyBuffer()
{
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer.reset(new char[kBufferSize]);
    return buffer.get();
}

// Whether the kernel copies data for this pair of files. Untried until its
// first call: file systems (and kernels) that cannot copy this pair say so
// there, or copy nothing at all, and then plain reads and writes take over.
enum class KernelCopy { Untried, Works, Off };

// Copies the bytes [pos, end) of in to the same offsets of out; end < 0
// means up to the end of the source. pos ends where the copy stopped: at end,
// or earlier where the source ended first. False with errno set on failure.
bool copyRange(int in, int out, off_t& pos, off_t end, KernelCopy& kernel)
{
    while (end < 0 || pos < end) {
        const size_t want = end < 0 ? kKernelChunk : static_cast<size_t>(std::min<off_t>(end - pos, kKernelChunk));
        if (kernel != KernelCopy::Off) {
            off_t inPos = pos, outPos = pos;
            const ssize_t n = ::copy_file_range(in, &inPos, out, &outPos, want, 0);
            if (n > 0) {
                kernel = KernelCopy::Works;
                pos += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (kernel == KernelCopy::Untried
                && (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = KernelCopy::Off;
                continue;
            }
            return n == 0;
        }
        char* buffer = copyBuffer();
        const ssize_t n = ::pread(in, buffer, std::min(want, kBufferSize), pos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!posix::writeAll(out, buffer, static_cast<size_t>(n), pos))
            return false;
        pos += n;
    }
    return true;
}

// Copies all data of in to out; reached gets the offset where the source
// ended. A file with fewer blocks than its length needs may have holes:
// only its data ranges are copied, so the holes stay holes in the copy.
// Every other file goes through in one run, as fast as before.
bool copyData(int in, int out, const struct stat& st, off_t& reached)
{
    // Files that report size 0 are either empty or generated on reading
    // (/proc and the like), where the kernel copy copies nothing.
    KernelCopy kernel = st.st_size == 0 ? KernelCopy::Off : KernelCopy::Untried;
    // Read once from start to end: a larger read-ahead helps most when the
    // source lies on a share.
    if (st.st_size > 0)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    off_t pos = 0;
    const bool mayHaveHoles = st.st_size > 0 && st.st_blocks * off_t{512} < st.st_size;
    if (mayHaveHoles) {
        for (;;) {
            const off_t data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) { // nothing but a hole up to the end
                    if (::ftruncate(out, st.st_size) != 0)
                        return false;
                    reached = std::max(pos, st.st_size);
                    return true;
                }
                if (errno == EINVAL) // no hole search here: copy the rest in full
                    break;
                return false;
            }
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0)
                return false;
            pos = data;
            if (!copyRange(in, out, pos, hole, kernel))
                return false;
            if (pos < hole) { // the source ended early
                reached = pos;
                return true;
            }
        }
    }
    if (!copyRange(in, out, pos, -1, kernel))
        return false;
    reached = pos;
    return true;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Mode bits and times that the file system cannot hold (FAT and the like
// refuse them with these codes); a failure for any other reason is a real one.
bool unsupportedHere(int err)
{
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The extended attributes that a copy carries over: the user's and trusted
// ones and the access ACL. Security labels and file capabilities stay behind
// (capabilities grant privileges, like the set-id bits that are dropped too);
// other system attributes belong to the file system that made them.
bool carriedAttribute(std::string_view name)
{
    return name.starts_with("user.") || name.starts_with("trusted.") || name == kAccessAcl;
}

// The names of the file's extended attributes, NUL-separated. Empty where the
// file system has none.
std::string attributeNames(int fd)
{
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return {};
        names.resize(static_cast<size_t>(size));
        const ssize_t n = ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            return names;
        }
        if (errno != ERANGE) // ERANGE: the list grew meanwhile
            return {};
    }
}

bool readAttribute(int fd, const char* name, std::string& value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<size_t>(size));
        const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// The permission bits that an access ACL (in the kernel's xattr form: a
// version word, then entries of tag, permissions and id) actually grants
// owner, owning group and others. With an ACL the group bits of st_mode are
// the mask, the most that any named entry may have; the owning group itself
// may have less. Falls back to the mode without its group bits when the
// value cannot be read.
mode_t effectivePermissions(const std::string& acl, mode_t mode)
{
    constexpr uint16_t kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8);
    };
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || u16(0) != 2)
        return mode & 0707;
    int owner = -1, group = -1, mask = 7, other = -1;
    for (size_t at = 4; at < acl.size(); at += 8) {
        const uint16_t tag = u16(at), perm = u16(at + 2) & 7;
        if (tag == kUserObj)
            owner = perm;
        else if (tag == kGroupObj)
            group = perm;
        else if (tag == kMask)
            mask = perm;
        else if (tag == kOther)
            other = perm;
    }
    if (owner < 0 || group < 0 || other < 0)
        return mode & 0707;
    return static_cast<mode_t>(owner << 6 | (group & mask) << 3 | other);
}

// Carries permission bits, extended attributes and times from in to out.
// Returns a failed Status only for real failures; what the target's file
// system cannot hold goes into notes.
Status carryAttributes(int in, int out, const struct stat& st, const std::string& target, CopyNotes& notes)
{
    const std::string names = attributeNames(in);
    std::string acl;
    bool hasAcl = false;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
        if (names.c_str() + at == std::string_view(kAccessAcl))
            hasAcl = readAttribute(in, kAccessAcl, acl);

    // An ACL that the target folder passes on to new files could grant more
    // than the server does: it goes first (the server's own, if any, is set
    // below). One that stays is a failure, not a note.
    if (::fremovexattr(out, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        if (::fgetxattr(out, kAccessAcl, nullptr, 0) >= 0)
            return Status::fromErrno(err, "Geerbte ACL entfernen", target);
    }

    // Permission bits only: set-user-ID and set-group-ID are not carried over
    // from a share that others may write to. Until the ACL is in place (if it
    // ever is), only what it grants.
    const mode_t mode = hasAcl ? effectivePermissions(acl, st.st_mode) : st.st_mode & 0777;
    if (::fchmod(out, mode) != 0) {
        if (!unsupportedHere(errno))
            return Status::fromErrno(errno, "Rechte setzen", target);
        notes.modeNotSet = std::strerror(errno);
    }

    std::string value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (!carriedAttribute(name))
            continue;
        // Setting the ACL also sets the permission bits to the server's.
        const bool read = readAttribute(in, name, value);
        if (read && ::fsetxattr(out, name, value.data(), value.size(), 0) == 0)
            continue;
        if (!read && errno == ENODATA) // removed meanwhile
            continue;
        if (notes.attributesNotSet.empty())
            notes.attributesNotSet = std::string(name) + ": " + std::strerror(errno);
    }

    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) {
        if (!unsupportedHere(errno))
            return Status::fromErrno(errno, "Zeit setzen", target);
        notes.timeNotSet = std::strerror(errno);
    }
    return {};
}

} // namespace

namespace fs {

namespace {

int dirOf(const FileAt& f)
{
    return f.folder ? f.folder->handle() : AT_FDCWD;
}

} // namespace

Status copyOnce(const FileAt& from, const FileAt& to, CopyNotes& notes, bool& created)
{
    const std::string source = from.path(), target = to.path();
    // O_NONBLOCK: a FIFO put in the file's place since the folder was
    // listed must fail at once, not wait for a writer; what is opened is
    // then checked on the descriptor.
    const posix::UniqueFd in(::openat(dirOf(from), from.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.valid())
        return Status::fromErrno(errno, "Datei zum Kopieren öffnen", source);
    struct stat before;
    if (::fstat(in.get(), &before) != 0)
        return Status::fromErrno(errno, "Datei untersuchen", source);
    if (S_ISDIR(before.st_mode))
        return Status::fromErrno(EISDIR, "Keine Datei", source);
    if (!S_ISREG(before.st_mode))
        return Status::failure("Keine Datei", source, "keine gewöhnliche Datei");
    // Reads of a regular file never block; the flag goes all the same.
    (void)::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    // O_EXCL: an existing file (or a link, even a dangling one) makes the copy
    // fail instead of being overwritten. Only the owner may use it until it
    // is complete and has its own permissions.
    posix::UniqueFd out(
        ::openat(dirOf(to), to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (!out.valid())
        return Status::fromErrno(errno, "Datei anlegen", target);
    created = true;

    Status result;
    off_t reached = 0;
    struct stat after;
    if (!copyData(in.get(), out.get(), before, reached))
        result = Status::fromErrno(errno, "Kopieren nach '" + target + "'", source);
    else if (::fstat(in.get(), &after) != 0)
        result = Status::fromErrno(errno, "Datei untersuchen", source);
    // Changed while it was read: a copy of a file that is being written
    // could hold half of one version and half of another. A file of size 0
    // that has content is generated on reading, not changed.
    else if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim)
             || (before.st_size != 0 && reached != before.st_size))
        result = Status::failure("Kopieren nach '" + target + "'", source,
                                 "Datei wurde während des Kopierens geändert", ErrorKind::Changed);
    else
        result = carryAttributes(in.get(), out.get(), before, target, notes);
    // Start writing the data to the disk now, without waiting: the copy is
    // flushed as a whole before its record is written, and by then most of
    // it is on the disk already. Small files are left to that one flush,
    // which writes them together.
    if (result.ok() && before.st_size >= kEarlyWritebackBytes)
        (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);

    // close() reports delayed write errors on some file systems (NFS).
    if (!out.close() && result.ok())
        result = Status::fromErrno(errno, "Kopieren nach '" + target + "'", source);
    return result;
}

void discardUnfinished(const FileAt& target)
{
    ::unlinkat(dirOf(target), target.name.c_str(), 0);
}

} // namespace fs

} // namespace platform
