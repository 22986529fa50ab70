#pragma once
// Test faults that only Linux can produce (tests that use them are built
// for Linux only).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace testsupport {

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

// Whether every folder above path lets other users pass (their search bit
// is set), so that another user reaches path once the test opens path
// itself. Tests open only their own folders, never one above them.
bool othersCanReach(const std::string& path);

} // namespace testsupport
