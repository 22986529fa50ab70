// The test helpers' Linux parts: child processes by fork, chattr, tmpfs.
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"

#include <cerrno>
#include <sched.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

// Creates a unique folder with mkdtemp. $TMPDIR is used only when it is set and not empty,
// otherwise /tmp. mkdtemp replaces the six X in place, so it needs a writable, null-terminated
// copy of the template rather than the string's own data. On failure it throws with errno's text.
TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velqtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = buf.data();
}

// Clears the immutable flag on p and, when p is a real folder (symlink_status, so a link is not
// followed), on everything below it, top down, because an immutable folder keeps its entries from
// being removed. Every error is ignored: setImmutable's result is dropped and an iteration error
// just ends the loop.
static void clearImmutableTree(const fs::path& p)
{
    std::error_code ec;
    setImmutable(p.string(), false);
    if (fs::is_directory(fs::symlink_status(p, ec)))
        for (auto& e : fs::directory_iterator(p, ec))
            clearImmutableTree(e.path());
}

// A plain remove_all first. Only when that reports an error are immutable flags cleared and
// removal tried once more. A second failure is left silent, so the destructor never throws.
TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) {
        clearImmutableTree(path_);
        fs::remove_all(path_, ec);
    }
}

// ts[0] is the access time, which UTIME_OMIT leaves unchanged; ts[1] is the modification time.
// Flags 0 means a link is followed. nanoseconds outside 0..999999999 makes utimensat fail, and
// this throws.
void setMTime(const std::string& path, long long seconds, long nanoseconds)
{
    timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(seconds);
    ts[1].tv_nsec = nanoseconds;
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
        throw std::runtime_error("utimensat " + path + ": " + std::strerror(errno));
}

void setMode(const std::string& path, unsigned mode)
{
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

// Masking with 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file
// type bits.
unsigned modeOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat " + path + ": " + std::strerror(errno));
    return st.st_mode & 07777;
}

// Unlike modeOf, a missing entry gives 0 instead of throwing. Example: 2 s and 5 ns give
// 2000000005.
long long mtimeNsOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// stat, not lstat: for a link this is the id of the file it points to.
std::uint64_t fileIdOf(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("stat " + path + ": " + std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_ino);
}

// old_ stays empty when the variable was unset, so the destructor unsets it again instead of
// leaving an empty value. The old value is copied before setenv can replace it.
EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name))
{
    if (const char* v = std::getenv(name_.c_str()))
        old_ = v;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// O_NOFOLLOW makes a link fail to open, which gives false. O_NONBLOCK keeps the open of a FIFO
// from blocking. The current flags are read first so that only the immutable bit changes. Where
// the file system has no such flags, an ioctl fails and the result is false.
bool setImmutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

// made_ records whether the flag was set, so the destructor clears only a flag this object set.
UndeletableFile::UndeletableFile(const std::string& path) : path_(path)
{
    made_ = setImmutable(path_, true);
}

UndeletableFile::~UndeletableFile()
{
    if (made_)
        setImmutable(path_, false);
}

std::string UndeletableFile::reason()
{
    return "Zugriff verweigert";
}

// The child opens the file. In Map mode it maps one byte and closes the descriptor, so only the
// mapping keeps the file held. It reports '1' or '0' through the pipe and then pauses until
// killed. The parent blocks until that byte comes; a child that dies first leaves c at 0, and this
// throws.
FileHolder::FileHolder(const std::string& path, How how)
{
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        int fd = open(path.c_str(), O_RDONLY);
        bool holding = fd >= 0;
        if (holding && how == How::Map) {
            holding = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
            close(fd);
        }
        char c = holding ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        close(ready[1]);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    if (c != '1')
        throw std::runtime_error("child could not hold " + path);
}

// SIGKILL cannot be caught, and waitpid reaps the child so no zombie is left.
FileHolder::~FileHolder()
{
    if (pid_ > 0) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
}

// Each entry of /proc/self/fd is a link to the path of an open file. weakly_canonical resolves
// folder the way the kernel resolves those targets. The trailing "/" keeps the folder itself and a
// sibling such as /tmp/ab for /tmp/a from matching. Entries that fail to read are skipped.
std::vector<std::string> openFilesUnder(const std::string& folder)
{
    std::vector<std::string> r;
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    for (auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().rfind(prefix, 0) == 0)
            r.push_back(target.string());
    }
    return r;
}

// The program is a copy of /bin/sleep, run with 1000 seconds. Because the pipe has O_CLOEXEC, its
// write end closes at a successful exec, as it does when the child exits. The read therefore
// returns once either has happened.
RunningProgram::RunningProgram(const std::string& path, const std::string& holdOpen)
{
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // Without close-on-exec: the program inherits the descriptor.
        if (!holdOpen.empty() && open(holdOpen.c_str(), O_RDONLY) < 0)
            _exit(127);
        execl(path.c_str(), path.c_str(), "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    // The pipe closes when exec succeeds (close-on-exec) or the child dies.
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    // WNOHANG returns 0 only while the child still runs. Any other result means exec or the
    // holdOpen open failed (exit 127), and this throws.
    int status = 0;
    if (waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + path);
    }
}

RunningProgram::~RunningProgram()
{
    if (pid_ > 0) {
        kill(static_cast<pid_t>(pid_), SIGKILL);
        waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
}

// tm_isdst -1 lets mktime decide whether summer time applies. Months 1..12 are stored as 0..11,
// and the year is stored as years since 1900.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tmv{};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    tmv.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tmv));
}

// std::system returns a wait status. Only a normal exit yields its code; a shell killed by a
// signal gives -1.
int sh(const std::string& command)
{
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Mounting needs privilege. On failure mounted_ stays false and error_ says why, so the destructor
// unmounts only what this object mounted. MNT_DETACH detaches even a busy mount.
TmpfsMount::TmpfsMount(const std::string& path, const std::string& options) : path_(path)
{
    fs::create_directories(path_);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
        mounted_ = true;
    else
        error_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
}

TmpfsMount::~TmpfsMount()
{
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

// The parent returns at once. The child spins with sched_yield until trigger exists, then appends
// to file, which must already exist (no O_CREAT). Once writes "appended" and exits; otherwise it
// writes "+" every 200 µs until the deadline. Exit codes are 2 when the trigger never came, 3 when
// the file could not be opened, 4 when a write failed.
Appender::Appender(const std::string& file, const std::string& trigger, How how)
{
    pid_ = fork();
    if (pid_ != 0) {
        if (pid_ < 0)
            throw std::runtime_error("fork");
        return;
    }
    // Gives up after a minute so that a test that never copies leaves nothing behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st;
    while (stat(trigger.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            _exit(2);
        sched_yield();
    }
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0)
        _exit(3);
    if (how == How::Once)
        _exit(write(fd, "appended", 8) == 8 ? 0 : 4);
    while (std::chrono::steady_clock::now() < deadline) {
        if (write(fd, "+", 1) != 1)
            _exit(4);
        usleep(200);
    }
    _exit(0);
}

Appender::~Appender()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Blocks until the child exits, which in the repeating mode takes until its deadline. It is true
// only for exit code 0. Resetting pid_ makes a second call return false and stops the destructor
// from killing or waiting again.
bool Appender::finished()
{
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
        return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool haveTool(const std::string& name)
{
    return sh("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Different device numbers for path and its parent mean a file system is mounted at path. A failed
// stat counts as not a mount point.
static bool isMountPoint(const std::string& path)
{
    struct stat here, parent;
    return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0
        && here.st_dev != parent.st_dev;
}

// The checks run in order: the tool exists, /dev/fuse is usable, the command succeeds, and path
// has become a mount point. The first one that fails sets error_ and leaves mounted_ false.
FuseMount::FuseMount(std::string path, const std::string& tool, const std::string& command)
    : path_(std::move(path))
{
    fs::create_directories(path_);
    if (!haveTool(tool)) {
        error_ = tool + " is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = "FUSE cannot be used here (/dev/fuse: " + std::string(std::strerror(errno)) + ")";
        return;
    }
    if (sh(command + " >/dev/null 2>&1") != 0 || !isMountPoint(path_)) {
        error_ = "cannot mount with " + tool;
        return;
    }
    mounted_ = true;
}

// Without mkfs.vfat, the FuseMount's own tool check fails on that name and gives the not-installed
// error; "false" never runs. mkfs.vfat -C counts 1 KiB blocks, so 16 MiB becomes 16384.
std::unique_ptr<FuseMount> FuseMount::fat(const std::string& imageFile, const std::string& path, int sizeMiB)
{
    if (!haveTool("mkfs.vfat"))
        return std::unique_ptr<FuseMount>(new FuseMount(path, "mkfs.vfat", "false"));
    if (sh("mkfs.vfat -C '" + imageFile + "' " + std::to_string(sizeMiB * 1024) + " >/dev/null 2>&1") != 0)
        throw std::runtime_error("mkfs.vfat failed for " + imageFile);
    return std::unique_ptr<FuseMount>(
        new FuseMount(path, "fusefat", "fusefat -o rw+ '" + imageFile + "' '" + path + "'"));
}

std::unique_ptr<FuseMount> FuseMount::withoutAttributes(const std::string& folder, const std::string& path)
{
    return std::unique_ptr<FuseMount>(
        new FuseMount(path, "bindfs", "bindfs --xattr-none '" + folder + "' '" + path + "'"));
}

// fusermount -u is tried first; if it fails, a lazy umount2 detaches the mount.
FuseMount::~FuseMount()
{
    if (mounted_ && sh("fusermount -u '" + path_ + "' >/dev/null 2>&1") != 0)
        ::umount2(path_.c_str(), MNT_DETACH);
}

// The probe needs both an ACL entry for uid 1234 and a user extended attribute to succeed. The
// probe file is removed whatever the result; writeFile throws if folder is not writable.
bool aclsSupported(const std::string& folder)
{
    const std::string probe = folder + "/.acl-probe";
    writeFile(probe, "");
    const bool ok = sh("setfacl -m u:1234:r '" + probe + "' 2>/dev/null && setfattr -n user.probe -v 1 '" + probe
                       + "' 2>/dev/null")
        == 0;
    unlink(probe.c_str());
    return ok;
}

// program_invocation_short_name is glibc's name of this program without its folder.
std::string heldBy(long pid, const std::string& program)
{
    return "benutzt von " + (program.empty() ? std::string(program_invocation_short_name) : program)
        + ", Prozess " + std::to_string(pid);
}

ReadOnlyBindMount::ReadOnlyBindMount(const std::string& folder, const std::string& target) : target_(target)
{
    fs::create_directories(target_);
    if (::mount(folder.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = std::string("cannot bind-mount here (") + std::strerror(errno) + ")";
        return;
    }
    // A bind mount takes the read-only flag only when mounted again.
    if (::mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // After a failed remount the bind mount is undone, so error_ is set and nothing stays
        // mounted.
        error_ = std::string("cannot make a bind mount read-only (") + std::strerror(errno) + ")";
        ::umount2(target_.c_str(), MNT_DETACH);
        return;
    }
    mounted_ = true;
}

ReadOnlyBindMount::~ReadOnlyBindMount()
{
    if (mounted_)
        ::umount2(target_.c_str(), MNT_DETACH);
}

// Only root can change user, so anyone else gets nullopt. The child drops supplementary groups,
// then the gid, then the uid; after setuid the first two could no longer be changed. Exit 2 marks
// a failed change. Any other non-zero exit, or death by a signal, throws.
std::optional<std::string> runAsNobody(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return std::nullopt;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        const std::string result = body();
        (void)!write(out[1], result.data(), result.size());
        _exit(0);
    }
    close(out[1]);
    std::string result;
    char buf[4096];
    // Reads until end of file, that is until the child exits and its write end closes. EINTR is
    // retried, and any other error ends the loop with what was read so far.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        result.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return std::nullopt; // the user could not be changed
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child running as nobody failed");
    return result;
}

// The helper's standard output goes into the pipe. holds_ is true only when its first byte is '1'.
// A failed exec exits 127 without writing, so the read returns 0 and holds_ stays false. A failed
// pipe leaves pid_ at -1.
FolderLockHolder::FolderLockHolder(const std::string& helper, const std::string& folder)
{
    int out[2];
    if (::pipe(out) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(helper.c_str(), helper.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    holds_ = ::read(out[0], &c, 1) == 1 && c == '1';
    ::close(out[0]);
}

FolderLockHolder::~FolderLockHolder()
{
    stop();
}

// Resetting pid_ makes later calls and the destructor do nothing.
void FolderLockHolder::stop()
{
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
        pid_ = -1;
    }
}

// Walks from path's parent up to the root. Every folder must exist and have the execute (search)
// bit for others. For /home/u/f that checks /home/u, /home and /, and stops true at the root.
bool othersCanReach(const std::string& path)
{
    for (fs::path p = fs::path(path).parent_path();; p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
        if (p == p.root_path() || p.empty())
            return true;
    }
}

} // namespace testsupport
