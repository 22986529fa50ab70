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
        EXPECT_EQ(platform::fileExists(c.path), c.file) << c.path;
        EXPECT_EQ(platform::folderExists(c.path), c.folder) << c.path;
        EXPECT_EQ(platform::pathExists(c.path), c.any) << c.path;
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
        std::string content = "alt";
        ::alarm(30);
        const auto s = platform::readWholeFile(path, content);
        ::alarm(0);
        EXPECT_FALSE(s.ok()) << path;
        EXPECT_EQ(content, "") << path;
        EXPECT_NE(s.text().find(path), std::string::npos) << s.text();
    }
}

} // namespace
