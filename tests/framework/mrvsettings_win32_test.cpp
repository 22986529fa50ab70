// Windows only: program folders and roots as Windows spells them (drive
// letters, shares, either slash), and the launcher starting a real program.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/log.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/win32_p.h"
#include "tests/framework/settingsfixture.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::writeFile;

// The Windows spellings: drive letters and "\\\\srv" shares are kept as written. The root's own
// delimiter is kept, so "C:/erp/" joins with "/" and a trailing "\\" is not doubled.
const std::vector<FolderCase>& folderCases()
{
    static const std::vector<FolderCase> cases = {
        {"absolute program folder", "[dir]\nmrvroot=C:\\erp\nfertig=D:\\prog\\fertig\n", "D:\\prog\\fertig",
         "C:\\erp\\"},
        {"program folder on a share", "[dir]\nmrvroot=C:\\erp\nfertig=\\\\srv\\erp\\fertig\n",
         "\\\\srv\\erp\\fertig", "C:\\erp\\"},
        {"relative program folder", "[dir]\nmrvroot=C:\\erp\nfertig=prog\\fertig\n", "C:\\erp\\prog\\fertig",
         "C:\\erp\\"},
        {"program folder fertig", "[dir]\nmrvroot=\\\\srv\\erp\nfertig=fertig\n", "\\\\srv\\erp\\fertig",
         "\\\\srv\\erp\\"},
        {"program folder absent", "[dir]\nmrvroot=C:\\erp\n", "C:\\erp\\fertig", "C:\\erp\\"},
        {"root with trailing delimiter", "[dir]\nmrvroot=C:\\erp\\\n", "C:\\erp\\fertig", "C:\\erp\\"},
        {"root with a slash", "[dir]\nmrvroot=C:/erp/\n", "C:/erp/fertig", "C:/erp/"},
        {"names in another case", "[DIR]\nMRVROOT=C:\\erp\nFERTIG=D:\\Fertig\n", "D:\\Fertig", "C:\\erp\\"},
        {"absent, without root", "[dir]\ndaten=C:\\erp\\daten\n", "fertig", ""},
        {"relative, without root", "[dir]\nfertig=prog\\fertig\n", "prog\\fertig", ""},
    };
    return cases;
}

namespace {

// ------------------------------------------------------------ launcher

// The helper program as path: started without arguments it records its
// working folder in "marker" there. Not named like the menu program: tests
// running at the same time watch the process list for that name.
void copyHelperTo(const std::string& path)
{
    using platform::win32::widen;
    // FALSE lets the copy overwrite an existing target. A failed ASSERT here ends only this
    // helper, not the test.
    ASSERT_TRUE(CopyFileW(widen(testsupport::helperProgram()).c_str(), widen(path).c_str(), FALSE)) << path;
}

// Polls every 20 ms up to 500 times, which is about ten seconds.
bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(Settings, TheLauncherStartsTheProgramInItsFolder)
{
    // Each mode gets its own folder, so the marker left by the first run cannot satisfy the second
    // run's wait.
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "waiting" : "detached");
        const std::string folder = platform::joinPath(tmp.path(), wait ? "warten" : "fertig");
        makeDirs(folder);
        copyHelperTo(platform::joinPath(folder, "menu.exe"));

        // The launcher is destroyed before the wait, so in detached mode the program must outlive
        // it.
        auto exec = std::make_unique<TAppExec>(nullptr);
        exec->FileName = "menu.exe";
        exec->SetExePath(folder);
        exec->Warten = wait;
        EXPECT_TRUE(exec->Execute());
        exec.reset();

        // Needed for the detached start. After a waiting start the marker already exists.
        ASSERT_TRUE(waitForFile(platform::joinPath(folder, "marker"))) << "the program did not run";
        EXPECT_EQ(readFile(platform::joinPath(folder, "marker")), folder + "\n");
        EXPECT_NE(log().find(platform::joinPath(folder, "menu.exe")), std::string::npos) << log();
    }
}

TEST_F(Settings, AFailedStartIsLoggedAndReportedNeverThrown)
{
    const std::string folder = platform::joinPath(tmp.path(), "fertig");
    makeDirs(folder);
    // Carries an .exe name, but its content is not a program.
    writeFile(platform::joinPath(folder, "text.exe"), "kein Programm\r\n");
    struct Case {
        const char* name;
        std::string folder, file;
        bool wait;
        std::string reason; // the end of ErrorText
    };
    // Windows names ignore letter case and there is no script interpreter, so the Linux cases for
    // those are absent here.
    const Case cases[] = {
        {"missing program", folder, "mrvmenu.exe", false, "': nicht gefunden"},
        {"missing folder", platform::joinPath(tmp.path(), "fehlt"), "mrvmenu.exe", false, "': nicht gefunden"},
        {"not a program", folder, "text.exe", false, "': nicht ausführbar"},
        {"missing program, waiting", folder, "mrvmenu.exe", true, "': nicht gefunden"},
        {"not a program, waiting", folder, "text.exe", true, "': nicht ausführbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so this case's messages stand alone.
        ztalog::reset();
        (void)platform::deleteFile(logFile);
        TAppExec exec(nullptr);
        exec.FileName = c.file;
        exec.SetExePath(c.folder);
        exec.Warten = c.wait;
        // Starts as true so that a throw cannot pass the EXPECT_FALSE check.
        bool ok = true;
        EXPECT_NO_THROW(ok = exec.Execute());
        EXPECT_FALSE(ok);
        const std::string text = log();
        EXPECT_NE(text.find("fehlgeschlagen"), std::string::npos) << text;
        EXPECT_NE(text.find(platform::joinPath(c.folder, c.file)), std::string::npos) << text;
        // Said as the user will be told it.
        EXPECT_EQ(exec.ErrorText(), "Programmstart '" + platform::joinPath(c.folder, c.file) + c.reason);
        EXPECT_NE(text.find(exec.ErrorText()), std::string::npos) << text;
    }
}

} // namespace
