// The window and the update check read the client configuration with the
// same rules: the same odd files give both the same paths.
#include <QLabel>
#include <QLineEdit>

#include "check/clientUpdateCheck.h"
#include "framework/ztainfo.h"
#include "config/clientInstallRules.h"
#include "tests/window/windowfixture.h"

using namespace testsupport;

// Gives the test the update check's own reading of the configuration. Each call builds a new
// TNLQ_ClientUpdateCheck, so nothing from an earlier case carries over, and hands back the found
// flag with both paths through the out parameters.
class TNLQ_ClientUpdateCheckTestAccess {
public:
    static bool ReadClientPaths(std::string& server, std::string& local)
    {
        TNLQ_ClientUpdateCheck c;
        return c.ReadClientPaths(server, local);
    }
};

namespace {

// One configuration text with the server and local paths that both readers must give for it. The
// expected paths are UTF-8, so the Windows-1252 case expects its one-byte letters back as UTF-8
// sequences.
struct ReaderCase {
    const char* name;
    std::string ini;
    const char* server;
    const char* local;
};

} // namespace

// Compares the window's reading of the file with the check's reading of the same file, which
// writeConfig has just replaced.
class ReadersTest : public WindowFixture {
protected:
    // The paths as the window shows them after reading the file.
    std::pair<std::string, std::string> windowPaths()
    {
        // Drops any window left from an earlier case, so the window that follows is built anew and
        // reads the file just written rather than showing the old paths.
        form.reset();
        TClientInstFrm& w = window();
        return {w.findChild<QLabel*>("lblPfadServer")->text().toStdString(),
                w.findChild<QLineEdit*>("edtLokalPfad")->text().toStdString()};
    }
};

TEST_F(ReadersTest, TheWindowAndTheCheckReadEveryFileAlike)
{
    // Each case is one odd file. For example, in the mixed-case case "[DIR]" with
    // "Fertig=/lokal/1" comes first, so /lokal/1 wins over the later "fertig=/lokal/2" and the
    // second "[dir]". In the profile case CURRENT='ABC' selects ABC_fertig, and _fertig=/falsch is
    // ignored.
    const ReaderCase cases[] = {
        {"double quotes", "[dir]\nfertig=\"/lokal/fertig\"\n[clientinstall]\n_fertig=\"/srv/fertig\"\n", "/srv/fertig",
         "/lokal/fertig"},
        {"single quotes, the profile too",
         "[CURRENTPROFILE]\nCURRENT='ABC'\n[clientinstall]\n_fertig=/falsch\nABC_fertig='/srv/abc'\n"
         "[dir]\nfertig = '/lokal/abc' \n",
         "/srv/abc", "/lokal/abc"},
        {"blanks inside quotes stay", "[dir]\nfertig=\" /lokal/x \"\n[clientinstall]\n_fertig=/srv/x\n", "/srv/x",
         " /lokal/x "},
        {"quotes that do not match stay", "[dir]\nfertig=\"/lokal/x'\n[clientinstall]\n_fertig=\"/srv/x\n",
         "\"/srv/x", "\"/lokal/x'"},
        {"a comment after the value is part of it",
         "[dir]\nfertig=/lokal/fertig ; lokal\n[clientinstall]\n_fertig=/srv/fertig;alt\n", "/srv/fertig;alt",
         "/lokal/fertig ; lokal"},
        {"CR line ends", "[dir]\rfertig=/lokal/cr\r[clientinstall]\r_fertig=/srv/cr\r", "/srv/cr", "/lokal/cr"},
        {"mixed line ends and a BOM",
         "\xEF\xBB\xBF[CURRENTPROFILE]\r\nCURRENT=P\r[dir]\nfertig=/lokal/p\r\n[clientinstall]\rP_fertig=/srv/p",
         "/srv/p", "/lokal/p"},
        {"names in any case, the first section and key win",
         "[DIR]\nFertig=/lokal/1\nfertig=/lokal/2\n[clientinstall]\n_FERTIG=/srv/1\n[dir]\nfertig=/lokal/3\n"
         "[ClientInstall]\n_fertig=/srv/2\n",
         "/srv/1", "/lokal/1"},
        {"Windows-1252", "[dir]\r\nfertig=/lokal/M\xFCller\r\n[clientinstall]\r\n_fertig=/srv/\xC4rger\r\n",
         "/srv/\xC3\x84rger", "/lokal/M\xC3\xBCller"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.ini);

        std::string checkServer, checkLocal;
        const bool checkFound = TNLQ_ClientUpdateCheckTestAccess::ReadClientPaths(checkServer, checkLocal);
        const auto [windowServer, windowLocal] = windowPaths();

        EXPECT_EQ(windowServer, c.server);
        EXPECT_EQ(windowLocal, c.local);
        // A relative path is no local installation, for both alike.
        const bool installed = !clientconfig::NoLocalInstallation({c.server, c.local});
        // Where the rule finds no local installation, the check must return false and leave both
        // strings empty, while the window still shows the paths exactly as read.
        EXPECT_EQ(checkFound, installed);
        EXPECT_EQ(checkServer, installed ? c.server : "");
        EXPECT_EQ(checkLocal, installed ? c.local : "");
        EXPECT_EQ(windowServer, c.server);
        EXPECT_EQ(windowLocal, c.local);
        // The comparison is exact, so a BOM, CR line ends or quotes that either reader wrote back
        // would make it fail.
        EXPECT_EQ(config(), c.ini) << "reading changes nothing";
    }
}

// The fault that two readings made: with quoted values the update said
// that there was no local installation while the check asked for an update.
TEST_F(ReadersTest, WithQuotedValuesTheUpdateAndTheCheckAgree)
{
    const std::string local = *tmp / "lokal/fertig";
    makeDirs(local);
    writeFile(local + "/mrvmenu.exe", "alte Version");
    // mrvroot, fertig and CURRENT are in double quotes and Standard_fertig in single quotes, with
    // CRLF line ends. Each quoting style must be stripped before the profile key and the paths
    // match.
    writeConfig("[dir]\r\nmrvroot=\"" + root + "\"\r\nfertig=\"" + local
                + "\"\r\n[CURRENTPROFILE]\r\nCURRENT=\"Standard\"\r\n[clientinstall]\r\nStandard_fertig='" + server
                + "'\r\n");

    click("btnPruefen");
    // With the old mrvmenu.exe in place, the check fills message 1007 with an empty argument.
    EXPECT_EQ(shownNumbers(), std::vector<int>{1007});
    EXPECT_EQ(DialogHook::Shown().back().Args, TMeldungArgs{""});

    DialogHook::ClearShown();
    click("btnAktualisieren");
    // The update must find the installation from the same quoted values. Message 1002 follows, and
    // the local folder then matches the server folder.
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
    EXPECT_EQ(copySnapshot(local), snapshot(server));

    DialogHook::ClearShown();
    click("btnPruefen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1007});
    // After the update the same message gets "nicht " inserted, so the check and the update agree
    // on the state of the installation.
    EXPECT_EQ(DialogHook::Shown().back().Args, TMeldungArgs{"nicht "});
}
