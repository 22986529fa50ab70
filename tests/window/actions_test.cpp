// The window's four actions, driven through the real buttons on a test
// installation on disk; dialogs are answered through the framework's hook.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/messagetext.h"
#include "engine/localCopy.h"
#include "platform/path.h"
#include "tests/support/testsupport_posix.h"
#include "tests/window/windowfixture.h"
#include "framework/ztaprogramm.h"

using namespace testsupport;

namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

QString q(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

} // namespace

class ActionsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        original = config();
        local = *tmp / "lokal/fertig";
    }

    void setLocalPath(const std::string& path)
    {
        window().findChild<QLineEdit*>("edtLokalPfad")->setText(q(path));
    }

    // "Übernehmen" of path into an existing empty folder.
    void setUp(const std::string& path)
    {
        makeDirs(path);
        setLocalPath(path);
        click("btnUebernehmen");
    }

    // The configuration after a first setup of local in the standard file.
    std::string configAfterFirstSetup(const std::string& l) const
    {
        return replaceAll(original, "fertig=" + server + "\r\n", "fertig=" + l + "\r\n") +
               "\r\n[clientinstall]\r\nStandard_fertig=" + server + "\r\n";
    }

    const TShownMessage& lastShown() const
    {
        static const TShownMessage none;
        return DialogHook::Shown().empty() ? none : DialogHook::Shown().back();
    }

    std::string original, local;
};

// ---------------------------------------------------------------- Übernehmen

TEST_F(ActionsTest, FirstSetupWritesTheEntriesAndFillsTheFolder)
{
    setUp(local);
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
    EXPECT_EQ(config(), configAfterFirstSetup(local));
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_FALSE(window().UpdateNotOK());
    EXPECT_EQ(window().findChild<QLabel*>("lblPfadServer")->text(), q(server));
    EXPECT_EQ(window().findChild<QLineEdit*>("edtLokalPfad")->text(), q(local));
    EXPECT_FALSE(ZTAProgramm().Working());
    EXPECT_NE(logText().find("Lokale Installation wurde aktualisiert"), std::string::npos);
}

TEST_F(ActionsTest, SecondSetupKeepsTheServerPathAndTheFirstFolder)
{
    setUp(local);
    const auto firstCopy = snapshot(local);
    const std::string second = *tmp / "anderswo/fertig";
    DialogHook::ClearShown();
    setUp(second + "/");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
    EXPECT_EQ(config(), configAfterFirstSetup(second));
    EXPECT_EQ(snapshot(local), firstCopy);
    EXPECT_EQ(copySnapshot(second), snapshot(server));
}

TEST_F(ActionsTest, SetupWithoutProfileUsesUnderscoreKeyAndCreatesNoSection)
{
    const std::string ini = "[dir]\nmrvroot=" + root + "\n";
    writeConfig(ini);
    setUp(local);
    // [dir] fertig was absent: the program folder resolves below the root.
    EXPECT_EQ(config(), "[dir]\nmrvroot=" + root + "\nfertig=" + local + "\n\n[clientinstall]\n_fertig=" + server +
                            "\n");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
}

TEST_F(ActionsTest, SetupValidationStopsBeforeAnyWrite)
{
    const std::string notEmpty = *tmp / "voll";
    makeDirs(notEmpty);
    writeFile(notEmpty + "/datei.txt", "x");
    const std::string withSubfolder = *tmp / "mitordner";
    makeDirs(withSubfolder + "/leer");
    const std::string missing = *tmp / "neu/tief/fertig";

    struct Case {
        const char* what;
        std::string edit;
        std::vector<int> answers;
        std::vector<int> shown;
        std::string argument;
    };
    const Case cases[] = {
        {"empty", "", {}, {1010}, ""},
        {"relative", "fertig", {}, {1010}, "fertig"},
        {"relative with folders", "lokal/fertig", {}, {1010}, "lokal/fertig"},
        {"missing, not created", missing, {mrNo}, {1008}, missing},
        {"holds a file", notEmpty, {}, {1011}, notEmpty},
        {"holds an empty folder", withSubfolder + "/", {}, {1011}, withSubfolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogHook::ClearShown();
        for (int a : c.answers)
            DialogHook::QueueAnswer(a);
        setLocalPath(c.edit);
        click("btnUebernehmen");
        EXPECT_EQ(shownNumbers(), c.shown);
        ASSERT_FALSE(DialogHook::Shown().empty());
        EXPECT_EQ(lastShown().Args, TMeldungArgs{c.argument});
        EXPECT_EQ(config(), original);
        EXPECT_FALSE(ZTAProgramm().Working());
    }
    EXPECT_FALSE(exists(*tmp / "neu"));
    EXPECT_EQ(DialogHook::Shown().back().Kind, 0);
}

// A missing folder is created on request, with the folders above it that
// are missing too.
TEST_F(ActionsTest, MissingFolderIsCreatedWithItsParentsOnYes)
{
    const std::string missing = *tmp / "neu/tief/fertig";
    DialogHook::QueueAnswer(mrYes);
    setLocalPath(missing);
    click("btnUebernehmen");
    ASSERT_FALSE(DialogHook::Shown().empty());
    EXPECT_EQ(DialogHook::Shown()[0].Nummer, 1008);
    EXPECT_EQ(DialogHook::Shown()[0].Kind, 4);
    EXPECT_EQ(DialogHook::Shown()[0].Args, TMeldungArgs{missing});
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1008, 1002}));
    EXPECT_EQ(copySnapshot(missing), snapshot(server));
    EXPECT_EQ(config(), configAfterFirstSetup(missing));
}

// A folder that cannot be made: message 1009 names it, the log says why,
// and nothing is written.
TEST_F(ActionsTest, FolderThatCannotBeCreatedGives1009)
{
    writeFile(*tmp / "blockiert", "");
    const std::string target = *tmp / "blockiert/fertig";
    DialogHook::QueueAnswer(mrYes);
    setLocalPath(target);

    click("btnUebernehmen");

    EXPECT_EQ(shownNumbers(), (std::vector<int>{1008, 1009}));
    EXPECT_EQ(lastShown().Args, TMeldungArgs{target});
    EXPECT_NE(logText().find("Konnte Ordner " + target + " nicht anlegen (kein Ordner: " + tmp->path() + "/blockiert)"),
              std::string::npos)
        << logText();
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(config(), original);
}

// A setup whose first filling is refused is undone: the client must not be
// left pointing at an empty folder.
TEST_F(ActionsTest, SetupFromAnotherFolderIsRefusedAndPutBack)
{
    runFrom(*tmp / "woanders");
    setUp(local);
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1001, 1014}));
    // Every entry as before; only the section header the setup added stays
    // (entries are put back, sections are never deleted).
    EXPECT_EQ(config(), original + "\r\n[clientinstall]\r\n");
    EXPECT_TRUE(names(local).empty());
    EXPECT_TRUE(window().UpdateNotOK());
}

// ------------------------------------------------------ Jetzt aktualisieren

TEST_F(ActionsTest, UpdateRefusals)
{
    struct Case {
        const char* what;
        std::string ini;
        int message;
    };
    const std::string head = "[CURRENTPROFILE]\nCURRENT=P\n[clientinstall]\nP_fertig=";
    const Case cases[] = {
        {"no server path", "[dir]\nfertig=" + local + "\n", 1000},
        {"no local path", head + server + "\n", 1000},
        {"both equal", head + server + "\n[dir]\nfertig=" + server + "\n", 1000},
        {"local path is the bare folder name", head + server + "\n[dir]\nfertig=fertig\n", 1000},
        {"relative local path", head + server + "\n[dir]\nfertig=Fertig\n", 1000},
        {"local path is the server folder through a link",
         head + server + "\n[dir]\nfertig=" + (*tmp / "zum-server") + "\n", 1000},
        {"local path is the server folder spelt differently", head + server + "\n[dir]\nfertig=" + server + "/.\n",
         1000},
        {"program not started from the server path", head + root + "/anders\n[dir]\nfertig=" + local + "\n", 1001},
    };
    std::filesystem::create_directory_symlink(server, *tmp / "zum-server");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.ini);
        form.reset();
        DialogHook::ClearShown();
        click("btnAktualisieren");
        EXPECT_EQ(shownNumbers(), std::vector<int>{c.message});
        EXPECT_TRUE(window().UpdateNotOK());
        EXPECT_EQ(window().ClientUpdate(), nullptr);
        EXPECT_EQ(config(), c.ini);
    }
}

TEST_F(ActionsTest, UpdateRunsWhenStartedFromTheServerFolderWrittenDifferently)
{
    setUp(local);
    // The running program's folder through a link, the server path with a
    // trailing delimiter: the same folder (on Windows also in another
    // letter case).
    writeConfig(replaceAll(config(), "Standard_fertig=" + server, "Standard_fertig=" + server + "/"));
    std::filesystem::create_directory_symlink(server, *tmp / "verweis");
    runFrom(*tmp / "verweis");
    writeFile(server + "/neu.txt", "neu");
    DialogHook::ClearShown();
    click("btnAktualisieren");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
    EXPECT_EQ(readFile(local + "/neu.txt"), "neu");
}

TEST_F(ActionsTest, UpdateReplacesTheLocalCopyWithTheSameEngine)
{
    setUp(local);
    TNLQ_ClientUpdate* engine = window().ClientUpdate();
    ASSERT_NE(engine, nullptr);
    writeFile(server + "/mrvmenu.exe", "#!/bin/sh\necho neu\n");
    writeFile(local + "/nur-lokal.txt", "weg");
    const std::string before = config();
    DialogHook::ClearShown();
    click("btnAktualisieren");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002});
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(window().ClientUpdate(), engine);
    EXPECT_EQ(config(), before);
    EXPECT_FALSE(window().UpdateNotOK());
    ASSERT_NE(window().Progress(), nullptr);
    EXPECT_FALSE(window().Progress()->isVisible());
}

TEST_F(ActionsTest, FailedUpdateShowsTheFirstFiveLinesAndTheMarker)
{
    setUp(local);
    const auto before = snapshot(local);
    std::vector<std::unique_ptr<FileHolder>> holders;
    for (int i = 0; i < 6; ++i) {
        writeFile(local + "/offen" + std::to_string(i), "x");
        holders.push_back(std::make_unique<FileHolder>(local + "/offen" + std::to_string(i)));
    }
    DialogHook::ClearShown();
    click("btnAktualisieren");
    ASSERT_EQ(shownNumbers(), std::vector<int>{1003});
    const std::string text = lastShown().Args.at(0);
    std::size_t lines = 0;
    for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 6u) << text;
    EXPECT_NE(text.find(" nicht sperren (" + heldBy(holders[0]->pid()) + ")\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("... und weitere Fehler ...\r\n")) << text;
    EXPECT_EQ(window().ClientUpdate()->Fehler().size(), 6u);
    // The message shows five; the log has every one.
    for (const std::string& line : window().ClientUpdate()->Fehler())
        EXPECT_TRUE(contains(logText(), line)) << line;
    EXPECT_TRUE(window().UpdateNotOK());
    holders.clear();
    for (int i = 0; i < 6; ++i)
        ::unlink((local + "/offen" + std::to_string(i)).c_str());
    EXPECT_EQ(snapshot(local), before);
}

// The copy takes the files of the server folder only. What it leaves out is
// said once per update, with what each entry is.
TEST_F(ActionsTest, UpdateLogsOnceWhatItLeavesOutOfTheServerFolder)
{
    setUp(local);
    makeDirs(server + "/hilfe");
    ASSERT_EQ(::symlink((server + "/hilfe").c_str(), (server + "/aktuell").c_str()), 0);
    ASSERT_EQ(::mkfifo((server + "/pipe").c_str(), 0600), 0);
    const std::size_t logBefore = logText().size();

    click("btnAktualisieren");

    const std::string log = logText().substr(logBefore);
    const std::string head = "Nicht kopiert werden aus " + server + ": ";
    ASSERT_NE(log.find(head), std::string::npos) << log;
    EXPECT_EQ(log.find(head), log.rfind(head)) << "said more than once:\n" << log;
    const std::string line = log.substr(log.find(head), log.find('\n', log.find(head)) - log.find(head));
    for (const char* entry : {"hilfe (Unterordner)", "aktuell (Verknüpfung auf einen Ordner)", "pipe (FIFO)"})
        EXPECT_TRUE(contains(line, entry)) << line;
    EXPECT_EQ(DialogHook::Shown().back().Nummer, 1002);
    for (const char* name : {"hilfe", "aktuell", "pipe"})
        EXPECT_FALSE(exists(local + "/" + name)) << name;
}

TEST_F(ActionsTest, ErrorTextOfTheList)
{
    struct Case {
        std::vector<std::string> list;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a\r\n"},
        {{"1", "2", "3", "4", "5"}, "1\r\n2\r\n3\r\n4\r\n5\r\n"},
        {{"1", "2", "3", "4", "5", "6"}, "1\r\n2\r\n3\r\n4\r\n5\r\n... und weitere Fehler ...\r\n"},
        {{"1", "2", "3", "4", "5", "6", "7"}, "1\r\n2\r\n3\r\n4\r\n5\r\n... und weitere Fehler ...\r\n"},
    };
    for (const Case& c : cases) {
        std::string text = "alt";
        window().Fehler4Meldung(c.list, text);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ActionsTest, SilentUpdateWritesItsMessagesToTheLog)
{
    setUp(local);
    DialogHook::ClearShown();
    ZTAProgramm().SilentMode = true;
    click("btnAktualisieren");
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_NE(logText().find(ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", 1002), {})),
              std::string::npos);

    // A refusal is logged too, but the check still answers in a dialog.
    runFrom(*tmp / "woanders");
    click("btnAktualisieren");
    EXPECT_NE(logText().find(ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", 1001), {})),
              std::string::npos);
    EXPECT_TRUE(DialogHook::Shown().empty());
    click("btnPruefen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1007});
}

TEST_F(ActionsTest, ActionsDoNothingWhileTheBusyGuardRefuses)
{
    setUp(local);
    const std::string before = config();
    DialogHook::ClearShown();
    writeFile(server + "/neu.txt", "neu");
    ASSERT_TRUE(ZTAProgramm().WorkStartTry(this, "Test", 5));
    for (const char* b : {"btnAktualisieren", "btnPruefen", "btnUebernehmen", "btnEntfernen"})
        click(b);
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_EQ(config(), before);
    EXPECT_FALSE(exists(local + "/neu.txt"));
    // The guard still belongs to its holder: nobody released it.
    EXPECT_TRUE(ZTAProgramm().Working());
    ZTAProgramm().WorkDone(this);
}

// ------------------------------------------------ Auf Aktualisierung prüfen

TEST_F(ActionsTest, CheckReportsWhetherAnUpdateIsNeeded)
{
    click("btnPruefen");
    EXPECT_EQ(lastShown().Nummer, 1007);
    EXPECT_EQ(lastShown().Args, TMeldungArgs{"nicht "}); // no server path yet

    setUp(local);
    click("btnPruefen");
    EXPECT_EQ(lastShown().Args, TMeldungArgs{"nicht "});

    // The server's menu program changes: an update is needed.
    setMTime(server + "/mrvmenu.exe", 2000000000);
    click("btnPruefen");
    EXPECT_EQ(lastShown().Nummer, 1007);
    EXPECT_EQ(lastShown().Args, TMeldungArgs{""});
    EXPECT_EQ(lastShown().Text, "Eine Aktualisierung der lokalen Installation ist notwendig.");
}

// A check that fails shows no result it does not have, but the reason in an
// error dialog; the log has it under the action's name.
TEST_F(ActionsTest, CheckThatFailsShowsWhyInAnErrorDialog)
{
    setUp(local);
    DialogHook::ClearShown();
    // The local path is a link to a name the system cannot even look up
    // (longer than a name may be): nothing can be said of what it holds.
    std::filesystem::remove_all(local);
    const std::string tooLong = platform::extractFileDir(local) + "/" + std::string(300, 'x');
    ASSERT_EQ(::symlink(tooLong.c_str(), local.c_str()), 0);

    click("btnPruefen");

    EXPECT_TRUE(DialogHook::Shown().empty());
    const auto exceptions = DialogHook::Exceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].rfind("Die Aktion \"Auf Aktualisierung prüfen\" ist fehlgeschlagen:\r\n", 0), 0u)
        << exceptions[0];
    EXPECT_NE(exceptions[0].find(local), std::string::npos) << exceptions[0];
    EXPECT_NE(logText().find("TClientInstFrm.btnPruefenClick"), std::string::npos);
    EXPECT_FALSE(ZTAProgramm().Working());
}

// ---------------------------------------------- Lokale Installation löschen

TEST_F(ActionsTest, RemovalUnderTheRootDeletesTheEntries)
{
    setUp(local);
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1005});
    EXPECT_FALSE(exists(local));
    // The server path lies under the root: the entries are only deleted.
    std::string expected = replaceAll(original, "fertig=" + server + "\r\n", "") + "\r\n[clientinstall]\r\n";
    EXPECT_EQ(config(), expected);
    EXPECT_EQ(window().findChild<QLabel*>("lblPfadServer")->text(), QStringLiteral("<nicht gesetzt>"));
    EXPECT_EQ(window().findChild<QLineEdit*>("edtLokalPfad")->text(), QString());
    EXPECT_NE(logText().find("Lokale Installation wurde entfernt"), std::string::npos);
}

TEST_F(ActionsTest, RemovalWritesBackAServerPathOutsideTheRoot)
{
    // Root elsewhere (in other letter case it would still count as inside).
    const std::string ini = replaceAll(original, "mrvroot=" + root, "mrvroot=" + (*tmp / "anderes"));
    writeConfig(ini);
    setUp(local);
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1005});
    // [dir] fertig and the profile's fertig are deleted and written anew
    // (at the end of their sections).
    std::string expected = replaceAll(ini, "fertig=" + server + "\r\n", "");
    expected = replaceAll(expected, "daten=" + root + "/daten\r\n", "daten=" + root + "/daten\r\nfertig=" + server + "\r\n");
    expected = replaceAll(expected, "[dir.Standard]\r\n", "[dir.Standard]\r\nfertig=" + server + "\r\n");
    EXPECT_EQ(config(), expected + "\r\n[clientinstall]\r\n");
}

TEST_F(ActionsTest, RemovalTreatsARootThatIsOnlyANamePrefixAsOutside)
{
    // <tmp>/serv is not the folder <tmp>/server, although the text is a
    // prefix of it: the server path lies outside that root.
    const std::string ini = replaceAll(original, "mrvroot=" + root, "mrvroot=" + (*tmp / "serv"));
    writeConfig(ini);
    setUp(local);
    click("btnEntfernen");
    std::string expected = replaceAll(ini, "fertig=" + server + "\r\n", "");
    expected = replaceAll(expected, "daten=" + root + "/daten\r\n", "daten=" + root + "/daten\r\nfertig=" + server + "\r\n");
    expected = replaceAll(expected, "[dir.Standard]\r\n", "[dir.Standard]\r\nfertig=" + server + "\r\n");
    EXPECT_EQ(config(), expected + "\r\n[clientinstall]\r\n");
}

TEST_F(ActionsTest, RemovalRootComparisonIgnoresCase)
{
    const std::string ini = replaceAll(original, "mrvroot=" + root, "mrvroot=" + replaceAll(root, "server", "SERVER"));
    writeConfig(ini);
    // The server is recorded as resolved before the setup: with the root
    // spelled differently it is still the same folder text as [dir] fertig.
    setUp(local);
    click("btnEntfernen");
    EXPECT_EQ(config(), replaceAll(ini, "fertig=" + server + "\r\n", "") + "\r\n[clientinstall]\r\n");
}

TEST_F(ActionsTest, RemovalOfAMissingFolderRestoresTheConfiguration)
{
    setUp(local);
    std::system(("rm -rf '" + local + "'").c_str());
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1005});
    EXPECT_EQ(config(), replaceAll(original, "fertig=" + server + "\r\n", "") + "\r\n[clientinstall]\r\n");
}

TEST_F(ActionsTest, RemovalWithAFileInUseChangesNothing)
{
    setUp(local);
    const auto before = snapshot(local);
    const std::string conf = config();
    FileHolder holder(local + "/mrvbase.dll");
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1006});
    EXPECT_EQ(lastShown().Args, TMeldungArgs{"Konnte Datei " + local + "/mrvbase.dll nicht sperren ("
                                             + heldBy(holder.pid()) + ")\r\n"});
    EXPECT_EQ(snapshot(local), before);
    EXPECT_EQ(config(), conf);
    EXPECT_EQ(window().findChild<QLineEdit*>("edtLokalPfad")->text(), q(local));
}

TEST_F(ActionsTest, RemovalErrorTextKeepsLinesOfAnEarlierFailedUpdate)
{
    setUp(local);
    FileHolder holder(local + "/mrvbase.dll");
    click("btnAktualisieren");
    DialogHook::ClearShown();
    click("btnEntfernen");
    const std::string line =
        "Konnte Datei " + local + "/mrvbase.dll nicht sperren (" + heldBy(holder.pid()) + ")\r\n";
    EXPECT_EQ(shownNumbers(), std::vector<int>{1006});
    EXPECT_EQ(lastShown().Args, TMeldungArgs{line + line});
}

TEST_F(ActionsTest, RemovalRefusals)
{
    setUp(local);
    const std::string conf = config();
    const auto copy = snapshot(local);

    DialogHook::ClearShown();
    runFrom(*tmp / "woanders");
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1001});

    DialogHook::ClearShown();
    runFrom(local);
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1001});

    // Started from the local folder, which is the server folder through a
    // link.
    std::filesystem::create_directory_symlink(server, *tmp / "verweis");
    writeConfig(replaceAll(conf, "fertig=" + local + "\r\n", "fertig=" + (*tmp / "verweis") + "\r\n"));
    runFrom(server);
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1000});

    EXPECT_EQ(snapshot(local), copy);
}

TEST_F(ActionsTest, RemovalNeverDeletesARelativeOrMissingSetup)
{
    // A relative local path names whatever folder the current folder holds.
    const std::filesystem::path cwdBefore = std::filesystem::current_path();
    std::filesystem::current_path(tmp->path());
    makeDirs(*tmp / "relativ");
    writeFile(*tmp / "relativ/wichtig.txt", "bleibt");
    struct Case {
        const char* what;
        std::string ini;
    };
    const std::string head = "[clientinstall]\n_fertig=" + server + "\n[dir]\nfertig=";
    const Case cases[] = {
        {"relative", head + "relativ\n"},
        {"bare folder name", head + "fertig\n"},
        {"no server path", "[dir]\nfertig=" + local + "\n"},
        {"equal paths", head + server + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.ini);
        DialogHook::ClearShown();
        click("btnEntfernen");
        EXPECT_EQ(shownNumbers(), std::vector<int>{1004});
        EXPECT_EQ(config(), c.ini);
    }
    EXPECT_EQ(readFile(*tmp / "relativ/wichtig.txt"), "bleibt");
    EXPECT_EQ(readFile(server + "/mrvbase.dll"), "base");
    std::filesystem::current_path(cwdBefore);
}

// ------------------------------------------------------ what may never be taken or emptied

// Folders that are or hold the server folder, the installation root or the
// program's own folder, in whatever spelling, are refused before anything
// is created, written or filled.
TEST_F(ActionsTest, SetupRefusesTheServerFolderInAnySpellingAndFoldersAroundIt)
{
    std::filesystem::create_directory_symlink(root, *tmp / "alias");
    const auto serverBefore = snapshot(server);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"the server folder with a doubled delimiter", root + "//fertig"},
        {"the server folder with a trailing dot", server + "/."},
        {"the server folder through a link", *tmp / "alias/fertig"},
        {"a folder inside the server folder", server + "/neu"},
        {"the installation root", root},
        {"a folder that holds the root", tmp->path()},
        {"the file system root", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogHook::ClearShown();
        DialogHook::QueueAnswer(mrYes);
        setLocalPath(c.path);
        click("btnUebernehmen");
        EXPECT_EQ(shownNumbers(), std::vector<int>{1013});
        EXPECT_EQ(config(), original);
        EXPECT_EQ(snapshot(server), serverBefore);
        EXPECT_FALSE(exists(server + "/neu"));
    }
}

// What is checked is what is stored: a blank at either end could not be
// kept by the configuration file, so the path is refused as typed.
TEST_F(ActionsTest, SetupRefusesBlanksAtEitherEnd)
{
    makeDirs(local);
    for (const std::string& typed : {local + " ", " " + local, local + "\t"}) {
        SCOPED_TRACE("'" + typed + "'");
        DialogHook::ClearShown();
        setLocalPath(typed);
        click("btnUebernehmen");
        EXPECT_EQ(shownNumbers(), std::vector<int>{1015});
        EXPECT_EQ(lastShown().Args, TMeldungArgs{typed});
        EXPECT_EQ(config(), original);
        EXPECT_TRUE(names(local).empty());
    }
}

// A first filling that fails on a full disk is undone: the entries as they
// were, the folder that the setup created gone again.
TEST_F(ActionsTest, SetupWhoseFirstFillingFailsIsUndone)
{
    TmpfsMount disk(*tmp / "klein", "size=64k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    writeFile(server + "/gross.dat", std::string(256 * 1024, 'g'));
    const std::string target = disk.path() + "/fertig";
    DialogHook::QueueAnswer(mrYes);
    setLocalPath(target);
    click("btnUebernehmen");
    EXPECT_EQ(shownNumbers(), (std::vector<int>{1008, 1003, 1014}));
    EXPECT_EQ(config(), original + "\r\n[clientinstall]\r\n");
    EXPECT_FALSE(exists(target));
}

// A local folder with a subfolder (logs of the menu program) is removed
// whole; nothing is left half deleted.
TEST_F(ActionsTest, RemovalTakesSubfoldersAlong)
{
    setUp(local);
    makeDirs(local + "/logs");
    writeFile(local + "/logs/heute.log", "x");
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1005});
    EXPECT_FALSE(exists(local));
}

// A configured folder that holds someone else's files is not emptied.
TEST_F(ActionsTest, RemovalRefusesAFolderThatIsNoLocalInstallation)
{
    const std::string home = *tmp / "home";
    makeDirs(home + "/Dokumente");
    writeFile(home + "/Dokumente/brief.odt", "b");
    writeFile(home + "/notizen.txt", "n");
    writeConfig(replaceAll(original, "fertig=" + server + "\r\n", "fertig=" + home + "\r\n") +
                "\r\n[clientinstall]\r\nStandard_fertig=" + server + "\r\n");
    form.reset();
    const auto before = snapshot(home);
    const std::string conf = config();
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1006});
    EXPECT_NE(lastShown().Args.at(0).find("ist keine lokale Installation"), std::string::npos) << lastShown().Args.at(0);
    EXPECT_EQ(snapshot(home), before);
    EXPECT_EQ(config(), conf);
}

// The recovery at start works only on a local installation: with the server
// folder configured as the local path (in another spelling), a folder beside
// it that looks like an aside folder of the tool stays untouched.
TEST_F(ActionsTest, RecoveryAtStartLeavesTheServerFoldersNeighboursAlone)
{
    const std::string lookalike = server + "123456789";
    makeDirs(lookalike);
    writeFile(lookalike + "/mrvmenu.exe", "backup");
    writeFile(lookalike + "/" + localcopy::kRecordName, "velqclientupd lokale Kopie 1\nende\n");
    writeConfig(replaceAll(original, "fertig=" + server + "\r\n", "fertig=" + root + "//fertig\r\n") +
                "\r\n[clientinstall]\r\nStandard_fertig=" + server + "\r\n");
    const auto before = snapshot(lookalike);
    form.reset();

    window();

    EXPECT_EQ(snapshot(lookalike), before);
}
