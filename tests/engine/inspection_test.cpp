// One look at a folder: whose it is, whether it is marked, whether it is a
// complete copy, and which entry makes it foreign, for every state a local
// path or an aside folder can be found in.
#include "tests/engine/enginetest.h"

#include <algorithm>
#include <filesystem>

#include "engine/localCopy.h"

using localcopy::CopyState;
using localcopy::Ownership;
using testsupport::makeDirs;
using testsupport::writeFile;

namespace {

class InspectionTest : public EngineTest {
protected:
    void SetUp() override { server = makeFolder("server", {{"mrvmenu.exe", "menu"}, {"a.dll", "a"}}); }
    std::string server;
};

} // namespace

TEST_F(InspectionTest, EachStateOfAFolderIsToldApart)
{
    // The marker name comes from the library, so the temporary-file case builds "." + marker +
    // ".Ab3xYz" from the same name the engine looks for.
    const std::string marker = localcopy::kUnfinishedName;
    struct Case {
        const char* what;
        std::function<std::string()> make; // the folder to look at
        Ownership owner;
        bool marked;
        CopyState state;
        // Read through complete().germanReason(); an empty string is what a complete copy gives.
        std::string incomplete; // why it is no complete copy ("" when it is)
        // Given relative to the inspected folder; the loop joins it to the folder's path, so
        // Inspect must report the full path.
        std::string foreign;    // the entry named for a foreign folder, in the folder
    };
    // Each case makes its folder under its own name in the shared temporary folder, so no case
    // sees another's leftovers.
    const std::vector<Case> cases{
        {"nothing there", [&] { return path("nichts"); }, Ownership::Missing, false, CopyState::Missing,
         "Ordner nicht lesbar", ""},
        {"an empty folder", [&] { return makeFolder("leer", {}); }, Ownership::Empty, false, CopyState::Empty,
         "keine vollständige Kopie vermerkt", ""},
        {"a copy with its record", [&] { return makeLocalCopy("kopie", {{"mrvmenu.exe", "menu"}, {"a.dll", "a"}}); },
         Ownership::Ours, false, CopyState::Complete, "", ""},
        {"a copy with a subfolder and a file added later",
         [&] {
             const std::string f = makeLocalCopy("spaeter", {{"mrvmenu.exe", "menu"}});
             // Added after the record was written; the case still expects Complete, so entries the
             // record does not name must not count against a copy.
             makeDirs(in(f, "logs"));
             writeFile(in(f, "neu.txt"), "x");
             return f;
         },
         Ownership::Ours, false, CopyState::Complete, "", ""},
        {"a recorded file missing",
         [&] {
             const std::string f = makeLocalCopy("luecke", {{"mrvmenu.exe", "menu"}, {"a.dll", "a"}});
             // One recorded file gone: still Ours, since the record is there, but only Remains,
             // and the reason names the file.
             std::filesystem::remove(in(f, "a.dll"));
             return f;
         },
         Ownership::Ours, false, CopyState::Remains, "Datei a.dll fehlt", ""},
        {"a recorded file of another size",
         [&] {
             const std::string f = makeLocalCopy("groesse", {{"mrvmenu.exe", "menu"}, {"a.dll", "a"}});
             // The name stays, but the size goes from one byte to six, which no longer matches the
             // recorded size.
             writeFile(in(f, "a.dll"), "longer");
             return f;
         },
         Ownership::Ours, false, CopyState::Remains, "Datei a.dll hat nicht die vermerkte Größe", ""},
        {"a record that is a folder",
         [&] {
             const std::string f = makeFolder("vermerkordner", {{"a.dll", "a"}});
             // A folder where the record file belongs makes the record unreadable, yet the folder
             // is still taken as Ours.
             makeDirs(in(f, localcopy::kRecordName));
             return f;
         },
         Ownership::Ours, false, CopyState::Remains, "Vermerk der Kopie beschädigt", ""},
        {"the marker beside the record",
         [&] {
             const std::string f = makeLocalCopy("markiert", {{"mrvmenu.exe", "menu"}});
             // Marker beside a valid record: the expected state is Marked with the reason for a
             // copy cut short, so the marker outweighs the record.
             EXPECT_TRUE(localcopy::WriteUnfinished(f, "").ok());
             return f;
         },
         Ownership::Ours, true, CopyState::Marked, "Kopie unvollständig (abgebrochen)", ""},
        {"only the marker's temporary file (a write cut short)",
         [&] { return makeFolder("temporaer", {{"a.dll", "a"}, {"." + marker + ".Ab3xYz", ""}}); }, Ownership::Ours,
         true, CopyState::Marked, "Kopie unvollständig (abgebrochen)", ""},
        {"a marker that is a folder",
         [&] {
             const std::string f = makeLocalCopy("markerordner", {{"mrvmenu.exe", "menu"}});
             // A folder of the marker's name is expected to count as a marker too.
             makeDirs(in(f, marker));
             return f;
         },
         Ownership::Ours, true, CopyState::Marked, "Kopie unvollständig (abgebrochen)", ""},
        {"a copy made by hand (the menu program, a subfolder, a file of its own)",
         [&] {
             // No record, yet the menu program is there: HandCopy rather than Foreign, even with
             // notiz.txt and a logs folder that the server lacks.
             const std::string f = makeFolder("hand", {{"mrvmenu.exe", "menu"}, {"notiz.txt", "n"}});
             makeDirs(in(f, "logs"));
             return f;
         },
         Ownership::HandCopy, false, CopyState::HandCopy, "keine vollständige Kopie vermerkt", ""},
        {"a copy made by hand without the menu program, of server files only",
         [&] { return makeFolder("teil", {{"a.dll", "a"}}); }, Ownership::HandCopy, false, CopyState::HandCopy,
         "keine vollständige Kopie vermerkt", ""},
        {"a foreign folder", [&] { return makeFolder("dokumente", {{"brief.txt", "Lieber"}}); }, Ownership::Foreign,
         false, CopyState::Other, "keine vollständige Kopie vermerkt", "brief.txt"},
        {"a folder with a subfolder of a server file's name",
         [&] {
             const std::string f = path("unterordner");
             // The name matches a server file but is a folder, so it counts as foreign and is the
             // entry named.
             makeDirs(in(f, "a.dll"));
             return f;
         },
         Ownership::Foreign, false, CopyState::Other, "keine vollständige Kopie vermerkt", "a.dll"},
        {"a plain file in the folder's place",
         [&] {
             // A file in the folder's place gives NotFolder but the same reason as a missing
             // folder.
             writeFile(path("datei"), "x");
             return path("datei");
         },
         Ownership::NotFolder, false, CopyState::Other, "Ordner nicht lesbar", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made after SCOPED_TRACE, so a failure while building the folder is reported under the
        // case's name.
        const std::string folder = c.make();
        const localcopy::Inspection seen = localcopy::Inspect(folder, server);
        EXPECT_EQ(seen.owner, c.owner);
        EXPECT_EQ(seen.marked(), c.marked);
        EXPECT_EQ(seen.state(), c.state);
        EXPECT_EQ(seen.complete().germanReason(), c.incomplete);
        EXPECT_EQ(seen.foreign, c.foreign.empty() ? "" : in(folder, c.foreign));
    }
}

// The marker and its temporary files are named, so that sealing a copy
// removes every one of them.
TEST_F(InspectionTest, NamesEveryMarker)
{
    // Four entries: the marker, its temporary file, and a bare "." + marker without suffix, which
    // the expected list leaves out.
    const std::string marker = localcopy::kUnfinishedName;
    const std::string f =
        makeFolder("zwei", {{"a.dll", "a"}, {marker, "\n"}, {"." + marker + ".Ab3xYz", ""}, {"." + marker, "x"}});
    auto names = localcopy::Inspect(f).markers;
    // Sorted before comparing, since the order of the returned names is not relied on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"." + marker + ".Ab3xYz", marker}));
}

// An installation made by hand whose menu program is spelt in capitals
// (and which holds a subfolder of its own) is an installation on Windows,
// where that is the same file name; on Linux it is another name.
TEST(Inspect, TheMenuProgramCountsInAnyLetterCaseOnWindowsOnly)
{
    // A plain test without the fixture, and Inspect is called without a server folder.
    testsupport::TempDir tmp;
    const std::string folder = tmp / "fertig";
    makeDirs(in(folder, "logs"));
    // Only the capitalised name is written; whether it matches the menu program depends on the
    // platform's file-name rules.
    writeFile(in(folder, "MRVMENU.EXE"), "menu");
#ifdef _WIN32
    const auto expected = localcopy::Ownership::HandCopy;
#else
    const auto expected = localcopy::Ownership::Foreign;
#endif
    EXPECT_EQ(localcopy::Inspect(folder).owner, expected);
}
