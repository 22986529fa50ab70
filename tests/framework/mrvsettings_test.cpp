// The shared client configuration, folder and root resolution, the change
// notification and the launcher, on real files and real processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "framework/log.h"
#include "tests/framework/logfixture.h"
#include "framework/mrvsettings.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::EnvGuard;
using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class Settings : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ini = tmp / "mrvwin.ini";
    }
    void TearDown() override
    {
        mrvwin.reset();
        // Leave the shared object without this test's file.
        try {
            RefreshMRVIni();
        } catch (const std::exception&) {
        }
        LogFixture::TearDown();
    }
    void useConfig(const std::string& content)
    {
        writeFile(ini, content);
        mrvwin.emplace("MRVWIN", ini);
        RefreshMRVIni();
    }

    std::string ini;
    std::optional<EnvGuard> mrvwin;
};

// ------------------------------------------------------------ folders

struct FolderCase {
    const char* name;
    const char* ini;
    const char* folder; // GetDirMrvByName(9, "", true)
    const char* root;   // GetMRVRoot(true)
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

const FolderCase kFolderCases[] = {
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

class Folders : public Settings, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(Folders, ResolvesProgramFolderAndRoot)
{
    const FolderCase& c = GetParam();
    useConfig(c.ini);
    EXPECT_EQ(GetDirMrvByName(9, "", true), c.folder);
    EXPECT_EQ(GetMRVRoot(true), c.root);
}

INSTANTIATE_TEST_SUITE_P(Table, Folders, ::testing::ValuesIn(kFolderCases), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(FolderTable, EntryNineIsTheProgramFolder)
{
    EXPECT_STREQ(C_ZTAFolder_Value[9], "fertig");
}

// A root that is the first part of another folder's name does not contain
// that folder: callers test "lies below the root" with a prefix comparison.
TEST_F(Settings, TheRootEndsInADelimiterSoAPrefixTestMatchesWholeNames)
{
    useConfig("[dir]\nmrvroot=/srv/erp\n");
    const std::string root = GetMRVRoot(true);
    EXPECT_EQ(std::string("/srv/erp/fertig").compare(0, root.size(), root), 0);
    EXPECT_NE(std::string("/srv/erp2/fertig").compare(0, root.size(), root), 0);
}

// ------------------------------------------------------------ the shared object

TEST_F(Settings, RefreshReadsTheFileNamedByMrvwinAnew)
{
    useConfig("[CURRENTPROFILE]\nCURRENT=ABC\n[dir]\nfertig=/eins\n");
    EXPECT_EQ(glb_mrvini, ini);
    EXPECT_EQ(GetCurrentMRVProfile(), "ABC");
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/eins");

    writeFile(ini, "[dir]\nfertig=/zwei\n");
    // The shared object keeps what it read until it is refreshed.
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/eins");
    RefreshMRVIni();
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/zwei");
    EXPECT_EQ(GetCurrentMRVProfile(), "");
}

struct MrvwinCase {
    const char* name;
    std::function<std::optional<std::string>(const TempDir&)> value;
    bool throws;
};

TEST_F(Settings, RefreshWithoutAUsableFileLeavesNothingOfTheOldOne)
{
    const MrvwinCase cases[] = {
        {"unset", [](const TempDir&) { return std::nullopt; }, false},
        {"empty", [](const TempDir&) { return std::string(); }, false},
        {"missing file", [](const TempDir& d) { return d / "fehlt.ini"; }, false},
        {"a folder",
         [](const TempDir& d) {
             makeDirs(d / "ordner.ini");
             return d / "ordner.ini";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useConfig("[CURRENTPROFILE]\nCURRENT=ABC\n[dir]\nfertig=/eins\n");
        ASSERT_EQ(GetCurrentMRVProfile(), "ABC");

        const auto value = c.value(tmp);
        mrvwin.emplace("MRVWIN", value);
        ::unlink(logFile.c_str());
        if (c.throws) {
            EXPECT_THROW(RefreshMRVIni(), platform::OsError);
        } else {
            EXPECT_NO_THROW(RefreshMRVIni());
        }
        EXPECT_EQ(glb_mrvini, value.value_or(""));
        if (!value || value->empty()) {
            EXPECT_NE(log().find("MRVWIN ist nicht gesetzt"), std::string::npos) << log();
        } else if (!c.throws) {
            EXPECT_NE(log().find(*value + " (MRVWIN) nicht gefunden"), std::string::npos) << log();
        }
        EXPECT_EQ(GetCurrentMRVProfile(), "");
        EXPECT_EQ(GetDirMrvByName(9, "", true), "fertig");
    }
}

// ------------------------------------------------------------ notification

TEST_F(Settings, TheChangeNotificationIsLogged)
{
    TTERMMani(nullptr).LokaleInstallationGeaendert(true);
    TTERMMani(nullptr).LokaleInstallationGeaendert(false);
    const std::string text = log();
    EXPECT_NE(text.find("aktualisiert"), std::string::npos) << text;
    EXPECT_NE(text.find("entfernt"), std::string::npos) << text;
}

// ------------------------------------------------------------ launcher

// A script that records its working folder, proving it ran where it should.
// Not named like the menu program: tests running at the same time watch the
// process list for that name.
void writeMarkerScript(const std::string& path)
{
    writeFile(path, "#!/bin/sh\npwd > marker.tmp && mv marker.tmp marker\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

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

    auto exec = std::make_unique<TAppExec>(nullptr);
    exec->FileName = "menu.exe";
    exec->SetExePath(folder);
    exec->Warten = false;
    EXPECT_TRUE(exec->Execute());
    exec.reset();

    // Nothing of the start is left as a child of this process.
    int status = 0;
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
    exec.Warten = true;
    EXPECT_TRUE(exec.Execute());
    EXPECT_EQ(readFile(folder + "/marker"), folder + "\n");
}

TEST_F(Settings, AFailedStartIsLoggedAndReportedNeverThrown)
{
    const std::string folder = tmp / "fertig";
    makeDirs(folder);
    writeFile(folder + "/nichtausfuehrbar.exe", "#!/bin/sh\nexit 0\n");
    writeFile(folder + "/kaputt.exe", "#!/gibt/es/nicht\n");
    ::chmod((folder + "/kaputt.exe").c_str(), 0755);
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
        ztalog::reset();
        ::unlink(logFile.c_str());
        TAppExec exec(nullptr);
        exec.FileName = c.file;
        exec.SetExePath(c.folder);
        exec.Warten = c.wait;
        bool ok = true;
        EXPECT_NO_THROW(ok = exec.Execute());
        EXPECT_FALSE(ok);
        const std::string text = log();
        EXPECT_NE(text.find("fehlgeschlagen"), std::string::npos) << text;
        EXPECT_NE(text.find(c.folder + "/" + c.file), std::string::npos) << text;
        // Said as the user will be told it.
        EXPECT_EQ(exec.ErrorText(), "Programmstart '" + c.folder + "/" + c.file + c.reason);
        EXPECT_NE(text.find(exec.ErrorText()), std::string::npos) << text;
    }
}

} // namespace
