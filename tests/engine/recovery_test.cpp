// What a crash at each point of an update leaves on disk, and what the next
// start makes of it: the record of a complete copy, and the recovery.
#include "tests/engine/enginetest.h"

#include <filesystem>
#include <functional>

#include "engine/localCopy.h"
#include "platform/fs.h"

using testsupport::exists;
using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;

namespace {

class RecoveryTest : public EngineTest {
protected:
    void SetUp() override
    {
        server = makeFolder("server", {{"mrvmenu.exe", "new"}, {"a.dll", "new a"}});
        local = makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        aside = local + "140509042";
        old = snapshot(local);
    }
    std::string server, local, aside;
    std::map<std::string, testsupport::Entry> old;
};

// The entries that are not folders (a folder's time changes when a
// subfolder moves in or out).
std::map<std::string, testsupport::Entry> withoutFolders(std::map<std::string, testsupport::Entry> snap)
{
    std::erase_if(snap, [](const auto& kv) { return kv.second.dir; });
    return snap;
}

} // namespace

// Each row is the state a kill at one phase of an update leaves behind.
TEST_F(RecoveryTest, EveryInterruptedPhaseEndsWithOneCompleteCopy)
{
    struct Case {
        const char* phase;
        std::function<void()> crash;
        bool newCopyStays; // else the old copy is back
    };
    auto movedAside = [this] { std::filesystem::rename(local, aside); };
    // The copy complete, the first of the old copy's subfolders moved in.
    auto carrying = [this, movedAside] {
        movedAside();
        testsupport::makeDirs(local);
        ASSERT_TRUE(localcopy::WriteUnfinished(local, aside).ok());
        writeFile(local + "/mrvmenu.exe", "new");
        writeFile(local + "/a.dll", "new a");
        std::filesystem::rename(aside + "/logs", local + "/logs");
    };
    auto filling = [this, movedAside](bool menuCopied) {
        movedAside();
        testsupport::makeDirs(local);
        ASSERT_TRUE(localcopy::WriteUnfinished(local, aside).ok());
        writeFile(local + "/a.dll", "ne"); // cut short
        if (menuCopied)
            writeFile(local + "/mrvmenu.exe", "new");
    };
    // Killed while the recovery itself put the old copy back: the
    // incomplete copy moved out under a new aside name, marked.
    auto incompleteMovedOut = [this, filling](bool oldBack) {
        filling(true);
        std::filesystem::rename(local, local + "140509043");
        if (oldBack)
            std::filesystem::rename(aside, local);
    };
    const std::vector<Case> cases{
        {"right after the move aside", movedAside, false},
        {"between the marker's temporary file and its rename",
         [this, movedAside] {
             movedAside();
             testsupport::makeDirs(local);
             writeFile(local + "/." + localcopy::kUnfinishedName + ".Xy12Ab", aside.substr(0, 5)); // cut short
         },
         false},
        {"after the new folder was made", [this, movedAside] { movedAside(); testsupport::makeDirs(local); }, false},
        {"early in the copy", [filling] { filling(false); }, false},
        {"late in the copy, the menu program in place", [filling] { filling(true); }, false},
        {"while the subfolders were moved into the new copy", carrying, false},
        {"while the old copy was deleted",
         [this, carrying] {
             carrying();
             std::filesystem::rename(aside + "/plugins", local + "/plugins");
             ASSERT_TRUE(testsupport::recordAsCopy(local, server));
             std::filesystem::remove(local + "/" + localcopy::kUnfinishedName);
             std::filesystem::remove(aside + "/a.dll");
         },
         true},
        {"in the recovery, the incomplete copy moved out", [incompleteMovedOut] { incompleteMovedOut(false); },
         false},
        {"in the recovery, the old copy back", [incompleteMovedOut] { incompleteMovedOut(true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        std::filesystem::remove_all(local + "140509043");
        std::filesystem::remove_all(local);
        std::filesystem::remove_all(aside);
        makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        // Subfolders the menu program keeps in its installation.
        for (const char* sub : {"logs", "plugins"}) {
            testsupport::makeDirs(local + "/" + sub);
            writeFile(local + "/" + sub + "/" + sub + ".txt", sub);
        }
        old = snapshot(local);
        c.crash();
        TNLQ_ClientUpdate e;

        const std::string report = e.RecoverInterrupted(local);

        EXPECT_NE(report.find(local), std::string::npos) << report;
        EXPECT_FALSE(exists(aside));
        EXPECT_FALSE(exists(local + "140509043"));
        EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
        if (c.newCopyStays)
            EXPECT_EQ(names(local), (std::vector<std::string>{localcopy::kRecordName, "a.dll", "logs",
                                                              "mrvmenu.exe", "plugins"}));
        else
            EXPECT_EQ(withoutFolders(snapshot(local)), withoutFolders(old));
        for (const char* sub : {"logs", "plugins"})
            EXPECT_EQ(testsupport::readFile(local + "/" + sub + "/" + sub + ".txt"), sub);
        EXPECT_EQ(e.RecoverInterrupted(local), "") << "a second start finds nothing more";
    }
}

// A folder that merely looks like an aside folder is not the tool's: it is
// named in the log and left alone.
TEST_F(RecoveryTest, LeavesForeignLookalikesAlone)
{
    testsupport::makeDirs(aside);
    writeFile(aside + "/brief.odt", "mine");
    const auto before = snapshot(tmp.path());
    TNLQ_ClientUpdate e;

    const std::string report = e.RecoverInterrupted(local);

    EXPECT_NE(report.find("Fremder Ordner bleibt unberührt: " + aside), std::string::npos) << report;
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(RecoveryTest, TheRecordTellsACompleteCopyFromABrokenOne)
{
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool complete;
    };
    const std::vector<Case> cases{
        {"as written", [] {}, true},
        {"no record", [this] { std::filesystem::remove(local + "/" + localcopy::kRecordName); }, false},
        {"a file cut short", [this] { writeFile(local + "/a.dll", "old"); }, false},
        {"a file missing", [this] { std::filesystem::remove(local + "/a.dll"); }, false},
        {"a file added later (the check is about what was copied)",
         [this] { writeFile(local + "/extra.dll", "x"); }, true},
        {"a subfolder added later", [this] { testsupport::makeDirs(local + "/logs"); }, true},
        {"the record cut short",
         [this] {
             const std::string r = local + "/" + localcopy::kRecordName;
             std::string text = testsupport::readFile(r);
             writeFile(r, text.substr(0, text.size() - 5));
         },
         false},
        {"a size in the record that is no number",
         [this] {
             const std::string r = local + "/" + localcopy::kRecordName;
             std::string text = testsupport::readFile(r);
             const auto at = text.find("\ndatei ") + 7;
             writeFile(r, text.substr(0, at) + "x" + text.substr(at));
         },
         false},
        {"a stamp in the record cut short",
         [this] {
             const std::string r = local + "/" + localcopy::kRecordName;
             std::string text = testsupport::readFile(r);
             const auto colon = text.find(':');
             writeFile(r, text.substr(0, colon) + " " + text.substr(text.find(' ', colon) + 1));
         },
         false},
        {"still being filled", [this] { ASSERT_TRUE(localcopy::WriteUnfinished(local, "").ok()); }, false},
        {"killed while the marker was written (its temporary file)",
         [this] { writeFile(local + "/." + localcopy::kUnfinishedName + ".Ab3xYz", ""); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local);
        makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        c.damage();
        EXPECT_EQ(localcopy::CheckComplete(local).ok(), c.complete) << localcopy::CheckComplete(local).germanReason();
    }
}

// What the marker names is input like any other: anyone who may write the
// local folder may write it. Only one of the folder's own aside folders is
// taken from it; whatever else it names stays where it is, untouched, and
// the log says so.
TEST_F(RecoveryTest, TheMarkerNamesNothingButAnAsideFolder)
{
    const std::string home = makeFolder("home", {{"brief.odt", "mine"}, {"mrvmenu.exe", "looks like one"}});
    const std::string otherAside = makeFolder("anders140509042", {{"mrvmenu.exe", "x"}});
    const std::vector<std::pair<const char*, std::string>> named{
        {"a home folder", home},
        {"the server folder", server},
        {"the folder holding them all", tmp.path()},
        {"another folder's aside folder", otherAside},
        {"a relative name", "fertig140509042"},
        {"two lines", aside + "\n" + home},
    };
    for (const bool withOldCopy : {true, false}) {
        for (const auto& [what, target] : named) {
            SCOPED_TRACE(std::string(what) + (withOldCopy ? ", old copy beside" : ", no old copy"));
            std::filesystem::remove_all(local);
            std::filesystem::remove_all(aside);
            makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
            old = snapshot(local);
            if (withOldCopy)
                std::filesystem::rename(local, aside);
            else
                std::filesystem::remove_all(local);
            testsupport::makeDirs(local);
            ASSERT_TRUE(localcopy::WriteUnfinished(local, target).ok());
            writeFile(local + "/a.dll", "ne");
            const auto homeBefore = snapshot(home), serverBefore = snapshot(server),
                       otherBefore = snapshot(otherAside);
            TNLQ_ClientUpdate e;

            const std::string report = e.RecoverInterrupted(local, server);

            EXPECT_NE(report.find("nicht beachtet"), std::string::npos) << report;
            EXPECT_EQ(report.find('\n'), std::string::npos) << "one line for the log";
            EXPECT_EQ(snapshot(home), homeBefore);
            EXPECT_EQ(snapshot(server), serverBefore);
            EXPECT_EQ(snapshot(otherAside), otherBefore);
            if (withOldCopy) {
                EXPECT_EQ(snapshot(local), old) << "the one complete copy beside it comes back";
                EXPECT_FALSE(exists(aside));
            } else {
                EXPECT_TRUE(exists(local + "/" + localcopy::kUnfinishedName)) << "left for the next update";
                EXPECT_EQ(testsupport::readFile(local + "/a.dll"), "ne");
            }
        }
    }
}

// Without evidence of its own that the local folder is complete, the
// recovery never deletes the copy beside it: it may be the only good one.
// (A marker of any kind, a folder or a FIFO of its name, says "incomplete":
// the old copy may then come back.)
TEST_F(RecoveryTest, WithoutEvidenceTheCopyBesideIsKept)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"record and marker both missing, files there",
         [this] {
             testsupport::makeDirs(local);
             writeFile(local + "/mrvmenu.exe", "new");
             writeFile(local + "/a.dll", "ne");
         }},
        {"a record that names a file that is not there",
         [this] {
             makeLocalCopy("fertig", {{"mrvmenu.exe", "new"}, {"a.dll", "new a"}});
             std::filesystem::remove(local + "/a.dll");
         }},
        {"a folder of the marker's name",
         [this] {
             testsupport::makeDirs(local + "/" + localcopy::kUnfinishedName);
             writeFile(local + "/mrvmenu.exe", "new");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local);
        std::filesystem::remove_all(aside);
        makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        std::filesystem::rename(local, aside);
        c.arrange();
        const auto asideBefore = snapshot(aside);
        TNLQ_ClientUpdate e;

        const std::string report = e.RecoverInterrupted(local, server);

        // Left where it was, or put back in place: never gone.
        const bool kept = exists(aside) ? snapshot(aside) == asideBefore : snapshot(local) == asideBefore;
        EXPECT_TRUE(kept) << report;
    }
}

// The program started from an old copy (a user who found it beside the
// local folder) must not delete the folder it runs from.
TEST_F(RecoveryTest, NeverTouchesTheFolderTheProgramRunsFrom)
{
    makeFolder("fertig140509042", {{"mrvmenu.exe", "old"}, {"velqclientupd", "the program"}});
    ASSERT_TRUE(testsupport::recordAsCopy(aside, server));
    platform::hooks().runningProgramPath = [this] { return aside + "/velqclientupd"; };
    const auto before = snapshot(aside);
    TNLQ_ClientUpdate e;

    const std::string report = e.RecoverInterrupted(local, server);

    EXPECT_NE(report.find(aside + " enthält das laufende Programm"), std::string::npos) << report;
    EXPECT_EQ(snapshot(aside), before);
    EXPECT_EQ(snapshot(local), old);
}
