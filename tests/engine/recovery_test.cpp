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
    auto filling = [this, movedAside](bool menuCopied) {
        movedAside();
        testsupport::makeDirs(local);
        ASSERT_TRUE(localcopy::WriteUnfinished(local, aside).ok());
        writeFile(local + "/a.dll", "ne"); // cut short
        if (menuCopied)
            writeFile(local + "/mrvmenu.exe", "new");
    };
    const std::vector<Case> cases{
        {"right after the move aside", movedAside, false},
        {"after the new folder was made", [this, movedAside] { movedAside(); testsupport::makeDirs(local); }, false},
        {"early in the copy", [filling] { filling(false); }, false},
        {"late in the copy, the menu program in place", [filling] { filling(true); }, false},
        {"while the old copy was deleted",
         [this, movedAside] {
             movedAside();
             testsupport::makeDirs(local);
             writeFile(local + "/mrvmenu.exe", "new");
             writeFile(local + "/a.dll", "new a");
             ASSERT_TRUE(testsupport::recordAsCopy(local, server));
             std::filesystem::remove(aside + "/a.dll");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        std::filesystem::remove_all(local);
        std::filesystem::remove_all(aside);
        makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        old = snapshot(local);
        c.crash();
        TNLQ_ClientUpdate e;

        const std::string report = e.RecoverInterrupted(local);

        EXPECT_NE(report.find(local), std::string::npos) << report;
        EXPECT_FALSE(exists(aside));
        EXPECT_EQ(localcopy::CheckComplete(local), "");
        if (c.newCopyStays)
            EXPECT_EQ(names(local), (std::vector<std::string>{localcopy::kRecordName, "a.dll", "mrvmenu.exe"}));
        else
            EXPECT_EQ(snapshot(local), old);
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
        {"still being filled", [this] { ASSERT_TRUE(localcopy::WriteUnfinished(local, "").ok()); }, false},
        {"killed while the marker was written (its temporary file)",
         [this] { writeFile(local + "/." + localcopy::kUnfinishedName + ".Ab3xYz", ""); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local);
        makeLocalCopy("fertig", {{"mrvmenu.exe", "old"}, {"a.dll", "old a"}});
        c.damage();
        EXPECT_EQ(localcopy::CheckComplete(local).empty(), c.complete) << localcopy::CheckComplete(local);
    }
}
