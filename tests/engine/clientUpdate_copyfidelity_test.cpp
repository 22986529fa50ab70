// The folder copy with server files that change while they are copied, and
// onto a disk without Unix modes.
#include "tests/engine/enginetest.h"
#include "tests/support/testsupport_posix.h"

#include <algorithm>
#include <sys/stat.h>

using testsupport::Appender;
using testsupport::exists;
using testsupport::readFile;
using testsupport::snapshot;

namespace {

// Large enough that its copy is still under way when the writer, started
// by the copy's target appearing, appends to it.
const std::string kLarge(64 * 1024 * 1024, 'L');

// Counts the matches of what in text, overlapping ones included, because each search restarts one
// past the last hit: "aaa" holds "aa" twice. An empty what matches at every position, giving
// text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(EngineTest, AServerFileThatChangesWhileCopiedFailsWithALineSayingSo)
{
    const std::string src = makeFolder("server", {{"a.dll", "a"}, {"gross.dat", kLarge}, {"z.ini", "z"}});
    const std::string dst = makeFolder("local", {});
    // The writer is made before the copy starts, so it is already waiting when the copy's target
    // for gross.dat appears.
    Appender writer(src + "/gross.dat", dst + "/gross.dat", Appender::How::Continuously);

    // The whole copy reports failure, though only one of the three files changed.
    EXPECT_FALSE(Access::Copy(engine, src, dst));

    // Exactly one line: a.dll and z.ini add none, and the changed file names the server path, not
    // the target.
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + src
                                                        + "/gross.dat nicht kopieren (Datei wurde während des "
                                                          "Kopierens geändert)"});
    // The half-made copy of the changed file is not left in the target.
    EXPECT_FALSE(exists(dst + "/gross.dat"));
    // The files on either side of the changed one are still copied whole, so one failure does not
    // stop the others.
    EXPECT_EQ(readFile(dst + "/a.dll"), "a");
    EXPECT_EQ(readFile(dst + "/z.ini"), "z");
}

TEST_F(EngineTest, AnUpdateDuringWhichAServerFileChangesIsUndone)
{
    const std::string server = makeFolder("server", {{"mrvmenu.exe", "new menu"}, {"gross.dat", kLarge}});
    const std::string local = makeFolder("local", {{"mrvmenu.exe", "old menu"}, {"old.dll", "old"}});
    const auto before = snapshot(local);
    Appender writer(server + "/gross.dat", local + "/gross.dat", Appender::How::Continuously);

    EXPECT_FALSE(engine.UpdateFolders(TPair{server, local}));

    const std::string line =
        "Konnte Datei " + server + "/gross.dat nicht kopieren (Datei wurde während des Kopierens geändert)";
    // The line is searched for rather than compared, since the update may add lines of its own;
    // the printed list shows them on failure.
    EXPECT_NE(std::find(engine.Fehler().begin(), engine.Fehler().end(), line), engine.Fehler().end())
        << testing::PrintToString(engine.Fehler());
    // The local folder is exactly as before: the old mrvmenu.exe content comes back and old.dll
    // stays.
    EXPECT_EQ(snapshot(local), before);
}

TEST_F(EngineTest, CopyOntoFatSucceedsAndLogsWhatItCouldNotKeepOnce)
{
    const auto fat = testsupport::FuseMount::fat(path("fat.img"), path("fat"), 16);
    // Where the image cannot be mounted, the test is skipped with the mount's own error.
    if (!fat->mounted())
        GTEST_SKIP() << fat->error();
    const std::string src =
        makeFolder("server", {{"mrvmenu.exe", "menu"}, {"a.dll", std::string(100000, 'a')}, {"b.ini", ""}});
    ::chmod((src + "/mrvmenu.exe").c_str(), 0750);
    ev.attach(engine);
    LogWatch log;

    // The copy succeeds although the target cannot keep modes such as the 0750 set above.
    EXPECT_TRUE(Access::Copy(engine, src, fat->path()));

    EXPECT_TRUE(engine.Fehler().empty()) << testing::PrintToString(engine.Fehler());
    // One position per file, the empty b.ini included.
    EXPECT_EQ(ev.only("pos").size(), 3u);
    for (const char* name : {"mrvmenu.exe", "a.dll", "b.ini"})
        EXPECT_EQ(readFile(fat->path() + "/" + name), readFile(src + "/" + name)) << name;
    const std::string added = log.added();
    // The three lost modes are summed in a single line that names the target, and no other line
    // mentions them per file.
    EXPECT_EQ(occurrences(added, "Kopieren nach " + fat->path() + ": Rechte bei 3 Dateien nicht übernommen"), 1u)
        << added;
    EXPECT_EQ(occurrences(added, "nicht übernommen"), 1u) << added;
}
