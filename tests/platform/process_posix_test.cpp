// Linux only: the program path as it was started (links, PATH, argv[0]),
// the process list's names from argv[0] and comm, zombies, starting shell
// scripts, exit by signal, and close requests by signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <functional>
#include <grp.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/folderlock.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"

using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Polls for at most ten seconds; a machine under load may be slow to start
// a child.
bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

void writeScript(const std::string& path, const std::string& body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// A child in its own process group, killed with everything it started.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            ::execv(a[0], a.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    ~Child() { stop(); }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

bool listed(const std::string& name)
{
    const auto listed = platform::listSessionProcesses();
    EXPECT_TRUE(listed.ok()) << listed.status().text();
    return listed.ok()
        && std::any_of(listed->begin(), listed->end(), [&](const auto& p) { return p.name == name; });
}

bool listedPid(long pid)
{
    const auto listed = platform::listSessionProcesses();
    EXPECT_TRUE(listed.ok()) << listed.status().text();
    return listed.ok() && std::any_of(listed->begin(), listed->end(), [&](const auto& p) { return p.pid == pid; });
}

// A copy of sleep at path, running for a minute in a child: as user uid
// (this user when 0), and in a login session of its own when asked (which
// only a process without one may start). The child is killed at the end.
class Sleeper {
public:
    Sleeper(const std::string& path, uid_t uid, bool newSession)
    {
        std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (newSession) {
                const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
                if (fd < 0 || ::write(fd, "0", 1) != 1)
                    ::_exit(126);
                ::close(fd);
            }
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(125);
            ::execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Running once the kernel names the process after the copy.
        const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        running_ = eventually([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return exists(comm) && readFile(comm) == platform::extractFileName(path).substr(0, 15) + "\n";
        }) && pid_ > 0;
    }
    ~Sleeper()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return running_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

bool loginSessionsCanBeStarted()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::write(fd, "0", 1) == 1 ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Process, RunningProgramPathIsTheFileThatRuns)
{
    struct stat a {}, b {};
    ASSERT_EQ(::stat(platform::runningProgramPath().c_str(), &a), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(Process, RunningProgramPathKeepsTheFolderItWasStartedFrom)
{
    // The program lies in <tmp>/echt/fertig and is started through the link
    // <tmp>/laufwerk -> <tmp>/echt, as through a mounted share.
    TempDir tmp;
    testsupport::makeDirs(tmp / "echt/fertig");
    ASSERT_EQ(testsupport::sh("cp '" + std::string(PRINT_PROGRAM_PATH) + "' '" + (tmp / "echt/fertig/prog") + "'"), 0);
    ASSERT_EQ(::symlink((tmp / "echt").c_str(), (tmp / "laufwerk").c_str()), 0);
    const std::string out = tmp / "out";
    struct Case {
        const char* what;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"absolute through the link", "'" + (tmp / "laufwerk/fertig/prog") + "'", tmp / "laufwerk/fertig/prog"},
        {"relative in the linked folder",
         "cd '" + (tmp / "laufwerk/fertig") + "' && ./prog", tmp / "laufwerk/fertig/prog"},
        {"with dot segments", "'" + (tmp / "laufwerk/./fertig/../fertig/prog") + "'", tmp / "laufwerk/fertig/prog"},
        {"found through PATH", "PATH='" + (tmp / "laufwerk/fertig") + "' prog", tmp / "echt/fertig/prog"},
        {"argv[0] naming another file", "exec -a /bin/true '" + (tmp / "laufwerk/fertig/prog") + "'",
         tmp / "echt/fertig/prog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(tmp / "run.sh", c.command + "\n");
        ASSERT_EQ(testsupport::sh("/bin/bash '" + (tmp / "run.sh") + "' > '" + out + "'"), 0) << c.command;
        EXPECT_EQ(readFile(out), c.expected + "\n");
    }
}

// ------------------------------------------------------------ process list

// The names are unique to this test process: other tests that run at the
// same time watch the process list for the real menu program.
TEST(ProcessList, SeesTheNameAProgramWasStartedUnder)
{
    // Like "exec -a MrvMenu.exe sleep 30": argv[0] differs from the file run.
    const std::string unique = "MrvMenu-" + std::to_string(::getpid()) + ".EXE";
    {
        Child c({"/bin/bash", "-c", "exec -a " + unique + " sleep 30"});
        EXPECT_TRUE(eventually([&] { return listed(unique); }));
    }
    EXPECT_FALSE(listed(unique)) << "an ended process is still listed";
}

TEST(ProcessList, SeesAScriptByItsFileName)
{
    // Started through its "#!" line, argv[0] is the interpreter; the
    // script's own name is only in comm.
    TempDir tmp;
    const std::string unique = "m" + std::to_string(::getpid()) + ".exe";
    writeScript(tmp / unique, "while :; do sleep 1; done\n");
    {
        Child c({tmp / unique});
        EXPECT_TRUE(eventually([&] { return listed(unique); }));
    }
    // A child the script forked for "sleep" carries the script's name until
    // it runs sleep a moment later: the name goes, not at once.
    EXPECT_TRUE(eventually([&] { return !listed(unique); })) << "an ended script is still listed";
}

TEST(ProcessList, AnEndedProcessNotYetReapedIsNotListed)
{
    // Its parent has not collected it yet: the process still has an entry
    // in /proc (with its file name as comm), but it no longer runs.
    TempDir tmp;
    const std::string unique = "Z" + std::to_string(::getpid()) + ".exe";
    ASSERT_EQ(testsupport::sh("cp /bin/true '" + (tmp / unique) + "'"), 0);
    const std::string program = tmp / unique;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    EXPECT_TRUE(eventually([&] {
        const std::string text = readFile(stat);
        const std::size_t close = text.rfind(')');
        return text.find("(" + unique + ")") != std::string::npos && text.size() > close + 2 &&
               text[close + 2] == 'Z';
    }));
    EXPECT_FALSE(listed(unique));
    ::waitpid(pid, nullptr, 0);
}

// ------------------------------------------------------------ starting programs

// Another user's processes belong to another session (on a terminal
// server, another user's menu program): they are not listed.
TEST(ProcessList, AnotherUsersProcessIsNotListed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    Sleeper mine(tmp / "eigenes.exe", 0, false);
    Sleeper theirs(tmp / "fremdes.exe", 65534, false);
    ASSERT_TRUE(mine.running() && theirs.running());

    EXPECT_TRUE(listedPid(mine.pid()));
    EXPECT_FALSE(listedPid(theirs.pid()));
}

// The same user logged in twice (two login sessions): each session lists
// only its own processes. Asked from a child in a login session of its own.
TEST(ProcessList, AnotherLoginSessionsProcessIsNotListed)
{
    if (!loginSessionsCanBeStarted())
        GTEST_SKIP() << "this process may not start a login session (no audit, or one is set already)";
    TempDir tmp;
    Sleeper elsewhere(tmp / "andere.exe", 0, true);
    ASSERT_TRUE(elsewhere.running());
    const pid_t asker = ::fork();
    if (asker == 0) {
        const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "0", 1) != 1)
            ::_exit(3);
        ::close(fd);
        Sleeper here(tmp / "hiesige.exe", 0, false);
        if (!here.running())
            ::_exit(4);
        const auto listed = platform::listSessionProcesses();
        if (!listed)
            ::_exit(5);
        const std::vector<platform::ProcessEntry>& processes = *listed;
        auto has = [&](long pid) {
            return std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
        };
        ::_exit(!has(here.pid()) ? 6 : has(elsewhere.pid()) ? 7 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(asker, &status, 0), asker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 6) << "the session's own process is not listed";
    EXPECT_NE(WEXITSTATUS(status), 7) << "another login session's process is listed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only who may write the installation's parent can hold its lock: another
// user who may not cannot keep the installation's users out; a user whom
// the parent's group lets write takes it after the owner, and not while
// the owner holds it.
TEST(FolderLock, OnlyWhoMayWriteTheParentCanHoldIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to try the lock as another user";
    TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    auto tryAsNobody = [](const std::string& folder) {
        return testsupport::runAsNobody([&] {
            platform::FolderLock lock;
            const platform::Status s = lock.tryTake(folder);
            return s ? std::string("gehalten") : s.kind() == platform::ErrorKind::InUse ? "belegt" : s.text();
        });
    };
    testsupport::makeDirs(tmp / "lokal/fertig");
    ::chmod((tmp / "lokal").c_str(), 0755);
    const auto squatted = tryAsNobody(tmp / "lokal/fertig");
    if (!squatted)
        GTEST_SKIP() << "cannot run as user nobody here";
    EXPECT_NE(*squatted, "gehalten");
    EXPECT_NE(*squatted, "belegt");
    platform::FolderLock mine;
    EXPECT_TRUE(mine.tryTake(tmp / "lokal/fertig").ok());

    testsupport::makeDirs(tmp / "geteilt/fertig");
    ASSERT_EQ(::chown((tmp / "geteilt").c_str(), 0, 65534), 0);
    ::chmod((tmp / "geteilt").c_str(), 0775);
    {
        // The owner: a process of its own (a child of this one would
        // inherit what this one holds).
        testsupport::FolderLockHolder owner(HOLD_FOLDER_LOCK, tmp / "geteilt/fertig");
        ASSERT_TRUE(owner.holds());
        EXPECT_EQ(tryAsNobody(tmp / "geteilt/fertig"), std::optional<std::string>("belegt"));
    }
    EXPECT_EQ(tryAsNobody(tmp / "geteilt/fertig"), std::optional<std::string>("gehalten"));
}

TEST(Start, DetachedRunsInItsFolderWithItsArguments)
{
    TempDir tmp;
    const std::string folder = tmp / "work";
    testsupport::makeDirs(folder);
    const std::string program = tmp / "prog.sh";
    writeScript(program, "{ pwd; echo \"$@\"; } > marker.tmp && mv marker.tmp marker\n");

    const auto s = platform::startDetached(program, {"autoupdate", "zwei worte"}, folder);
    ASSERT_TRUE(s.ok()) << s.text();
    // Nothing of the start is left as our child.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(eventually([&] { return exists(folder + "/marker"); }));
    EXPECT_EQ(readFile(folder + "/marker"), folder + "\nautoupdate zwei worte\n");
}

TEST(Start, RunAndWaitReturnsTheExitCode)
{
    TempDir tmp;
    const std::string folder = tmp / "work";
    testsupport::makeDirs(folder);
    writeScript(tmp / "sieben.sh", "pwd > marker\nexit 7\n");
    writeScript(tmp / "signal.sh", "kill -TERM $$\n");

    auto s = platform::runAndWait(tmp / "sieben.sh", {}, folder);
    ASSERT_TRUE(s.ok()) << s.status().text();
    EXPECT_EQ(*s, 7);
    EXPECT_EQ(readFile(folder + "/marker"), folder + "\n");

    s = platform::runAndWait(tmp / "signal.sh", {}, folder);
    ASSERT_TRUE(s.ok()) << s.status().text();
    EXPECT_EQ(*s, 128 + SIGTERM);
}

// A relative program name means the same file as before changing into the
// working folder.
TEST(Start, ARelativeProgramIsFoundFromTheCurrentFolder)
{
    TempDir tmp;
    const std::string folder = tmp / "fertig";
    testsupport::makeDirs(folder);
    writeScript(folder + "/prog.sh", "pwd > \"marker-$1\"\n");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);

    const auto waited = platform::runAndWait("fertig/prog.sh", {"w"}, "fertig");
    const auto detached = platform::startDetached("fertig/prog.sh", {"d"}, "fertig");
    ASSERT_EQ(::chdir(old), 0);

    ASSERT_TRUE(waited.ok()) << waited.status().text();
    EXPECT_EQ(*waited, 0);
    EXPECT_EQ(readFile(folder + "/marker-w"), folder + "\n");
    ASSERT_TRUE(detached.ok()) << detached.text();
    ASSERT_TRUE(eventually([&] { return exists(folder + "/marker-d"); }));
}

// Each start that cannot happen fails with a text that names what is wrong.
TEST(Start, AStartThatCannotHappenFailsWithAClearText)
{
    TempDir tmp;
    const std::string folder = tmp / "work";
    testsupport::makeDirs(folder);
    writeFile(tmp / "plain.sh", "#!/bin/sh\nexit 0\n"); // no execute permission
    writeScript(tmp / "ok.sh", "exit 0\n");
    writeScript(tmp / "nointerp.sh", "");
    writeFile(tmp / "nointerp.sh", "#!/gibt/es/nicht\n");

    struct Case {
        const char* name;
        std::string program, folder;
        std::string mentions; // the path the text must name
    };
    const Case cases[] = {
        {"missing program", tmp / "fehlt.sh", folder, tmp / "fehlt.sh"},
        {"not executable", tmp / "plain.sh", folder, tmp / "plain.sh"},
        {"a folder", folder, folder, folder},
        {"interpreter missing", tmp / "nointerp.sh", folder, tmp / "nointerp.sh"},
        {"missing working folder", tmp / "ok.sh", tmp / "fehlt", tmp / "fehlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto detached = platform::startDetached(c.program, {}, c.folder);
        EXPECT_FALSE(detached.ok());
        EXPECT_NE(detached.text().find("'" + c.mentions + "'"), std::string::npos) << detached.text();

        const auto waited = platform::runAndWait(c.program, {}, c.folder);
        EXPECT_FALSE(waited.ok());
        EXPECT_NE(waited.status().text().find("'" + c.mentions + "'"), std::string::npos) << waited.status().text();
    }
}

// ------------------------------------------------------------ close requests

TEST(CloseRequests, SignalsReachTheHandlerUntilWatchingStops)
{
    std::atomic<int> requests{0};
    std::mutex namesMutex;
    std::vector<std::string> names;
    ASSERT_TRUE(platform::watchCloseRequests([&](const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(namesMutex);
            names.push_back(what);
        }
        ++requests;
    }));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return requests == 1; }));
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(eventually([&] { return requests == 2; }));
    platform::stopWatchingCloseRequests();
    EXPECT_EQ(names, (std::vector<std::string>{"SIGTERM", "SIGINT"}));

    struct sigaction sa {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

} // namespace
