// Linux only: another user of the same machine, who may write the folder
// that holds the local installation (or a subfolder of it), swaps a folder
// for a link while the engine works in it. Nothing outside the installation
// may be deleted, written or read through that link.
#include "tests/engine/swaptest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/localCopy.h"
#include "tests/support/testsupport_posix.h"

using testsupport::exists;
using testsupport::snapshot;
using testsupport::writeFile;

namespace {

// Another user renames folder to moved and puts a link to target in its
// place. "" when done, else what failed.
std::string swapForLink(const std::string& folder, const std::string& moved, const std::string& target)
{
    const auto done = testsupport::runAsNobody([&] {
        if (::rename(folder.c_str(), moved.c_str()) != 0)
            return std::string("rename: ") + std::strerror(errno);
        if (::symlink(target.c_str(), folder.c_str()) != 0)
            return std::string("symlink: ") + std::strerror(errno);
        return std::string();
    });
    return done ? *done : "could not act as another user";
}

std::vector<std::string> namesOf(const std::map<std::string, testsupport::Entry>& snap)
{
    std::vector<std::string> r;
    for (const auto& [name, entry] : snap)
        r.push_back(name);
    return r;
}

const std::map<std::string, std::string> kFiles = {
    {"mrvmenu.exe", "menu"}, {"a.dll", "a"}, {"b.dll", "b"}, {"c.dll", "c"}};

class SharedHost : public SwapTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as a second user (nobody)";
        SwapTest::SetUp();
        // Every user may change the folder that holds the installation (the
        // test's own temporary folder).
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
        for (const auto& [name, content] : kFiles) {
            writeFile(in(server, name), "server " + content);
            writeFile(in(local, name), "local " + content);
        }
        ASSERT_TRUE(testsupport::recordAsCopy(local, server));
        localBefore = snapshot(local);
        // A folder of the user who runs the tool, with files of the same
        // names, that nobody else may touch.
        victim = makeFolder("private", {{"mrvmenu.exe", "mine"}, {"a.dll", "mine"}, {"b.dll", "mine"},
                                        {"c.dll", "mine"}, {"letter.txt", "mine"}});
        testsupport::makeDirs(in(victim, "sub"));
        writeFile(in(victim, "sub/deep.txt"), "mine");
        ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
        victimBefore = snapshot(victim);
        serverBefore = snapshot(server);
        ev.attach(engine);
    }

    // Swaps folder for a link to target at the first file that a deletion
    // (the only phase whose progress has no caption) reports done.
    void swapWhileDeleting(const std::string& folder, const std::string& target)
    {
        ev.onMax = [this](int, const std::string& caption) { deleting = caption.empty(); };
        ev.onPos = [this, folder, target](int, const std::string&) {
            if (deleting && swapped.empty() && !swappedOnce) {
                swappedOnce = true;
                swapped = swapForLink(folder, path("moved"), target);
                if (swapped.empty())
                    swapped = "ok";
            }
        };
    }

    std::string victim;
    std::map<std::string, testsupport::Entry> victimBefore;
    bool deleting = false, swappedOnce = false;
    std::string swapped;
};

} // namespace

enum class Run { Update, Recovery, Removal };
struct Case {
    const char* name;
    Run run;
    bool toServer;
};

// Printed by its name rather than as bytes that hold an address.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SwappedWhileDeleted : public SharedHost, public ::testing::WithParamInterface<Case> {};

// The old copy, moved aside, is deleted after the new one is sealed; the
// recovery at start deletes an incomplete copy beside the local folder; the
// removal deletes the installation itself. Each time another user swaps the
// folder being emptied for a link: to the server's program folder, or to a
// private folder of the user running the tool. What the engine opened is
// emptied; the link's target keeps every file.
TEST_P(SwappedWhileDeleted, LeavesTheLinksTargetAlone)
{
    const Case c = GetParam();
    const std::string target = c.toServer ? server : victim;
    if (c.run == Run::Update) {
        swapWhileDeleting(aside, target);
        EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());
    } else if (c.run == Run::Recovery) {
        // An incomplete copy beside a complete one: discarded at start.
        const std::string incomplete = local + "123456789";
        testsupport::makeDirs(incomplete);
        for (const auto& [name, content] : kFiles)
            writeFile(in(incomplete, name), content);
        ASSERT_TRUE(localcopy::WriteUnfinished(incomplete, ""));
        swapWhileDeleting(incomplete, target);
        (void)engine.RecoverInterrupted(local, server);
    } else {
        swapWhileDeleting(local, target);
        // Cannot finish: the folder it emptied is no longer where the
        // configuration names it.
        EXPECT_FALSE(engine.Remove({local}, server));
    }
    ASSERT_EQ(swapped, "ok");
    EXPECT_EQ(testsupport::names(victim), namesOf(victimBefore));
    EXPECT_TRUE(snapshot(victim) == victimBefore);
    EXPECT_EQ(testsupport::names(server), namesOf(serverBefore));
    EXPECT_TRUE(snapshot(server) == serverBefore);
    // What was opened was emptied, wherever the other user moved it.
    for (const auto& [name, content] : kFiles)
        EXPECT_FALSE(exists(in(path("moved"), name))) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedWhileDeleted,
                         ::testing::Values(Case{"UpdateLinkToServer", Run::Update, true},
                                           Case{"UpdateLinkToPrivateFolder", Run::Update, false},
                                           Case{"RecoveryAtStart", Run::Recovery, false},
                                           Case{"Removal", Run::Removal, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool's own files are input from anyone who may write the folder:
// another user links the marker to a private file of the user's, or the
// record to a record of another folder. Neither is read through the link:
// the file's content never reaches the log, and a linked record vouches for
// nothing.
TEST_F(SharedHost, BookkeepingFilesAreNeverReadThroughALink)
{
    ASSERT_EQ(::chmod(local.c_str(), 0777), 0);
    writeFile(in(victim, "geheim.txt"), "root:x:0:0:geheim\n");
    const std::string elsewhere = makeLocalCopy("elsewhere", {{"mrvmenu.exe", "x"}});
    const std::string marker = in(local, localcopy::kUnfinishedName);
    const std::string record = in(local, localcopy::kRecordName);
    ASSERT_EQ(testsupport::runAsNobody([&] {
                  ::unlink(record.c_str());
                  if (::symlink(in(elsewhere, localcopy::kRecordName).c_str(), record.c_str()) != 0)
                      return "record";
                  return ::symlink(in(victim, "geheim.txt").c_str(), marker.c_str()) == 0 ? "" : "marker";
              }),
              std::optional<std::string>(""));
    testsupport::makeDirs(local + "123456789"); // something for the recovery to look at

    EXPECT_EQ(localcopy::ReadUnfinished(local), std::nullopt);
    EXPECT_EQ(localcopy::ReadRecord(local), std::nullopt);
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "Kopie unvollständig (abgebrochen)");
    LogWatch log;
    const std::string report = engine.RecoverInterrupted(local, server);
    EXPECT_EQ(report.find("geheim"), std::string::npos) << report;
    EXPECT_FALSE(log.contains("geheim")) << log.added();
    EXPECT_EQ(testsupport::readFile(in(victim, "geheim.txt")), "root:x:0:0:geheim\n");
}

// Another user who may write the server folder puts a FIFO in a file's
// place after the update listed it. Opening it must not wait for a writer:
// that file fails with a line, the update is undone, and it ends.
TEST_F(SharedHost, AFifoSwappedInOnTheServerFailsThatFileAndNeverHangs)
{
    ASSERT_EQ(::chmod(server.c_str(), 0777), 0);
    const auto copyBefore = testsupport::copySnapshot(local);
    // The menu program: always read from the server, never taken from the old copy.
    const std::string fifo = in(server, "mrvmenu.exe");
    ev.onMax = [&](int, const std::string& caption) {
        if (caption == "Ordner umbenennen" && exists(fifo) && !testsupport::isDir(fifo)) {
            ASSERT_EQ(testsupport::runAsNobody([&] {
                          ::unlink(fifo.c_str());
                          return ::mkfifo(fifo.c_str(), 0666) == 0 ? "" : "mkfifo";
                      }),
                      std::optional<std::string>(""));
        }
    };
    // Should the update wait in the FIFO after all, a writer comes after
    // a while, so that the test ends and says so.
    std::atomic<bool> done = false, hung = false;
    std::thread watchdog([&] {
        for (int waited = 0; !done && waited < 3000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                hung = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool updated = engine.UpdateFolders(pair());
    done = true;
    watchdog.join();

    EXPECT_FALSE(hung);
    EXPECT_FALSE(updated);
    EXPECT_EQ(engine.Fehler().front(), "Konnte Datei " + fifo + " nicht kopieren (keine gewöhnliche Datei)");
    EXPECT_TRUE(testsupport::copySnapshot(local) == copyBefore) << "the old copy is back";
    EXPECT_EQ(leftovers(), std::vector<std::string>{"private"});
}

// While the new copy is filled, another user renames the new local folder
// away and puts a link to a private folder of the user's, or a folder of
// their own, in its place. The copy goes on into the folder it made, and
// since the local path no longer names that folder, the update fails; the
// folder in its place is neither written to, taken for a copy nor emptied.
class SwappedWhileCopied : public SharedHost, public ::testing::WithParamInterface<bool> {};

TEST_P(SwappedWhileCopied, NothingIsWrittenIntoTheFolderPutInItsPlace)
{
    const bool link = GetParam();
    // Enough files that most are still to be copied when the swap is done.
    for (int i = 0; i < 2000; ++i)
        writeFile(in(server, "f" + std::to_string(i) + ".dat"), "x");
    const std::string theirs = path("theirs");
    ASSERT_EQ(testsupport::runAsNobody([&] {
                  const std::string f = theirs + "/theirs.txt";
                  return ::mkdir(theirs.c_str(), 0755) == 0 && ::close(::creat(f.c_str(), 0644)) == 0 ? "" : "mk";
              }),
              std::optional<std::string>(""));
    bool copying = false;
    ev.onMax = [&](int, const std::string& caption) { copying = caption == "Kopieren"; };
    ev.onPos = [&](int, const std::string&) {
        if (!copying || swappedOnce)
            return;
        swappedOnce = true;
        const auto done = testsupport::runAsNobody([&] {
            if (::rename(local.c_str(), path("moved").c_str()) != 0)
                return "rename";
            if (link)
                return ::symlink(victim.c_str(), local.c_str()) == 0 ? "" : "symlink";
            return ::rename(theirs.c_str(), local.c_str()) == 0 ? "" : "rename theirs";
        });
        swapped = done ? *done : "no second user";
    };

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    ASSERT_EQ(swapped, "");
    EXPECT_EQ(testsupport::names(victim), namesOf(victimBefore));
    EXPECT_TRUE(snapshot(victim) == victimBefore);
    if (!link) {
        EXPECT_EQ(testsupport::names(local), std::vector<std::string>{"theirs.txt"});
    }
    // The old copy waits beside it, complete, for the next start.
    EXPECT_EQ(localcopy::CheckComplete(aside).germanReason(), "");
    EXPECT_NE(std::find(engine.Fehler().begin(), engine.Fehler().end(),
                        "Konnte die Kopie in " + local
                            + " nicht abschließen (der Ordner ist nicht mehr der, in den kopiert wurde)"),
              engine.Fehler().end())
        << testing::PrintToString(engine.Fehler());
}

INSTANTIATE_TEST_SUITE_P(Cases, SwappedWhileCopied, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "ByALink" : "ByAFolderOfTheirs"); });

// A real second user keeps replacing the subfolders of a shared logs folder
// of the installation (every user may write it) by links to a private folder
// of the user who removes the installation, in a loop, while the removal
// runs. The private folder keeps every file; the removal either succeeds
// (nothing is left) or fails and says why.
TEST_F(SharedHost, ARemovalRacedByAnotherUsersLinksNeverFollowsThem)
{
    if (!testsupport::othersCanReach(tmp.path()) || !exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs setpriv and a temporary folder other users can reach";
    const auto deepBefore = snapshot(in(victim, "sub"));
    const std::string logs = in(local, "logs");
    testsupport::makeDirs(logs);
    ASSERT_EQ(::chmod(logs.c_str(), 0777), 0);
    for (int i = 0; i < 300; ++i) {
        const std::string sub = in(logs, "sub" + std::to_string(i));
        testsupport::makeDirs(sub);
        for (int f = 0; f < 10; ++f)
            writeFile(in(sub, "f" + std::to_string(f) + ".log"), "log");
    }
    // Each subfolder is renamed out of the way and a link to the private
    // folder put in its place, over and over, until the logs folder is gone.
    const char* script = "n=0; while [ -d \"$1\" ]; do for d in \"$1\"/sub*; do [ -L \"$d\" ] && continue; "
                         "n=$((n+1)); mv \"$d\" \"$1/.weg$n\" 2>/dev/null && ln -s \"$2\" \"$d\" 2>/dev/null; "
                         "done; done";
    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                script, "racer", logs.c_str(), victim.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{racer};
    auto anyLink = [&] {
        for (const auto& e : std::filesystem::directory_iterator(logs))
            if (e.is_symlink())
                return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!anyLink() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(anyLink()) << "the other user never put a link in place";

    const bool removed = engine.Remove({local}, server);

    EXPECT_EQ(testsupport::names(victim), namesOf(victimBefore));
    EXPECT_TRUE(snapshot(victim) == victimBefore);
    EXPECT_TRUE(snapshot(in(victim, "sub")) == deepBefore);
    EXPECT_EQ(testsupport::readFile(in(victim, "sub/deep.txt")), "mine");
    if (removed)
        EXPECT_FALSE(exists(local));
    else
        EXPECT_FALSE(engine.Fehler().empty());
}
