// The shared client configuration, folder and root resolution, the change
// notification and the launcher, on real files and real processes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "framework/log.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/status.h"
#include "tests/framework/settingsfixture.h"
#include "tests/support/testsupport.h"

using testsupport::EnvGuard;
using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// ------------------------------------------------------------ folders

class Folders : public Settings, public ::testing::WithParamInterface<FolderCase> {};

// useConfig writes the row's text, points MRVWIN at it and refreshes. Index 9 is the program
// folder entry, as checked below.
TEST_P(Folders, ResolvesProgramFolderAndRoot)
{
    const FolderCase& c = GetParam();
    useConfig(c.ini);
    EXPECT_EQ(GetDirMrvByName(9, "", true), c.folder);
    EXPECT_EQ(GetMRVRoot(true), c.root);
}

// gtest parameter names allow only letters, digits and '_'. Every other character becomes '_', so
// "absent, without root" becomes "absent__without_root".
INSTANTIATE_TEST_SUITE_P(Table, Folders, ::testing::ValuesIn(folderCases()), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(FolderTable, EntryNineIsTheProgramFolder)
{
    // This name is the fallback the folder table shows when the configuration gives no program
    // folder.
    EXPECT_STREQ(C_ZTAFolder_Value[9], "fertig");
}

// A root that is the first part of another folder's name does not contain
// that folder: callers test "lies below the root" with a prefix comparison.
TEST_F(Settings, TheRootEndsInADelimiterSoAPrefixTestMatchesWholeNames)
{
    // With root "/t/erp/", the prefix test matches "/t/erp/fertig" but not "/t/erp2/fertig". A
    // root of "/t/erp" would match both.
    const std::string erp = platform::joinPath(tmp.path(), "erp");
    useConfig("[dir]\nmrvroot=" + erp + "\n");
    const std::string root = GetMRVRoot(true);
    EXPECT_EQ(platform::joinPath(erp, "fertig").compare(0, root.size(), root), 0);
    EXPECT_NE(platform::joinPath(erp + "2", "fertig").compare(0, root.size(), root), 0);
}

// ------------------------------------------------------------ the shared object

TEST_F(Settings, RefreshReadsTheFileNamedByMrvwinAnew)
{
    useConfig("[CURRENTPROFILE]\nCURRENT=ABC\n[dir]\nfertig=/eins\n");
    // glb_mrvini holds the path taken from MRVWIN.
    EXPECT_EQ(glb_mrvini, ini);
    EXPECT_EQ(GetCurrentMRVProfile(), "ABC");
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/eins");

    // The new content has no CURRENTPROFILE section, so after the refresh the profile must read as
    // "".
    writeFile(ini, "[dir]\nfertig=/zwei\n");
    // The shared object keeps what it read until it is refreshed.
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/eins");
    RefreshMRVIni();
    EXPECT_EQ(GetMRVWinINI().ReadString("dir", "fertig", ""), "/zwei");
    EXPECT_EQ(GetCurrentMRVProfile(), "");
}

// value builds MRVWIN's value in the test's temporary folder, with nullopt standing for unset.
// throws says whether RefreshMRVIni must raise platform::OsError.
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
             // A folder under the configuration's name cannot be read as a file. Refresh reports
             // this as an OsError, not as a missing file.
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
        // Replacing the guard gives MRVWIN this case's value for the refresh.
        mrvwin.emplace("MRVWIN", value);
        (void)platform::deleteFile(logFile);
        if (c.throws) {
            EXPECT_THROW(RefreshMRVIni(), platform::OsError);
        } else {
            EXPECT_NO_THROW(RefreshMRVIni());
        }
        // glb_mrvini takes the new value even when that value is unusable, and "" when MRVWIN is
        // unset.
        EXPECT_EQ(glb_mrvini, value.value_or(""));
        // Unset and empty are logged as not set, and a missing file as "<path> (MRVWIN) nicht
        // gefunden". The folder case throws, so no message is checked for it.
        if (!value || value->empty()) {
            EXPECT_NE(log().find("MRVWIN ist nicht gesetzt"), std::string::npos) << log();
        } else if (!c.throws) {
            EXPECT_NE(log().find(*value + " (MRVWIN) nicht gefunden"), std::string::npos) << log();
        }
        // Nothing of the old file survives: no profile, no root, and the program folder falls back
        // to the bare "fertig".
        EXPECT_EQ(GetCurrentMRVProfile(), "");
        EXPECT_EQ(GetDirMrvByName(9, "", true), "fertig");
    }
}

// ------------------------------------------------------------ notification

TEST_F(Settings, TheChangeNotificationIsLogged)
{
    // true is logged as an update and false as a removal.
    TTERMMani(nullptr).LokaleInstallationGeaendert(true);
    TTERMMani(nullptr).LokaleInstallationGeaendert(false);
    const std::string text = log();
    EXPECT_NE(text.find("aktualisiert"), std::string::npos) << text;
    EXPECT_NE(text.find("entfernt"), std::string::npos) << text;
}

} // namespace
