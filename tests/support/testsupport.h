#pragma once
// Helpers for tests on real files: a fresh temporary folder per test, small
// file trees, whole-folder comparisons, environment guards, and the faults
// that each system can produce on demand. Paths are UTF-8, as in the
// platform layer.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder in the system's temporary folder ($TMPDIR or /tmp on
// Linux), removed with everything in it on destruction (immutable flags and
// read-only attributes set by a test are cleared first).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() and name joined with the system's delimiter, as the platform
    // layer joins them; name may hold further '/'.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
void makeDirs(const std::string& path);
// Sets the last-write time to seconds since the epoch plus nanoseconds
// (Windows keeps 100 ns steps).
void setMTime(const std::string& path, long long seconds, long nanoseconds = 0);
bool exists(const std::string& path);
bool isDir(const std::string& path);

// Permission bits on Linux. Windows knows only the read-only attribute: a
// mode without any write bit sets it, and modeOf() reads 0444 or 0666.
void setMode(const std::string& path, unsigned mode);
// Of the entry itself: a link is not followed.
unsigned modeOf(const std::string& path);
// Last-write time of the entry itself in nanoseconds since the epoch.
long long mtimeNsOf(const std::string& path);
// The number the file system knows the file by (its inode, or its file
// index on Windows): it changes when the file is replaced by another one.
std::uint64_t fileIdOf(const std::string& path);

// One entry of a folder, for whole-folder comparisons.
struct Entry {
    bool dir = false;
    std::string content; // files only
    unsigned mode = 0;   // as modeOf()
    long long mtimeNs = 0;
    bool operator==(const Entry&) const = default;
};
// Everything directly inside folder (not recursive), by name.
std::map<std::string, Entry> snapshot(const std::string& folder);
// The snapshot of a local copy as the server holds it: without the record
// that the tool writes into every copy it makes.
std::map<std::string, Entry> copySnapshot(const std::string& folder);
// Marks folder as a copy the tool made of server: its record, listing the
// regular files in it now as the files the copy wrote, from the server's
// files of the same name as they are now.
bool recordAsCopy(const std::string& folder, const std::string& server);
// Names of the folder's entries, sorted.
// Whether name is the lock file an installation's lock keeps in the
// installation's parent; names and snapshot leave it out.
bool isInstallationLock(const std::string& name);
std::vector<std::string> names(const std::string& folder);

// Sets (or unsets with nullopt) an environment variable for the guard's life.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// chattr +i / -i; false where the file system (or the system: Windows has
// no such flag) does not support it.
bool setImmutable(const std::string& path, bool on);

// Another process that keeps the file open until destroyed: Linux through
// an open descriptor, or (Map) only through a memory mapping, as a loaded
// shared library is held; Windows through a handle opened with share mode 0,
// as a program that locks its files does (Map is Linux only).
class FileHolder {
public:
    enum class How { Open, Map };
    explicit FileHolder(const std::string& path, How how = How::Open);
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    long pid() const { return pid_; }

private:
    long pid_ = -1;
    std::intptr_t process_ = -1; // Windows: the process handle
};

// A file that cannot be deleted for as long as the object lives: on Linux
// immutable (chattr +i, which needs root and a file system with the flag),
// on Windows held by another process without sharing (a FileHolder).
// made() is false where that cannot be had; tests then skip.
class UndeletableFile {
public:
    explicit UndeletableFile(const std::string& path);
    ~UndeletableFile();
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;
    bool made() const { return made_; }
    // The reason an error line gives when a deletion fails for it:
    // "Zugriff verweigert" on Linux, "belegt" on Windows.
    static std::string reason();

private:
    std::string path_;
    bool made_ = false;
    std::unique_ptr<FileHolder> holder_; // Windows
};

// The reason an error line gives for a file held by one process: "benutzt
// von <program>, Prozess <pid>". A FileHolder runs as this test program on
// Linux, as the helper program on Windows (the default for program). Under
// wine, which cannot tell who holds a file, "benutzt von einem anderen
// Programm".
std::string heldBy(long pid, const std::string& program = {});

// Files below folder that are held open right now (Linux: by this process,
// from /proc/self/fd; Windows: by any process, as an exclusive open finds
// them).
std::vector<std::string> openFilesUnder(const std::string& folder);

// A child process running a long-sleeping program from path (a copy of
// one is created there), so that the file is a running executable. With
// holdOpen, the program also keeps that file open (Linux: through a
// descriptor it inherits; Windows: opened without sharing).
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path, const std::string& holdOpen = {});
    ~RunningProgram();
    long pid() const { return pid_; }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

private:
    long pid_ = -1;
    std::intptr_t process_ = -1; // Windows: the process handle
};

// The time point of a local date and time, by the system's own rules for
// the time zone (summer time included).
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second);

// A second process (the hold_folder_lock test program at helper) that takes
// the lock of a local installation's place and holds it until stopped: a
// run of another configuration or another user working on the folder.
class FolderLockHolder {
public:
    FolderLockHolder(const std::string& helper, const std::string& folder);
    ~FolderLockHolder();
    FolderLockHolder(const FolderLockHolder&) = delete;
    FolderLockHolder& operator=(const FolderLockHolder&) = delete;
    void stop();
    // Whether it took the lock.
    bool holds() const { return holds_; }

private:
    long pid_ = -1;
    void* process_ = nullptr; // the system's handle, where it has one
    bool holds_ = false;
};

} // namespace testsupport
