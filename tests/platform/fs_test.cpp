// Listing, copying, deleting, the in-use probe and folder moves on real
// files, with the faults every system can produce.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fs.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "tests/support/testsupport.h"

using platform::ErrorKind;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Takes the vector by value and returns it sorted. A listing whose order the file system decides
// can then be compared to a fixed list with EXPECT_EQ.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// ---------------------------------------------------------------- listFiles

TEST(ListFiles, ListsFilesDirectlyInsideOnly)
{
    TempDir d;
    writeFile(d / "a.txt", "a");
    writeFile(d / "Leer zeichen & Ü.dll", "");
    testsupport::makeDirs(d / "sub");
    writeFile(d / "sub/inner", "x");

    // The folder is listed both with and without a trailing delimiter, and both must give the same
    // full paths as d / name, without a doubled delimiter.
    for (const std::string& folder : {d.path(), platform::includeTrailingDelimiter(d.path())}) {
        SCOPED_TRACE(folder);
        const auto files = platform::listFiles(folder);
        ASSERT_TRUE(files.ok()) << files.status().text();
        // A name with spaces, an ampersand and a non-ASCII letter comes back unchanged. Neither
        // the subfolder nor the file inside it appears, so the listing holds files directly inside
        // only.
        EXPECT_EQ(sorted(*files), sorted({d / "a.txt", d / "Leer zeichen & Ü.dll"}));
    }
}

TEST(ListFiles, FailsForMissingFolderAndForFile)
{
    TempDir d;
    writeFile(d / "file", "x");
    for (const std::string& path : {d / "missing", d / "file"}) {
        const auto files = platform::listFiles(path);
        ASSERT_FALSE(files.ok());
        const platform::Status& s = files.status();
        // A missing folder and a path that is a file both fail as NotFound, and the text names the
        // path.
        EXPECT_EQ(s.kind(), ErrorKind::NotFound) << s.text();
        EXPECT_NE(s.text().find(path), std::string::npos) << s.text();
        // Taking value() of a failed result throws platform::OsError instead of handing out an
        // empty list.
        EXPECT_THROW((void)files.value(), platform::OsError);
    }
}

TEST(ListOtherEntries, NamesWhatIsNoFile)
{
    TempDir d;
    writeFile(d / "datei", "x");
    testsupport::makeDirs(d / "logs");
    const auto other = platform::listOtherEntries(d.path());
    ASSERT_TRUE(other.ok()) << other.status().text();
    // The plain file "datei" is left out, and the folder appears once with its kind written as
    // "Unterordner".
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0].name, "logs");
    EXPECT_EQ((*other)[0].kind, "Unterordner");
    EXPECT_EQ(platform::listOtherEntries(d / "fehlt").status().kind(), ErrorKind::NotFound);
}

// ---------------------------------------------------------------- copyFileNoOverwrite

TEST(CopyFile, CarriesContentWriteProtectionAndTime)
{
    TempDir d;
    // The extra 3 bytes keep the size off any round power of two, so a short last piece must be
    // copied as well.
    std::string big(5 * 1024 * 1024 + 3, '\0'); // larger than any single buffer
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // The cases cover an empty file, a tiny one, a read-only one (0444) and the large one, each
    // with a different mode.
    const std::vector<std::tuple<std::string, std::string, unsigned>> cases{
        {"empty", "", 0644},
        {"small.exe", "MZ", 0750},
        {"readonly", "r", 0444},
        {"big.dat", big, 0600},
    };
    for (const auto& [name, content, mode] : cases) {
        SCOPED_TRACE(name);
        const std::string src = d / name, dst = d / (name + ".copy");
        writeFile(src, content);
        testsupport::setMode(src, mode);
        testsupport::setMTime(src, 1650000000, 123456700);

        ASSERT_TRUE(platform::copyFileNoOverwrite(src, dst).ok());

        EXPECT_EQ(readFile(dst), content);
        // The copy takes the source's mode, so a 0444 source gives a read-only copy.
        EXPECT_EQ(testsupport::modeOf(dst), testsupport::modeOf(src));
        // 1650000000 s * 10^9 + 123456700 ns = 1650000000123456700 ns, so the time must survive to
        // the nanosecond.
        EXPECT_EQ(testsupport::mtimeNsOf(dst), 1650000000123456700LL);
    }
}

TEST(CopyFile, NeverOverwritesAnExistingTarget)
{
    TempDir d;
    writeFile(d / "src", "new");
    writeFile(d / "dst", "old");
    writeFile(d / "protected", "old");
    testsupport::setMode(d / "protected", 0444);

    // A writable target and a 0444 target must both answer Exists, not a permission error, and
    // each must keep its old content.
    for (const std::string& target : {d / "dst", d / "protected"}) {
        const platform::Status s = platform::copyFileNoOverwrite(d / "src", target);
        EXPECT_EQ(s.kind(), ErrorKind::Exists) << s.text();
        EXPECT_EQ(readFile(target), "old");
    }
}

TEST(CopyFile, MissingSourceOrFolderCreatesNothing)
{
    TempDir d;
    writeFile(d / "src", "x");
    // A missing source and a missing target folder are both NotFound, and neither may leave a dst
    // behind.
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "missing", d / "dst").kind(), ErrorKind::NotFound);
    EXPECT_FALSE(exists(d / "dst"));
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "src", d / "nofolder/dst").kind(), ErrorKind::NotFound);
    testsupport::makeDirs(d / "folder");
    // A folder as the source fails, and no partial target is left.
    EXPECT_FALSE(platform::copyFileNoOverwrite(d / "folder", d / "dst").ok());
    EXPECT_FALSE(exists(d / "dst"));
}

// ---------------------------------------------------------------- deleteFile

// Write protection that came from the server never keeps the tool from
// deleting its own copy of a file.
TEST(DeleteFile, DeletesPlainAndWriteProtectedFiles)
{
    TempDir d;
    writeFile(d / "f", "x");
    writeFile(d / "protected", "x");
    testsupport::setMode(d / "protected", 0444);

    EXPECT_TRUE(platform::deleteFile(d / "f").ok());
    // A 0444 file is deleted too, and the write protection is no reason to refuse.
    const platform::Status s = platform::deleteFile(d / "protected");
    EXPECT_TRUE(s.ok()) << s.text();
    // After both deletions the folder holds no name at all.
    EXPECT_EQ(testsupport::names(d.path()), std::vector<std::string>{});
    // Deleting a name that is already gone gives NotFound.
    EXPECT_EQ(platform::deleteFile(d / "f").kind(), ErrorKind::NotFound);
}

// ---------------------------------------------------------------- probeExclusive

TEST(ProbeExclusive, FreeFileSucceedsAndStaysUnchanged)
{
    TempDir d;
    writeFile(d / "f", "content");
    // Mode 0200 (write-only for the owner) and a fixed time, so that the snapshot would catch any
    // change the probe makes to mode or time.
    testsupport::setMode(d / "f", 0200);
    testsupport::setMTime(d / "f", 1600000000, 4200);
    const auto before = testsupport::snapshot(d.path());

    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());
    // Twice: the first probe left nothing behind that blocks the second.
    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());
    {
        // The OpenFolder lives only in this block, so its handle is gone before openFilesUnder
        // checks that nothing under d stays open.
        const auto folder = platform::OpenFolder::open(d.path());
        ASSERT_TRUE(folder.ok()) << folder.status().text();
        EXPECT_TRUE(platform::probeExclusive(*folder, "f").ok());
        EXPECT_TRUE(platform::probeExclusive(*folder, "f").ok());
    }

    // Four probes, by path and through the open folder, leave whatever snapshot records exactly as
    // it was.
    EXPECT_EQ(testsupport::snapshot(d.path()), before);
    EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
}

// Write protection from the server must not lock the tool out of its own
// copy: the file can still be replaced and deleted.
TEST(ProbeExclusive, AWriteProtectedFileIsNotInUse)
{
    TempDir d;
    writeFile(d / "f", "content");
    testsupport::setMode(d / "f", 0444);

    // Read-only rights alone do not make a file count as in use, and the probe leaves no handle
    // open.
    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());
    EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
}

TEST(ProbeExclusive, FailsWhileFileIsInUse)
{
    // The cases are: held by another process, held while also write-protected, the file of a
    // running program, opened by this very process, and missing. All but Missing are expected to
    // give InUse.
    enum Kind { HeldOpen, HeldOpenProtected, Running, OpenHere, Missing };
    const std::vector<std::pair<Kind, const char*>> cases{
        {HeldOpen, "held open by another process"},
        {HeldOpenProtected, "write-protected and held open by another process"},
        {Running, "a running program"},
        {OpenHere, "open elsewhere in this process"},
        {Missing, "missing"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        TempDir d;
        const std::string f = d / "f.exe";
        std::unique_ptr<testsupport::FileHolder> holder;
        std::unique_ptr<testsupport::RunningProgram> program;
        std::ifstream here;
        if (kind == Running)
            program = std::make_unique<testsupport::RunningProgram>(f);
        else if (kind != Missing)
            writeFile(f, "content");
        if (kind == HeldOpenProtected)
            testsupport::setMode(f, 0444);
        if (kind == HeldOpen || kind == HeldOpenProtected)
            holder = std::make_unique<testsupport::FileHolder>(f);
        if (kind == OpenHere)
            here.open(std::filesystem::path(std::u8string(f.begin(), f.end())));

        // Missing expects NotFound, so the probe tells a missing file from one in use.
        const ErrorKind expected = kind == Missing ? ErrorKind::NotFound : ErrorKind::InUse;
        const platform::Status s = platform::probeExclusive(f);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.kind(), expected) << s.text();
        // The same answer from the open folder, and the file named in full.
        const auto folder = platform::OpenFolder::open(d.path());
        ASSERT_TRUE(folder.ok()) << folder.status().text();
        const platform::Status inFolder = platform::probeExclusive(*folder, "f.exe");
        EXPECT_EQ(inFolder.kind(), expected) << inFolder.text();
        // The error of the folder probe must name the full path f, not only the leaf "f.exe".
        EXPECT_NE(inFolder.text().find(f), std::string::npos) << inFolder.text();
    }
}

TEST(OpenFolder, OpensOnlyAFolderThatIsThere)
{
    TempDir d;
    writeFile(d / "file", "x");
    // A missing folder gives NotFound. A file fails with its path in the text.
    EXPECT_EQ(platform::OpenFolder::open(d / "missing").status().kind(), ErrorKind::NotFound);
    const auto file = platform::OpenFolder::open(d / "file");
    EXPECT_FALSE(file.ok());
    EXPECT_NE(file.status().text().find(d / "file"), std::string::npos) << file.status().text();
    const auto folder = platform::OpenFolder::open(d.path());
    ASSERT_TRUE(folder.ok()) << folder.status().text();
    // path() gives the folder back as it was opened.
    EXPECT_EQ(folder->path(), d.path());
    // pathOf joins a leaf name to the folder path even when nothing of that name exists.
    EXPECT_EQ(folder->pathOf("f"), d / "f");
}

// Announcing names is a hint: it creates nothing, whether a name is new or
// already taken, and the files can be made afterwards as usual.
TEST(ExpectNewFiles, CreatesNothingAndKeepsNothingFromBeingCreated)
{
    TempDir d;
    testsupport::makeDirs(d / "neu");
    writeFile(d / "neu/da.txt", "schon da");
    writeFile(d / "quelle.dll", "inhalt");
    {
        const auto folder = platform::OpenFolder::open(d / "neu");
        ASSERT_TRUE(folder.ok()) << folder.status().text();
        // The list mixes new names, the already existing "da.txt" and "quelle.dll", which exists
        // only outside this folder.
        platform::expectNewFiles(*folder, {"a.dll", "b.txt", "da.txt", "quelle.dll"});
        // Enough names to be looked up on more than one thread.
        std::vector<std::string> many;
        // 3000 generated names plus a repeat of "da.txt" make a large list that also holds a name
        // already present.
        for (int i = 0; i < 3000; ++i)
            many.push_back("m" + std::to_string(i) + ".frm");
        many.push_back("da.txt");
        platform::expectNewFiles(*folder, many);
    }
    // After both calls the folder still holds only "da.txt", so announcing names created nothing.
    EXPECT_EQ(testsupport::names(d / "neu"), std::vector<std::string>{"da.txt"});
    // Copying into an announced name still works, and so does writing one directly.
    EXPECT_TRUE(platform::copyFileNoOverwrite(d / "quelle.dll", d / "neu/quelle.dll").ok());
    writeFile(d / "neu/a.dll", "a");
    // An announced name that was already taken stays taken: the copy fails with Exists and the old
    // content is kept.
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "quelle.dll", d / "neu/da.txt").kind(), ErrorKind::Exists);
    EXPECT_EQ(testsupport::names(d / "neu"), (std::vector<std::string>{"a.dll", "da.txt", "quelle.dll"}));
    EXPECT_EQ(testsupport::readFile(d / "neu/da.txt"), "schon da");
}

// ---------------------------------------------------------------- folders

TEST(MoveFolder, MovesWithContentAndNeverReplacesTarget)
{
    TempDir d;
    testsupport::makeDirs(d / "a");
    writeFile(d / "a/f", "x");
    testsupport::makeDirs(d / "empty");

    // Even an empty folder as the target is not replaced, so the move fails with Exists and the
    // source keeps its file.
    EXPECT_EQ(platform::moveFolder(d / "a", d / "empty").kind(), ErrorKind::Exists);
    EXPECT_TRUE(exists(d / "a/f"));
    EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    EXPECT_FALSE(exists(d / "a"));
    EXPECT_EQ(readFile(d / "b/f"), "x");
    EXPECT_EQ(platform::moveFolder(d / "a", d / "c").kind(), ErrorKind::NotFound);
    // Moving a folder into itself fails and leaves its content where it was.
    EXPECT_FALSE(platform::moveFolder(d / "b", d / "b/inside").ok());
    EXPECT_EQ(readFile(d / "b/f"), "x");
}

TEST(MoveFolder, HookReplacesMoveUntilCleared)
{
    TempDir d;
    testsupport::makeDirs(d / "a");
    std::vector<std::string> calls;
    {
        // The scope object decides how long the hook stays set. When the block ends, moveFolder is
        // back to the real move.
        platform::HooksScope scope;
        platform::hooks().moveFolder = [&](const std::string& s, const std::string& t) {
            calls.push_back(s + ">" + t);
            // The hook's default Status counts as success, so moveFolder reports ok without moving
            // anything.
            return platform::Status();
        };
        EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    }

    // The hook saw exactly one call, in the order source ">" target, and "a" was not moved.
    EXPECT_EQ(calls, std::vector<std::string>{d / "a" + ">" + d / "b"});
    EXPECT_TRUE(exists(d / "a"));
    // With the scope gone, the same call moves the folder for real.
    EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    EXPECT_TRUE(exists(d / "b"));
}

TEST(Folders, CreateAndRemoveEmpty)
{
    TempDir d;
    EXPECT_TRUE(platform::createFolder(d / "new").ok());
    EXPECT_TRUE(testsupport::isDir(d / "new"));
    // createFolder makes one level only. An existing name gives Exists, and a missing parent gives
    // NotFound.
    EXPECT_EQ(platform::createFolder(d / "new").kind(), ErrorKind::Exists);
    EXPECT_EQ(platform::createFolder(d / "no/parent").kind(), ErrorKind::NotFound);

    writeFile(d / "new/f", "x");
    // A folder that still holds a file is not removed, and the file stays. It only goes once the
    // folder is empty.
    EXPECT_FALSE(platform::removeEmptyFolder(d / "new").ok());
    EXPECT_TRUE(exists(d / "new/f"));
    ASSERT_TRUE(platform::deleteFile(d / "new/f").ok());
    EXPECT_TRUE(platform::removeEmptyFolder(d / "new").ok());
    EXPECT_FALSE(exists(d / "new"));
}

// Folders are compared as objects: every spelling of the same folder is the
// same, a folder that does not exist yet counts by its nearest existing
// parent, and a sibling whose name starts the same is not inside.
TEST(Folders, SameOrInsideGoesByTheObjectNotTheSpelling)
{
    TempDir d;
    testsupport::makeDirs(d / "erp/fertig/sub");
    testsupport::makeDirs(d / "erp/fertig2");
    const std::string erp = d / "erp";
    struct Case {
        std::string inner, outer;
        bool inside;
    };
    // The cases are: a trailing delimiter, "." and ".." steps, a doubled delimiter, and a path not
    // yet there below "fertig", judged by "fertig". "fertig2" is not inside "fertig" despite the
    // shared prefix, and neither is a parent inside its child. A missing outer folder answers
    // false.
    const Case cases[] = {
        {erp, erp, true},
        {platform::includeTrailingDelimiter(erp), erp, true},
        {d / "erp/./fertig/../fertig/sub", d / "erp/fertig", true},
        {d / "erp//fertig", erp, true},
        {d / "erp/fertig/neu/tief", d / "erp/fertig", true},
        {d / "erp/fertig2", d / "erp/fertig", false},
        {erp, d / "erp/fertig", false},
        {d / "erp/fertig", d / "fehlt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::sameOrInside(c.inner, c.outer).value(), c.inside) << c.inner << " in " << c.outer;

    ASSERT_TRUE(platform::folderIdentity(erp).ok());
    // "erp/fertig/.." is the same folder as "erp", so the two identities are equal, while
    // "erp/fertig" is a different one.
    EXPECT_EQ(*platform::folderIdentity(erp), *platform::folderIdentity(d / "erp/fertig/.."));
    EXPECT_NE(*platform::folderIdentity(erp), *platform::folderIdentity(d / "erp/fertig"));
    // A missing folder has no identity and fails with NotFound.
    EXPECT_EQ(platform::folderIdentity(d / "fehlt").status().kind(), ErrorKind::NotFound);
}

TEST(Folders, ListEntriesTellsFilesFromFolders)
{
    TempDir d;
    writeFile(d / "datei", "12345");
    testsupport::setMTime(d / "datei", 1600000000, 500);
    testsupport::makeDirs(d / "ordner");

    const auto entries = platform::listEntries(d.path());
    ASSERT_TRUE(entries.ok()) << entries.status().text();
    ASSERT_EQ(entries->size(), 2u);
    for (const auto& e : *entries) {
        SCOPED_TRACE(e.name);
        if (e.name == "datei") {
            EXPECT_EQ(e.kind, platform::EntryKind::File);
            EXPECT_EQ(e.size, 5u);
            // 1600000000 s * 10^9 + 500 ns = 1600000000000000500, so the listing keeps the
            // nanoseconds.
            EXPECT_EQ(e.mtimeNs, 1600000000000000500LL);
        } else {
            EXPECT_EQ(e.name, "ordner");
            EXPECT_EQ(e.kind, platform::EntryKind::Folder);
        }
    }
    EXPECT_EQ(platform::listEntries(d / "fehlt").status().kind(), ErrorKind::NotFound);
}

TEST(Folders, CheckDeletablePassesForFreeAndMissingEntries)
{
    TempDir d;
    writeFile(d / "frei", "x");
    writeFile(d / "schreibgeschuetzt", "x");
    testsupport::setMode(d / "schreibgeschuetzt", 0444);
    testsupport::makeDirs(d / "ordner");
    // A free file, a 0444 file, a folder and a missing path all pass the check.
    for (const std::string& p : {d / "frei", d / "schreibgeschuetzt", d / "ordner", d / "fehlt"}) {
        const platform::Status s = platform::checkDeletable(p);
        EXPECT_TRUE(s.ok()) << s.text();
    }
    // The check changes nothing: all three names remain, and "fehlt" is not created.
    EXPECT_EQ(testsupport::names(d.path()), (std::vector<std::string>{"frei", "ordner", "schreibgeschuetzt"}));
}

TEST(Folders, FileInfoGivesSizeAndTime)
{
    TempDir d;
    writeFile(d / "datei.dll", "12345");
    testsupport::setMTime(d / "datei.dll", 1600000000, 700);
    const auto info = platform::fileInfo(d / "datei.dll");
    ASSERT_TRUE(info.ok()) << info.status().text();
    // name is the leaf name only, not the full path.
    EXPECT_EQ(info->name, "datei.dll");
    EXPECT_EQ(info->kind, platform::EntryKind::File);
    EXPECT_EQ(info->size, 5u);
    // 1600000000 s * 10^9 + 700 ns gives 1600000000000000700.
    EXPECT_EQ(info->mtimeNs, 1600000000000000700LL);
    EXPECT_EQ(platform::fileInfo(d / "fehlt").status().kind(), ErrorKind::NotFound);
}

// A second name for a file: the same object, so no copy at all; the first
// name going leaves the second with everything the file had.
TEST(Folders, LinkFileGivesTheFileASecondName)
{
    TempDir d;
    testsupport::makeDirs(d / "alt");
    testsupport::makeDirs(d / "neu");
    writeFile(d / "alt/a.dll", "inhalt");
    testsupport::setMode(d / "alt/a.dll", 0444);
    testsupport::setMTime(d / "alt/a.dll", 1600000000, 0);

    const platform::Status s = platform::linkFile(d / "alt/a.dll", d / "neu/a.dll");
    ASSERT_TRUE(s.ok()) << s.text();
    // Both names must lead to the same file id, so no copy was made.
    EXPECT_EQ(testsupport::fileIdOf(d / "neu/a.dll"), testsupport::fileIdOf(d / "alt/a.dll"));
    // Linking to a name that is already taken gives Exists.
    EXPECT_EQ(platform::linkFile(d / "alt/a.dll", d / "neu/a.dll").kind(), ErrorKind::Exists);

    ASSERT_TRUE(platform::deleteFile(d / "alt/a.dll").ok());
    // After the first name is deleted, the second keeps the content, the 0444 mode and the time
    // 1600000000 s, now 1600000000000000000 ns.
    EXPECT_EQ(testsupport::readFile(d / "neu/a.dll"), "inhalt");
    EXPECT_EQ(testsupport::modeOf(d / "neu/a.dll"), 0444u);
    EXPECT_EQ(testsupport::mtimeNsOf(d / "neu/a.dll"), 1600000000000000000LL);
}

TEST(Folders, ALocalFolderIsNoShare)
{
    TempDir d;
    // A folder under the local temporary folder is expected to be reported as not remote.
    EXPECT_FALSE(platform::isRemoteFolder(d.path()).value());
}

TEST(Folders, SyncingKeepsEverythingAsItWas)
{
    TempDir d;
    writeFile(d / "a", "a");
    writeFile(d / "schreibgeschuetzt", "b");
    testsupport::setMode(d / "schreibgeschuetzt", 0444);
    testsupport::setMTime(d / "a", 1600000000, 0);
    const auto before = testsupport::snapshot(d.path());
    const std::vector<std::string> written{"a", "schreibgeschuetzt"};
    // Both ways of syncing run through the same checks: one syncs the whole file system of a path,
    // the other only the given names, and that list includes a 0444 file.
    for (const auto& [what, sync] : std::vector<std::pair<const char*, std::function<platform::Status(const std::string&)>>>{
             {"the whole file system", [](const std::string& f) { return platform::syncFileSystemOf(f); }},
             {"what was written", [&](const std::string& f) { return platform::syncWritten(f, written); }}}) {
        SCOPED_TRACE(what);
        const platform::Status s = sync(d.path());
        EXPECT_TRUE(s.ok()) << s.text();
        // A sync must succeed and leave whatever snapshot records exactly as it was.
        EXPECT_EQ(testsupport::snapshot(d.path()), before);
        // A missing path gives NotFound from either way of syncing.
        EXPECT_EQ(sync(d / "fehlt").kind(), ErrorKind::NotFound);
    }
}
