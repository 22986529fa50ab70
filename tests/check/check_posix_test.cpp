// Linux only: menu programs reached through links, and one that nobody can
// read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "check/clientUpdateCheck.h"
#include "engine/currentCopy.h"
#include "engine/localCopy.h"
#include "platform/fs.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::EnvGuard;
using testsupport::makeDirs;
using testsupport::setMTime;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr long long kSecond = 1000000000LL;
const std::string kMenu = "MZ menu program 1.0";

void setMTimeNs(const std::string& path, long long ns)
{
    setMTime(path, ns / kSecond, static_cast<long>(ns % kSecond));
}

class CheckLinkedAndUnreadable : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverDir = tmp / "server/fertig";
        localDir = tmp / "client/fertig";
        makeDirs(serverDir);
        makeDirs(localDir);
        writeFile(serverDir + "/mrvmenu.exe", kMenu);
        config = "[dir]\nfertig=" + localDir + "\n[clientinstall]\n_fertig=" + serverDir + "\n";
    }

    TempDir tmp;
    std::string serverDir, localDir, config;
};

// A link is followed to the file it names; a dangling one is no file.
TEST_F(CheckLinkedAndUnreadable, TheServersMenuProgramIsFollowedThroughALink)
{
    const std::string ini = tmp / "mrvwin.ini";
    writeFile(ini, config);
    EnvGuard env("MRVWIN", ini);
    const std::string server = serverDir + "/mrvmenu.exe";
    const std::string target = tmp / "elsewhere.bin";
    writeFile(target, kMenu);
    writeFile(localDir + "/mrvmenu.exe", kMenu);
    setMTime(target, 1700000000);
    setMTime(localDir + "/mrvmenu.exe", 1700000000);
    ASSERT_EQ(::unlink(server.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), server.c_str()), 0);
    ASSERT_TRUE(testsupport::recordAsCopy(localDir, serverDir));
    EXPECT_FALSE(CheckUpdateNeeded()) << "a link to an equal file";

    ASSERT_EQ(::unlink(target.c_str()), 0);
    EXPECT_TRUE(CheckUpdateNeeded()) << "a dangling link";
}

// The local menu program is a file that nobody can read, not even root:
// /proc/self/mem fails at offset 0. While the times differ by more than the
// tolerance the answer must come without reading it; within the tolerance
// the failed read must reach the caller.
TEST_F(CheckLinkedAndUnreadable, TimesApartDecideWithoutReadingTheContents)
{
    const std::string local = localDir + "/mrvmenu.exe";
    ASSERT_EQ(::symlink("/proc/self/mem", local.c_str()), 0);
    ASSERT_FALSE(platform::readWholeFile(local).ok()) << "the local file must be unreadable";
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    const long long localNs = st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec;
    const std::string server = serverDir + "/mrvmenu.exe";

    // The server file older: a later time of the proc file only widens the gap.
    setMTimeNs(server, localNs - 2500000000LL);
    const auto apart = localcopy::MenuFilesDiffer(server, local);
    ASSERT_TRUE(apart.ok()) << apart.status().text();
    EXPECT_TRUE(*apart);

    // Same time and the same size (the proc file says 0): only the contents
    // can tell, and they cannot be read.
    writeFile(server, "");
    setMTimeNs(server, localNs);
    EXPECT_FALSE(localcopy::MenuFilesDiffer(server, local).ok());
}

} // namespace
