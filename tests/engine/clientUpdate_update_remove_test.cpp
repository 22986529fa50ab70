// Folder swap with roll-back (FolderRename, UpdateFolders) and removal.
#include "tests/engine/enginetest.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engine/localCopy.h"
#include "platform/fs.h"
#include "platform/hooks.h"
#include "tests/engine/swaptest.h"

using testsupport::exists;
using testsupport::isDir;
using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;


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

// The time-of-day name may be taken by whatever an earlier day left at the
// same moment: the next free name is taken instead, and what is there stays.
TEST_F(SwapTest, RenameWithoutTargetPassesOverTakenNames)
{
    struct Case {
        const char* what;
        std::function<void()> take;
    };
    const std::vector<Case> cases{
        {"an empty folder", [this] { testsupport::makeDirs(aside); }},
        {"a folder with files", [this] { makeFolder("local140509042", {{"alt.log", "gestern"}}); }},
        {"a file", [this] { writeFile(aside, "x"); }},
        {"two names in a row",
         [this] {
             testsupport::makeDirs(aside);
             testsupport::makeDirs(local + "140509043");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.take();
        const auto takenBefore = snapshot(tmp.path());
        TNLQ_ClientUpdate e;
        std::string target;

        EXPECT_TRUE(Access::Rename(e, local, target));

        EXPECT_TRUE(e.Fehler().empty()) << e.Fehler().front();
        EXPECT_EQ(target.substr(0, local.size()), local);
        EXPECT_EQ(snapshot(target), localBefore);
        auto now = snapshot(tmp.path());
        now.erase(platform::extractFileName(target));
        auto expected = takenBefore;
        expected.erase("local");
        EXPECT_EQ(now, expected) << "a folder or file under a taken name was changed";
        std::filesystem::rename(target, local);
        for (const std::string& n : names(tmp.path()))
            if (n != "server" && n != "local")
                std::filesystem::remove_all(path(n));
    }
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
    ev.attach(engine);
    long holder = 0;
    {
        testsupport::FileHolder hold(local + "/old.dll");
        holder = hold.pid();
        EXPECT_FALSE(engine.UpdateFolders(pair()));
    }

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(local, "old.dll") + " nicht sperren ("
                                                        + testsupport::heldBy(holder) + ")"});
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

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(server, "mrvmenu.exe")
                                                        + " nicht kopieren (" + in(local, "mrvmenu.exe")
                                                        + ": existiert bereits)"});
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(snapshot(server), serverBefore);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(ev.events.back(), "hide");
}

// The copy of a write-protected server file is write-protected too; the
// next update still replaces it.
TEST_F(SwapTest, WriteProtectedServerFilesNeverBlockTheNextUpdate)
{
    testsupport::setMode(server + "/mrvmenu.exe", 0444);

    ASSERT_TRUE(engine.UpdateFolders(pair()));
    EXPECT_EQ(testsupport::modeOf(local + "/mrvmenu.exe"), testsupport::modeOf(server + "/mrvmenu.exe"));
    EXPECT_TRUE(engine.UpdateFolders(pair()));

    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SwapTest, UpdateFromMissingServerFolderRestoresOldFolder)
{
    LogWatch log;

    EXPECT_FALSE(engine.UpdateFolders(TPair{path("no-server"), local}));

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Ordner lesen '" + path("no-server") + "': nicht gefunden"});
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.AllFilesInFolderCopy")) << log.added();
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(leftovers().empty());
}

// Subfolders, which the tool never copies from the server, go with the
// installation: the old copy's (the menu program's logs among them) are
// moved into the new copy, nothing is left beside it, and the next start
// finds nothing to report.
TEST_F(SwapTest, TheOldCopysSubfoldersGoIntoTheNewCopy)
{
    testsupport::makeDirs(local + "/logs");
    writeFile(local + "/logs/heute.log", "log");
    testsupport::makeDirs(local + "/plugins/deep");
    writeFile(local + "/plugins/deep/p.dll", "p");

    EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());

    EXPECT_TRUE(engine.Fehler().empty()) << testing::PrintToString(engine.Fehler());
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_EQ(testsupport::readFile(local + "/logs/heute.log"), "log");
    EXPECT_EQ(testsupport::readFile(local + "/plugins/deep/p.dll"), "p");
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    TNLQ_ClientUpdate next;
    EXPECT_EQ(next.RecoverInterrupted(local, server), "");
}

// A subfolder whose name the server folder holds as a file: the server's
// file is the new copy's, the subfolder stays with the old copy beside it,
// and the log names both once. Later starts leave that folder alone and
// do not report it as an interrupted update.
TEST_F(SwapTest, ASubfolderNamedLikeAServerFileStaysAsideAndIsNamedOnce)
{
    writeFile(in(server, "logs"), "server file");
    testsupport::makeDirs(local + "/logs");
    writeFile(local + "/logs/heute.log", "log");
    LogWatch log;

    EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());

    EXPECT_EQ(testsupport::readFile(in(local, "logs")), "server file");
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_EQ(testsupport::readFile(aside + "/logs/heute.log"), "log");
    EXPECT_TRUE(log.contains("Unterordner " + in(aside, "logs") + " bleibt dort")) << log.added();
    EXPECT_TRUE(log.contains("Ordner " + aside + " bleibt, es enthält Unterordner (logs)")) << log.added();
    for (int start = 0; start < 2; ++start) {
        TNLQ_ClientUpdate next;
        EXPECT_EQ(next.RecoverInterrupted(local, server), "");
    }
    EXPECT_EQ(testsupport::readFile(aside + "/logs/heute.log"), "log");
}

// An update undone after the subfolders went into the new copy (a file
// changed after it was copied: the copy cannot be sealed) brings them back
// into the old copy, which is back in its place.
TEST_F(SwapTest, AnUndoneUpdateBringsTheSubfoldersBack)
{
    testsupport::makeDirs(local + "/logs");
    writeFile(local + "/logs/heute.log", "log");
    const auto filesBefore = filesOnly(local);
    bool copying = false;
    ev.attach(engine);
    ev.onMax = [&](int, const std::string& caption) { copying = caption == "Kopieren"; };
    ev.onPos = [&](int, const std::string& name) {
        if (copying)
            writeFile(in(local, name), "changed after the copy");
    };

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    EXPECT_EQ(testsupport::readFile(local + "/logs/heute.log"), "log");
    EXPECT_EQ(filesOnly(local), filesBefore);
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
}

// Another program swaps the local folder for a folder of its own after the
// probe, before the move aside: that folder is put back where it was with
// all it holds, the old copy is not touched, and the update says why it
// did nothing.
TEST_F(SwapTest, AFolderSwappedInAfterTheProbeIsPutBackUntouched)
{
    const std::string theirs = makeFolder("theirs", {{"eigen.txt", "mine"}});
    bool probing = false, swapped = false;
    ev.attach(engine);
    ev.onMax = [&](int, const std::string& caption) { probing = caption == "sperren"; };
    ev.onPos = [&](int i, const std::string&) {
        if (!probing || swapped || i != 1) // the last of the two files
            return;
        swapped = true;
        std::filesystem::rename(local, path("moved"));
        std::filesystem::rename(theirs, local);
    };

    EXPECT_FALSE(engine.UpdateFolders(pair()));

    ASSERT_TRUE(swapped);
    EXPECT_EQ(names(local), std::vector<std::string>{"eigen.txt"});
    EXPECT_EQ(testsupport::readFile(in(local, "eigen.txt")), "mine");
    EXPECT_EQ(snapshot(path("moved")), localBefore);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"moved"});
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Ordner " + local + " wurde während der Aktualisierung "
                                                        "gegen einen anderen getauscht; die Aktualisierung "
                                                        "unterbleibt"});
}

// The record stays with what is left: the rest is still recognisably ours.
TEST_F(SwapTest, UpdateSucceedsWhenAnAsideFileCannotBeDeleted)
{
    std::unique_ptr<testsupport::UndeletableFile> stuck;
    ev.attach(engine);
    // Made once the old copy is aside: Windows would not let a folder with
    // a held file inside be moved at all.
    ev.onMax = [&](int, const std::string& caption) {
        if (caption == "Kopieren")
            stuck = std::make_unique<testsupport::UndeletableFile>(in(aside, "old.dll"));
    };

    const bool result = engine.UpdateFolders(pair());
    const bool made = stuck && stuck->made();
    stuck.reset();
    if (!made)
        GTEST_SKIP() << "this file system does not support the immutable flag";

    EXPECT_TRUE(result);
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(aside, "old.dll") + " nicht löschen ("
                                                        + testsupport::UndeletableFile::reason() + ")"});
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_EQ(names(aside), (std::vector<std::string>{localcopy::kRecordName, localcopy::kUnfinishedName, "old.dll"}));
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

// A folder that has the aside name already (left by an earlier day at the
// same time of day) neither stops the update nor is touched by it.
TEST_F(SwapTest, UpdateTakesAnotherAsideNameWhereTheTimeOfDayNameIsTaken)
{
    makeFolder("local140509042", {{"alt.log", "gestern"}});
    const auto takenBefore = snapshot(aside);

    EXPECT_TRUE(engine.UpdateFolders(pair()));

    EXPECT_TRUE(engine.Fehler().empty()) << engine.Fehler().front();
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_EQ(leftovers(), std::vector<std::string>{"local140509042"});
    EXPECT_EQ(snapshot(aside), takenBefore);
}

// A copy without its menu program cannot start: the working old copy stays.
TEST_F(SwapTest, UpdateFromAServerWithoutAMenuProgramFileIsRefusedBeforeAnythingMoves)
{
    {
        SCOPED_TRACE("missing");
        expectRefusedForTheMenuProgram([](const std::string&) {}, "fehlt");
    }
    {
        SCOPED_TRACE("a folder");
        expectRefusedForTheMenuProgram([](const std::string& m) { testsupport::makeDirs(m); }, "ist ein Ordner");
    }
}

// MANY_FILES: 10,000 (fewer under wine, see CMakeLists.txt).
TEST_F(SwapTest, UpdateOfManyFilesWithoutAnyEventSet)
{
    std::filesystem::remove_all(server);
    testsupport::makeDirs(server);
    for (int i = 0; i < MANY_FILES; ++i)
        writeFile(server + "/f" + std::to_string(i) + ".dat", std::to_string(i * 7919));
    writeFile(server + "/mrvmenu.exe", "menu");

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
        ASSERT_TRUE(testsupport::recordAsCopy(dir / "a", ""));
        testsupport::makeDirs(dir / "b");
        writeFile(dir / "b/2", "2");
        ASSERT_TRUE(testsupport::recordAsCopy(dir / "b", ""));
        const std::string second = hold ? dir / "b" : dir / "missing";
        const auto before = snapshot(dir.path());
        TNLQ_ClientUpdate e;
        long holder = 0;
        {
            std::unique_ptr<testsupport::FileHolder> holding;
            if (hold) {
                holding = std::make_unique<testsupport::FileHolder>(dir / "b/2");
                holder = holding->pid();
            }
            EXPECT_FALSE(e.Remove({dir / "a", second}));
        }

        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_EQ(filesOnly(dir / "a").size(), 1u);
        if (hold)
            EXPECT_EQ(e.Fehler(), std::vector<std::string>{"Konnte Datei " + in(dir / "b", "2") + " nicht sperren ("
                                                           + testsupport::heldBy(holder) + ")"});
        else
            EXPECT_EQ(e.Fehler(), std::vector<std::string>{"Ordner lesen '" + second + "': nicht gefunden"});
    }
}

// Subfolders (a menu program's logs, say) go with the installation, also
// with files that came write-protected.
TEST_F(EngineTest, RemoveDeletesSubfolders)
{
    const std::string a = makeLocalCopy("a", {{"1", "1"}});
    testsupport::makeDirs(a + "/logs/old");
    writeFile(a + "/logs/old/x.log", "x");
    writeFile(a + "/logs/schreibgeschuetzt.log", "x");
    testsupport::setMode(a + "/logs/schreibgeschuetzt.log", 0444);

    EXPECT_TRUE(engine.Remove({a}));

    EXPECT_FALSE(exists(a));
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
    const auto before = snapshot(tmp.path());
    long holder = 0;
    {
        testsupport::FileHolder hold(b + "/logs/held.log");
        holder = hold.pid();
        EXPECT_FALSE(engine.Remove({a, b}));
    }

    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(in(b, "logs"), "held.log")
                                                        + " nicht sperren (" + testsupport::heldBy(holder) + ")"});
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
    long localHolder = 0, otherHolder = 0;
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
        "Konnte Datei " + in(local, "old.dll") + " nicht sperren (" + testsupport::heldBy(localHolder) + ")";
    EXPECT_EQ(engine.Fehler(), (std::vector<std::string>{
                                   localLine,
                                   "Konnte Datei " + in(other, "x") + " nicht sperren ("
                                       + testsupport::heldBy(otherHolder) + ")",
                                   localLine,
                               }));

    EXPECT_TRUE(engine.UpdateFolders(pair()));
    EXPECT_TRUE(engine.Fehler().empty());
}

// A copy made by an earlier version or by hand has no record. Holding the
// menu program, it is a local installation whatever else the menu program
// or a user put there since: it is updated, and the check then agrees.
// Its subfolders go into the new copy.
TEST_F(SwapTest, AnInstallationMadeBeforeTheRecordIsUpdated)
{
    std::filesystem::remove_all(local);
    makeFolder("local", {{"mrvmenu.exe", "old menu"}, {"old.dll", "old dll"}, {"notiz.txt", "mine"}});
    testsupport::makeDirs(local + "/logs");
    writeFile(local + "/logs/heute.log", "log");
    LogWatch log;

    EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());

    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_EQ(testsupport::readFile(local + "/logs/heute.log"), "log");
    EXPECT_TRUE(leftovers().empty()) << log.added();
}

// A local folder whose parent is missing (a drive that is not mounted) is
// not created: the copy would land on another disk.
TEST_F(SwapTest, AMissingLocalFolderIsCreatedOnlyWhereItsParentExists)
{
    const std::string unmounted = path("laufwerk/fertig");

    EXPECT_FALSE(engine.UpdateFolders(TPair{server, unmounted}));

    EXPECT_FALSE(exists(path("laufwerk")));
    ASSERT_EQ(engine.Fehler().size(), 1u);
    EXPECT_NE(engine.Fehler()[0].find("fehlt (ist das Laufwerk verbunden?)"), std::string::npos)
        << engine.Fehler()[0];

    testsupport::makeDirs(path("laufwerk"));
    EXPECT_TRUE(engine.UpdateFolders(TPair{server, unmounted}));
    EXPECT_EQ(filesOnly(unmounted), filesOnly(server));
}

// The engine itself refuses to delete the server folder, the root and the
// folder the program runs from, in any spelling: no caller has to check
// first.
TEST_F(SwapTest, RemoveRefusesTheServerTheRootAndTheProgramsFolderItself)
{
    const std::string root = tmp.path();
    platform::hooks().runningProgramPath = [this] { return local + "/velqclientupd"; };
    const auto all = snapshot(root);
    struct Case {
        const char* what;
        std::string folder;
        const char* says;
    };
    const Case cases[] = {
        {"the server folder", server + "/.", "ist der Serverordner"},
        {"the server folder, doubled delimiters", platform::joinPath(root, "/server//"), "ist der Serverordner"},
        {"the root", root, "enthält"},
        {"the folder the program runs from", local, "enthält das laufende Programm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNLQ_ClientUpdate e;
        EXPECT_FALSE(e.Remove({c.folder}, server, root));
        ASSERT_EQ(e.Fehler().size(), 1u);
        EXPECT_NE(e.Fehler()[0].find(c.says), std::string::npos) << e.Fehler()[0];
        EXPECT_EQ(snapshot(root), all);
        EXPECT_EQ(snapshot(local), localBefore);
    }
}

// Spellings of the local path that name the same folder work as it does.
TEST_F(SwapTest, OtherSpellingsOfTheLocalPathUpdateTheSameFolder)
{
    for (const std::string& spelling : {local + "/.", local + "//", platform::joinPath(tmp.path(), "/./local/")}) {
        SCOPED_TRACE(spelling);
        TNLQ_ClientUpdate e;
        EXPECT_TRUE(e.UpdateFolders(TPair{server, spelling})) << testing::PrintToString(e.Fehler());
        EXPECT_EQ(filesOnly(local), filesOnly(server));
        EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());
    }
}
