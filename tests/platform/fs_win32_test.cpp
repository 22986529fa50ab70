// Windows only: files held by another process with share mode 0, folder
// moves with a held file inside, paths past the classic 260-character limit,
// drive roots and the spellings Windows accepts for one folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32_p.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

using platform::ErrorKind;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

using testsupport::underWine;

namespace {

std::string upperCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

// What another process holds with share mode 0 can be neither deleted nor
// marked deletable, and the failure says it is in use, with the system's
// own words for it.
TEST(HeldByAnotherProcess, CannotBeDeletedAndSaysWhy)
{
    TempDir d;
    writeFile(d / "gesperrt.dll", "x");
    auto holder = std::make_unique<testsupport::FileHolder>(d / "gesperrt.dll");

    const platform::Status check = platform::checkDeletable(d / "gesperrt.dll");
    EXPECT_EQ(check.kind(), ErrorKind::InUse) << check.text();
    const platform::Status del = platform::deleteFile(d / "gesperrt.dll");
    EXPECT_EQ(del.kind(), ErrorKind::InUse) << del.text();
    EXPECT_EQ(del.code(), ERROR_SHARING_VIOLATION);
    EXPECT_NE(del.text().find(d / "gesperrt.dll"), std::string::npos) << del.text();
    EXPECT_FALSE(del.reason().empty());
    EXPECT_EQ(del.reason().find('\n'), std::string::npos) << del.reason();
    holder.reset();
    EXPECT_EQ(readFile(d / "gesperrt.dll"), "x");
}

TEST(HeldByAnotherProcess, AWriteProtectedFileKeepsItsProtectionWhenItCannotGo)
{
    TempDir d;
    writeFile(d / "f", "x");
    testsupport::setMode(d / "f", 0444);
    testsupport::FileHolder holder(d / "f");
    EXPECT_FALSE(platform::deleteFile(d / "f").ok());
    EXPECT_EQ(testsupport::modeOf(d / "f"), 0444u);
}

// The copy keeps writers out while it reads; a source that another process
// holds cannot be read at all and leaves no target behind.
TEST(HeldByAnotherProcess, CannotBeCopiedAndLeavesNoTarget)
{
    TempDir d;
    writeFile(d / "quelle.dll", std::string(1024 * 1024, 'q'));
    testsupport::FileHolder holder(d / "quelle.dll");
    const platform::Status s = platform::copyFileNoOverwrite(d / "quelle.dll", d / "ziel.dll");
    EXPECT_EQ(s.kind(), ErrorKind::InUse) << s.text();
    EXPECT_FALSE(exists(d / "ziel.dll"));
}

// Windows refuses to rename a folder while a file inside it is open; the
// engine relies on that refusal only as far as it reports it.
TEST(HeldByAnotherProcess, TheFolderAroundItIsNotMoved)
{
    if (underWine())
        GTEST_SKIP() << "wine renames a folder that holds an open file; Windows refuses";
    TempDir d;
    testsupport::makeDirs(d / "lokal");
    writeFile(d / "lokal/mrvmenu.exe", "x");
    testsupport::FileHolder holder(d / "lokal/mrvmenu.exe");
    EXPECT_FALSE(platform::moveFolder(d / "lokal", d / "beiseite").ok());
    EXPECT_TRUE(exists(d / "lokal/mrvmenu.exe"));
    EXPECT_FALSE(exists(d / "beiseite"));
}

// Every operation works on paths longer than 260 characters.
TEST(LongPaths, WorkPastTheClassicLimit)
{
    TempDir d;
    std::string deep = d.path();
    while (deep.size() < 300)
        deep = platform::joinPath(deep, std::string(40, 'v'));
    const std::string file = platform::joinPath(deep, "mrvmenu.exe");
    ASSERT_GT(file.size(), 300u);

    ASSERT_TRUE(platform::createFolderWithParents(deep).ok());
    EXPECT_TRUE(platform::folderExists(deep).value());
    ASSERT_TRUE(platform::writeFileAtomic(file, "inhalt").ok());
    EXPECT_EQ(platform::readWholeFile(file).value(), "inhalt");
    const std::string copy = platform::joinPath(deep, "kopie.exe");
    ASSERT_TRUE(platform::copyFileNoOverwrite(file, copy).ok());
    auto files = platform::listFiles(deep).value();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{copy, file}));
    EXPECT_TRUE(platform::probeExclusive(copy).ok());
    EXPECT_TRUE(platform::sameOrInside(copy, d.path()).value());

    const std::string moved = deep + "2";
    ASSERT_TRUE(platform::moveFolder(deep, moved).ok());
    EXPECT_TRUE(platform::deleteFile(platform::joinPath(moved, "kopie.exe")).ok());
    EXPECT_TRUE(platform::deleteFile(platform::joinPath(moved, "mrvmenu.exe")).ok());
    EXPECT_TRUE(platform::removeEmptyFolder(moved).ok());
    EXPECT_FALSE(platform::pathExists(moved).value());
}

// Letter case and either slash name the same folder; the drive's root
// holds every folder on the drive and is inside none.
TEST(Spellings, LetterCaseSlashesAndTheDriveRoot)
{
    TempDir d;
    testsupport::makeDirs(d / "Server/Fertig");
    const std::string fertig = d / "Server/Fertig";
    std::string slashes = fertig;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    const std::string root = fertig.substr(0, 3);
    ASSERT_EQ(root[1], ':') << fertig;

    EXPECT_TRUE(platform::sameOrInside(upperCase(fertig), fertig).value());
    EXPECT_TRUE(platform::sameOrInside(slashes, fertig).value());
    EXPECT_TRUE(platform::sameOrInside(fertig + "\\neu", upperCase(fertig)).value());
    EXPECT_TRUE(platform::sameOrInside(fertig, root).value());
    EXPECT_FALSE(platform::sameOrInside(root, fertig).value());
    EXPECT_EQ(platform::folderIdentity(slashes).value(), platform::folderIdentity(upperCase(fertig)).value());
}

// Each holder is a real process (the helper program under another name);
// its name is the program's file name, its id the one Windows gives it.
TEST(ProcessesUsingFile, NamesEachHolderWithItsProcessId)
{
    TempDir d;
    testsupport::makeDirs(d / "bin");
    enum Kind { Handle, RunningFile, Nobody, Missing };
    const std::vector<std::pair<Kind, const char*>> cases{
        {Handle, "held open by a program"},
        {RunningFile, "the file of a running program"},
        {Nobody, "not held"},
        {Missing, "missing"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        if ((kind == Handle || kind == RunningFile) && underWine()) {
            std::printf("[ SKIPPED  ] %s: wine's Restart Manager names no process\n", what);
            continue;
        }
        const std::string f = d / "f.dll";
        std::unique_ptr<testsupport::RunningProgram> program;
        std::vector<std::pair<long, std::string>> expected;
        if (kind == RunningFile) {
            program = std::make_unique<testsupport::RunningProgram>(f);
            expected = {{program->pid(), "f.dll"}};
        } else if (kind != Missing) {
            writeFile(f, "library");
        }
        if (kind == Handle) {
            program = std::make_unique<testsupport::RunningProgram>(d / "bin/Hauptmenue-mrvmenu.exe", f);
            expected = {{program->pid(), "Hauptmenue-mrvmenu.exe"}};
        }

        std::vector<std::pair<long, std::string>> found;
        for (const auto& p : platform::processesUsingFile(f))
            found.emplace_back(p.pid, p.name);
        EXPECT_EQ(found, expected);

        program.reset();
        (void)platform::deleteFile(f);
    }
}

// Deleting one name of a write-protected file leaves the protection with
// the file's other name: the attribute belongs to the file, not the name.
TEST(DeleteFile, AnotherNameOfTheFileStaysWriteProtected)
{
    TempDir d;
    writeFile(d / "alt.dll", "x");
    testsupport::setMode(d / "alt.dll", 0444);
    ASSERT_TRUE(platform::linkFile(d / "alt.dll", d / "neu.dll").ok());
    const platform::Status s = platform::deleteFile(d / "alt.dll");
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_FALSE(exists(d / "alt.dll"));
    EXPECT_EQ(testsupport::modeOf(d / "neu.dll"), 0444u);
}

// A link to a folder of each kind Windows users meet (a symbolic link, a
// junction; under wine also a Linux link, which wine shows as a link): it is
// a link, the folder behind it exists through it and is the same object,
// its real path is the folder's, a listing calls it a link, and deleting it
// takes only the link, also when the folder behind it is empty.
TEST(LinkToAFolder, IsALinkLeadsToTheFolderAndGoesAlone)
{
    struct Kind {
        const char* name;
        bool (*make)(const std::string&, const std::string&);
    };
    const Kind kinds[] = {{"symbolic link", testsupport::makeSymbolicLink},
                          {"junction", testsupport::makeJunction},
                          {"Linux link under wine", testsupport::makeLinuxLink}};
    int made = 0;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        for (const bool emptyFolder : {false, true}) {
            TempDir tmp;
            const std::string real = tmp / "echt/fertig", link = tmp / "lokal";
            testsupport::makeDirs(real);
            if (!emptyFolder)
                writeFile(real + "\\mrvmenu.exe", "menu");
            if (!k.make(link, real)) {
                std::cout << "[ NOTE     ] this system makes no " << k.name << " here\n";
                break;
            }
            ++made;
            EXPECT_TRUE(platform::isSymbolicLink(link).value());
            EXPECT_FALSE(platform::isSymbolicLink(real).value());
            EXPECT_TRUE(platform::folderExists(link).value());
            EXPECT_FALSE(platform::fileExists(link).value());
            EXPECT_EQ(platform::folderIdentity(link).value(), platform::folderIdentity(real).value());
            const auto resolved = platform::resolveFolder(link);
            ASSERT_TRUE(resolved.ok()) << resolved.status().text();
            EXPECT_EQ(*resolved, *platform::resolveFolder(real));
            EXPECT_EQ(resolved->rfind("\\\\?\\", 0), std::string::npos) << *resolved;
            EXPECT_TRUE(platform::sameOrInside(link + "\\neu", real).value());
            const auto entries = platform::listEntries(tmp.path());
            ASSERT_TRUE(entries.ok());
            for (const auto& e : *entries) {
                if (e.name == "lokal") {
                    EXPECT_EQ(e.kind, platform::EntryKind::Link);
                }
            }

            const platform::Status s = platform::deleteFile(link);
            EXPECT_TRUE(testsupport::isDir(real)) << "the folder behind the link went with it";
            if (!emptyFolder) {
                EXPECT_EQ(readFile(real + "\\mrvmenu.exe"), "menu");
            }
            if (underWine() && std::string(k.name).find("Linux") != std::string::npos) {
                // Wine opens the folder behind a Linux link, never the link:
                // the link cannot be deleted, and is refused, not followed.
                EXPECT_EQ(s.kind(), ErrorKind::AccessDenied) << s.text();
                EXPECT_FALSE(platform::checkDeletable(link).ok());
                EXPECT_FALSE(platform::removeEmptyFolder(link).ok());
                EXPECT_TRUE(platform::isSymbolicLink(link).value());
                EXPECT_TRUE(testsupport::isDir(real)) << "the folder behind the link went";
                testsupport::runLinuxProgram({"/bin/rm", testsupport::linuxPath(link)});
                continue;
            }
            EXPECT_TRUE(s.ok()) << s.text();
            EXPECT_FALSE(platform::isSymbolicLink(link).value());
            EXPECT_FALSE(exists(link));
        }
    }
    if (made == 0)
        GTEST_SKIP() << "this system makes no link to a folder here";
}

// A file another program has open for writing is not copied (the copy
// could be torn): it fails as in use and leaves no target. A reader that
// shares it, as a program started from the server folder does, is no
// obstacle.
TEST(CopySource, OpenForWritingFailsAsInUseAReaderDoesNot)
{
    TempDir tmp;
    const std::string source = tmp / "mrvmenu.exe";
    writeFile(source, "menu\r\n");
    {
        testsupport::HelperProcess writer(testsupport::helperProgram(), {"write", source});
        const platform::Status s = platform::copyFileNoOverwrite(source, tmp / "kopie.exe");
        EXPECT_EQ(s.kind(), ErrorKind::InUse) << s.text();
        EXPECT_NE(s.text().find(source), std::string::npos) << s.text();
        EXPECT_FALSE(exists(tmp / "kopie.exe"));
    }
    const HANDLE reader = CreateFileW(platform::win32::widen(source).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const platform::Status s = platform::copyFileNoOverwrite(source, tmp / "kopie.exe");
    CloseHandle(reader);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(readFile(tmp / "kopie.exe"), "menu\r\nneu\r\n");
}

// A copy between open folders carries the attributes a user sets (hidden,
// read-only) and the write time, and tells the stamp its target has: the
// one a look at the file gives afterwards, so nobody needs to look.
TEST(CopyBetweenFolders, CarriesAttributesAndTellsTheTargetsStamp)
{
    TempDir d;
    testsupport::makeDirs(d / "quelle");
    testsupport::makeDirs(d / "ziel");
    const std::vector<std::pair<std::string, DWORD>> cases{
        {"plain.dll", 0},
        {"hidden.ini", FILE_ATTRIBUTE_HIDDEN},
        {"protected.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    };
    auto from = platform::OpenFolder::openNoFollow(d / "quelle");
    auto to = platform::OpenFolder::openNoFollow(d / "ziel");
    ASSERT_TRUE(from.ok() && to.ok());
    for (const auto& [name, attributes] : cases) {
        SCOPED_TRACE(name);
        const std::string src = d / ("quelle/" + name);
        writeFile(src, "inhalt " + name);
        testsupport::setMTime(src, 1650000000, 123456700);
        if (attributes) {
            ASSERT_TRUE(SetFileAttributesW(platform::win32::widen(src).c_str(), attributes));
        }

        const auto copied = platform::copyFileWithNotes(*from, name, *to);
        ASSERT_TRUE(copied.ok()) << copied.status().text();
        const std::string dst = d / ("ziel/" + name);
        EXPECT_EQ(readFile(dst), "inhalt " + name);
        const DWORD now = GetFileAttributesW(platform::win32::widen(dst).c_str());
        EXPECT_EQ(now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), attributes);
        EXPECT_EQ(testsupport::mtimeNsOf(dst), 1650000000123456700LL);

        ASSERT_TRUE(copied->target.has_value());
        const auto looked = platform::fileStampIn(*to, name);
        ASSERT_TRUE(looked.ok()) << looked.status().text();
        EXPECT_EQ(*copied->target, *looked);
        const auto asked = platform::fileStamp(dst);
        ASSERT_TRUE(asked.ok());
        EXPECT_EQ(*copied->target, *asked);
        SetFileAttributesW(platform::win32::widen(dst).c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW(platform::win32::widen(src).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}
