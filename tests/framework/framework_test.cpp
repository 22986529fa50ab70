// The program and message services: catalogue formatting, dialogs through
// their hook, the log on real files (also one that cannot be written),
// registered errors and check-points, the busy guard and the instance lock.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "framework/catalogue.h"
#include "platform/hooks.h"
#include "platform/instancelock.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "framework/messages.h"
#include "tests/framework/logfixture.h"
#include "framework/log.h"
#include "tests/support/testsupport.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"

using testsupport::EnvGuard;
using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using FrameworkTest = LogFixture;

// Builds the catalogue coordinate for message number n of module "CLIEINST".
TInfoKoord koord(int n)
{
    return TInfoKoord::Construct("CLIEINST", n);
}

// Counts non-overlapping matches, because each search resumes after the end of the last match. For
// example, "%s%s%s" holds "%s" three times, and "aaa" holds "aa" once.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

// ------------------------------------------------------------ the catalogue

TEST(Catalogue, EveryMessageHasATextWithAPlaceholderForEachArgument)
{
    // 1013 and 1022 say why, after the folder or file; 1019 after the
    // program; 1024 the longest a path may be.
    const std::set<int> withArgument = {1003, 1006, 1007, 1008, 1009, 1010, 1011,
                                        1014, 1015, 1016, 1020, 1021, 1025};
    // Every number from 1000 to 1026 not in either set must have no placeholder.
    const std::set<int> withTwoArguments = {1013, 1019, 1022, 1024};
    for (int n = 1000; n <= 1026; ++n) {
        SCOPED_TRACE(n);
        // The two-argument set is checked first. A number found in neither set expects 0.
        const std::size_t arguments = withTwoArguments.count(n) ? 2u : withArgument.count(n) ? 1u : 0u;
        const std::string raw = CatalogueText(koord(n));
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(count(raw, "%s"), arguments);
        // Two arguments are always passed, so messages with fewer placeholders prove that surplus
        // arguments are dropped and that no '%' is left behind.
        const std::string text = ZTAInfo().GetMeldung_Formatiert(koord(n), {"<ARG>", "<ARG>"});
        EXPECT_EQ(count(text, "<ARG>"), arguments) << text;
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
    }
}

TEST(Catalogue, TheUpdateResultReadsAsTwoSentences)
{
    // The argument carries its own trailing space ("nicht "), so an empty argument must leave
    // neither a double space nor a space before the full stop.
    const std::string needed = ZTAInfo().GetMeldung_Formatiert(koord(1007), {""});
    const std::string notNeeded = ZTAInfo().GetMeldung_Formatiert(koord(1007), {"nicht "});
    for (const std::string& t : {needed, notNeeded}) {
        EXPECT_EQ(t.find("  "), std::string::npos) << t;
        EXPECT_EQ(t.find(" ."), std::string::npos) << t;
        EXPECT_EQ(t.back(), '.') << t;
    }
    EXPECT_NE(needed.find("ist notwendig."), std::string::npos) << needed;
    EXPECT_NE(notNeeded.find("ist nicht notwendig."), std::string::npos) << notNeeded;
    // The "needed" text must not contain "nicht" anywhere, not even from the catalogue text
    // itself.
    EXPECT_EQ(needed.find("nicht"), std::string::npos) << needed;
}

TEST(Catalogue, ArgumentsAreInsertedLiterally)
{
    // The argument holds "%s" and "%%" on purpose: inserted text must not be read as placeholders
    // again.
    const std::string path = "/srv/100%s/%%d/%s";
    const std::string text = ZTAInfo().GetMeldung_Formatiert(koord(1008), {path});
    EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << text;
    // An equal count of '%' shows that nothing in the inserted path was expanded or collapsed.
    EXPECT_EQ(count(text, "%"), count(path, "%")) << text;
}

struct FormatCase {
    const char* text;
    TMeldungArgs args;
    const char* expected;
};

TEST(Catalogue, FormatsPlaceholdersInOnePass)
{
    // Traced: "%s%s" with {"%s","x"} gives "%sx", so inserted text is never rescanned. "%%"
    // becomes "%". A missing argument inserts nothing. Extra arguments are dropped. A lone
    // trailing '%' and "%d" stay as they are. Empty text stays empty.
    const FormatCase cases[] = {
        {"a %s b %s c", {"1", "2"}, "a 1 b 2 c"},
        {"%s%s", {"%s", "x"}, "%sx"},
        {"100%% von %s", {"x"}, "100% von x"},
        {"zu wenige: %s und %s", {"1"}, "zu wenige: 1 und "},
        {"zu viele: %s", {"1", "2"}, "zu viele: 1"},
        {"allein %", {}, "allein %"},
        {"%d bleibt", {"x"}, "%d bleibt"},
        {"", {"x"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatCatalogueText(c.text, c.args), c.expected) << c.text;
}

TEST(Catalogue, AnUnknownNumberStillSaysWhatWasMeant)
{
    // The first coordinate has an unknown number in a known module; the second has a known number
    // in an unknown module. Both must still show module, number and every argument.
    for (const TInfoKoord& k : {koord(4711), TInfoKoord::Construct("ANDERES", 1000)}) {
        const std::string text = ZTAInfo().GetMeldung_Formatiert(k, {"eins", "zwei"});
        EXPECT_NE(text.find(k.Modul), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(k.Nummer)), std::string::npos) << text;
        EXPECT_NE(text.find("eins"), std::string::npos) << text;
        EXPECT_NE(text.find("zwei"), std::string::npos) << text;
    }
}

// ------------------------------------------------------------ dialogs

class Dialogs : public FrameworkTest {
protected:
    // Constructed in place, so every Dialogs test starts with the hook capturing. It is optional
    // so a test can reset it and leave the hook.
    std::optional<DialogHook::Scope> hook{std::in_place};
};

TEST_F(Dialogs, MessagesAreRecordedAndAnsweredFromTheQueue)
{
    DialogHook::QueueAnswer(mrYes);
    // Consumes the one queued answer.
    EXPECT_EQ(ZTAInfo().ShowMeldung(4, koord(1008), {"/x"}, "", 0, 0, "", false), mrYes);
    // An empty queue answers no to a question and OK to information.
    EXPECT_EQ(ZTAInfo().ShowMeldung(4, koord(1008), {"/y"}, "", 0, 0, "", false), mrNo);
    // Kind 0 is information and answers 1, the OK the comment above names.
    EXPECT_EQ(ZTAInfo().ShowMeldung(0, koord(1002), "", 0, 0, "", false), 1);

    // Shown holds one record per message, in the order shown, with module, number, arguments, kind
    // and formatted text.
    const auto& shown = DialogHook::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Modul, "CLIEINST");
    EXPECT_EQ(shown[0].Nummer, 1008);
    EXPECT_EQ(shown[0].Args, TMeldungArgs{"/x"});
    EXPECT_EQ(shown[0].Kind, 4);
    EXPECT_EQ(shown[0].Text, ZTAInfo().GetMeldung_Formatiert(koord(1008), {"/x"}));
    EXPECT_EQ(shown[1].Args, TMeldungArgs{"/y"});
    EXPECT_EQ(shown[2].Nummer, 1002);
    EXPECT_EQ(shown[2].Kind, 0);
    EXPECT_TRUE(shown[2].Args.empty());
    // Every message shown is in the log as well.
    EXPECT_NE(log().find("Meldung CLIEINST 1008: " + ZTAInfo().GetMeldung_Formatiert(koord(1008), {"/y"})),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Meldung CLIEINST 1002: "), std::string::npos);
}

TEST_F(Dialogs, ShowExceptionShowsAndLogsTheErrorText)
{
    ZTAProgramm().ShowException(std::runtime_error("Konfiguration kaputt"), false);
    ASSERT_EQ(DialogHook::Exceptions().size(), 1u);
    EXPECT_EQ(DialogHook::Exceptions()[0], "Konfiguration kaputt");
    EXPECT_NE(log().find("Konfiguration kaputt"), std::string::npos) << log();
}

TEST_F(Dialogs, TheProcessWideDialogLogGetsOneLinePerMessage)
{
    // The scoped hook is dropped, so only VELQCUPD_DIALOG_LOG makes DialogHook active here.
    hook.reset();
    const std::string dialogLog = tmp / "dialogs.txt";
    EnvGuard env("VELQCUPD_DIALOG_LOG", dialogLog);
    EXPECT_TRUE(DialogHook::Active());
    EXPECT_EQ(ZTAInfo().ShowMeldung(0, koord(1003), {"Zeile 1\r\nZeile 2\r\n"}, "", 0, 0, "", false), 1);
    ZTAInfo().ShowMeldung(0, koord(1006), {"Ordner /x ist kein Ordner\r\n"}, "", 0, 0, "", false);
    ShowErrorDialog("Die Aktion \"Übernehmen\" ist fehlgeschlagen:\r\nDie Client-Konfiguration /k kann nicht "
                    "gelesen werden: nicht gefunden");
    const std::string text = readFile(dialogLog);
    // Traced from the inputs: trailing line breaks are dropped. Other line breaks become " | ",
    // except after a colon, where they become a single space. The plain error dialog line begins
    // with "Fehler: ".
    EXPECT_EQ(text, "CLIEINST 1003 kind 0 answer 1: Die lokale Installation konnte nicht aktualisiert werden: "
                    "Zeile 1 | Zeile 2\n"
                    "CLIEINST 1006 kind 0 answer 1: Die lokale Installation konnte nicht gelöscht werden: "
                    "Ordner /x ist kein Ordner\n"
                    "Fehler: Die Aktion \"Übernehmen\" ist fehlgeschlagen: Die Client-Konfiguration /k kann "
                    "nicht gelesen werden: nicht gefunden\n");
}

// ------------------------------------------------------------ the log

class Log : public FrameworkTest {};

TEST_F(Log, EveryEntryIsOneLineWithTimeStampAndProcess)
{
    // 14 March 2026, 09:26:53.123 local time
    const auto t = testsupport::localTime(2026, 3, 14, 9, 26, 53) + std::chrono::milliseconds(123);
    // The clock hook returns a fixed instant, so every stamp below is exactly predictable.
    platform::hooks().now = [t] { return t; };

    ZTAInfo().WriteTextWithStamp("Erster Eintrag mit Umlauten: äöü");
    ZTAInfo().WriteTextWithStamp("Zwei\r\nZeilen\nund mehr\n");
    ZTAInfo().RegisterException("TClientInstFrm.btnEntfernenClick",
                                std::runtime_error("nicht gelöscht werden:\r\n\r\n  Ordner /x \rbelegt\r\n"), true);
    const std::string pid = std::to_string(platform::currentProcessId());
    // Stamp layout: local date, time with milliseconds, the process id in brackets, then a space.
    const std::string stamp = "2026-03-14 09:26:53.123 [" + pid + "] ";
    // The third line traces the joining rule: the breaks and leading spaces after "werden:"
    // collapse to one space, and the space before the lone "\r" is trimmed before " | ".
    EXPECT_EQ(log(), stamp + "Erster Eintrag mit Umlauten: äöü\n" + stamp + "Zwei | Zeilen | und mehr\n" + stamp
                         + "Fehler in TClientInstFrm.btnEntfernenClick: nicht gelöscht werden: Ordner /x | belegt\n");
    EXPECT_EQ(ZTAInfo().LogFilePath(), logFile);
}

TEST_F(Log, MissingFoldersOfTheLogAreCreated)
{
    const std::string deep = tmp / "a/b/c/velqclientupd.log";
    EnvGuard env("VELQCUPD_LOG", deep);
    // reset makes the log read VELQCUPD_LOG again instead of keeping the file already chosen.
    ztalog::reset();
    ZTAInfo().WriteTextWithStamp("tief");
    EXPECT_NE(readFile(deep).find("tief"), std::string::npos);
}

// Where the log cannot be written, entries go to stderr and nothing fails.
TEST_F(Log, AFullLogIsKeptAsOneOlderFileAndANewOneBegins)
{
    // Exactly 1 MiB counts as full. The next entry moves this content to ".1", overwriting the
    // older ".1", so only one older file is kept.
    const std::string old(1024 * 1024, 'a');
    writeFile(logFile, old);
    writeFile(logFile + ".1", "noch älter");
    ZTAInfo().WriteTextWithStamp("erste Zeile");
    ZTAInfo().WriteTextWithStamp("zweite Zeile");
    EXPECT_EQ(readFile(logFile + ".1"), old);
    const std::string fresh = log();
    EXPECT_NE(fresh.find("erste Zeile\n"), std::string::npos);
    EXPECT_NE(fresh.find("zweite Zeile\n"), std::string::npos);
    // The new file holds only the two stamped entries.
    EXPECT_LT(fresh.size(), 200u);

    // Below the limit nothing moves.
    writeFile(logFile, std::string(1024 * 1024 - 1, 'b'));
    // The size is judged before the entry is written. One byte under the limit, the entry is
    // appended even though it takes the file past 1 MiB.
    ZTAInfo().WriteTextWithStamp("dritte Zeile");
    EXPECT_EQ(readFile(logFile + ".1"), old);
    EXPECT_NE(log().find("dritte Zeile"), std::string::npos);
}

TEST_F(Log, AnUnwritableLogGoesToStderr)
{
    struct Place {
        const char* name;
        std::function<std::string(const TempDir&)> make; // returns the log path
    };
    // Two paths that can never be opened as a file: one whose parent is a regular file, and one
    // that is itself a folder.
    const Place places[] = {
        {"below a regular file",
         [](const TempDir& d) {
             writeFile(d / "datei", "x");
             return d / "datei/velqclientupd.log";
         }},
        {"a folder of that name",
         [](const TempDir& d) {
             makeDirs(d / "ordner.log");
             return d / "ordner.log";
         }},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.name);
        TempDir d;
        const std::string path = p.make(d);
        EnvGuard env("VELQCUPD_LOG", path);
        ztalog::reset();
        ::testing::internal::CaptureStderr();
        ZTAInfo().WriteTextWithStamp("Eintrag eins");
        ZTAInfo().RegisterException("TNLQ_ClientUpdate.UpdateFolders", std::runtime_error("kaputt"),
                                    true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // stderr must name the unusable path and still carry both entries. LogFilePath is empty
        // because no file is in use.
        EXPECT_NE(err.find(path), std::string::npos) << err;
        EXPECT_NE(err.find("Eintrag eins"), std::string::npos) << err;
        EXPECT_NE(err.find("TNLQ_ClientUpdate.UpdateFolders: kaputt"), std::string::npos) << err;
        EXPECT_EQ(ZTAInfo().LogFilePath(), "");
    }
}

// ------------------------------------------------------------ errors

class Errors : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        // Drops any errors still pending from earlier tests, so each test starts with none.
        ZTAInfo().FehlerTerminate("", 0, "", "", 0, 0);
    }
};

TEST_F(Errors, RegisterExceptionLogsContextAndText)
{
    // Three forms are checked: an exception object, an exception_ptr to a runtime_error, and an
    // exception_ptr to a non-exception value, which is logged as "unbekannter Fehler".
    ZTAInfo().RegisterException("TNLQ_ClientUpdate.UpdateFolders",
                                std::runtime_error("Datei gesperrt: /x/mrvmenu.exe"), true);
    ZTAInfo().RegisterException("TClientInstFrm.btnEntfernenClick",
                                std::make_exception_ptr(std::runtime_error("Ordner fehlt")), true);
    ZTAInfo().RegisterException("TClientInstFrm.FormCreate", std::make_exception_ptr(42), true);
    const std::string text = log();
    EXPECT_NE(text.find("TNLQ_ClientUpdate.UpdateFolders: Datei gesperrt: /x/mrvmenu.exe\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("TClientInstFrm.btnEntfernenClick: Ordner fehlt\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TClientInstFrm.FormCreate: unbekannter Fehler\n"), std::string::npos)
        << text;
    // Exactly one line per registration, since each text here is a single line.
    EXPECT_EQ(count(text, "\n"), 3u) << text;
    // Registered by an outer guard: nothing stays pending.
    EXPECT_EQ(ZTAInfo().PendingErrorCount(), 0u);
    // Errors registered with true are only logged and never stay pending, so this raise has
    // nothing to throw.
    EXPECT_NO_THROW(ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0));
}

TEST_F(Errors, ErrorsWhileFreeingAreRaisedOnceAtTheNextCheckPoint)
{
    // Registered with false, each error is logged at once and also kept pending for the next
    // FehlerRaise.
    ZTAInfo().RegisterException("TNLQ_ClientUpdate.Destroy", std::runtime_error("erstens"), false);
    ZTAInfo().RegisterException("TNLQ_ClientUpdate.Destroy", std::runtime_error("zweitens"), false);
    EXPECT_EQ(ZTAInfo().PendingErrorCount(), 2u);
    try {
        ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const EZTAError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("erstens"), std::string::npos) << what;
        EXPECT_NE(what.find("zweitens"), std::string::npos) << what;
    }
    // The first raise cleared both pending errors, so the second throws nothing.
    EXPECT_NO_THROW(ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0));
    // Both were logged when they happened.
    EXPECT_NE(log().find("erstens"), std::string::npos);
    EXPECT_NE(log().find("zweitens"), std::string::npos);
}

TEST_F(Errors, FehlerTerminateDropsWhatIsPending)
{
    ZTAInfo().RegisterException("TNLQ_ClientUpdate.Destroy", std::runtime_error("weg"), false);
    // Clears pending errors without throwing, which is why SetUp uses it too.
    ZTAInfo().FehlerTerminate("VELQCUPD", 0, "", "", 0, 0);
    EXPECT_EQ(ZTAInfo().PendingErrorCount(), 0u);
    EXPECT_NO_THROW(ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0));
}

// ------------------------------------------------------------ busy guard

class BusyGuard : public FrameworkTest {
protected:
    void TearDown() override
    {
        // Ends any work left running so the next test starts idle. A null window is accepted here.
        ZTAProgramm().WorkDone(nullptr);
        FrameworkTest::TearDown();
    }
};

TEST_F(BusyGuard, RefusesASecondActionUntilTheFirstIsDone)
{
    // Only the variable's address is used, as the window passed to WorkStartTry and WorkDone.
    int window = 0;
    ASSERT_TRUE(ZTAProgramm().WorkStartTry(&window, "TClientInstFrm.btnAktualisierenClick", 5));
    EXPECT_TRUE(ZTAProgramm().Working());
    EXPECT_FALSE(ZTAProgramm().WorkStartTry(&window, "TClientInstFrm.btnEntfernenClick", 5));
    // Even the context that is already running is refused a second start.
    EXPECT_FALSE(ZTAProgramm().WorkStartTry(&window, "TClientInstFrm.btnAktualisierenClick", 5));
    // The refused action did not take over the running one.
    EXPECT_EQ(ZTAProgramm().WorkContext(), "TClientInstFrm.btnAktualisierenClick");
    // The refused attempt is logged with its own context.
    EXPECT_NE(log().find("TClientInstFrm.btnEntfernenClick"), std::string::npos) << log();

    ZTAProgramm().WorkDone(&window);
    EXPECT_FALSE(ZTAProgramm().Working());
    EXPECT_TRUE(ZTAProgramm().WorkStartTry(&window, "TClientInstFrm.btnEntfernenClick", 5));
    EXPECT_EQ(ZTAProgramm().WorkContext(), "TClientInstFrm.btnEntfernenClick");
}

// ------------------------------------------------------------ instance lock

// Whoever holds the configuration's lock (another process, or here a lock
// of this process's own, which counts just the same) keeps Init from
// running; once it is free, Init runs. Seen from a second process in
// framework_posix_test.cpp.
class InstanceLock : public FrameworkTest {
protected:
    // Each test gets its own configuration through MRVWIN. Any instance lock left from earlier
    // tests is released first.
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ini = tmp / "client/mrvwin.ini";
        makeDirs(tmp / "client");
        writeFile(ini, "[dir]\n");
        mrvwin.emplace("MRVWIN", ini);
        ZTAProgramm().ReleaseInstance();
    }
    void TearDown() override
    {
        // The lock is released before MRVWIN is restored, while it still names this test's
        // configuration.
        ZTAProgramm().ReleaseInstance();
        mrvwin.reset();
        FrameworkTest::TearDown();
    }

    std::string ini;
    std::optional<EnvGuard> mrvwin;
};

TEST_F(InstanceLock, ALockHeldElsewhereRefusesInitWithTheConfigurationsName)
{
    platform::NamedLock other;
    // The lock is taken under the same program name and configuration path that Init will use.
    ASSERT_TRUE(other.tryTake("VELQCUPD", ini).ok());
    try {
        ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true);
        ADD_FAILURE() << "Init ran although the configuration is locked";
    } catch (const EZTAError& e) {
        EXPECT_NE(std::string(e.what()).find("läuft bereits"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(ini), std::string::npos) << e.what();
    }
    other.release();
    // Once the other lock is released, Init takes the lock itself and does not throw.
    EXPECT_NO_THROW(ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true));
}

TEST_F(InstanceLock, WithoutAConfigurationThereIsNothingToLock)
{
    // emplace first destroys the guard from SetUp, then unsets MRVWIN. Init then takes no lock, so
    // the same name and path can still be taken afterwards.
    mrvwin.emplace("MRVWIN", std::nullopt);
    ASSERT_NO_THROW(ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true));
    platform::NamedLock other;
    EXPECT_TRUE(other.tryTake("VELQCUPD", ini).ok());
}

} // namespace
