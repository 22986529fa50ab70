#pragma once
// Helpers for tests on real files: a fresh temporary folder per test, small
// file trees, whole-folder comparisons and environment guards.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on
// destruction (immutable flags set by a test are cleared first).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
// Sets the last-write time to seconds since the epoch plus nanoseconds.
void setMTime(const std::string& path, long long seconds, long nanoseconds = 0);
bool exists(const std::string& path);
bool isDir(const std::string& path);

// One entry of a folder, for whole-folder comparisons.
struct Entry {
    bool dir = false;
    std::string content; // files only
    mode_t mode = 0;     // permission bits
    long long mtimeNs = 0;
    bool operator==(const Entry&) const = default;
};
// Everything directly inside folder (not recursive), by name.
std::map<std::string, Entry> snapshot(const std::string& folder);
// The snapshot of a local copy as the server holds it: without the record
// that the tool writes into every copy it makes.
std::map<std::string, Entry> copySnapshot(const std::string& folder);
// Names of the folder's entries, sorted.
std::vector<std::string> names(const std::string& folder);

// Sets (or unsets with nullopt) an environment variable for the guard's life.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// chattr +i / -i; returns false when the file system does not support it.
bool setImmutable(const std::string& path, bool on);

// A child process that keeps the file open until destroyed: through an
// open descriptor, or (Map) only through a memory mapping, as a loaded
// shared library is held.
class FileHolder {
public:
    enum class How { Open, Map };
    explicit FileHolder(const std::string& path, How how = How::Open);
    ~FileHolder();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The reason an error line gives for a file held by one process: "benutzt
// von <program>, Prozess <pid>". A FileHolder runs as this test program.
std::string heldBy(pid_t pid, const std::string& program = {});

// Runs a shell command, returns its exit status.
int sh(const std::string& command);

// A small tmpfs mounted on a fresh folder for the guard's life, for faults
// such as a full disk. mounted() is false (and error() says why) where this
// process may not mount; tests then skip.
class TmpfsMount {
public:
    // options as for mount -o, e.g. "size=1m" or "nr_inodes=8".
    TmpfsMount(const std::string& path, const std::string& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// folder mounted read-only on target (a bind mount) for the guard's life.
// mounted() is false (and error() says why) where this process may not
// mount; tests then skip.
class ReadOnlyBindMount {
public:
    ReadOnlyBindMount(const std::string& folder, const std::string& target);
    ~ReadOnlyBindMount();
    ReadOnlyBindMount(const ReadOnlyBindMount&) = delete;
    ReadOnlyBindMount& operator=(const ReadOnlyBindMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string target_;
    bool mounted_ = false;
    std::string error_;
};

// The user and group "nobody", as whom some faults are seen: root reads
// and writes everything and looks into every process.
inline constexpr uid_t kNobody = 65534;

// Runs body in a child process as user and group nobody and returns what it
// returned; nullopt when this process cannot change its user (not root).
// body must not use test assertions: the child only reports back. Throws
// when the child dies.
std::optional<std::string> runAsNobody(const std::function<std::string()>& body);

// Paths of the files this process holds open below folder (from /proc/self/fd).
std::vector<std::string> openFilesUnder(const std::string& folder);

// A child process running a copy of a long-sleeping program from path (the
// file is created there), so that the file is a running executable.
class RunningProgram {
public:
    // With holdOpen, the program also keeps that file open through a
    // descriptor it inherits.
    explicit RunningProgram(const std::string& path, const std::string& holdOpen = {});
    ~RunningProgram();
    pid_t pid() const { return pid_; }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

private:
    pid_t pid_ = -1;
};

// A child process that appends to file as soon as trigger exists (the
// target of a copy appearing, say): one write of a few bytes (Once), or one
// byte every few hundred microseconds until destroyed (Continuously).
class Appender {
public:
    enum class How { Once, Continuously };
    Appender(const std::string& file, const std::string& trigger, How how);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    // Waits for a Once writer to end; true when it has appended.
    bool finished();

private:
    pid_t pid_ = -1;
};

// A FUSE file system mounted on a fresh folder for the guard's life.
// mounted() is false (and error() says why) where the tool is missing or
// FUSE cannot be used; tests then skip.
class FuseMount {
public:
    // An empty FAT image of sizeMiB in imageFile, mounted with fusefat.
    static std::unique_ptr<FuseMount> fat(const std::string& imageFile, const std::string& path, int sizeMiB);
    // folder seen through bindfs without extended attributes (so without
    // ACLs either), but with permission bits and times.
    static std::unique_ptr<FuseMount> withoutAttributes(const std::string& folder, const std::string& path);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    FuseMount(std::string path, const std::string& tool, const std::string& command);
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// Whether the file system under path keeps extended attributes and ACLs
// (tried with setfacl/setfattr on a scratch file); false also when the
// acl/attr tools are missing.
bool aclsSupported(const std::string& folder);

} // namespace testsupport
