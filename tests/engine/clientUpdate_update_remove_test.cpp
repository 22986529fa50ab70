// Folder swap with roll-back (FolderRename, UpdateFolders) and removal.
#include "tests/engine/enginetest.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/localCopy.h"
#include "platform/hooks.h"
#include "platform/clock.h"
#include "platform/fs.h"

using testsupport::exists;
using testsupport::isDir;
using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;

namespace {

// 14:05:09.042 local time, on some day.
platform::TimePoint at140509042()
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return platform::Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(42);
}

class SwapTest : public EngineTest {
protected:
    void SetUp() override
    {
        platform::hooks().now = [] { return at140509042(); };
        platform::hooks().sleep = [this](int ms) { sleeps.push_back(ms); };
        server = makeFolder("server", {{"mrvmenu.exe", "new menu"},
                                       {"Leer zeichen & Ümlaut.dll", "new dll"},
                                       {"empty.ini", ""},
                                       {std::string(251, 'L') + ".bin", "long"}});
        ::chmod((server + "/mrvmenu.exe").c_str(), 0755);
        testsupport::setMTime(server + "/mrvmenu.exe", 1700000000, 987654321);
        local = makeLocalCopy("local", {{"mrvmenu.exe", "old menu"}, {"old.dll", "old dll"}});
        testsupport::setMTime(local + "/old.dll", 1500000000, 5);
        aside = local + "140509042";
        localBefore = snapshot(local);
        serverBefore = snapshot(server);
    }

    // Everything beside server and local in the temporary folder: an aside
    // folder left behind shows up here.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> r;
        for (const auto& n : names(tmp.path()))
            if (n != "server" && n != "local")
                r.push_back(n);
        return r;
    }

    std::vector<std::string> positions(const std::vector<std::string>& order) const
    {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < order.size(); ++i)
            r.push_back("pos|" + std::to_string(i) + "|" + order[i]);
        return r;
    }

    TPair pair() const { return TPair{server, local}; }

    std::string server, local, aside;
    std::map<std::string, testsupport::Entry> localBefore, serverBefore;
    std::vector<int> sleeps;
};

} // namespace

// ---------------------------------------------------------------- FolderRename

TEST_F(SwapTest, RenameWithoutTargetMovesFolderBesideItUnderTimeStampedName)
{
    for (const std::string& given : {local, local + "/"}) {
        SCOPED_TRACE(given);
        std::string target;
        ev.attach(engine);

        EXPECT_TRUE(Access::Rename(engine, given, target));

        EXPECT_EQ(target, aside);
        EXPECT_FALSE(exists(local));
        EXPECT_EQ(snapshot(aside), localBefore);
        EXPECT_EQ(ev.events, std::vector<std::string>{"max|1|Ordner umbenennen"});
        EXPECT_TRUE(engine.Fehler().empty());
        std::filesystem::rename(aside, local);
        ev.events.clear();
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(SwapTest, RenameIntoGivenEmptyFolderCopiesFilesAndDeletesSource)
{
    std::string target = makeFolder("target", {});

    EXPECT_TRUE(Access::Rename(engine, local, target));

    EXPECT_EQ(target, path("target"));
    EXPECT_EQ(snapshot(target), localBefore);
    EXPECT_FALSE(exists(local));
    EXPECT_TRUE(engine.Fehler().empty());
}

TEST_F(SwapTest, RenameRefusesTargetThatIsThereWithEntries)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> fill;
    };
    const std::vector<Case> cases{
        {"a file", [](const std::string& t) { writeFile(t + "/x", "x"); }},
        {"an empty subfolder", [](const std::string& t) { testsupport::makeDirs(t + "/sub"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TNLQ_ClientUpdate e;
        std::string target = path("target");
        std::filesystem::remove_all(target);
        testsupport::makeDirs(target);
        c.fill(target);
        const auto targetBefore = snapshot(target);

        EXPECT_FALSE(Access::Rename(e, local, target));

        EXPECT_EQ(e.Fehler(), std::vector<std::string>{"Ordner " + target + " schon da und nicht leer."});
        EXPECT_EQ(snapshot(local), localBefore);
        EXPECT_EQ(snapshot(target), targetBefore);
    }
}

TEST_F(SwapTest, RenameRefusesGeneratedNameThatExistsEvenWhenEmpty)
{
    testsupport::makeDirs(aside);
    std::string target;

    EXPECT_FALSE(Access::Rename(engine, local, target));

    EXPECT_EQ(target, aside);
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Ordner " + aside + " schon da und nicht leer."});
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(names(aside).empty());
}

TEST_F(SwapTest, RenameTriesFiveTimesWhileMoveLeavesNoTarget)
{
    int attempts = 0;
    platform::hooks().moveFolder = [&](const std::string&, const std::string&) {
        ++attempts;
        return platform::Status();
    };
    std::string target;

    EXPECT_FALSE(Access::Rename(engine, local, target));

    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(sleeps, std::vector<int>(5, 1000));
    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_EQ(snapshot(local), localBefore);
}

TEST_F(SwapTest, RenameSucceedsOnALaterAttempt)
{
    int attempts = 0;
    platform::hooks().moveFolder = [&](const std::string& s, const std::string& t) {
        if (++attempts == 3)
            std::filesystem::rename(s, t);
        return platform::Status();
    };
    std::string target;

    EXPECT_TRUE(Access::Rename(engine, local, target));

    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(sleeps, std::vector<int>(2, 1000));
    EXPECT_EQ(snapshot(aside), localBefore);
}

TEST_F(SwapTest, RenameStopsAtFirstMoveThatFails)
{
    std::string target = path("elsewhere");
    const std::string missing = path("missing");

    EXPECT_FALSE(Access::Rename(engine, missing, target));

    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Ordner " + missing + " nicht in " + target
                                                        + " umbenennen. (nicht gefunden)"});
}

// ---------------------------------------------------------------- UpdateFolders

TEST_F(SwapTest, UpdateReplacesLocalFolderByServerFiles)
{
    testsupport::makeDirs(server + "/sub");
    writeFile(server + "/sub/not-copied", "x");
    const auto localOrder = enumerationOrder(local);
    const auto serverOrder = enumerationOrder(server);
    ev.attach(engine);

    EXPECT_TRUE(engine.UpdateFolders(pair()));

    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_FALSE(exists(local + "/old.dll"));
    EXPECT_FALSE(exists(local + "/sub"));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_TRUE(sleeps.empty());

    std::vector<std::string> expected{"start|Aktualisiere lokale Installation||1",
                                      "max|" + std::to_string(localOrder.size()) + "|sperren"};
    for (const auto& p : positions(localOrder))
        expected.push_back(p);
    expected.push_back("max|1|Ordner umbenennen");
    expected.push_back("max|" + std::to_string(serverOrder.size()) + "|Kopieren");
    for (const auto& p : positions(serverOrder))
        expected.push_back(p);
    // The aside folder is the old local folder under a new name.
    expected.push_back("max|" + std::to_string(localOrder.size()) + "|");
    for (const auto& p : positions(localOrder))
        expected.push_back(p);
    expected.push_back("hide");
    EXPECT_EQ(ev.events, expected);
}

TEST_F(SwapTest, UpdateWithFileInUseChangesNothing)
{
    testsupport::FileHolder holder(local + "/old.dll");
    ev.attach(engine);

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + local + "/old.dll nicht sperren ("
                                                        + testsupport::heldBy(holder.pid()) + ")"});
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(snapshot(server), serverBefore);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(testsupport::openFilesUnder(tmp.path()).empty());
    EXPECT_EQ(ev.events.front(), "start|Aktualisiere lokale Installation||1");
    EXPECT_EQ(ev.events.back(), "hide");
    EXPECT_EQ(ev.only("max"), std::vector<std::string>{"max|2|sperren"});
}

// Another writer puts a file into the new local folder while the copy runs,
// so the server file of that name cannot be copied.
TEST_F(SwapTest, UpdateWithFileThatCannotBeCopiedRestoresOldFolderExactly)
{
    ev.attach(engine);
    ev.onMax = [&](int, const std::string& caption) {
        if (caption == "Kopieren")
            writeFile(local + "/mrvmenu.exe", "someone else's");
    };

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + server + "/mrvmenu.exe nicht kopieren ("
                                                        + local + "/mrvmenu.exe: existiert bereits)"});
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(snapshot(server), serverBefore);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(ev.events.back(), "hide");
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

    EXPECT_EQ(engine.Fehler(),
              std::vector<std::string>{"Konnte Datei " + server + "/big.dat nicht kopieren (kein Speicherplatz frei)"});
    EXPECT_EQ(snapshot(small), before);
    EXPECT_EQ(names(disk.path()), std::vector<std::string>{"local"});
}

TEST_F(SwapTest, UpdateFromMissingServerFolderRestoresOldFolder)
{
    LogWatch log;

    EXPECT_FALSE(engine.UpdateFolders(TPair{path("no-server"), local}));

    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.AllFilesInFolderCopy")) << log.added();
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SwapTest, UpdateSucceedsWhenAsideFolderCannotBeRemovedCompletely)
{
    if (!immutableSupported(tmp.path()))
        GTEST_SKIP() << "this file system does not support the immutable flag";
    struct Case {
        const char* what;
        std::function<void()> arrange;  // before the update
        std::function<void()> afterProbe; // once the probe is done
        std::string line;
        std::vector<std::string> remains;
    };
    const std::vector<Case> cases{
        {"a subfolder in the old local folder",
         [this] {
             testsupport::makeDirs(local + "/plugins");
             writeFile(local + "/plugins/p.dll", "p");
         },
         [] {}, "Verzeichnis " + aside + " ist nicht leer", {"plugins"}},
        // The record stays with what is left: the rest is still recognisably ours.
        {"an undeletable file in the old local folder", [] {},
         [this] { testsupport::setImmutable(local + "/old.dll", true); },
         "Konnte Datei " + aside + "/old.dll nicht löschen (Zugriff verweigert)", {localcopy::kRecordName, "old.dll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local);
        testsupport::makeDirs(local);
        writeFile(local + "/old.dll", "old dll");
        ASSERT_TRUE(localcopy::WriteRecord(local, server).ok());
        c.arrange();
        TNLQ_ClientUpdate e;
        EventLog events;
        events.attach(e);
        events.onMax = [&](int, const std::string& caption) {
            if (caption == "Ordner umbenennen")
                c.afterProbe();
        };

        EXPECT_TRUE(e.UpdateFolders(pair()));

        EXPECT_EQ(e.Fehler(), std::vector<std::string>{c.line});
        EXPECT_EQ(filesOnly(local), filesOnly(server));
        EXPECT_EQ(names(aside), c.remains);
        testsupport::setImmutable(aside + "/old.dll", false);
        std::filesystem::remove_all(aside);
    }
}

TEST_F(SwapTest, UpdateStopsWhenLocalFolderCannotBeMovedAside)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> lines;
        std::vector<int> sleeps;
    };
    const std::vector<Case> cases{
        {"the aside name is taken", [this] { testsupport::makeDirs(aside); },
         {"Ordner " + aside + " schon da und nicht leer."}, {}},
        {"the move leaves no target",
         [] {
             platform::hooks().moveFolder = [](const std::string&, const std::string&) { return platform::Status(); };
         },
         {}, std::vector<int>(5, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sleeps.clear();
        c.arrange();
        TNLQ_ClientUpdate e;

        EXPECT_FALSE(e.UpdateFolders(pair()));

        EXPECT_EQ(e.Fehler(), c.lines);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(snapshot(local), localBefore);
        std::filesystem::remove_all(aside);
    }
}

// When the incomplete copy cannot be removed, the old folder must not be
// touched: it stays under the aside name, whole.
TEST_F(SwapTest, UpdateWhoseUndoFailsLeavesOldFolderAsideIntact)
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

    LogWatch log;
    const bool result = engine.UpdateFolders(pair());
    testsupport::setImmutable(local + "/" + stuck, false);
    if (!immutable)
        GTEST_SKIP() << "this file system does not support the immutable flag";

    EXPECT_FALSE(result);
    EXPECT_EQ(engine.Fehler(), (std::vector<std::string>{
                                   "Konnte Datei " + server + "/mrvmenu.exe nicht kopieren (" + local
                                       + "/mrvmenu.exe: existiert bereits)",
                                   "Konnte Datei " + local + "/" + stuck + " nicht löschen (Zugriff verweigert)",
                                   "Ordner " + local + " schon da und nicht leer.",
                               }));
    EXPECT_EQ(snapshot(aside), localBefore);
    // Whoever repairs the client learns where the old copy is.
    EXPECT_TRUE(log.contains("die bisherige lokale Installation liegt jetzt in " + aside)) << log.added();
}

// Creating the new local folder fails after the old one has been moved aside
// (here: no inode left). The old folder goes back to its place instead of
// staying under a name nobody knows.
TEST_F(SwapTest, UpdateThatCannotCreateLocalFolderPutsOldFolderBack)
{
    // Root, the folder and its two files: nothing left for a new folder.
    testsupport::TmpfsMount disk(path("disk"), "size=1m,nr_inodes=4");
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    const std::string small = disk.path() + "/local";
    testsupport::makeDirs(small);
    writeFile(small + "/a", "a");
    ASSERT_TRUE(localcopy::WriteRecord(small, server).ok());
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

TEST_F(SwapTest, UpdateOfTenThousandFilesWithoutAnyEventSet)
{
    std::filesystem::remove_all(server);
    testsupport::makeDirs(server);
    for (int i = 0; i < 10000; ++i)
        writeFile(server + "/f" + std::to_string(i) + ".dat", std::to_string(i * 7919));

    EXPECT_TRUE(engine.UpdateFolders(pair()));

    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_TRUE(leftovers().empty());
}

// ---------------------------------------------------------------- Remove

TEST_F(EngineTest, RemoveOfEmptyListReportsStartAndHideOnly)
{
    ev.attach(engine);
    EXPECT_TRUE(engine.Remove({}));
    EXPECT_EQ(ev.events, (std::vector<std::string>{"start|Lösche Verzeichnisse||1", "hide"}));
    EXPECT_TRUE(engine.Fehler().empty());
}

TEST_F(EngineTest, RemoveProbesAllFoldersBeforeDeletingAny)
{
    const std::string a = makeLocalCopy("a", {{"1", "1"}});
    const std::string b = makeLocalCopy("b", {{"2", "2"}, {"3", "3"}});
    ev.attach(engine);

    EXPECT_TRUE(engine.Remove({a, b}));

    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_EQ(ev.only("max"), (std::vector<std::string>{"max|1|sperren", "max|2|sperren", "max|1|", "max|2|"}));
    EXPECT_EQ(ev.events.front(), "start|Lösche Verzeichnisse||1");
    EXPECT_EQ(ev.events.back(), "hide");
    EXPECT_EQ(ev.only("pos").size(), 6u);
}

TEST_F(EngineTest, RemoveDeletesNothingWhenAnyFolderCannotBeProbed)
{
    for (bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "a file in use in the second folder" : "the second folder is missing");
        testsupport::TempDir dir;
        testsupport::makeDirs(dir / "a");
        writeFile(dir / "a/1", "1");
        ASSERT_TRUE(localcopy::WriteRecord(dir / "a", "").ok());
        testsupport::makeDirs(dir / "b");
        writeFile(dir / "b/2", "2");
        ASSERT_TRUE(localcopy::WriteRecord(dir / "b", "").ok());
        const std::string second = hold ? dir / "b" : dir / "missing";
        std::unique_ptr<testsupport::FileHolder> holder;
        if (hold)
            holder = std::make_unique<testsupport::FileHolder>(dir / "b/2");
        const auto before = snapshot(dir.path());
        TNLQ_ClientUpdate e;

        EXPECT_FALSE(e.Remove({dir / "a", second}));

        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_EQ(filesOnly(dir / "a").size(), 1u);
        if (hold)
            EXPECT_EQ(e.Fehler(), std::vector<std::string>{"Konnte Datei " + dir / "b/2" + " nicht sperren ("
                                                           + testsupport::heldBy(holder->pid()) + ")"});
        else
            EXPECT_TRUE(e.Fehler().empty());
    }
}

// Subfolders (a menu program's logs, say) go with the installation; links in
// it are removed as links, never followed.
TEST_F(EngineTest, RemoveDeletesSubfoldersButNeverFollowsLinks)
{
    const std::string outside = makeFolder("outside", {{"keep", "k"}});
    const auto outsideBefore = snapshot(outside);
    const std::string a = makeLocalCopy("a", {{"1", "1"}});
    testsupport::makeDirs(a + "/logs/old");
    writeFile(a + "/logs/old/x.log", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (a + "/logs/link").c_str()), 0);

    EXPECT_TRUE(engine.Remove({a}));

    EXPECT_FALSE(exists(a));
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_TRUE(engine.Fehler().empty());
}

// Whatever blocks the removal anywhere below a folder is found before
// anything is deleted, in every listed folder.
TEST_F(EngineTest, RemoveDeletesNothingWhenAnythingBelowCannotGo)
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
    pid_t holder = 0;
    {
        testsupport::FileHolder hold(b + "/logs/held.log");
        holder = hold.pid();
        EXPECT_FALSE(engine.Remove({a, b}));
    }
    testsupport::setImmutable(b + "/logs/fixed.log", false);

    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(engine.Fehler(),
              (std::vector<std::string>{"Konnte Datei " + b + "/logs/fixed.log nicht sperren (Zugriff verweigert)",
                                        "Konnte Datei " + b + "/logs/held.log nicht sperren ("
                                            + testsupport::heldBy(holder) + ")"}));
}

// Only a local installation is emptied: a folder with files of its own (a
// home or documents folder configured by mistake) is refused untouched.
TEST_F(EngineTest, RemoveAndUpdateRefuseAFolderThatIsNoLocalInstallation)
{
    const std::string server = makeFolder("server", {{"mrvmenu.exe", "m"}, {"a.dll", "a"}});
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases{
        {"documents", [](const std::string& f) { writeFile(f + "/brief.odt", "b"); }},
        {"a home folder", [](const std::string& f) {
             writeFile(f + "/a.dll", "a");
             testsupport::makeDirs(f + "/.config");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = path("home");
        std::filesystem::remove_all(folder);
        testsupport::makeDirs(folder);
        c.make(folder);
        const auto before = snapshot(tmp.path());
        TNLQ_ClientUpdate e;

        EXPECT_FALSE(e.Remove({folder}, server));
        EXPECT_FALSE(e.UpdateFolders(TPair{server, folder}));

        EXPECT_EQ(snapshot(tmp.path()), before);
        ASSERT_EQ(e.Fehler().size(), 1u);
        EXPECT_NE(e.Fehler()[0].find("ist keine lokale Installation"), std::string::npos) << e.Fehler()[0];
    }
}

TEST_F(SwapTest, ErrorLinesAccumulateUntilNextUpdate)
{
    const std::string other = makeLocalCopy("other", {{"x", "x"}});
    pid_t localHolder = 0, otherHolder = 0;
    {
        testsupport::FileHolder holdLocal(local + "/old.dll");
        testsupport::FileHolder holdOther(other + "/x");
        localHolder = holdLocal.pid();
        otherHolder = holdOther.pid();
        EXPECT_FALSE(engine.UpdateFolders(pair()));
        EXPECT_FALSE(engine.Remove({other}));
        EXPECT_FALSE(engine.Remove({local}));
    }
    const std::string localLine =
        "Konnte Datei " + local + "/old.dll nicht sperren (" + testsupport::heldBy(localHolder) + ")";
    EXPECT_EQ(engine.Fehler(), (std::vector<std::string>{
                                   localLine,
                                   "Konnte Datei " + other + "/x nicht sperren (" + testsupport::heldBy(otherHolder) + ")",
                                   localLine,
                               }));

    EXPECT_TRUE(engine.UpdateFolders(pair()));
    EXPECT_TRUE(engine.Fehler().empty());
}
