// What the user learns when an action fails: real faults in the client
// configuration and in the folders, and the error dialog (or, unattended,
// the log line) that must name the file and the reason.
#include <QLineEdit>
#include <filesystem>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/ztaprogramm.h"
#include "tests/support/messagetext.h"
#include "tests/support/testsupport_posix.h"
#include "tests/window/windowfixture.h"

using namespace testsupport;

namespace {

QString q(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

std::string lead(const std::string& action)
{
    return "Die Aktion \"" + action + "\" ist fehlgeschlagen:\r\n";
}

} // namespace

class FailuresTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        local = *tmp / "lokal/fertig";
        makeDirs(local);
    }

    void setLocalPath(const std::string& path)
    {
        window().findChild<QLineEdit*>("edtLokalPfad")->setText(q(path));
    }

    std::string editText() { return window().findChild<QLineEdit*>("edtLokalPfad")->text().toStdString(); }

    // Points MRVWIN at another file (or unsets it). The old guard goes
    // first: it puts back the value it found when it ends.
    void useConfig(const std::optional<std::string>& file)
    {
        envMrvwin.reset();
        envMrvwin = std::make_unique<EnvGuard>("MRVWIN", file);
        if (file)
            clientIni = *file;
    }

    std::string local;
};

// "Übernehmen" cannot write the configuration: the user is told which file
// and why, nothing is copied, and the window shows what the file holds.
TEST_F(FailuresTest, SetupThatCannotWriteTheConfigurationSaysWhy)
{
    struct Case {
        const char* what;
        // Makes the fault; returns the reason expected, or "" to skip.
        std::function<std::string()> make;
        std::function<void()> undo;
        std::string typed;
    };
    std::unique_ptr<TmpfsMount> full;
    std::unique_ptr<ReadOnlyBindMount> ro;
    const std::string folderWithUmlauts = *tmp / "Łódź/fertig";
    makeDirs(folderWithUmlauts);
    const Case cases[] = {
        {"immutable file",
         [&] { return setImmutable(clientIni, true) ? "Zugriff verweigert" : ""; },
         [&] { setImmutable(clientIni, false); }, local},
        {"immutable folder",
         [&] { return setImmutable(*tmp / "client", true) ? "Zugriff verweigert" : ""; },
         [&] { setImmutable(*tmp / "client", false); }, local},
        {"full disk",
         [&] {
             full = std::make_unique<TmpfsMount>(*tmp / "voll", "size=64k");
             if (!full->mounted())
                 return std::string();
             useConfig(full->path() + "/mrvwin.ini");
             writeConfig(standardConfig());
             writeFile(full->path() + "/filler", std::string(128 * 1024, 'x'));
             return std::string("kein Speicherplatz frei");
         },
         [&] { full.reset(); }, local},
        {"read-only file system",
         [&] {
             makeDirs(*tmp / "rw");
             writeFile(*tmp / "rw/mrvwin.ini", standardConfig());
             ro = std::make_unique<ReadOnlyBindMount>(*tmp / "rw", *tmp / "ro");
             if (!ro->mounted())
                 return std::string();
             useConfig(*tmp / "ro/mrvwin.ini");
             return std::string("Dateisystem schreibgeschützt");
         },
         [&] { ro.reset(); }, local},
        {"a character the file's encoding lacks",
         [&] {
             // "ä" as one byte: the file is Windows-1252, which has no "Ł".
             writeConfig("; Konfiguration f\xE4r den Client\r\n" + standardConfig());
             return std::string("[dir] fertig: die Datei ist in Windows-1252 gespeichert, das kein Zeichen "
                                "U+0141 kennt");
         },
         [] {}, folderWithUmlauts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useConfig(*tmp / "client/mrvwin.ini");
        writeConfig(standardConfig());
        const std::string reason = c.make();
        if (reason.empty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot make this fault here\n";
            c.undo();
            continue;
        }
        const std::string before = config();
        form.reset();
        DialogHook::ClearShown();
        setLocalPath(c.typed);

        click("btnUebernehmen");
        const std::string after = config();
        c.undo();

        EXPECT_EQ(DialogHook::Exceptions(),
                  std::vector<std::string>{lead("Übernehmen") + "Die Client-Konfiguration " + clientIni
                                           + " konnte nicht geschrieben werden: " + reason});
        EXPECT_TRUE(DialogHook::Shown().empty()) << DialogHook::Shown().front().Text;
        EXPECT_EQ(after, before);
        EXPECT_TRUE(names(c.typed).empty()) << "the folder was filled although nothing was recorded";
        EXPECT_EQ(editText(), "") << "the edit shows a path the configuration does not hold";
        EXPECT_TRUE(contains(logText(), reason)) << logText();
        EXPECT_FALSE(ZTAProgramm().Working());
    }
}

// A configuration that cannot be used at all is named as such by every
// action, instead of passing for "no local installation".
TEST_F(FailuresTest, UnusableConfigurationIsNamedByEveryAction)
{
    const std::string utf16 = std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12);
    struct Config {
        const char* what;
        std::function<void()> make;
        std::string problem; // "%f" stands for the file
    };
    const Config configs[] = {
        {"UTF-16", [&] { writeConfig(utf16); }, "Die Client-Konfiguration %f kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
        {"binary", [&] { writeConfig(std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)); },
         "Die Client-Konfiguration %f kann nicht gelesen werden: enthält Nullbytes (keine Textdatei, oder UTF-16 "
         "ohne Kennung)"},
        {"a folder in its place",
         [&] {
             ::unlink(clientIni.c_str());
             makeDirs(clientIni);
         },
         "Die Client-Konfiguration %f kann nicht gelesen werden: ist ein Ordner"},
        {"MRVWIN not set", [&] { useConfig(std::nullopt); },
         "Die Umgebungsvariable MRVWIN ist nicht gesetzt; es gibt keine Client-Konfiguration."},
    };
    struct Action {
        const char* button;
        std::string lead;
    };
    const Action actions[] = {
        {"btnUebernehmen", lead("Übernehmen")},
        {"btnAktualisieren", "Die Aktualisierung der lokalen Installation ist fehlgeschlagen:\r\n"},
        {"btnPruefen", lead("Auf Aktualisierung prüfen")},
        {"btnEntfernen", lead("Lokale Installation löschen")},
    };
    for (const Config& c : configs) {
        for (const Action& a : actions) {
            SCOPED_TRACE(std::string(c.what) + ", " + a.button);
            std::system(("rm -rf '" + clientIni + "'").c_str());
            useConfig(clientIni);
            writeConfig(standardConfig());
            c.make();
            form.reset();
            setLocalPath(local);
            DialogHook::ClearShown(); // what the window said when it opened

            click(a.button);

            std::string problem = c.problem;
            if (const auto at = problem.find("%f"); at != std::string::npos)
                problem.replace(at, 2, clientIni);
            EXPECT_EQ(DialogHook::Exceptions(), std::vector<std::string>{a.lead + problem});
            EXPECT_EQ(shownNumbers(), std::vector<int>{}) << "a message that does not fit was shown";
            EXPECT_TRUE(names(local).empty());
            EXPECT_TRUE(window().UpdateNotOK() || std::string(a.button) != "btnAktualisieren");
        }
    }
}

// The window says at once that the configuration cannot be used, as the
// unattended run and the check do with their status; the paths it shows
// are empty then. Unattended, the log and the exit status say it.
TEST_F(FailuresTest, AnUnusableConfigurationIsNamedWhenTheWindowOpens)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        QStringList args;
        std::vector<int> shown;
        std::string problem; // "%f" stands for the file
    };
    platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
        names = {{1, "init"}};
        return true;
    };
    const Case cases[] = {
        {"UTF-16", [&] { writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12)); }, {}, {1025},
         "Die Client-Konfiguration %f kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
        {"UTF-16, startmenu", [&] { writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12)); }, {"-startmenu"},
         {1025}, "Die Client-Konfiguration %f kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
        {"MRVWIN not set", [&] { useConfig(std::nullopt); }, {}, {1025},
         "Die Umgebungsvariable MRVWIN ist nicht gesetzt; es gibt keine Client-Konfiguration."},
        {"readable", [&] { writeConfig(standardConfig()); }, {}, {}, ""},
        // Last: the unattended run leaves the program silent.
        {"UTF-16, unattended", [&] { writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12)); }, {"/autoupdate"},
         {1012}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useConfig(*tmp / "client/mrvwin.ini");
        c.make();
        form.reset();
        DialogHook::ClearShown();
        TClientInstFrm::CommandLine() = c.args;

        window();

        EXPECT_EQ(shownNumbers(), c.shown);
        if (!c.problem.empty() && !DialogHook::Shown().empty()) {
            std::string problem = c.problem;
            if (const auto at = problem.find("%f"); at != std::string::npos)
                problem.replace(at, 2, clientIni);
            EXPECT_EQ(DialogHook::Shown()[0].Args, TMeldungArgs{problem});
            EXPECT_EQ(DialogHook::Shown()[0].Kind, 0);
        }
        form.reset();
    }
    TClientInstFrm::CommandLine() = {};
}

// A path that is not a folder is not offered to be created; the user is
// told what is there instead.
TEST_F(FailuresTest, SetupOfAPathThatIsNoFolderSaysWhatIsThere)
{
    writeFile(*tmp / "datei", "x");
    ASSERT_EQ(::symlink((*tmp / "fehlt").c_str(), (*tmp / "verwaist").c_str()), 0);
    const std::string original = config();
    const std::pair<std::string, std::string> cases[] = {
        {*tmp / "datei", "eine Datei"},
        {*tmp / "verwaist/", "eine Verknüpfung ohne Ziel"},
    };
    for (const auto& [typed, what] : cases) {
        SCOPED_TRACE(typed);
        DialogHook::ClearShown();
        setLocalPath(typed);

        click("btnUebernehmen");

        const std::string path = typed.back() == '/' ? typed.substr(0, typed.size() - 1) : typed;
        EXPECT_EQ(DialogHook::Exceptions(), std::vector<std::string>{lead("Übernehmen") + "Der Pfad \"" + path
                                                                     + "\" ist kein Ordner, sondern " + what + "."});
        EXPECT_TRUE(DialogHook::Shown().empty());
        EXPECT_EQ(config(), original);
    }
    EXPECT_FALSE(exists(*tmp / "fehlt"));
}

// The texts of the error dialogs are catalogue texts (the wording itself
// is checked by the tests above): each dialog is the lead message followed
// by the message that says what failed.
TEST_F(FailuresTest, ErrorDialogTextsComeFromTheCatalogue)
{
    auto meldung = [](int n, const TMeldungArgs& args = {}) {
        return ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", n), args);
    };
    writeFile(*tmp / "datei", "x");
    ASSERT_EQ(::symlink((*tmp / "fehlt").c_str(), (*tmp / "verwaist").c_str()), 0);
    struct Case {
        const char* what;
        std::function<bool()> arrange; // false: the fault cannot be made here
        const char* button;
        std::string expected;
    };
    const Case cases[] = {
        {"a file in place of the folder", [&] { setLocalPath(*tmp / "datei"); return true; }, "btnUebernehmen",
         meldung(1016, {"Übernehmen"}) + "\r\n" + meldung(1020, {*tmp / "datei"})},
        {"a link to nothing in place of the folder", [&] { setLocalPath(*tmp / "verwaist"); return true; }, "btnUebernehmen",
         meldung(1016, {"Übernehmen"}) + "\r\n" + meldung(1021, {*tmp / "verwaist"})},
        {"a configuration that cannot be written",
         [&] {
             setLocalPath(local);
             return setImmutable(clientIni, true);
         },
         "btnUebernehmen", meldung(1016, {"Übernehmen"}) + "\r\n" + meldung(1022, {clientIni, "Zugriff verweigert"})},
        {"a configuration that cannot be read", [&] {
             writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12));
             return true;
         },
         "btnAktualisieren",
         meldung(1017) + "\r\nDie Client-Konfiguration " + clientIni
             + " kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(standardConfig());
        form.reset();
        DialogHook::ClearShown();
        if (!c.arrange()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot make this fault here\n";
            continue;
        }

        click(c.button);
        setImmutable(clientIni, false);

        EXPECT_EQ(DialogHook::Exceptions(), std::vector<std::string>{c.expected});
    }

    std::string text;
    window().Fehler4Meldung({"1", "2", "3", "4", "5", "6"}, text);
    EXPECT_EQ(text, "1\r\n2\r\n3\r\n4\r\n5\r\n" + meldung(1023) + "\r\n");
}

// "Lokale Installation löschen" is all or nothing: a configuration that
// cannot be written is found before the folder goes, and then nothing goes.
TEST_F(FailuresTest, RemovalThatCannotWriteTheConfigurationDeletesNothing)
{
    struct Case {
        const char* what;
        std::function<std::string()> make; // the reason expected, or "" to skip
        std::function<void()> undo;
    };
    std::unique_ptr<ReadOnlyBindMount> ro;
    const Case cases[] = {
        {"write-protected file", [&] { return setImmutable(clientIni, true) ? "Zugriff verweigert" : ""; },
         [&] { setImmutable(clientIni, false); }},
        {"folder that takes no new file",
         [&] { return setImmutable(*tmp / "client", true) ? "Zugriff verweigert" : ""; },
         [&] { setImmutable(*tmp / "client", false); }},
        {"read-only file system",
         [&] {
             ro = std::make_unique<ReadOnlyBindMount>(*tmp / "client", *tmp / "ro");
             if (!ro->mounted())
                 return std::string();
             useConfig(*tmp / "ro/mrvwin.ini");
             return std::string("Dateisystem schreibgeschützt");
         },
         [&] { ro.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useConfig(*tmp / "client/mrvwin.ini");
        writeConfig(standardConfig());
        std::filesystem::remove_all(local);
        makeDirs(local);
        form.reset();
        setLocalPath(local);
        click("btnUebernehmen");
        ASSERT_EQ(shownNumbers(), std::vector<int>{1002});
        const auto installed = snapshot(local);
        const std::string reason = c.make();
        if (reason.empty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot make this fault here\n";
            c.undo();
            continue;
        }
        const std::string before = config();
        form.reset();
        DialogHook::ClearShown();

        click("btnEntfernen");
        const std::string after = config();
        c.undo();

        EXPECT_EQ(DialogHook::Exceptions(),
                  std::vector<std::string>{lead("Lokale Installation löschen") + "Die Client-Konfiguration "
                                           + clientIni + " konnte nicht geschrieben werden: " + reason});
        EXPECT_EQ(after, before);
        EXPECT_EQ(snapshot(local), installed);
    }
}

// The engine fails without a line of its own when it cannot read the
// server folder at all; the message still says why.
TEST_F(FailuresTest, UpdateFromAMissingServerFolderSaysWhy)
{
    const std::string gone = root + "/weg";
    writeConfig("[dir]\nfertig=" + local + "\n[clientinstall]\n_fertig=" + gone + "\n");
    runFrom(gone);

    click("btnAktualisieren");

    ASSERT_EQ(shownNumbers(), std::vector<int>{1003});
    EXPECT_EQ(DialogHook::Shown().back().Args, TMeldungArgs{"Ordner lesen '" + gone + "': nicht gefunden\r\n"});
    EXPECT_TRUE(window().UpdateNotOK());
}

// Unattended, a failure goes to the log only; the 1012 dialog at the end
// is all the user sees, and the exit status tells a script why.
TEST_F(FailuresTest, UnattendedRunWithUnusableConfigurationLogsWhyAndEndsWithItsStatus)
{
    writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12));
    platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
        names = {{1, "init"}};
        return true;
    };
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();

    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(DialogHook::Exceptions().empty());
    EXPECT_EQ(shownNumbers(), std::vector<int>{1012});
    EXPECT_TRUE(contains(logText(), "Die Client-Konfiguration " + clientIni
                                        + " kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"))
        << logText();
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kConfigUnusable);
}
