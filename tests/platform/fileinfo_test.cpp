// Tests and reads of files and folders on real files: existence, empty
// folders, folder creation, last-write times and whole-file reads.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/support/testsupport.h"

using testsupport::makeDirs;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each row gives the answers fileExists, folderExists and pathExists should give. entryExists is
// expected to match pathExists because no links are involved here. A folder spelled with a
// trailing delimiter still counts as that folder. A path below a missing folder, and the empty
// path, must come back as plain false rather than an error, since value() is taken without
// checking ok().
TEST(FileInfo, ExistenceTellsFilesFromFolders)
{
    TempDir tmp;
    writeFile(tmp / "datei", "x");
    makeDirs(tmp / "ordner");

    struct Case {
        std::string path;
        bool file, folder, any;
    };
    const Case cases[] = {
        {tmp / "datei", true, false, true},
        {tmp / "ordner", false, true, true},
        {platform::includeTrailingDelimiter(tmp / "ordner"), false, true, true},
        {tmp / "fehlt", false, false, false},
        {tmp / "fehlt/tiefer", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fileExists(c.path).value(), c.file) << c.path;
        EXPECT_EQ(platform::folderExists(c.path).value(), c.folder) << c.path;
        EXPECT_EQ(platform::pathExists(c.path).value(), c.any) << c.path;
        EXPECT_EQ(platform::entryExists(c.path).value(), c.any) << c.path;
    }
}

TEST(FileInfo, FolderIsEmpty)
{
    TempDir tmp;
    makeDirs(tmp / "leer");
    makeDirs(tmp / "versteckt");
    // A single hidden dot file is enough to make the folder count as not empty.
    writeFile(tmp / "versteckt/.x", "");
    // The folder holds only the subfolder "sub" and no file, yet it must still be reported as not
    // empty.
    makeDirs(tmp / "unterordner/sub");
    writeFile(tmp / "datei", "x");

    auto empty = platform::folderIsEmpty(tmp / "leer");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(*empty);
    empty = platform::folderIsEmpty(tmp / "versteckt");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(*empty);
    empty = platform::folderIsEmpty(tmp / "unterordner");
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(*empty);

    // A missing path and a plain file both have to fail, and the failure text must name the path.
    // Answering "empty" here would let a caller treat something it could not read as free.
    for (const std::string& bad : {tmp / "fehlt", tmp / "datei"}) {
        const auto r = platform::folderIsEmpty(bad);
        EXPECT_FALSE(r.ok()) << bad << ": a folder that cannot be read is not reported empty";
        EXPECT_NE(r.status().text().find(bad), std::string::npos) << r.status().text();
    }
}

TEST(FileInfo, CreateFolderWithParents)
{
    TempDir tmp;
    const std::string deep = tmp / "a/b/c";
    ASSERT_TRUE(platform::createFolderWithParents(deep).ok());
    EXPECT_TRUE(platform::folderExists(deep).value());
    // Creating a folder that already exists succeeds again, and a trailing delimiter on the path
    // is accepted.
    EXPECT_TRUE(platform::createFolderWithParents(deep).ok()) << "an existing folder is fine";
    EXPECT_TRUE(platform::createFolderWithParents(tmp / "d/e/").ok());
    EXPECT_TRUE(platform::folderExists(tmp / "d/e").value());

    // A file standing in the way makes the call fail, both as a parent of the folder and as the
    // target itself. In the second case the error names the file. The empty path fails as well.
    writeFile(tmp / "datei", "x");
    auto s = platform::createFolderWithParents(tmp / "datei/unter");
    EXPECT_FALSE(s.ok());
    s = platform::createFolderWithParents(tmp / "datei");
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text().find(tmp / "datei"), std::string::npos) << s.text();
    EXPECT_FALSE(platform::createFolderWithParents("").ok());
}

TEST(FileInfo, LastWriteTimeAsFineAsTheSystemKeepsIt)
{
    TempDir tmp;
    writeFile(tmp / "datei", "x");
    // Windows keeps times in steps of 100 ns.
    testsupport::setMTime(tmp / "datei", 1700000000, 123456700);
    const auto t = platform::lastWriteTime(tmp / "datei");
    ASSERT_TRUE(t.ok()) << t.status().text();
    // The returned time point must carry exactly the count that setMTime was given, down to the
    // nanosecond: 1700000000 s plus 123456700 ns.
    EXPECT_EQ(t->time_since_epoch(),
              std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456700));

    const auto s = platform::lastWriteTime(tmp / "fehlt");
    EXPECT_FALSE(s.ok());
    // A missing file is an error of kind NotFound, not some default time.
    EXPECT_EQ(s.status().kind(), platform::ErrorKind::NotFound);
}

TEST(FileInfo, ReadWholeFile)
{
    TempDir tmp;
    // 3 * 65536 + 17 = 196625 bytes, which is three full 64 KiB blocks and a 17-byte tail. A read
    // in pieces has to join several pieces and a short remainder correctly.
    std::string big(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    writeFile(tmp / "gross", big);
    writeFile(tmp / "leer", "");

    EXPECT_EQ(platform::readWholeFile(tmp / "gross").value(), big);
    // An empty file reads as an empty string, not as an error.
    EXPECT_EQ(platform::readWholeFile(tmp / "leer").value(), "");

    const auto s = platform::readWholeFile(tmp / "fehlt").status();
    EXPECT_EQ(s.kind(), platform::ErrorKind::NotFound);
    EXPECT_NE(s.text().find(tmp / "fehlt"), std::string::npos) << s.text();
}

TEST(FileInfo, ReadWholeFileRefusesAFolder)
{
    TempDir tmp;
    makeDirs(tmp / "ordner");
    // A folder is refused, and the error names it.
    const auto r = platform::readWholeFile(tmp / "ordner");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.status().text().find(tmp / "ordner"), std::string::npos) << r.status().text();
}

} // namespace

namespace {

// A listing with details gives every file's stamp as the file itself
// tells it (on Windows from the folder's handle in one pass, on Linux per
// entry): the update compares stamps from both, so they must agree. A
// subfolder has none.
TEST(FileInfo, TheListingGivesEachFileTheStampTheFileHas)
{
    // One file is 70000 bytes, more than 65536, so the size check covers a file larger than 64 KiB
    // next to a small one.
    TempDir tmp;
    writeFile(tmp / "eins.dll", "eins");
    writeFile(tmp / "zwei.dll", std::string(70000, 'z'));
    makeDirs(tmp / "ordner");

    const auto entries = platform::listEntries(tmp.path());

    ASSERT_TRUE(entries.ok()) << entries.status().text();
    // Exactly three entries, so the listing must hold neither "." nor "..".
    ASSERT_EQ(entries->size(), 3u);
    for (const auto& e : *entries) {
        SCOPED_TRACE(e.name);
        if (e.name == "ordner") {
            EXPECT_EQ(e.kind, platform::EntryKind::Folder);
            EXPECT_FALSE(e.stamp.has_value());
            continue;
        }
        EXPECT_EQ(e.kind, platform::EntryKind::File);
        ASSERT_TRUE(e.stamp.has_value()) << "no stamp from the listing";
        // The stamp from the listing has to equal fileStamp taken on the file's own path. So do
        // the sizes, so the two sources can be compared with each other.
        const auto own = platform::fileStamp(tmp / e.name);
        ASSERT_TRUE(own.ok());
        EXPECT_EQ(*e.stamp, *own);
        EXPECT_EQ(e.size, own->size);
    }
}

} // namespace
