// Linux only: the INI object on a full tmpfs.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "framework/mrvini.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(MrvIni, FailedWriteOnFullDiskIsReportedAndLeavesTheFile)
{
    TempDir dir;
    std::string mnt = dir / "small";
    testsupport::makeDirs(mnt);
    // Mounting needs privilege, so the test skips wherever mount fails; the 64 KiB tmpfs gives a
    // disk that a few writes can fill.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk case needs one";
    // Declared after the mount, so it unmounts on every exit, failed assertions included, and
    // before TempDir removes the folder; MNT_DETACH lets the unmount go through even if the mount
    // is still in use.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};

    std::string file = mnt + "/mrvwin.ini";
    const std::string original = "[dir]\r\nfertig=old\r\n";
    writeFile(file, original);
    TMRVIniFile ini(file);
    // The 40 KiB value is only staged in memory here, while the disk still has room for it.
    ini.WriteString("dir", "fertig", std::string(40 * 1024, 'n'));

    std::string filler = mnt + "/filler";
    {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        // Writes until write returns 0 or -1, which leaves no room for the rewritten file.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    try {
        ini.UpdateFile();
        FAIL() << "a write on a full disk must throw";
    } catch (const platform::OsError& e) {
        EXPECT_EQ(e.status().kind(), platform::ErrorKind::NoSpace);
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(file), original);
    // No temporary or partial file may remain beside the two.
    EXPECT_EQ(testsupport::names(mnt), (std::vector<std::string>{"filler", "mrvwin.ini"}));
    EXPECT_TRUE(ini.Modified()) << "the change must stay pending";

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    ini.UpdateFile();
    EXPECT_EQ(readFile(file), ini.Serialize());
    EXPECT_EQ(TMRVIniFile(file).ReadString("dir", "fertig", ""), std::string(40 * 1024, 'n'));
}
