// Linux only: program folders and roots as Linux spells them, and the
// launcher starting shell scripts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "framework/log.h"
#include "tests/framework/settingsfixture.h"
#include "tests/support/testsupport.h"

using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::writeFile;

// Declared in settingsfixture.h and defined once per system; this definition gives the Linux
// spellings.
const std::vector<FolderCase>& folderCases()
{
    // Each row holds a name, the configuration text, the expected GetDirMrvByName(9, "", true) and
    // the expected GetMRVRoot(true). Together the rows show these rules. A relative folder is
    // joined to the root. An absent or empty value falls back to "fertig" under the root. The root
    // gains exactly one trailing "/". Section and key names match in any letter case. Without
    // mrvroot, the root is "" and the folder comes back unjoined: the bare "fertig" or
    // "prog/fertig".
    static const std::vector<FolderCase> cases = {
        {"absolute program folder", "[dir]\nmrvroot=/erp\nfertig=/srv/prog/fertig\n", "/srv/prog/fertig",
         "/erp/"},
        {"relative program folder", "[dir]\nmrvroot=/erp\nfertig=prog/fertig\n", "/erp/prog/fertig",
         "/erp/"},
        {"program folder fertig", "[dir]\nmrvroot=/erp\nfertig=fertig\n", "/erp/fertig", "/erp/"},
        {"program folder absent", "[dir]\nmrvroot=/erp\n", "/erp/fertig", "/erp/"},
        {"program folder empty", "[dir]\nmrvroot=/erp\nfertig=\n", "/erp/fertig", "/erp/"},
        {"root with trailing delimiter", "[dir]\nmrvroot=/erp/\n", "/erp/fertig", "/erp/"},
        {"names in another case", "[DIR]\nMRVROOT=/erp\nFERTIG=/srv/Fertig\n", "/srv/Fertig", "/erp/"},
        {"absent, without root", "[dir]\ndaten=/erp/daten\n", "fertig", ""},
        {"relative, without root", "[dir]\nfertig=prog/fertig\n", "prog/fertig", ""},
    };
    return cases;
}


namespace {

// ------------------------------------------------------------ launcher

// A script that records its working folder, proving it ran where it should.
// Not named like the menu program: tests running at the same time watch the
// process list for that name.
void writeMarkerScript(const std::string& path)
{
    // Writing to marker.tmp and then renaming it in the same folder means "marker" only appears
    // once it is complete, so waitForFile never sees a half-written file.
    writeFile(path, "#!/bin/sh\npwd > marker.tmp && mv marker.tmp marker\n");
    // Without the execute bit the launcher refuses the script, as the "not executable" case below
    // expects.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Polls every 20 ms up to 500 times, which is about ten seconds, and returns false if the file
// never appears.
bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(Settings, TheLauncherStartsTheProgramDetachedInItsFolder)
{
    const std::string folder = tmp / "fertig";
    makeDirs(folder);
    writeMarkerScript(folder + "/menu.exe");

    // Held by pointer so it can be destroyed before the checks. The detached program must still
    // finish after its launcher is gone.
    auto exec = std::make_unique<TAppExec>(nullptr);
    exec->FileName = "menu.exe";
    exec->SetExePath(folder);
    exec->Warten = false;
    EXPECT_TRUE(exec->Execute());
    exec.reset();

    // Nothing of the start is left as a child of this process.
    int status = 0;
    // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no child at all. A running
    // child, or a finished but unreaped one, would return 0 or its pid instead.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(waitForFile(folder + "/marker")) << "the program did not run";
    EXPECT_EQ(readFile(folder + "/marker"), folder + "\n");
    EXPECT_NE(log().find(folder + "/menu.exe"), std::string::npos) << log();
}

TEST_F(Settings, TheLauncherCanWaitForTheProgram)
{
    const std::string folder = tmp / "fertig";
    makeDirs(folder);
    writeMarkerScript(folder + "/menu.exe");
    TAppExec exec(nullptr);
    exec.FileName = "menu.exe";
    exec.SetExePath(folder);
    // When waiting, Execute returns only after the script has ended, so the marker is read at once
    // without polling.
    exec.Warten = true;
    EXPECT_TRUE(exec.Execute());
    EXPECT_EQ(readFile(folder + "/marker"), folder + "\n");
}

TEST_F(Settings, AFailedStartIsLoggedAndReportedNeverThrown)
{
    const std::string folder = tmp / "fertig";
    makeDirs(folder);
    // Left without the execute bit.
    writeFile(folder + "/nichtausfuehrbar.exe", "#!/bin/sh\nexit 0\n");
    // The file is executable, but its interpreter does not exist, so the start fails even though
    // the file itself is there.
    writeFile(folder + "/kaputt.exe", "#!/gibt/es/nicht\n");
    ::chmod((folder + "/kaputt.exe").c_str(), 0755);
    // Linux names are case-sensitive: asking for "anders.exe" finds nothing, and the error text
    // points to this near match.
    writeFile(folder + "/Anders.exe", "#!/bin/sh\nexit 0\n");
    ::chmod((folder + "/Anders.exe").c_str(), 0755);
    struct Case {
        const char* name;
        std::string folder, file;
        bool wait;
        std::string reason; // the end of ErrorText
    };
    const std::string interpreter = "sein Interpreter oder Lader wurde nicht gefunden";
    const Case cases[] = {
        {"missing program", folder, "mrvmenu.exe", false, "': nicht gefunden"},
        {"missing folder", tmp / "fehlt", "mrvmenu.exe", false, "': nicht gefunden"},
        {"not executable", folder, "nichtausfuehrbar.exe", false, "': nicht ausführbar"},
        {"interpreter missing", folder, "kaputt.exe", false, "': " + interpreter},
        {"only in other letter case", folder, "anders.exe", false,
         "': nicht gefunden (im Ordner liegt Anders.exe; Groß- und Kleinschreibung zählt hier)"},
        {"missing program, waiting", folder, "mrvmenu.exe", true, "': nicht gefunden"},
        {"interpreter missing, waiting", folder, "kaputt.exe", true, "': " + interpreter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty log, so the searches below find only this case's
        // messages.
        ztalog::reset();
        ::unlink(logFile.c_str());
        TAppExec exec(nullptr);
        exec.FileName = c.file;
        exec.SetExePath(c.folder);
        exec.Warten = c.wait;
        // ok starts as true, so if Execute threw, EXPECT_FALSE fails as well instead of passing on
        // the initial value.
        bool ok = true;
        EXPECT_NO_THROW(ok = exec.Execute());
        EXPECT_FALSE(ok);
        const std::string text = log();
        EXPECT_NE(text.find("fehlgeschlagen"), std::string::npos) << text;
        // The path is folder + "/" + file even when the folder is missing, e.g.
        // ".../fehlt/mrvmenu.exe".
        EXPECT_NE(text.find(c.folder + "/" + c.file), std::string::npos) << text;
        // Said as the user will be told it.
        EXPECT_EQ(exec.ErrorText(), "Programmstart '" + c.folder + "/" + c.file + c.reason);
        EXPECT_NE(text.find(exec.ErrorText()), std::string::npos) << text;
    }
}

} // namespace
