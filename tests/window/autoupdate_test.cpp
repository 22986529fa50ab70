// The unattended mode of the window: the "autoupdate" and "startmenu"
// switches, the wait for the menu program, the update run and the start of
// the menu program at close. The clock, the pauses and the process list are
// replaced through their hooks; files, the update and the started menu
// program are real.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cctype>
#include <functional>
#include <chrono>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "tests/support/messagetext.h"
#include "platform/hooks.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/window/windowfixture.h"
#include "framework/gui/ztaform.h"
#include "framework/messages.h"
#include "framework/ztaprogramm.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Records when the progress window appears (with its caption) and
// disappears, so the order of the wait display and the update's own
// display can be checked.
class ProgressWatcher : public QObject {
public:
    ProgressWatcher() { qApp->installEventFilter(this); }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }
    std::vector<std::string> events;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (auto* p = dynamic_cast<TZTAProgressWindow*>(o)) {
            if (e->type() == QEvent::Show)
                events.push_back("show " + p->caption().toStdString());
            else if (e->type() == QEvent::Hide)
                events.push_back("hide");
        }
        return false;
    }
};

} // namespace

// A local installation in effect: the server folder is mirrored into
// <tmp>/local/fertig, which holds an older copy. Both menu programs are
// scripts that note where they were started and which copy ran.
class AutoUpdateTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        local = *tmp / "local/fertig";
        marker = *tmp / "menu-started";
        makeDirs(local);
        writeMenu(server + "/mrvmenu.exe", "new");
        writeMenu(local + "/mrvmenu.exe", "old");
        writeFile(local + "/alt.dll", "old library");
        writeConfig("[dir]\n"
                    "mrvroot=" + root + "\n"
                    "fertig=" + local + "\n"
                    "[CURRENTPROFILE]\n"
                    "CURRENT=Standard\n"
                    "[dir.Standard]\n"
                    "fertig=" + local + "\n"
                    "[clientinstall]\n"
                    "Standard_fertig=" + server + "\n");
        startTime = platform::TimePoint{} + 1'900'000'000s + 250ms;
        clock = startTime;
        platform::hooks().now = [this] { return clock; };
        platform::hooks().sleep = [this](int ms) { onSleep(ms); };
    }

    void writeMenu(const std::string& path, const std::string& tag)
    {
        writeFile(path, "#!/bin/sh\necho \"" + tag + " $(pwd)\" >> '" + marker + "'\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    // The menu program counts as running for the first `checks` tests of
    // the process list (forever when nullopt). Every test also verifies
    // that the local copy has not been touched yet.
    void menuRunningFor(std::optional<int> checks)
    {
        const auto before = snapshot(local);
        platform::hooks().processList = [this, checks, before](std::vector<platform::ProcessEntry>& names) {
            ++processChecks;
            EXPECT_EQ(snapshot(local), before) << "local copy changed during the wait";
            names = {{1, "systemd"}, {70, "/usr/bin/bash"}, {900, "Xorg"}};
            if (!checks || processChecks <= *checks)
                names.push_back({4711, "C:\\ERP\\fertig\\MrvMenu.exe"});
            return true;
        };
    }

    void onSleep(int ms)
    {
        sleeps.push_back(ms);
        if (sleeps.size() <= clockAfterSleep.size())
            clock = startTime + clockAfterSleep[sleeps.size() - 1];
        else
            clock += std::chrono::milliseconds(ms);
        // The wait display is up for the whole wait.
        TZTAProgressWindow* p = form ? form->Progress() : nullptr;
        EXPECT_TRUE(p && p->isVisible());
        if (p) {
            EXPECT_EQ(p->caption().toStdString(), "Bitte warten ...");
            EXPECT_EQ(p->text().toStdString(), "Das Hauptmenü ist aktiv");
        }
        // The window handles its events between two pauses: what was posted
        // at the previous pause has run by now.
        EXPECT_EQ(postedHandled, static_cast<int>(sleeps.size()) - 1);
        QTimer::singleShot(0, qApp, [this] { ++postedHandled; });
    }

    // Lines the menu programs wrote; waits up to ten seconds for `count`.
    std::vector<std::string> menuStarts(std::size_t count)
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            lines.clear();
            const std::string text = exists(marker) ? readFile(marker) : std::string();
            std::size_t from = 0;
            for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
                lines.push_back(text.substr(from, nl - from));
            if (lines.size() >= count || std::chrono::steady_clock::now() > deadline)
                return lines;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The launcher logs every start synchronously; the script's own line
    // follows shortly after.
    bool menuLaunched() const { return contains(logText(), "Programm gestartet"); }

    std::string local, marker;
    platform::TimePoint startTime, clock;
    std::vector<std::chrono::milliseconds> clockAfterSleep;
    std::vector<int> sleeps;
    int processChecks = 0;
    int postedHandled = 0;
};

// ------------------------------------------------------------ switches

TEST(FindCmdLineSwitchTest, SwitchCharacterAndNameCaseInsensitively)
{
    const std::vector<std::pair<QStringList, bool>> cases{
        {{"/autoupdate"}, true},
        {{"-AUTOUPDATE"}, true},
        {{"\\AutoUpdate"}, true},
        {{"/startmenu", "-autoupdate"}, true},
        {{"autoupdate"}, false},
        {{"--autoupdate"}, false},
        {{"/autoupdatex"}, false},
        {{"/autoupdat"}, false},
        {{"+autoupdate"}, false},
        {{"/auto update"}, false},
        {{"/"}, false},
        {{}, false},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(FindCmdLineSwitch(args, QStringLiteral("autoupdate")), expected);
    }
}

TEST_F(AutoUpdateTest, OnlyARealSwitchStartsTheUnattendedRun)
{
    menuRunningFor(0);
    const auto localBefore = snapshot(local);
    TClientInstFrm::CommandLine() = {"autoupdate", "--autoupdate", "/autoupdatex"};

    window();
    QApplication::processEvents();

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(processChecks, 0);
    EXPECT_FALSE(ZTAProgramm().SilentMode);
    EXPECT_EQ(snapshot(local), localBefore);
}

// ------------------------------------------------------------ the run

TEST_F(AutoUpdateTest, MenuNotRunningUpdatesAtOnceClosesAndStartsTheNewMenu)
{
    menuRunningFor(0);
    ProgressWatcher progress;
    TClientInstFrm::CommandLine() = {"-AutoUpdate"};

    window();

    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"show Aktualisiere lokale Installation", "hide"}));
    EXPECT_TRUE(ZTAProgramm().SilentMode);
    EXPECT_FALSE(form->UpdateNotOK());
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(names(*tmp / "local"), std::vector<std::string>{"fertig"});
    // The outcome went to the log, not to a dialog.
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_TRUE(contains(logText(), catalogue(1002))) << logText();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(ZTAProgramm().Working());
    // Started from the program folder as configured after the update: the
    // fresh copy in the local folder.
    EXPECT_EQ(menuStarts(1), std::vector<std::string>{"new " + local});
    EXPECT_TRUE(contains(logText(), "Das Hauptmenü läuft nicht in dieser Sitzung; die Aktualisierung beginnt sofort")) << logText();
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kOk);
}

TEST_F(AutoUpdateTest, ProcessListThatCannotBeReadDoesNotHoldTheUpdateBack)
{
    platform::hooks().processList = [this](std::vector<platform::ProcessEntry>& names) {
        ++processChecks;
        names.clear();
        return false;
    };
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();

    EXPECT_EQ(processChecks, 1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(form->UpdateNotOK());
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(menuStarts(1), std::vector<std::string>{"new " + local});
}

// How long the menu program keeps running, how the clock moves, and how
// many 500 ms pauses the wait takes before the update starts.
struct WaitCase {
    const char* name;
    std::optional<int> runningChecks; // nullopt: never ends
    std::vector<std::chrono::milliseconds> clockAfterSleep; // then +500 ms per pause
    std::size_t expectedSleeps;
    bool endedByTimeLimit;
    int secondsLogged; // as the log gives the length of the wait
};
void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutoUpdateWaitTest : public AutoUpdateTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(AutoUpdateWaitTest, WaitsInHalfSecondsUntilTheMenuEndsOrHundredSecondsPassed)
{
    const WaitCase& c = GetParam();
    menuRunningFor(c.runningChecks);
    clockAfterSleep = c.clockAfterSleep;
    ProgressWatcher progress;
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();

    EXPECT_EQ(sleeps.size(), c.expectedSleeps);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 500), static_cast<long>(sleeps.size()));
    // One test before the wait and one at the start of each round; the
    // round that passes the time limit ends without another test.
    EXPECT_EQ(processChecks, static_cast<int>(c.expectedSleeps) + (c.endedByTimeLimit ? 1 : 2));
    // The wait display goes before the update shows its own.
    EXPECT_EQ(progress.events,
              (std::vector<std::string>{"show Bitte warten ...", "hide",
                                        "show Aktualisiere lokale Installation", "hide"}));
    EXPECT_FALSE(form->UpdateNotOK());
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(menuStarts(1), std::vector<std::string>{"new " + local});
    // The log tells when the wait began, how long it took and why it ended.
    const std::string log = logText();
    EXPECT_TRUE(contains(log, "Warte auf das Ende des Hauptmenüs (mrvmenu.exe), höchstens 100 Sekunden; es läuft in dieser Sitzung als MrvMenu.exe, Prozess 4711")) << log;
    const std::string ended = "Warten beendet nach " + std::to_string(c.secondsLogged) + " Sekunden: ";
    EXPECT_TRUE(contains(log, ended + (c.endedByTimeLimit ? "das Hauptmenü läuft nach 100 Sekunden noch; die "
                                                            "Aktualisierung beginnt trotzdem"
                                                          : "das Hauptmenü wurde beendet")))
        << log;
    EXPECT_LT(log.find("Warten beendet"), log.find(catalogue(1002)));
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoUpdateWaitTest,
    ::testing::Values(
        // Seen once, gone at the next test: the display shows, no pause.
        WaitCase{"EndsRightAway", 1, {}, 0, false, 0},
        // Runs for 30 s: 60 pauses, then the next test finds it gone.
        WaitCase{"EndsAfterThirtySeconds", 61, {}, 60, false, 30},
        // Never ends: after the 200th pause 100.0 s have passed.
        WaitCase{"NeverEnds", std::nullopt, {}, 200, true, 100},
        // 99.999 s are 99 whole seconds: one more test and pause.
        WaitCase{"JustUnderTheLimit", std::nullopt, {99'999ms, 100'000ms}, 2, true, 100},
        // A clock that jumps far ahead ends the wait after that pause.
        WaitCase{"ClockJumpsAhead", std::nullopt, {3600s}, 1, true, 3600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoUpdateTest, BusyGuardRefusedLeavesTheWindowForInteractiveUse)
{
    menuRunningFor(std::nullopt);
    const auto localBefore = snapshot(local);
    int other = 0;
    ASSERT_TRUE(ZTAProgramm().WorkStartTry(&other, "another action", 5));
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();
    QApplication::processEvents();

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(processChecks, 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(ZTAProgramm().SilentMode);
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(ZTAProgramm().Working()) << "the other action's guard was released";

    // Closed later by the user: nothing failed silently, so the menu starts.
    ZTAProgramm().WorkDone(&other);
    form->close();
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_EQ(menuStarts(1), std::vector<std::string>{"old " + local});
}

// Closing the main window, or the wait's own window (its close button, or
// Esc), ends the wait the same way. The wait's window offers a close button
// but nothing to minimise or maximise.
class AutoUpdateClosedDuringWaitTest : public AutoUpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AutoUpdateClosedDuringWaitTest, WindowClosedDuringTheWaitEndsWithoutUpdate)
{
    const std::string how = GetParam();
    menuRunningFor(std::nullopt);
    const auto localBefore = snapshot(local);
    platform::hooks().sleep = [this, how](int ms) {
        onSleep(ms);
        if (sleeps.size() != 1)
            return;
        TZTAProgressWindow* p = form->Progress();
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(p->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        QTimer::singleShot(0, form.get(), [this, how, p] {
            if (how == "main window")
                form->close();
            else if (how == "wait window")
                p->close();
            else
                QTest::keyClick(p, Qt::Key_Escape);
        });
    };
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();
    // The close waits for the running action, then happens by itself.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 5000));

    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(ZTAProgramm().SilentMode);
    EXPECT_FALSE(ZTAProgramm().Working());
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(contains(logText(), "Warten beendet nach 0 Sekunden: das Fenster wurde geschlossen")) << logText();
    // Nothing failed: closing started the menu program as usual. But the
    // update did not happen, and a script must learn that.
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_EQ(menuStarts(1), std::vector<std::string>{"old " + local});
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kUnattendedFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoUpdateClosedDuringWaitTest,
                         ::testing::Values("main window", "wait window", "Esc in the wait window"),
                         [](const auto& info) {
                             std::string n;
                             for (const char* c = info.param; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     n += *c;
                             return n;
                         });

// The update's own progress window cannot be closed: the work goes on, and
// the window stays until the update hides it.
TEST_F(AutoUpdateTest, TheUpdatesProgressWindowCannotBeClosed)
{
    std::vector<std::string> seen;
    platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
        names = {{1, "systemd"}};
        return true;
    };
    TClientInstFrm::CommandLine() = {"/autoupdate"};
    // Tried as soon as it shows.
    struct CloseOnShow : QObject {
        std::vector<std::string>* seen;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            auto* p = dynamic_cast<TZTAProgressWindow*>(o);
            if (!p || e->type() != QEvent::Show)
                return false;
            QTimer::singleShot(0, p, [this, p] {
                seen->push_back(p->windowFlags().testFlag(Qt::WindowCloseButtonHint) ? "closable" : "fixed");
                p->close();
                QTest::keyClick(p, Qt::Key_Escape);
                if (!p->isVisible())
                    seen->push_back("closed");
            });
            return false;
        }
    } closer;
    closer.seen = &seen;
    qApp->installEventFilter(&closer);
    window();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, 10000));
    EXPECT_TRUE(contains(logText(), catalogue(1002))) << logText();
    EXPECT_FALSE(seen.empty()) << "the progress window was never seen";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "closed"), 0) << testing::PrintToString(seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "closable"), 0) << testing::PrintToString(seen);
    qApp->removeEventFilter(&closer);
}

// ------------------------------------------------------------ at close

TEST_F(AutoUpdateTest, FailedUnattendedUpdateShows1012InsteadOfStartingTheMenu)
{
    menuRunningFor(0);
    const auto localBefore = snapshot(local);
    // Another process holds a file of the local copy open.
    FileHolder holder(local + "/alt.dll");
    TClientInstFrm::CommandLine() = {"/autoupdate"};

    window();

    EXPECT_TRUE(form->UpdateNotOK());
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_FALSE(form->isVisible());
    const std::string log = logText();
    EXPECT_TRUE(contains(log, cataloguePrefix(1003))) << log;
    EXPECT_TRUE(contains(log, "Konnte Datei " + local + "/alt.dll nicht sperren")) << log;
    EXPECT_EQ(shownNumbers(), std::vector<int>{1012});
    EXPECT_EQ(DialogHook::Shown().front().Kind, 0);
    EXPECT_FALSE(menuLaunched());
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kUnattendedFailed);
}

TEST_F(AutoUpdateTest, UnattendedRunStoppedByAPreconditionAlsoShows1012)
{
    menuRunningFor(0);
    // No local installation configured.
    writeConfig(standardConfig());
    TClientInstFrm::CommandLine() = {"\\autoupdate"};

    window();

    EXPECT_TRUE(form->UpdateNotOK());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(contains(logText(), catalogue(1000))) << logText();
    EXPECT_EQ(shownNumbers(), std::vector<int>{1012});
    EXPECT_FALSE(menuLaunched());
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kUnattendedFailed);
}

// The window is about to go: a menu program that cannot be started must be
// shown while it is still there, with the reason, and the exit status says
// so. Unattended, the update ran first and brought the faulty program along.
TEST_F(AutoUpdateTest, MenuProgramThatCannotBeStartedIsShownBeforeTheWindowCloses)
{
    struct Case {
        const char* what;
        QStringList args;
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"not executable, unattended", {"/autoupdate"},
         [&] { ::chmod((server + "/mrvmenu.exe").c_str(), 0644); },
         "Programmstart '" + local + "/mrvmenu.exe': nicht ausführbar"},
        {"only in other letter case, startmenu", {"/startmenu"},
         [&] { ::rename((local + "/mrvmenu.exe").c_str(), (local + "/MRVMENU.EXE").c_str()); },
         "Programmstart '" + local + "/mrvmenu.exe': nicht gefunden (im Ordner liegt MRVMENU.EXE; Groß- und "
         "Kleinschreibung zählt hier)"},
        {"not executable, startmenu", {"/startmenu"},
         [&] {
             ::unlink((local + "/MRVMENU.EXE").c_str());
             writeMenu(local + "/mrvmenu.exe", "old");
             ::chmod((local + "/mrvmenu.exe").c_str(), 0644);
         },
         "Programmstart '" + local + "/mrvmenu.exe': nicht ausführbar"},
    };
    // Dialogs reach a sink of the test's own, which notes whether the
    // window was still visible at that moment.
    struct Sink : TMessageSink {
        std::vector<std::pair<std::string, bool>> errors;
        TClientInstFrm* form = nullptr;
        int ShowMessage(int, const std::string&) override { return 1; }
        void ShowError(const std::string& text) override { errors.emplace_back(text, form && form->isVisible()); }
        void ProcessMessages(int) override {}
    } sink;
    DialogHook::Uninstall();
    SetMessageSink(&sink);
    struct Restore {
        ~Restore() { InstallDialogSink(); }
    } restore;
    platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
        names = {{1, "init"}};
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ZTAProgramm().SilentMode = false;
        ZTAProgramm().ExitStatus = exitstatus::kOk;
        sink.errors.clear();
        TClientInstFrm::CommandLine() = c.args;
        form = std::make_unique<TClientInstFrm>();
        sink.form = form.get();
        form->show();
        QApplication::processEvents();
        if (form->isVisible())
            form->close();

        ASSERT_EQ(sink.errors.size(), 1u);
        EXPECT_EQ(sink.errors[0].first,
                  "Das Hauptmenü (mrvmenu.exe) konnte nicht gestartet werden:\r\n" + c.reason);
        EXPECT_EQ(sink.errors[0].first, ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", 1019),
                                                                        {"mrvmenu.exe", c.reason}))
            << "not the catalogue's text";
        EXPECT_TRUE(sink.errors[0].second) << "shown after the window had gone";
        EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kMenuNotStarted);
        EXPECT_FALSE(exists(marker));
        sink.form = nullptr;
        form.reset();
        // Back to a menu program that starts, for the next case.
        ::rename((server + "/MRVMENU.EXE").c_str(), (server + "/mrvmenu.exe").c_str());
        ::chmod((server + "/mrvmenu.exe").c_str(), 0755);
    }
}

// A configuration may name a program folder longer than a working folder
// may be (made by hand, or before such paths were refused): the menu
// program is not started there, and the dialog and the log say why.
TEST_F(AutoUpdateTest, AProgramFolderTooLongToStartFromIsNamedAtClose)
{
    const std::string max = std::to_string(platform::maxWorkingFolderLength());
    const std::string tooLong = "/" + std::string(platform::maxWorkingFolderLength(), 'x');
    writeConfig("[dir]\r\nmrvroot=" + root + "\r\nfertig=" + tooLong + "\r\n");
    TClientInstFrm::CommandLine() = {"/startmenu"};

    window().close();

    auto meldung = [](int n, const TMeldungArgs& args) {
        return ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", n), args);
    };
    const std::string why = meldung(1024, {tooLong, max});
    EXPECT_EQ(DialogHook::Exceptions(), std::vector<std::string>{meldung(1019, {"mrvmenu.exe", why})});
    EXPECT_TRUE(contains(logText(), why)) << logText();
    EXPECT_TRUE(contains(why, "höchstens " + max + " Zeichen")) << why;
    EXPECT_EQ(ZTAProgramm().ExitStatus, exitstatus::kMenuNotStarted);
    EXPECT_FALSE(menuLaunched());
}

// Closing the window by hand: which switch is given and whether an
// interactive update failed decide whether the menu program starts.
struct CloseCase {
    const char* name;
    QStringList args;
    bool failedInteractiveUpdate;
    bool menuStarts;
};
void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class AutoUpdateCloseTest : public AutoUpdateTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AutoUpdateCloseTest, ClosingStartsTheMenuOnlyWhenAsked)
{
    const CloseCase& c = GetParam();
    TClientInstFrm::CommandLine() = c.args;
    window();
    if (c.failedInteractiveUpdate) {
        // The program does not run from the server folder: refused with 1001.
        runFrom(*tmp / "elsewhere");
        click("btnAktualisieren");
        ASSERT_TRUE(form->UpdateNotOK());
        ASSERT_EQ(shownNumbers(), std::vector<int>{1001});
        DialogHook::ClearShown();
    }

    click("btnZurueck");

    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(DialogHook::Shown().empty());
    EXPECT_EQ(menuLaunched(), c.menuStarts);
    if (c.menuStarts)
        EXPECT_EQ(menuStarts(1), std::vector<std::string>{"old " + local});
    else
        EXPECT_FALSE(exists(marker));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoUpdateCloseTest,
    ::testing::Values(CloseCase{"NoSwitch", {}, false, false},
                      CloseCase{"OtherArguments", {"startmenu", "/start"}, false, false},
                      CloseCase{"StartMenu", {"/startmenu"}, false, true},
                      CloseCase{"StartMenuMixedCase", {"-StartMenu"}, false, true},
                      // Only an unattended failure holds the menu back.
                      CloseCase{"StartMenuAfterFailedUpdate", {"/startmenu"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ process test

TEST_F(AutoUpdateTest, MenuProgramIsRecognisedByItsFileNameInAnyCase)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"mrvmenu.exe", true},
        {"MrvMenu.exe", true},
        {"MRVMENU.EXE", true},
        {"C:\\ERP\\mrvmenu.exe", true},
        {"D:mrvmenu.exe", true},
        {"/opt/erp/fertig/mrvmenu.exe", true},
        {"\\\\server\\share\\fertig\\MRVMENU.exe", true},
        {"xmrvmenu.exe", false},
        {"mrvmenu.exe.bak", false},
        {"mrvmenu", false},
        {"mrvmenu.exe ", false},
        {"C:\\mrvmenu.exe\\other.exe", false},
        {"", false},
    };
    window();
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        platform::hooks().processList = [name = name](std::vector<platform::ProcessEntry>& names) {
            names = {{1, "init"}, {4711, name}, {70, "bash"}};
            return true;
        };
        EXPECT_EQ(form->MRVMenuIsRunning(), expected);
    }
    platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
        names.clear();
        return false;
    };
    EXPECT_FALSE(form->MRVMenuIsRunning());
}

// The real process list: a copy of a program named in mixed case, started
// from a folder of its own.
TEST_F(AutoUpdateTest, RealProcessOfTheMenuProgramIsSeen)
{
    makeDirs(*tmp / "bin");
    RunningProgram menu(*tmp / "bin/MrvMenu.exe");
    window();

    EXPECT_TRUE(form->MRVMenuIsRunning());
}
