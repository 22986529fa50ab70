// Linux only: links followed, an immutable parent, FIFOs and devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/testsupport.h"

using testsupport::makeDirs;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

TEST(FileInfo, ExistenceFollowsLinks)
{
    TempDir tmp;
    writeFile(tmp / "datei", "x");
    makeDirs(tmp / "ordner");
    ASSERT_EQ(::symlink((tmp / "datei").c_str(), (tmp / "link-datei").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "ordner").c_str(), (tmp / "link-ordner").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "fehlt").c_str(), (tmp / "link-fehlt").c_str()), 0);

    struct Case {
        std::string path;
        bool file, folder, any;
    };
    const Case cases[] = {
        {tmp / "link-datei", true, false, true},
        {tmp / "link-ordner", false, true, true},
        {tmp / "link-fehlt", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fileExists(c.path).value(), c.file) << c.path;
        EXPECT_EQ(platform::folderExists(c.path).value(), c.folder) << c.path;
        EXPECT_EQ(platform::pathExists(c.path).value(), c.any) << c.path;
        EXPECT_TRUE(platform::entryExists(c.path).value()) << c.path << ": the link itself is there";
    }
}

// A path that cannot be looked at is no answer: "not there" would let a
// caller create, take or empty what it could not see. A name longer than
// the file system allows fails even for root.
TEST(FileInfo, APathThatCannotBeLookedAtFailsWithItsReason)
{
    TempDir tmp;
    makeDirs(tmp / "ordner");
    const std::string tooLong = tmp / (std::string(300, 'n') + "/x");
    const platform::Result<bool> answers[] = {
        platform::fileExists(tooLong),        platform::folderExists(tooLong),
        platform::pathExists(tooLong),        platform::entryExists(tooLong),
        platform::isSymbolicLink(tooLong),    platform::sameOrInside(tooLong, tmp / "ordner"),
    };
    for (const auto& r : answers) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.status().germanReason(), "Name zu lang") << r.status().text();
        EXPECT_NE(r.status().text().find(std::string(300, 'n')), std::string::npos) << r.status().text();
    }
}

TEST(FileInfo, CreateFolderWithParentsNamesTheFolderThatCannotBeMade)
{
    TempDir tmp;
    makeDirs(tmp / "fest");
    if (!testsupport::setImmutable(tmp / "fest", true))
        GTEST_SKIP() << "chattr +i is not supported here";
    const auto s = platform::createFolderWithParents(tmp / "fest/x/y");
    testsupport::setImmutable(tmp / "fest", false);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text().find(tmp / "fest/x"), std::string::npos) << s.text();
}

// Only regular files are read: a FIFO without a writer and a device that
// never ends fail at once instead of blocking or filling memory. The alarm
// ends the test program should a read block after all.
TEST(FileInfo, ReadWholeFileRefusesFifosAndDevices)
{
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
    for (const std::string& path : {tmp / "fifo", std::string("/dev/zero")}) {
        ::alarm(30);
        const auto r = platform::readWholeFile(path);
        ::alarm(0);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_NE(r.status().text().find(path), std::string::npos) << r.status().text();
    }
}

} // namespace
