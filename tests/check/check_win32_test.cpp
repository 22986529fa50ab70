// Windows only: a menu program that another process holds with share mode
// 0 cannot be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "check/clientUpdateCheck.h"
#include "engine/localCopy.h"
#include "platform/path.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::EnvGuard;
using testsupport::TempDir;
using testsupport::writeFile;

// While the times differ by more than the tolerance the answer comes
// without reading the held file; within the tolerance the failed read
// reaches the caller.
TEST(CheckUpdateNeeded, TimesApartDecideWithoutReadingAHeldFile)
{
    TempDir tmp;
    const std::string serverDir = tmp / "server/fertig", localDir = tmp / "client/fertig";
    testsupport::makeDirs(serverDir);
    testsupport::makeDirs(localDir);
    const std::string server = platform::joinPath(serverDir, "mrvmenu.exe");
    const std::string local = platform::joinPath(localDir, "mrvmenu.exe");
    writeFile(server, "MZ menu");
    writeFile(local, "MZ menu");
    testsupport::setMTime(local, 1700000000);
    ASSERT_TRUE(testsupport::recordAsCopy(localDir, serverDir));
    const std::string ini = tmp / "mrvwin.ini";
    writeFile(ini, "[dir]\nfertig=" + localDir + "\n[clientinstall]\n_fertig=" + serverDir + "\n");
    EnvGuard env("MRVWIN", ini);
    testsupport::FileHolder holder(local);

    testsupport::setMTime(server, 1700000000 - 3);
    EXPECT_NO_THROW(EXPECT_TRUE(CheckUpdateNeeded()));

    testsupport::setMTime(server, 1700000000);
    EXPECT_THROW(CheckUpdateNeeded(), platform::OsError);
}
