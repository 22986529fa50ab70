// The three folder operations (copy, delete, lock probe) and the engine's
// construction and destruction.
#include "tests/engine/enginetest.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

using testsupport::Entry;
using testsupport::exists;
using testsupport::isDir;
using testsupport::writeFile;

namespace {

// A name of exactly 255 characters, the longest a file system takes.
std::string longName()
{
    // 251 'n' plus the 4 characters of ".bin" make 255.
    return std::string(251, 'n') + ".bin";
}

// Files whose names and contents tend to break copies: blanks, umlauts, "&",
// a 255-byte name, an empty file, one larger than any copy buffer.
std::map<std::string, std::string> awkwardFiles()
{
    // 3 MiB plus 7 bytes, so the size is no multiple of a power-of-two buffer and the last chunk
    // comes out short.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // Each byte is i * 131 plus the index of its 4096-byte block, truncated to char: byte 0 is 0
    // and byte 4096 is 1. Two blocks that were swapped or repeated would therefore no longer
    // compare equal.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + i / 4096);
    return {
        {"mrvmenu.exe", "MZ\x90\x00 program"},
        {"leer.txt", ""},
        {"Datei mit Leerzeichen & Ümläuten.dll", "äöü"},
        {longName(), "long"},
        {"gross.dat", big},
    };
}

// Builds the "pos|index|name" entries the event log records, one per name in the given order:
// {"a","b"} gives "pos|0|a" and "pos|1|b".
std::vector<std::string> positionsFor(const std::vector<std::string>& order)
{
    std::vector<std::string> r;
    for (std::size_t i = 0; i < order.size(); ++i)
        r.push_back("pos|" + std::to_string(i) + "|" + order[i]);
    return r;
}

} // namespace

// ---------------------------------------------------------------- copy

TEST_F(EngineTest, CopyCarriesEveryFileWithContentPermissionsAndTime)
{
    const std::string src = makeFolder("server", awkwardFiles());
    // Unusual modes and times, down to the nanosecond, so that comparing both folders' files shows
    // whether the copy kept them.
    testsupport::setMode(src + "/mrvmenu.exe", 0755);
    testsupport::setMode(src + "/Datei mit Leerzeichen & Ümläuten.dll", 0444);
    testsupport::setMTime(src + "/mrvmenu.exe", 1600000000, 123456789);
    testsupport::setMTime(src + "/leer.txt", 1000000000, 1);
    // A subfolder with a file in it is skipped: only the folder's own files are carried over.
    testsupport::makeDirs(src + "/sub");
    writeFile(src + "/sub/inner.txt", "not copied");
    const std::string dst = makeFolder("local", {});
    ev.attach(engine);

    EXPECT_TRUE(Access::Copy(engine, src, dst));

    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_EQ(filesOnly(dst), filesOnly(src));
    EXPECT_FALSE(exists(dst + "/sub"));
    // A maximum of 5, the number of awkwardFiles, with the caption "Kopieren", followed by one
    // position per file in the order the source folder lists them.
    std::vector<std::string> expected{"max|5|Kopieren"};
    for (const auto& p : positionsFor(enumerationOrder(src)))
        expected.push_back(p);
    EXPECT_EQ(ev.events, expected);
}

TEST_F(EngineTest, CopyFailsExactlyForNamesTheTargetAlreadyHolds)
{
    const std::string src = makeFolder("server", {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}});
    // b already exists in the target, so b is the only copy that may fail.
    const std::string dst = makeFolder("local", {{"b", "old b"}});
    ev.attach(engine);

    // Given with a trailing delimiter: the lines still name each file with one.
    EXPECT_FALSE(Access::Copy(engine, platform::includeTrailingDelimiter(src), dst));

    // The reason names the target, where the copy failed.
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(src, "b") + " nicht kopieren ("
                                                        + in(dst, "b") + ": existiert bereits)"});
    // a and c are still copied around the failure, and b keeps its old content instead of being
    // overwritten.
    EXPECT_EQ(testsupport::readFile(dst + "/a"), "new a");
    EXPECT_EQ(testsupport::readFile(dst + "/b"), "old b");
    EXPECT_EQ(testsupport::readFile(dst + "/c"), "new c");
    // No position for the failed file, so the positions skip its index.
    const auto order = enumerationOrder(src);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != "b")
            expected.push_back("pos|" + std::to_string(i) + "|" + order[i]);
    EXPECT_EQ(ev.only("pos"), expected);
}

TEST_F(EngineTest, CopyIntoMissingTargetFailsEveryFileWithItsOwnLine)
{
    const std::string src = makeFolder("server", {{"a", "1"}, {"b", "2"}});
    // This only names the folder; it is never created.
    const std::string dst = path("missing");

    EXPECT_FALSE(Access::Copy(engine, src, dst));

    // Sorted because the lines follow the folder's listing order, which the test does not fix.
    std::vector<std::string> lines = engine.Fehler();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Konnte Datei " + in(src, "a") + " nicht kopieren (" + in(dst, "a")
                                                   + ": nicht gefunden)",
                                               "Konnte Datei " + in(src, "b") + " nicht kopieren (" + in(dst, "b")
                                                   + ": nicht gefunden)"}));
    // The failing copy does not create the missing target.
    EXPECT_FALSE(exists(dst));
}

// A folder that cannot be enumerated fails as a whole, with one line that
// names it and says why (the same list as every other failure), logged
// under the operation's name; no progress is reported.
TEST_F(EngineTest, CopyAndLockOfMissingFolderFailWithOneLineNamingTheFolder)
{
    const std::string dst = makeFolder("local", {});
    ev.attach(engine);
    LogWatch log;

    EXPECT_FALSE(Access::Copy(engine, path("missing"), dst));
    EXPECT_FALSE(Access::Lock(engine, path("missing")));

    const std::string line = "Ordner lesen '" + path("missing") + "': nicht gefunden";
    // Each of the two calls adds the same line, so lines accumulate across calls on one engine.
    EXPECT_EQ(engine.Fehler(), (std::vector<std::string>{line, line}));
    // Not even a maximum event is raised.
    EXPECT_TRUE(ev.events.empty());
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.AllFilesInFolderCopy")) << log.added();
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.AllFilesInFolderLock")) << log.added();
    EXPECT_TRUE(log.contains(path("missing")));
}

TEST_F(EngineTest, EmptyFolderSucceedsWithMaximumZeroInEveryOperation)
{
    const std::string src = makeFolder("server", {});
    const std::string dst = makeFolder("local", {});
    ev.attach(engine);

    EXPECT_TRUE(Access::Copy(engine, src, dst));
    EXPECT_TRUE(Access::Lock(engine, src));
    EXPECT_TRUE(Access::Delete(engine, src));

    EXPECT_TRUE(engine.Fehler().empty());
    // Each operation raises its maximum with its own caption, delete with an empty one, even when
    // there is nothing to count.
    EXPECT_EQ(ev.events, (std::vector<std::string>{"max|0|Kopieren", "max|0|sperren", "max|0|"}));
    // Delete removes the folder itself even when it held no files.
    EXPECT_FALSE(exists(src));
}

// ---------------------------------------------------------------- delete

TEST_F(EngineTest, DeleteRemovesEveryFileThenTheFolder)
{
    const std::string dir = makeFolder("aside", {{"a", "1"}, {"b", ""}, {longName(), "x"}});
    // Taken before the delete, since the folder is gone afterwards.
    const auto order = enumerationOrder(dir);
    ev.attach(engine);

    EXPECT_TRUE(Access::Delete(engine, dir));

    EXPECT_FALSE(exists(dir));
    EXPECT_TRUE(engine.Fehler().empty());
    // Three files give a maximum of 3 and positions 0 to 2; the 255-byte name is deleted like the
    // others.
    std::vector<std::string> expected{"max|3|"};
    for (const auto& p : positionsFor(order))
        expected.push_back(p);
    EXPECT_EQ(ev.events, expected);
}

TEST_F(EngineTest, DeleteOfMissingFolderReportsZeroAndSucceeds)
{
    ev.attach(engine);
    // A missing folder counts as already deleted: success, a maximum of 0 and no line.
    EXPECT_TRUE(Access::Delete(engine, path("missing")));
    EXPECT_TRUE(engine.Fehler().empty());
    EXPECT_EQ(ev.events, std::vector<std::string>{"max|0|"});
}

TEST_F(EngineTest, DeleteKeepsFolderWithSubfolderAndSaysSo)
{
    const std::string dir = makeFolder("aside", {{"a", "1"}, {"b", "2"}});
    testsupport::makeDirs(dir + "/sub");
    writeFile(dir + "/sub/keep.txt", "kept");

    EXPECT_FALSE(Access::Delete(engine, dir));

    // One line for the folder and none for a and b, which are deleted.
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Verzeichnis " + dir + " ist nicht leer"});
    // Only the subfolder is left, and its contents are untouched.
    EXPECT_EQ(testsupport::names(dir), std::vector<std::string>{"sub"});
    EXPECT_EQ(testsupport::readFile(dir + "/sub/keep.txt"), "kept");
}

// The other files go; the folder stays for the one that could not.
TEST_F(EngineTest, DeleteGoesOnPastAnUndeletableFileAndKeepsTheFolder)
{
    const std::string dir = makeFolder("aside", {{"a", "1"}, {"stuck", "2"}, {"c", "3"}});
    // Kept outside the block so the checks below run after stuck's scope has ended.
    bool result = true;
    {
        testsupport::UndeletableFile stuck(in(dir, "stuck"));
        // made() is false where the file system refuses the flag; the test is then skipped rather
        // than failed.
        if (!stuck.made())
            GTEST_SKIP() << "this file system does not support the immutable flag";
        result = Access::Delete(engine, dir);
    }

    EXPECT_FALSE(result);
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(dir, "stuck") + " nicht löschen ("
                                                        + testsupport::UndeletableFile::reason() + ")"});
    // a and c are gone; the folder stays because stuck is still in it.
    EXPECT_EQ(testsupport::names(dir), std::vector<std::string>{"stuck"});
}

// ---------------------------------------------------------------- lock probe

TEST_F(EngineTest, LockFindsFileHeldOpenByAnotherProcessAndHoldsNothingItself)
{
    const std::string dir = makeFolder("local", {{"a", "1"}, {"held", "2"}, {"c", "3"}});
    const auto before = testsupport::snapshot(dir);
    // Taken before anything is held, to build the expected positions.
    const auto order = enumerationOrder(dir);
    ev.attach(engine);
    {
        // holder lives only inside this block, so the second probe below runs after it is gone.
        testsupport::FileHolder holder(dir + "/held");

        EXPECT_FALSE(Access::Lock(engine, dir));

        EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + in(dir, "held") + " nicht sperren ("
                                                            + testsupport::heldBy(holder.pid()) + ")"});
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] != "held")
                expected.push_back("pos|" + std::to_string(i) + "|" + order[i]);
        // held has no position entry, but a and c keep their listing indexes.
        EXPECT_EQ(ev.only("pos"), expected);
    }
    // Once the other process is gone the same folder probes clean: the probe
    // left nothing open and changed none of the files.
    EXPECT_TRUE(testsupport::openFilesUnder(dir).empty());
    EXPECT_TRUE(Access::Lock(engine, dir));
    // This is still the one line from the first probe: a successful probe adds none and does not
    // clear earlier ones.
    EXPECT_EQ(engine.Fehler().size(), 1u);
    // The probes left the contents of every file unchanged.
    EXPECT_EQ(testsupport::snapshot(dir), before);
}

TEST_F(EngineTest, LockFailsForARunningProgram)
{
    const std::string file = path("target.exe");
    // free gives the folder a file that can be locked, so the only line is the one for target.exe.
    writeFile(path("free"), "x");
    testsupport::RunningProgram program(file);

    // The probe runs over the whole temporary folder, covering both free and the running program.
    EXPECT_FALSE(Access::Lock(engine, tmp.path()));

    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"Konnte Datei " + file + " nicht sperren ("
                                                        + testsupport::heldBy(program.pid(), "target.exe") + ")"});
}

// ---------------------------------------------------------------- progress events raising

// A failure of the position event counts as a failure of the file just
// handled; the maximum event failing ends the whole operation.
TEST_F(EngineTest, PositionEventRaisingCountsAsFailureOfThatFile)
{
    struct Case {
        const char* op;
        std::function<bool(TNLQ_ClientUpdate&, const std::string& src, const std::string& dst)> run;
        std::string line; // for the first file; "" when none is expected
        bool result;
    };
    const std::vector<Case> cases{
        {"copy", [](auto& e, auto& s, auto& d) { return Access::Copy(e, s, d); }, " nicht kopieren", false},
        {"lock", [](auto& e, auto& s, auto&) { return Access::Lock(e, s); }, " nicht sperren", false},
        // The file is gone all the same: no line, and the folder goes too.
        {"delete", [](auto& e, auto& s, auto&) { return Access::Delete(e, s); }, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        testsupport::TempDir dir;
        testsupport::makeDirs(dir / "src");
        testsupport::makeDirs(dir / "dst");
        writeFile(dir / "src/a", "1");
        writeFile(dir / "src/b", "2");
        // The listing decides which file gets position 0, so the expected line names that file.
        const std::string first = enumerationOrder(dir / "src").front();
        // A fresh engine for each case, since the lines on one engine accumulate across calls.
        TNLQ_ClientUpdate e;
        EventLog events;
        events.attach(e);
        // Only position 0 throws; the second file's position goes through.
        events.onPos = [](int pos, const std::string&) {
            if (pos == 0)
                throw std::runtime_error("window closed");
        };

        // Delete still succeeds, because its file is already gone when the event throws.
        EXPECT_EQ(c.run(e, dir / "src", dir / "dst"), c.result);

        if (c.line.empty())
            EXPECT_TRUE(e.Fehler().empty());
        else
            EXPECT_EQ(e.Fehler(),
                      std::vector<std::string>{"Konnte Datei " + in(dir / "src", first) + c.line + " (window closed)"});
        EXPECT_EQ(events.only("pos").size(), 2u); // the second file was handled too
    }
}

TEST_F(EngineTest, MaximumEventRaisingEndsOperationInItsOuterGuard)
{
    const std::string src = makeFolder("server", {{"a", "1"}});
    const std::string dst = makeFolder("local", {});
    ev.attach(engine);
    // Every maximum event throws, so the copy ends before any file is handled.
    ev.onMax = [](int, const std::string&) { throw std::runtime_error("display gone"); };
    LogWatch log;

    EXPECT_FALSE(Access::Copy(engine, src, dst));

    // The exception's message is the only line, without the per-file wording.
    EXPECT_EQ(engine.Fehler(), std::vector<std::string>{"display gone"});
    // No file reached the target.
    EXPECT_TRUE(testsupport::names(dst).empty());
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.AllFilesInFolderCopy")) << log.added();
}

// ---------------------------------------------------------------- create / destroy

TEST(EngineLifetime, DestroyRaisesPendingErrorsIntoDestructorExceptionAndLeavesNonePending)
{
    LogWatch log;
    {
        // An engine with nothing pending is destroyed without logging anything under its name.
        TNLQ_ClientUpdate e;
    }
    EXPECT_FALSE(log.contains("TNLQ_ClientUpdate.")) << log.added();

    // An error registered while freeing, still pending when the engine goes.
    ZTAInfo().RegisterException("Test.Freigabe", std::runtime_error("offen"), false);
    // Checked first, so the zero below shows that the destructor took this one error.
    ASSERT_EQ(ZTAInfo().PendingErrorCount(), 1u);
    {
        TNLQ_ClientUpdate e;
    }
    // The pending error is logged under the destructor's name, and the count drops to zero.
    EXPECT_TRUE(log.contains("TNLQ_ClientUpdate.DestructorException")) << log.added();
    EXPECT_EQ(ZTAInfo().PendingErrorCount(), 0u);
}
