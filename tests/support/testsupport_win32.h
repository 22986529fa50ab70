#pragma once
// Windows parts of the test helpers.
#include <string>
#include <vector>

namespace testsupport {

// Whether the tests run under wine, which differs from Windows in places
// (those tests say so when they skip).
bool underWine();

// The helper program the Windows tests start as a second process (see
// helper_win32.cpp for what it does).
std::string helperProgram();

// The helper started with args; waits until it says "ok" (for "hold" and
// "sleep"). Ended (killed) on destruction.
class HelperProcess {
public:
    HelperProcess(const std::string& program, const std::vector<std::string>& args);
    // Any program started with args that writes one character and then
    // holds on (tests/platform/hold_folder_lock.cpp): waits for that
    // character, which firstChar() returns ('\0' when it wrote none).
    struct FirstChar {};
    HelperProcess(FirstChar, const std::string& program, const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    long pid() const { return pid_; }
    char firstChar() const { return firstChar_; }
    // Ends it now (killed), as the destructor does.
    void stop();

private:
    long pid_ = -1;
    void* process_ = nullptr;
    char firstChar_ = '\0';
};

// Under wine: the Linux path of a Windows path ("" elsewhere or when wine
// cannot tell).
std::string linuxPath(const std::string& path);
// Under wine: runs a Linux program (argv[0] a Linux path) and waits for its
// exit code; -1 where it cannot be started (on Windows always).
int runLinuxProgram(const std::vector<std::string>& argv);

// Links to a folder, each made the way its kind is made: a symbolic link
// (CreateSymbolicLinkW, which needs developer mode or the right to make
// links), a junction (a mount point set with DeviceIoControl), and under
// wine a Linux link (ln -s), which wine shows as a link. Each returns
// whether a link is there afterwards (wine 8 makes neither of the first two,
// though CreateSymbolicLinkW says it did).
bool makeSymbolicLink(const std::string& link, const std::string& target);
bool makeJunction(const std::string& link, const std::string& target);
bool makeLinuxLink(const std::string& link, const std::string& target);

// A folder in which no entry may be created, renamed or deleted, while the
// files in it can still be written, for as long as the object lives. Under
// wine the Linux immutable flag of the folder (needs root); on Windows an
// access rule that denies this user adding and removing entries.
// made() is false where neither can be had.
class FrozenFolder {
public:
    explicit FrozenFolder(const std::string& folder);
    ~FrozenFolder();
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;
    bool made() const { return made_; }

private:
    std::string folder_;
    bool made_ = false;
    bool acl_ = false;
    bool chattr_ = false;
    void* oldSecurity_ = nullptr; // the folder's rules before
};

} // namespace testsupport
