// Linux only: what chattr +i, a small tmpfs and links do to the engine's
// folder operations, swaps and removals.
#include "tests/engine/swaptest.h"

#include <filesystem>
#include <functional>
#include <csignal>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/localCopy.h"
#include "platform/fs.h"
#include "tests/support/testsupport_posix.h"

using testsupport::exists;
using testsupport::isDir;
using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;

TEST_F(EngineTest, DeleteReportsFolderThatCannotBeRemoved)
{
    // The files can go, but the folder's own entry in its parent cannot.
    const std::string parent = makeFolder("parent", {});
    const std::string dir = parent + "/aside";
    testsupport::makeDirs(dir);
    writeFile(dir + "/a", "1");
    if (!testsupport::setImmutable(parent, true))
        GTEST_SKIP() << "this file system does not support the immutable flag";

    const bool result = Access::Delete(engine, dir);
    testsupport::setImmutable(parent, false);

    EXPECT_FALSE(result);
    EXPECT_EQ(engine.Fehler(),
              std::vector<std::string>{"Konnte Verzeichnis " + dir + " nicht löschen (Zugriff verweigert)"});
    EXPECT_TRUE(isDir(dir));
    EXPECT_TRUE(testsupport::names(dir).empty());
}

// Deleting through a link would empty the folder it points to (in an update,
// that can be the server's). Only the link goes.
TEST_F(EngineTest, DeleteOfLinkToFolderRemovesOnlyTheLink)
{
    const std::string real = makeFolder("real", {{"a", "1"}, {"b", "2"}});
    const auto before = testsupport::snapshot(real);
    const std::string link = path("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

    EXPECT_TRUE(Access::Delete(engine, link));

    EXPECT_FALSE(exists(link));
    EXPECT_EQ(testsupport::snapshot(real), before);
    EXPECT_TRUE(engine.Fehler().empty());
}

TEST_F(EngineTest, LockFailsForAnImmutableFile)
{
    const std::string file = path("target");
    writeFile(path("free"), "x");
    writeFile(file, "content");
    if (!testsupport::setImmutable(file, true))
        GTEST_SKIP() << "this file system does not support the immutable flag";

    const bool result = Access::Lock(engine, tmp.path());
    testsupport::setImmutable(file, false);

    EXPECT_FALSE(result);
    EXPECT_EQ(engine.Fehler(),
              std::vector<std::string>{"Konnte Datei " + file + " nicht sperren (Zugriff verweigert)"});
}

TEST_F(SwapTest, UpdateOnFullDiskRestoresOldFolderExactly)
{
    testsupport::TmpfsMount disk(path("disk"), "size=256k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    const std::string small = disk.path() + "/local";
    testsupport::makeDirs(small);
    writeFile(small + "/mrvmenu.exe", "old menu");
    writeFile(small + "/old.dll", std::string(64 * 1024, 'o'));
    testsupport::setMTime(small + "/old.dll", 1500000000, 5);
    const auto before = snapshot(small);
    writeFile(server + "/big.dat", std::string(1024 * 1024, 'b'));

    EXPECT_FALSE(engine.UpdateFolders(TPair{server, small}));

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(server, "big.dat")
                                                        + " nicht kopieren (kein Speicherplatz frei)"});
    EXPECT_EQ(snapshot(small), before);
    EXPECT_EQ(names(disk.path()), std::vector<std::string>{"local"});
}

// An incomplete copy that cannot be deleted does not keep the old copy
// out: it is moved out of the way (marked as discardable) and the old copy
// comes back whole; what could not be deleted is named.
TEST_F(SwapTest, UpdateWhoseIncompleteCopyCannotBeDeletedStillPutsTheOldCopyBack)
{
    const std::string stuck = "Leer zeichen & Ümlaut.dll";
    ev.attach(engine);
    std::string caption;
    ev.onMax = [&](int, const std::string& c) {
        caption = c;
        if (c == "Kopieren")
            writeFile(local + "/mrvmenu.exe", "someone else's");
    };
    bool immutable = true;
    ev.onPos = [&](int, const std::string& name) {
        if (caption == "Kopieren" && name == stuck)
            immutable = testsupport::setImmutable(local + "/" + stuck, true);
    };
    const std::string incomplete = local + "140509043"; // the next free aside name

    const bool result = engine.UpdateFolders(pair());
    testsupport::setImmutable(incomplete + "/" + stuck, false);
    if (!immutable)
        GTEST_SKIP() << "this file system does not support the immutable flag";

    EXPECT_FALSE(result);
    EXPECT_EQ(engine.Fehler(), (std::vector<std::string>{
                                   "Konnte Datei " + in(server, "mrvmenu.exe") + " nicht kopieren ("
                                       + in(local, "mrvmenu.exe") + ": existiert bereits)",
                                   "Konnte Datei " + in(incomplete, stuck) + " nicht löschen (Zugriff verweigert)",
                               }));
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(names(incomplete),
              (std::vector<std::string>{localcopy::kUnfinishedName, stuck}));
    EXPECT_FALSE(exists(aside));
}

// When the old copy cannot be moved back, it is not touched: it stays under
// the aside name, whole, and the log says where it is. The next start puts
// it back.
TEST_F(SwapTest, UpdateWhoseUndoFailsLeavesOldFolderAsideIntact)
{
    ev.attach(engine);
    ev.onMax = [&](int, const std::string& c) {
        if (c == "Kopieren")
            writeFile(local + "/mrvmenu.exe", "someone else's");
    };
    platform::hooks().moveFolder = [this](const std::string& source, const std::string& target) {
        if (source == aside)
            return platform::Status::fromErrno(EACCES, "Ordner umbenennen", source);
        return std::filesystem::rename(source, target), platform::Status();
    };
    LogWatch log;

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(snapshot(aside), localBefore);
    EXPECT_FALSE(exists(local));
    EXPECT_TRUE(log.contains("die bisherige lokale Installation liegt jetzt in " + aside)) << log.added();

    platform::hooks().moveFolder = nullptr;
    TNLQ_ClientUpdate next;
    const std::string report = next.RecoverInterrupted(local, server);
    EXPECT_NE(report.find("Frühere Kopie " + aside + " wieder nach " + local), std::string::npos) << report;
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"local", "server"}));
}

// Creating the new local folder fails after the old one has been moved aside
// (here: no inode left). The old folder goes back to its place instead of
// staying under a name nobody knows.
TEST_F(SwapTest, UpdateThatCannotCreateLocalFolderPutsOldFolderBack)
{
    // Root, the folder, its two files and the lock file an earlier update
    // left beside it: nothing left for a new folder.
    testsupport::TmpfsMount disk(path("disk"), "size=1m,nr_inodes=5");
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    const std::string small = disk.path() + "/local";
    testsupport::makeDirs(small);
    writeFile(small + "/a", "a");
    ASSERT_TRUE(testsupport::recordAsCopy(small, server));
    {
        platform::FolderLock earlier;
        ASSERT_TRUE(earlier.tryTake(small).ok());
    }
    if (::mkdir((disk.path() + "/probe").c_str(), 0777) == 0)
        GTEST_SKIP() << "tmpfs here does not limit inodes as expected";
    const auto before = snapshot(small);
    LogWatch log;

    EXPECT_FALSE(engine.UpdateFolders(TPair{server, small}));

    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.UpdateFolders")) << log.added();
    EXPECT_EQ(snapshot(small), before);
    EXPECT_EQ(names(disk.path()), std::vector<std::string>{"local"});
}

// A local path that is a link to the server folder names the server folder:
// refused before anything is probed or moved.
TEST_F(SwapTest, UpdateOfLocalLinkToServerLeavesServerIntact)
{
    std::filesystem::remove_all(local);
    ASSERT_EQ(::symlink(server.c_str(), local.c_str()), 0);

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(snapshot(server), serverBefore);
    EXPECT_TRUE(std::filesystem::is_symlink(local));
    EXPECT_EQ(engine.Fehler(),
              std::vector<std::string>{"Ordner " + local + " ist der Serverordner " + server + " oder liegt darin"});
    EXPECT_TRUE(leftovers().empty());
}

// A local path whose place cannot be told (a link round in a circle) might
// be anything, the server folder included: refused with the reason, and
// nothing is touched.
TEST_F(SwapTest, UpdateOfALocalPathThatCannotBeResolvedIsRefusedWithTheReason)
{
    std::filesystem::remove_all(local);
    ASSERT_EQ(::symlink(local.c_str(), local.c_str()), 0);

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(snapshot(server), serverBefore);
    EXPECT_TRUE(std::filesystem::is_symlink(local));
    ASSERT_EQ(engine.Fehler().size(), 1u);
    EXPECT_EQ(engine.Fehler()[0].rfind("Ordner " + local + " kann nicht geprüft werden (", 0), 0u)
        << engine.Fehler()[0];
    EXPECT_NE(engine.Fehler()[0].find(local + "'"), std::string::npos) << engine.Fehler()[0];
    EXPECT_TRUE(leftovers().empty());
}

// Links below a folder are removed as links, never followed.
// What cannot be read as a file is looked at, never opened: a FIFO would
// keep the update waiting for a writer, a device would be read without end.
TEST_F(SwapTest, UpdateFromAServerWhoseMenuProgramIsNoRegularFileIsRefusedWithoutWaiting)
{
    {
        SCOPED_TRACE("a FIFO");
        expectRefusedForTheMenuProgram([](const std::string& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0755), 0); },
                                       "ist keine gewöhnliche Datei");
    }
    {
        SCOPED_TRACE("a link to /dev/zero");
        expectRefusedForTheMenuProgram([](const std::string& m) { ASSERT_EQ(::symlink("/dev/zero", m.c_str()), 0); },
                                       "ist keine gewöhnliche Datei");
    }
    {
        SCOPED_TRACE("a link to nothing");
        expectRefusedForTheMenuProgram([&](const std::string& m) { ASSERT_EQ(::symlink(path("weg").c_str(), m.c_str()), 0); },
                                       "fehlt");
    }
}

TEST_F(EngineTest, RemoveNeverFollowsLinks)
{
    const std::string outside = makeFolder("outside", {{"keep", "k"}});
    const auto outsideBefore = snapshot(outside);
    const std::string a = makeLocalCopy("a", {{"1", "1"}});
    testsupport::makeDirs(a + "/logs");
    ASSERT_EQ(::symlink(outside.c_str(), (a + "/logs/link").c_str()), 0);

    EXPECT_TRUE(engine.Remove({a}));

    EXPECT_FALSE(exists(a));
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_TRUE(engine.Fehler().empty());
}

// Whatever blocks the removal anywhere below a folder is found before
// anything is deleted, in every listed folder.
TEST_F(EngineTest, RemoveDeletesNothingWhenAnImmutableOrHeldFileIsBelow)
{
    const std::string a = makeLocalCopy("a", {{"1", "1"}});
    const std::string b = makeLocalCopy("b", {{"2", "2"}});
    testsupport::makeDirs(b + "/logs");
    writeFile(b + "/logs/held.log", "h");
    writeFile(b + "/logs/fixed.log", "f");
    if (!immutableSupported(b))
        GTEST_SKIP() << "chattr +i is not supported here";
    ASSERT_TRUE(testsupport::setImmutable(b + "/logs/fixed.log", true));
    const auto before = snapshot(tmp.path());
    long holder = 0;
    {
        testsupport::FileHolder hold(b + "/logs/held.log");
        holder = hold.pid();
        EXPECT_FALSE(engine.Remove({a, b}));
    }
    testsupport::setImmutable(b + "/logs/fixed.log", false);

    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(engine.Fehler(),
              (std::vector<std::string>{"Konnte Datei " + in(b, "logs/fixed.log") + " nicht sperren (Zugriff verweigert)",
                                        "Konnte Datei " + in(b, "logs/held.log") + " nicht sperren ("
                                            + testsupport::heldBy(holder) + ")"}));
}


// ------------------------------------------------ one lock per local installation

namespace {

// Another process (another configuration's run, another user's) working on
// the local installation: it holds the folder's lock until stopped.
class OtherRun : public testsupport::FolderLockHolder {
public:
    explicit OtherRun(const std::string& folder) : FolderLockHolder(HOLD_FOLDER_LOCK, folder) {}
};

} // namespace

// While another run holds the local installation, an update waits a few
// seconds and is then refused with a line that says why; removal likewise;
// the recovery at start leaves a folder being worked on alone, however
// interrupted it looks. Nothing is touched.
TEST_F(SwapTest, AFolderAnotherRunWorksOnIsLeftAlone)
{
    // Mid-fill as another run leaves it: old copy aside, marker, part of the files.
    std::filesystem::rename(local, aside);
    testsupport::makeDirs(local);
    ASSERT_TRUE(localcopy::WriteUnfinished(local, aside).ok());
    writeFile(local + "/mrvmenu.exe", "new me");
    OtherRun other(local);
    ASSERT_TRUE(other.holds());
    const auto before = snapshot(tmp.path());
    const auto filling = snapshot(local);

    TNLQ_ClientUpdate starting;
    const std::string report = starting.RecoverInterrupted(local, server);
    EXPECT_NE(report.find("wird gerade von einem anderen Programm bearbeitet"), std::string::npos) << report;

    EXPECT_FALSE(engine.UpdateFolders(pair()));
    ASSERT_EQ(engine.Fehler().size(), 1u);
    EXPECT_NE(engine.Fehler()[0].find("wird gerade von einem anderen Programm bearbeitet"), std::string::npos)
        << engine.Fehler()[0];
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0), 5000) << "waited briefly first";

    TNLQ_ClientUpdate removing;
    EXPECT_FALSE(removing.Remove({local}, server));

    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(snapshot(local), filling);
}

// A marker that is no regular file (a FIFO, a link) still says "being
// filled": the complete copy beside is never deleted for it.
TEST_F(SwapTest, AMarkerOfAnyKindKeepsTheCopyBeside)
{
    const std::string marker = local + "/" + localcopy::kUnfinishedName;
    const std::vector<std::pair<const char*, std::function<void()>>> kinds{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0644), 0); }},
        {"a link to the old copy", [&] { ASSERT_EQ(::symlink(aside.c_str(), marker.c_str()), 0); }},
    };
    for (const auto& [what, make] : kinds) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(local);
        std::filesystem::remove_all(aside);
        makeLocalCopy("local", {{"mrvmenu.exe", "old menu"}, {"old.dll", "old dll"}});
        const auto old = snapshot(local);
        std::filesystem::rename(local, aside);
        testsupport::makeDirs(local);
        writeFile(local + "/mrvmenu.exe", "new me");
        make();
        TNLQ_ClientUpdate e;

        const std::string report = e.RecoverInterrupted(local, server);

        EXPECT_EQ(snapshot(local), old) << report;
        EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    }
}

// Removal deletes the tool's own files last, after the subfolders: a
// removal cut short leaves a folder that removal and update still accept.
TEST_F(EngineTest, RemovalCutShortLeavesAFolderStillKnownAsOurs)
{
    const std::string server = makeFolder("server", {{"mrvmenu.exe", "m"}});
    const std::string local = makeLocalCopy("fertig", {{"mrvmenu.exe", "m"}});
    testsupport::makeDirs(local + "/logs");
    writeFile(local + "/logs/a.log", "a");
    if (!immutableSupported(tmp.path()))
        GTEST_SKIP() << "this file system does not support the immutable flag";
    ev.attach(engine);
    // Once the checks have passed and the files go, a file below becomes
    // undeletable: the removal stops half way.
    ev.onPos = [&](int, const std::string&) { testsupport::setImmutable(local + "/logs/a.log", true); };

    EXPECT_FALSE(engine.Remove({local}, server));
    testsupport::setImmutable(local + "/logs/a.log", false);

    EXPECT_TRUE(exists(local + "/" + localcopy::kRecordName));
    TNLQ_ClientUpdate again;
    EXPECT_TRUE(again.Remove({local}, server)) << testing::PrintToString(again.Fehler());
    EXPECT_FALSE(exists(local));
}

// A local folder where a disk, a share or a bind mount is mounted cannot be
// moved aside. The line says so and what to do, not merely "belegt", and
// the folder keeps what it holds.
TEST_F(SwapTest, UpdateOfALocalFolderThatIsAMountPointSaysWhyAndWhatToDo)
{
    struct BindMount {
        std::string target;
        bool mounted = false;
        BindMount(const std::string& folder, const std::string& at) : target(at)
        {
            mounted = testsupport::sh("mount --bind '" + folder + "' '" + at + "' 2>/dev/null") == 0;
        }
        ~BindMount()
        {
            if (mounted)
                testsupport::sh("umount -l '" + target + "'");
        }
    };
    for (const bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "a folder of the same disk bound there" : "a tmpfs mounted there");
        const std::string mountPoint = path(bind ? "gebunden" : "eingehaengt");
        testsupport::makeDirs(mountPoint);
        std::unique_ptr<testsupport::TmpfsMount> disk;
        std::unique_ptr<BindMount> bound;
        if (bind) {
            const std::string real = makeFolder("echt", {});
            bound = std::make_unique<BindMount>(real, mountPoint);
            if (!bound->mounted)
                GTEST_SKIP() << "cannot bind-mount here (needs root)";
        } else {
            disk = std::make_unique<testsupport::TmpfsMount>(mountPoint, "size=1m");
            if (!disk->mounted())
                GTEST_SKIP() << disk->error();
        }
        writeFile(mountPoint + "/mrvmenu.exe", "old menu");
        writeFile(mountPoint + "/old.dll", "old dll");
        const auto before = snapshot(mountPoint);

        EXPECT_FALSE(engine.UpdateFolders(TPair{server, mountPoint}));

        ASSERT_EQ(engine.Fehler().size(), 1u) << testing::PrintToString(engine.Fehler());
        const std::string& line = engine.Fehler()[0];
        EXPECT_TRUE(line.starts_with("Konnte Ordner " + mountPoint + " nicht in ")) << line;
        EXPECT_NE(line.find("eingehängt"), std::string::npos) << line;
        EXPECT_NE(line.find("Unterordner darin als lokale Installation"), std::string::npos) << line;
        EXPECT_EQ(line.find("belegt"), std::string::npos) << line;
        EXPECT_EQ(snapshot(mountPoint), before);
    }
}

// A link in place of a subfolder goes into the new copy as the link: what
// it names is neither moved nor read, and nothing is left beside.
TEST_F(SwapTest, ALinkInPlaceOfASubfolderMovesAsTheLink)
{
    const std::string elsewhere = makeFolder("elsewhere", {{"eigen.txt", "mine"}});
    const auto elsewhereBefore = snapshot(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (local + "/aktuell").c_str()), 0);

    EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());

    EXPECT_EQ(std::filesystem::read_symlink(local + "/aktuell").string(), elsewhere);
    EXPECT_EQ(snapshot(elsewhere), elsewhereBefore);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"elsewhere"});
}
