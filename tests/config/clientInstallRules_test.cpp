// The configuration rules on real configuration files: the paths of a local
// installation as the window and the update check both take them, and the
// entries that set-up and removal write and put back. Every other byte of
// the file stays as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "check/clientUpdateCheck.h"
#include "config/clientInstallRules.h"
#include "framework/mrvini.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"

using namespace clientconfig;
using testsupport::EnvGuard;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// An absolute path on this system.
std::string abs(const std::string& p)
{
#ifdef _WIN32
    std::string r = "C:" + p;
    for (char& c : r)
        if (c == '/')
            c = '\\';
    return r;
#else
    return p;
#endif
}

struct PathCase {
    const char* what;
    std::string text;
    std::string server, local; // as read
    bool installed;            // a local installation in effect
};

} // namespace

// The window reads the paths with these rules, and the update check with
// the same rules from its own private reader: one answer for one file.
TEST(InstallRules, WindowAndCheckTakeTheSamePathsFromEveryText)
{
    const std::string S = abs("/srv/erp/fertig"), L = abs("/lokal/fertig");
    const PathCase cases[] = {
        {"profile's own key", "[CURRENTPROFILE]\nCURRENT=ABC\n[clientinstall]\n_fertig=" + abs("/falsch") + "\nABC_fertig="
                                  + S + "\n[dir]\nfertig=" + L + "\n",
         S, L, true},
        {"no profile", "[clientinstall]\n_fertig=" + S + "\n[dir]\nfertig=" + L + "\n", S, L, true},
        {"names in another case", "[DIR]\nFERTIG=" + L + "\n[ClientInstall]\n_FERTIG=" + S + "\n", S, L, true},
        {"quoted values", "[dir]\nfertig=\"" + L + "\"\n[clientinstall]\n_fertig='" + S + "'\n", S, L, true},
        {"no server path", "[dir]\nfertig=" + L + "\n", "", L, false},
        {"no local path", "[clientinstall]\n_fertig=" + S + "\n[dir]\nmrvroot=" + abs("/srv/erp") + "\n", S, "",
         false},
        {"local path the bare folder name", "[clientinstall]\n_fertig=" + S + "\n[dir]\nfertig=fertig\n", S, "fertig",
         false},
        {"relative local path", "[clientinstall]\n_fertig=" + S + "\n[dir]\nfertig=lokal\\fertig\n", S, "lokal\\fertig",
         false},
        {"server path the bare folder name", "[clientinstall]\n_fertig=FERTIG\n[dir]\nfertig=" + L + "\n", "FERTIG", L,
         false},
        {"both the same", "[clientinstall]\n_fertig=" + S + "\n[dir]\nfertig=" + S + "\n", S, S, false},
    };
    TempDir tmp;
    const std::string file = tmp / "mrvwin.ini";
    EnvGuard env("MRVWIN", file);
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.text);
        const TMRVIniFile ini(file);
        const TInstallPaths p = ReadInstallPaths(ini);
        EXPECT_EQ(p.Server, c.server);
        EXPECT_EQ(p.Lokal, c.local);
        EXPECT_EQ(!NoLocalInstallation(p), c.installed);
        if (!c.installed) {
            // Nothing to compare: the check needs no update, as the window
            // sees no local installation.
            EXPECT_FALSE(CheckUpdateNeeded());
        }
        EXPECT_EQ(readFile(file), c.text) << "reading never writes";
    }
}

// Set-up writes the server path only when none is recorded, the local path
// into [dir] and into the current profile's own section where it exists;
// removal takes them out and writes the server path back unless it lies
// under the root. Backup and restore put every entry back as it was, a
// missing one missing. Everything else stays byte for byte.
TEST(InstallRules, SetupAndRemovalChangeOnlyTheirEntries)
{
    const std::string R = abs("/srv/erp"), S = abs("/srv/erp/fertig"), L = abs("/lokal/fertig"),
                      outside = abs("/anderswo/fertig");
    struct Case {
        const char* what;
        std::string before;
        std::string afterSetup;
        std::string serverForRemoval;
        std::string afterRemoval;
    };
    const Case cases[] = {
        {"with a profile section, CR LF kept",
         "; Kommentar\r\n[dir]\r\nmrvroot=" + R + "\r\n[CURRENTPROFILE]\r\nCURRENT=P\r\n[dir.P]\r\nx=1\r\n",
         "; Kommentar\r\n[dir]\r\nmrvroot=" + R + "\r\nfertig=" + L + "\r\n[CURRENTPROFILE]\r\nCURRENT=P\r\n[dir.P]\r\nx=1\r\n"
             "fertig=" + L + "\r\n\r\n[clientinstall]\r\nP_fertig=" + S + "\r\n",
         S,
         "; Kommentar\r\n[dir]\r\nmrvroot=" + R + "\r\n[CURRENTPROFILE]\r\nCURRENT=P\r\n[dir.P]\r\nx=1\r\n\r\n"
             "[clientinstall]\r\n"},
        {"a server path outside the root is written back",
         "[dir]\nmrvroot=" + R + "\n[clientinstall]\n_fertig=" + outside + "\n",
         "[dir]\nmrvroot=" + R + "\nfertig=" + L + "\n[clientinstall]\n_fertig=" + outside + "\n",
         outside,
         "[dir]\nmrvroot=" + R + "\nfertig=" + outside + "\n[clientinstall]\n"},
    };
    TempDir tmp;
    const std::string file = tmp / "mrvwin.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.before);
        TEntriesBackup backup;
        {
            TMRVIniFile ini(file);
            backup = BackupEntries(ini);
            WriteLocalInstallation(ini, L, S);
            ini.UpdateFile();
        }
        EXPECT_EQ(readFile(file), c.afterSetup);
        {
            TMRVIniFile ini(file);
            EXPECT_EQ(ReadInstallPaths(ini).Lokal, L);
            ResetToServer(ini, c.serverForRemoval);
            ini.UpdateFile();
        }
        EXPECT_EQ(readFile(file), c.afterRemoval);
        {
            // Set up once more, then put back what was there before it.
            TMRVIniFile ini(file);
            WriteLocalInstallation(ini, L, S);
            RestoreEntries(ini, backup);
            const TEntriesBackup again = BackupEntries(ini);
            ASSERT_EQ(again.entries.size(), backup.entries.size());
            for (std::size_t i = 0; i < again.entries.size(); ++i)
                EXPECT_EQ(again.entries[i].value, backup.entries[i].value) << again.entries[i].key;
        }
    }
}

// Typed paths: blanks at either end are refused (the file could not keep
// them), as are empty and relative ones.
TEST(InstallRules, TypedPathsThatCannotBeStoredAsTypedAreRefused)
{
    const std::pair<std::string, TPathProblem> cases[] = {
        {abs("/lokal/fertig"), TPathProblem::None},    {" " + abs("/lokal/fertig"), TPathProblem::Blanks},
        {abs("/lokal/fertig") + "\t", TPathProblem::Blanks}, {"", TPathProblem::EmptyOrRelative},
        {"lokal/fertig", TPathProblem::EmptyOrRelative},
    };
    for (const auto& [typed, problem] : cases)
        EXPECT_EQ(CheckEnteredPath(typed), problem) << "'" << typed << "'";
}

// The menu program is started with the local folder as its working folder,
// which on Windows may be at most 258 characters long (with its trailing
// backslash and a null it fills MAX_PATH); Linux takes PATH_MAX. A longer
// path is refused, a path of that length taken. On Windows characters are
// counted as the system counts them: an umlaut is one.
TEST(InstallRules, APathLongerThanAWorkingFolderMayBeIsRefused)
{
#ifdef _WIN32
    const std::size_t limit = 258;
    const std::string root = "C:\\", umlaut = "\xC3\xBC"; // ü
#else
    const std::size_t limit = 4095;
    const std::string root = "/", umlaut = "u";
#endif
    EXPECT_EQ(platform::maxWorkingFolderLength(), limit);
    auto ofLength = [&](std::size_t n, const std::string& unit) {
        std::string p = root;
        for (std::size_t i = root.size(); i < n; ++i)
            p += (i % 100 == 99) ? std::string(1, platform::kPathDelim) : unit;
        return p;
    };
    const std::pair<std::string, TPathProblem> cases[] = {
        {ofLength(limit, "x"), TPathProblem::None},
        {ofLength(limit, "x") + platform::kPathDelim, TPathProblem::None},
        {ofLength(limit, umlaut), TPathProblem::None},
        {ofLength(limit + 1, "x"), TPathProblem::TooLong},
        {ofLength(limit + 1, umlaut), TPathProblem::TooLong},
    };
    for (const auto& [typed, problem] : cases)
        EXPECT_EQ(CheckEnteredPath(typed), problem) << typed.size() << " bytes: " << typed;
}
