// Windows only: a menu program that another process holds with share mode
// 0 cannot be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "check/clientUpdateCheck.h"
#include "engine/currentCopy.h"
#include "platform/path.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;
using testsupport::writeFile;

// While the times differ by more than the tolerance the answer comes
// without reading the held file; within the tolerance the failed read
// reaches the caller.
TEST(MenuFilesDiffer, TimesApartDecideWithoutReadingAHeldFile)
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
    testsupport::FileHolder holder(local);

    testsupport::setMTime(server, 1700000000 - 3);
    const auto apart = localcopy::MenuFilesDiffer(server, local);
    ASSERT_TRUE(apart.ok()) << apart.status().text();
    EXPECT_TRUE(*apart);

    testsupport::setMTime(server, 1700000000);
    EXPECT_FALSE(localcopy::MenuFilesDiffer(server, local).ok());
}
