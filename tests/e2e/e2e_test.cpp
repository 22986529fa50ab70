// The real program, copied into the server folder of a temporary
// installation and started from there with MRVWIN set, on the offscreen
// platform. Dialogs are recorded in a file instead of being shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "tests/support/messagetext.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"
#include "tests/e2e/toolprocess.h"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Long enough for a loaded machine; the program normally ends in a second
// or two (plus the menu program's own run time).
constexpr auto kRunLimit = 60s;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> r;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        r.push_back(text.substr(from, nl - from));
    return r;
}

// The time stamp ("YYYY-MM-DD HH:MM:SS.mmm", local time) of the first log
// line that contains part.
std::optional<std::chrono::system_clock::time_point> logTime(const std::string& log,
                                                             const std::string& part)
{
    for (const std::string& line : lines(log)) {
        if (!contains(line, part))
            continue;
        std::tm tm{};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
            return std::nullopt;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
    }
    return std::nullopt;
}

std::string describe(const std::optional<int>& status)
{
    if (!status)
        return "still running at the limit (killed)";
    if (WIFEXITED(*status))
        return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

// Whether the process is stopped (a build with test hooks stops itself at
// the phase VELQCUPD_STOP_AT names).
bool stoppedProcess(pid_t pid)
{
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    const std::string stat = exists(file) ? readFile(file) : std::string();
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

} // namespace

// <tmp>/server/fertig  the server's program folder, with the program itself
// <tmp>/local/fertig   the local installation, an older copy
// <tmp>/client/mrvwin.ini
// Both menu programs are scripts that append "<copy> <folder> <time ns>"
// to <tmp>/menu-started.
// Public: the case tables below arrange their faults on it.
class EndToEnd : public ::testing::Test {
public:
    void SetUp() override
    {
        root = tmp / "server";
        server = root + "/fertig";
        local = tmp / "local/fertig";
        clientIni = tmp / "client/mrvwin.ini";
        logFile = tmp / "velqclientupd.log";
        dialogLog = tmp / "dialogs.log";
        marker = tmp / "menu-started";
        output = tmp / "output.txt";
        runtimeDir = tmp / "run";
        for (const std::string& d : {server, local, tmp / "client", runtimeDir})
            makeDirs(d);
        ::chmod(runtimeDir.c_str(), 0700);

        program = server + "/velqclientupd";
        fs::copy_file(VELQCUPD_BINARY, program);
        ::chmod(program.c_str(), 0755);
        writeMenu(server + "/mrvmenu.exe", "new");
        writeFile(server + "/mrvbase.dll", "base library");
        writeFile(server + "/formulare.dat", std::string(200000, 'f'));
        writeMenu(local + "/mrvmenu.exe", "old");
        writeFile(local + "/alt.dll", "old library");
        writeFile(clientIni, "; Client-Konfiguration\r\n"
                             "[dir]\r\n"
                             "mrvroot=" + root + "\r\n"
                             "fertig=" + local + "\r\n"
                             "[CURRENTPROFILE]\r\n"
                             "CURRENT=Standard\r\n"
                             "[dir.Standard]\r\n"
                             "fertig=" + local + "\r\n"
                             "[clientinstall]\r\n"
                             "Standard_fertig=" + server + "\r\n"
                             "[Datenbank]\r\n"
                             "Server=erp-db01\r\n");
    }

    void writeMenu(const std::string& path, const std::string& tag)
    {
        writeFile(path, "#!/bin/sh\necho \"" + tag + " $(pwd) $(date +%s%N)\" >> '" + marker + "'\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }

    std::unique_ptr<e2e::ToolProcess> start(const std::vector<std::string>& args)
    {
        return std::make_unique<e2e::ToolProcess>(program, args,
                                                  std::map<std::string, std::string>{
                                                      {"MRVWIN", clientIni},
                                                      {"VELQCUPD_LOG", logFile},
                                                      {"VELQCUPD_DIALOG_LOG", dialogLog},
                                                      {"QT_QPA_PLATFORM", "offscreen"},
                                                      {"XDG_RUNTIME_DIR", runtimeDir},
                                                  },
                                                  server, output);
    }

    // Expects the program to end by itself with this exit status.
    void expectExit(e2e::ToolProcess& tool, int code)
    {
        const auto status = tool.waitForExit(kRunLimit);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == code)
            << "expected exit code " << code << ", got " << describe(status) << "\noutput:\n" << text(output)
            << "\nlog:\n" << text(logFile);
    }
    void expectCleanExit(e2e::ToolProcess& tool) { expectExit(tool, 0); }

    // Waits until the program has registered (its first log line).
    bool started()
    {
        return e2e::waitUntil([&] { return contains(text(logFile), "Programm VELQCUPD gestartet"); },
                              kRunLimit);
    }

    static std::string text(const std::string& file) { return exists(file) ? readFile(file) : ""; }

    // The menu programs' lines, split into fields; waits up to ten seconds
    // for the first one. The launch itself is logged before the program
    // ends, so "not started" needs no waiting.
    std::vector<std::vector<std::string>> menuStarts()
    {
        e2e::waitUntil([&] { return !lines(text(marker)).empty(); }, 10s);
        std::vector<std::vector<std::string>> r;
        for (const std::string& line : lines(text(marker))) {
            std::vector<std::string> fields;
            std::size_t from = 0;
            for (std::size_t sp; (sp = line.find(' ', from)) != std::string::npos; from = sp + 1)
                fields.push_back(line.substr(from, sp - from));
            fields.push_back(line.substr(from));
            r.push_back(fields);
        }
        return r;
    }
    bool menuLaunched() { return contains(text(logFile), "Programm gestartet"); }

    // A program named mrvmenu.exe (a copy of sleep) in a folder of its own.
    std::string sleepingMenuElsewhere()
    {
        makeDirs(tmp / "elsewhere");
        const std::string menu = tmp / "elsewhere/mrvmenu.exe";
        fs::copy_file("/bin/sleep", menu);
        ::chmod(menu.c_str(), 0755);
        return menu;
    }

    // Root, setpriv, and a temporary folder that other users can reach: the
    // folders above it are not the test's to open.
    bool canRunAsAnotherUser() const
    {
        return ::geteuid() == 0 && exists("/usr/bin/setpriv") && othersCanReach(tmp.path());
    }
    // Lets user nobody into the test's own temporary folder (and nothing
    // above it); returns a folder of its own for its log, dialogs and
    // output.
    std::string openToNobody()
    {
        ::chmod(tmp.path().c_str(), 0755);
        const std::string theirs = tmp / "nobody";
        makeDirs(theirs);
        ::chmod(theirs.c_str(), 0777);
        return theirs;
    }
    // The program with MRVWIN = ini and its log, dialogs and output in
    // theirs, run as user nobody or as this user.
    std::unique_ptr<e2e::ToolProcess> startIn(const std::string& theirs, const std::vector<std::string>& args,
                                              const std::string& ini, bool asNobody)
    {
        std::vector<std::string> argv = args;
        if (asNobody)
            argv.insert(argv.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        return std::make_unique<e2e::ToolProcess>(asNobody ? "/usr/bin/setpriv" : program, argv,
                                                  std::map<std::string, std::string>{
                                                      {"MRVWIN", ini},
                                                      {"VELQCUPD_LOG", theirs + "/log"},
                                                      {"VELQCUPD_DIALOG_LOG", theirs + "/dialogs"},
                                                      {"QT_QPA_PLATFORM", "offscreen"},
                                                      {"HOME", theirs}},
                                                  server, theirs + "/output");
    }

    // A run with MRVWIN = ini that a build with test hooks stops at phase
    // (it stops itself); the caller kills it or lets it go on (SIGCONT).
    std::unique_ptr<e2e::ToolProcess> startStoppedAt(const std::string& phase, const std::string& ini)
    {
        auto tool = std::make_unique<e2e::ToolProcess>(
            program, std::vector<std::string>{"-autoupdate"},
            std::map<std::string, std::string>{{"MRVWIN", ini},
                                               {"VELQCUPD_LOG", logFile},
                                               {"VELQCUPD_DIALOG_LOG", dialogLog},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"XDG_RUNTIME_DIR", runtimeDir},
                                               {"VELQCUPD_STOP_AT", phase}},
            server, output);
        const pid_t pid = tool->pid();
        const bool stopped = e2e::waitUntil(
            [&] {
                const std::string stat = text("/proc/" + std::to_string(pid) + "/stat");
                const auto close = stat.rfind(')');
                return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
            },
            kRunLimit);
        EXPECT_TRUE(stopped) << "the program never reached phase " << phase << "\n" << text(logFile);
        return tool;
    }
    void killStopped(e2e::ToolProcess& tool)
    {
        tool.signal(SIGKILL);
        const auto status = tool.waitForExit(kRunLimit);
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << describe(status);
    }

    TempDir tmp;
    std::string root, server, local, clientIni, logFile, dialogLog, marker, output, runtimeDir, program;
};

// ------------------------------------------------------------ closing

struct CloseCase {
    const char* name;
    std::vector<std::string> args;
    bool menuStarts;
};
void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEndClose : public EndToEnd, public ::testing::WithParamInterface<CloseCase> {};

// Offscreen there is no window manager; a termination request is the close
// request the program gets when the session ends. A program asked to end
// starts no other, not even with /startmenu.
TEST_P(EndToEndClose, TerminationRequestClosesTheWindowAndEndsWithZero)
{
    const CloseCase& c = GetParam();
    const auto localBefore = snapshot(local);
    const std::string configBefore = readFile(clientIni);
    auto tool = start(c.args);
    ASSERT_TRUE(started()) << text(output);

    tool->signal(SIGTERM);

    expectCleanExit(*tool);
    EXPECT_TRUE(contains(text(logFile), "Beenden angefordert (SIGTERM)")) << text(logFile);
    EXPECT_EQ(menuLaunched(), c.menuStarts) << text(logFile);
    if (c.menuStarts) {
        const auto starts = menuStarts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0][0], "old");
        EXPECT_EQ(starts[0][1], local);
    } else {
        EXPECT_FALSE(exists(marker));
    }
    // Opening and closing the window changes nothing.
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(readFile(clientIni), configBefore);
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndClose,
                         ::testing::Values(CloseCase{"NoSwitch", {}, false},
                                           CloseCase{"StartMenu", {"/startmenu"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ autoupdate

TEST_F(EndToEnd, AutoUpdateWithoutMenuRunningUpdatesAndStartsTheFreshMenu)
{
    auto tool = start({"-autoupdate"});

    expectCleanExit(*tool);

    const std::string log = text(logFile);
    EXPECT_TRUE(contains(log, catalogue(1002))) << log;
    // The start asks once whether the installation is current, then the
    // window updates it without asking again.
    for (const char* once : {"Programm VELQCUPD gestartet", "Unbeaufsichtigte Aktualisierung beginnt",
                             "ist nicht aktuell"}) {
        const std::size_t first = log.find(once);
        EXPECT_NE(first, std::string::npos) << once << "\n" << log;
        EXPECT_EQ(log.find(once, first + 1), std::string::npos) << once << "\n" << log;
    }
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    const auto starts = menuStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0][0], "new");
    EXPECT_EQ(starts[0][1], local);
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
}

class EndToEndWait : public EndToEnd, public ::testing::WithParamInterface<int> {};

// A real process named mrvmenu.exe, from a folder of its own, ends after
// three seconds. Undisturbed, the update waits for it. A termination request
// (SIGTERM, SIGINT) during the wait ends the wait and the program: nothing
// is updated, no menu program is started, the status says the update did
// not run, and the log says why.
TEST_P(EndToEndWait, AutoUpdateWaitsForTheRunningMenuProgram)
{
    const int signal = GetParam();
    const std::string runningMenu = sleepingMenuElsewhere();
    const auto menuStartedAt = std::chrono::system_clock::now();
    e2e::ToolProcess menu(runningMenu, {"3"}, {}, tmp.path(), tmp / "menu-output.txt");
    // Reaped at once: a process that has ended but is not yet reaped
    // still shows in the process list.
    std::atomic<bool> menuEnded{false};
    std::thread reaper([&] {
        menu.waitForExit(kRunLimit);
        menuEnded = true;
    });
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{reaper};
    const auto localBefore = snapshot(local);

    auto tool = start({"/AutoUpdate"});
    if (signal != 0) {
        ASSERT_TRUE(e2e::waitUntil([&] { return contains(text(logFile), "Warte auf das Ende des Hauptmenüs"); },
                                   kRunLimit))
            << text(logFile);
        tool->signal(signal);
        expectExit(*tool, 2);
        ASSERT_FALSE(menuEnded) << "the running menu program ended too early for this test";
        const std::string log = text(logFile);
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_TRUE(contains(log, "Beenden angefordert (" + name + ")")) << log;
        EXPECT_TRUE(contains(log, "Sekunden: das Beenden des Programms wurde angefordert")) << log;
        EXPECT_TRUE(contains(log, "Unbeaufsichtigte Aktualisierung entfällt: Beenden wurde angefordert")) << log;
        EXPECT_FALSE(contains(log, catalogue(1002))) << log;
        EXPECT_EQ(snapshot(local), localBefore);
        EXPECT_FALSE(menuLaunched()) << log;
        EXPECT_FALSE(exists(marker));
        EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
        return;
    }
    // A release put on the server while the start waits is what the
    // update copies, not what the server held before the wait.
    ASSERT_TRUE(
        e2e::waitUntil([&] { return contains(text(logFile), "Warte auf das Ende des Hauptmenüs"); }, kRunLimit))
        << text(logFile);
    writeFile(server + "/waehrend-des-wartens.dll", "neu");

    expectCleanExit(*tool);
    EXPECT_TRUE(menuEnded);
    const auto earliestEnd = menuStartedAt + 3s;

    const std::string log = text(logFile);
    ASSERT_TRUE(contains(log, catalogue(1002))) << log;
    const auto updatedAt = logTime(log, catalogue(1002));
    ASSERT_TRUE(updatedAt);
    // The log's stamps have milliseconds.
    EXPECT_GE(*updatedAt, earliestEnd - 1ms) << "the update did not wait for the menu program";
    EXPECT_EQ(copySnapshot(local), snapshot(server));

    const auto starts = menuStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0][0], "new");
    EXPECT_EQ(starts[0][1], local);
    ASSERT_EQ(starts[0].size(), 3u);
    const std::chrono::system_clock::time_point launchedAt{
        std::chrono::nanoseconds(std::stoll(starts[0][2]))};
    EXPECT_GE(launchedAt, earliestEnd);
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndWait, ::testing::Values(0, SIGTERM, SIGINT), [](const auto& info) {
    return std::string(info.param == 0 ? "Undisturbed" : info.param == SIGTERM ? "SigtermDuringTheWait"
                                                                              : "SigintDuringTheWait");
});

// A request during the copy: the update is finished (cutting it short
// could leave the local folder half built), the log says that the request
// came and was served after it, and no menu program is started. The program
// stops itself at the first file copied (a build with test hooks), gets the
// signal while stopped, and goes on.
TEST_F(EndToEnd, TerminationRequestDuringTheCopyLetsTheUpdateFinish)
{
    // Enough files that the copy handles events after the request came.
    for (int i = 0; i < 400; ++i)
        writeFile(server + "/teil" + std::to_string(i) + ".dat", std::string(1000, 'x'));
    e2e::ToolProcess tool(program, {"-autoupdate"},
                          {{"MRVWIN", clientIni},
                           {"VELQCUPD_LOG", logFile},
                           {"VELQCUPD_DIALOG_LOG", dialogLog},
                           {"VELQCUPD_STOP_AT", "kopieren-anfang"},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_RUNTIME_DIR", runtimeDir}},
                          server, output);
    ASSERT_TRUE(e2e::waitUntil([&] { return stoppedProcess(tool.pid()); }, kRunLimit)) << text(logFile);
    tool.signal(SIGINT);
    tool.signal(SIGCONT);

    expectExit(tool, 0);
    const std::string log = text(logFile);
    EXPECT_TRUE(contains(log, catalogue(1002))) << log;
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_TRUE(contains(log, "Beenden angefordert (SIGINT)")) << log;
    EXPECT_TRUE(contains(log, "Schließen angefordert, während TClientInstFrm.HandleownMessageStart läuft")) << log;
    EXPECT_TRUE(contains(log, "Das Hauptmenü (mrvmenu.exe) wird nicht gestartet")) << log;
    EXPECT_FALSE(menuLaunched()) << log;
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
}

// A termination request while a dialog waits for the user (no recording
// here: a real message box on the offscreen platform) ends the program;
// the status stays what the run gave.
TEST_F(EndToEnd, TerminationRequestWhileADialogIsShownEndsTheProgram)
{
    FileHolder holder(local + "/alt.dll");
    e2e::ToolProcess tool(program, {"-autoupdate"},
                          {{"MRVWIN", clientIni},
                           {"VELQCUPD_LOG", logFile},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"XDG_RUNTIME_DIR", runtimeDir}},
                          server, output);
    ASSERT_TRUE(e2e::waitUntil([&] { return contains(text(logFile), "Meldung CLIEINST 1012"); }, kRunLimit))
        << text(logFile);
    // The box is up a moment after it was logged; a request before that
    // is served all the same.
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(tool.ended()) << "the dialog did not wait" << text(logFile);
    tool.signal(SIGTERM);

    expectExit(tool, 2);
    EXPECT_TRUE(contains(text(logFile), "Beenden angefordert (SIGTERM)")) << text(logFile);
    EXPECT_FALSE(menuLaunched());
}

TEST_F(EndToEnd, FailedAutoUpdateKeepsTheLocalCopyAndShows1012InsteadOfTheMenu)
{
    const auto localBefore = snapshot(local);
    FileHolder holder(local + "/alt.dll");

    auto tool = start({"\\autoupdate"});

    expectExit(*tool, 2);
    const std::string log = text(logFile);
    EXPECT_TRUE(contains(log, cataloguePrefix(1003))) << log;
    EXPECT_TRUE(contains(log, "Konnte Datei " + local + "/alt.dll nicht sperren (" + heldBy(holder.pid()) + ")"))
        << log;
    EXPECT_FALSE(contains(log, catalogue(1002))) << log;
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    EXPECT_FALSE(menuLaunched()) << log;
    EXPECT_FALSE(exists(marker));
    const auto dialogs = lines(text(dialogLog));
    ASSERT_EQ(dialogs.size(), 1u) << text(dialogLog);
    EXPECT_TRUE(contains(dialogs[0], "CLIEINST 1012 kind 0")) << dialogs[0];
}

// ------------------------------------------------------------ interrupted updates

// The real program is stopped at one phase of its update (a build with test
// hooks stops itself there) and killed with SIGKILL; the next unattended run
// must leave exactly the server's files at the local path, no aside folder,
// the configuration untouched, and start the menu program.
TEST_F(EndToEnd, AKillAtAnyPhaseIsRepairedByTheNextStart)
{
    struct Case {
        const char* phase;
        const char* what;
    };
    const Case cases[] = {
        {"sperren", "during the probe"},
        {"beiseite", "right after the move aside"},
        {"kopieren-anfang", "early in the copy"},
        {"kopieren-ende", "late in the copy, the menu program in place"},
        {"unterordner", "after the first subfolder went into the new copy"},
        {"vor-ersetzen", "between the marker's temporary file and its rename"},
        {"loeschen", "while the old copy is deleted"},
    };
    const std::string configBefore = readFile(clientIni);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "local");
        makeDirs(local);
        writeMenu(local + "/mrvmenu.exe", "old");
        writeFile(local + "/alt.dll", "old library");
        // What the menu program keeps in its installation.
        for (const std::string sub : {"logs", "plugins"}) {
            makeDirs(local + "/" + sub);
            writeFile(local + "/" + sub + "/" + sub + ".txt", sub);
        }
        ::unlink(marker.c_str());
        ::unlink(logFile.c_str());

        {
            auto stopped = startStoppedAt(c.phase, clientIni);
            killStopped(*stopped);
        }
        if (std::string(c.phase) == "loeschen") {
            // The old copy is deleted once the menu program runs: the new
            // copy was complete when it started.
            const auto starts = menuStarts();
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0][0], "new");
            ::unlink(marker.c_str());
        }
        ASSERT_FALSE(exists(marker)) << "the killed run started the menu program";

        auto tool = start({"-autoupdate"});
        expectCleanExit(*tool);

        auto copied = copySnapshot(local);
        for (const std::string sub : {"logs", "plugins"}) {
            EXPECT_EQ(text(local + "/" + sub + "/" + sub + ".txt"), sub);
            copied.erase(sub);
        }
        EXPECT_EQ(copied, snapshot(server));
        EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
        EXPECT_EQ(readFile(clientIni), configBefore);
        const auto starts = menuStarts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0][0], "new");
        if (std::string(c.phase) != "sperren") {
            EXPECT_TRUE(contains(text(logFile), "Unterbrochene Aktualisierung von " + local)) << text(logFile);
        }
    }
}

// A local path that names the server folder in another spelling is refused
// before anything is probed or moved, whether or not the program's own file
// there happens to be in use.
TEST_F(EndToEnd, ALocalPathThatIsTheServerFolderIsRefusedAndTheServerKeepsItsFiles)
{
    fs::create_directory_symlink(root, tmp / "alias");
    const auto serverBefore = snapshot(server);
    for (const std::string& spelling : {root + "//fertig", server + "/.", (tmp / "alias") + "/fertig"}) {
        SCOPED_TRACE(spelling);
        std::string config = readFile(clientIni);
        const std::string localLine = "fertig=" + local + "\r\n";
        std::size_t at;
        while ((at = config.find(localLine)) != std::string::npos)
            config.replace(at, localLine.size(), "fertig=" + spelling + "\r\n");
        writeFile(clientIni, config);
        ::unlink(dialogLog.c_str());

        auto tool = start({"-autoupdate"});
        tool->waitForExit(kRunLimit);

        EXPECT_EQ(snapshot(server), serverBefore);
        // The program runs from the server folder, so the local path is
        // the folder it runs from (1000); the engine would refuse it too.
        EXPECT_TRUE(contains(text(logFile), "kann von hier aus nicht bearbeitet werden")
                    || contains(text(logFile), "ist der Serverordner"))
            << text(logFile);
        EXPECT_TRUE(contains(text(dialogLog), "CLIEINST 1012")) << text(dialogLog);
    }
}

// Two runs on one configuration at once would destroy its local copy, also
// when another user (a terminal server's users share the configuration)
// starts the second.
TEST_F(EndToEnd, ASecondInstanceOfAnotherUserIsRefused)
{
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and a temporary folder other users can reach";
    // The other user must reach the installation and the configuration.
    const std::string theirs = openToNobody();
    const std::string runningMenu = sleepingMenuElsewhere();
    e2e::ToolProcess menu(runningMenu, {"5"}, {}, tmp.path(), tmp / "menu-output.txt");
    auto first = start({"-autoupdate"});
    ASSERT_TRUE(started()) << text(output);
    const auto localBefore = snapshot(local);

    auto second = startIn(theirs, {"-autoupdate"}, clientIni, true);
    const auto status = second->waitForExit(kRunLimit);

    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(contains(text(theirs + "/dialogs"), "läuft bereits")) << text(theirs + "/dialogs") << text(theirs + "/output");
    EXPECT_EQ(snapshot(local), localBefore) << "the second run touched the local copy";
    menu.signal(SIGKILL);
    menu.waitForExit(kRunLimit);
    expectCleanExit(*first);
    EXPECT_EQ(copySnapshot(local), snapshot(server));
}

// ------------------------------------------------------------ exit statuses

// What a script sees of an unattended run: the exit status, and what the
// user was shown before the window went.
struct ExitCase {
    const char* name;
    std::function<void(EndToEnd&)> arrange;
    std::vector<std::string> args;
    int status;
    std::string dialog; // the one dialog recorded (its start)
    std::string logged; // a line the log must hold
};
void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEndExit : public EndToEnd, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(EndToEndExit, TheExitStatusSaysHowTheRunEnded)
{
    const ExitCase& c = GetParam();
    c.arrange(*this);
    std::string dialog = c.dialog, logged = c.logged;
    for (std::string* s : {&dialog, &logged})
        for (std::size_t at; (at = s->find("%L")) != std::string::npos;)
            s->replace(at, 2, local);
    for (std::string* s : {&dialog, &logged})
        for (std::size_t at; (at = s->find("%C")) != std::string::npos;)
            s->replace(at, 2, clientIni);

    auto tool = start(c.args);

    expectExit(*tool, c.status);
    const auto dialogs = lines(text(dialogLog));
    ASSERT_EQ(dialogs.size(), 1u) << text(dialogLog);
    EXPECT_TRUE(dialogs[0].starts_with(dialog)) << dialogs[0] << "\nexpected:\n" << dialog;
    EXPECT_TRUE(contains(text(logFile), logged)) << text(logFile);
    EXPECT_TRUE(contains(text(logFile), "Programmende mit Status " + std::to_string(c.status)));
    EXPECT_FALSE(exists(marker)) << "the menu program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndExit,
    ::testing::Values(
        ExitCase{"UpdateRefused",
                 [](EndToEnd& t) {
                     // No local installation recorded.
                     writeFile(t.clientIni, "[dir]\r\nmrvroot=" + t.root + "\r\n");
                 },
                 {"-autoupdate"}, 2, "CLIEINST 1012 kind 0", "Die lokale Installation kann von hier aus nicht"},
        ExitCase{"ConfigurationInUtf16",
                 [](EndToEnd& t) { writeFile(t.clientIni, std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12)); },
                 {"/autoupdate"}, 4, "CLIEINST 1012 kind 0",
                 "Die Client-Konfiguration %C kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
        ExitCase{"MenuProgramNotExecutable",
                 [](EndToEnd& t) { ::chmod((t.server + "/mrvmenu.exe").c_str(), 0644); },
                 {"-AUTOUPDATE"}, 5,
                 "Fehler: Das Hauptmenü (mrvmenu.exe) konnte nicht gestartet werden: Programmstart "
                 "'%L/mrvmenu.exe': nicht ausführbar",
                 "Lokale Installation wurde aktualisiert"},
        // Current, so nothing is updated: the start that fails is said
        // all the same, in the window's dialog.
        ExitCase{"MenuProgramNotExecutableInACurrentInstallation",
                 [](EndToEnd& t) {
                     ::chmod((t.server + "/mrvmenu.exe").c_str(), 0644);
                     auto first = t.start({"-autoupdate"});
                     t.expectExit(*first, 5);
                     std::filesystem::remove(t.dialogLog);
                 },
                 {"-autoupdate"}, 5,
                 "Fehler: Das Hauptmenü (mrvmenu.exe) konnte nicht gestartet werden: Programmstart "
                 "'%L/mrvmenu.exe': nicht ausführbar",
                 "Die lokale Installation %L ist aktuell"},
        // A copy without a menu program that starts would replace one that
        // works: the update is refused and the old copy stays.
        ExitCase{"MenuProgramOnTheServerOnlyInOtherCase",
                 [](EndToEnd& t) {
                     ::rename((t.server + "/mrvmenu.exe").c_str(), (t.server + "/MRVMENU.EXE").c_str());
                 },
                 {"\\autoupdate"}, 2, "CLIEINST 1012 kind 0", "/mrvmenu.exe auf dem Server fehlt"},
        ExitCase{"MenuProgramOnTheServerIsAFifo",
                 [](EndToEnd& t) {
                     ::unlink((t.server + "/mrvmenu.exe").c_str());
                     ::mkfifo((t.server + "/mrvmenu.exe").c_str(), 0755);
                 },
                 {"-autoupdate"}, 2, "CLIEINST 1012 kind 0",
                 "/mrvmenu.exe auf dem Server ist keine gewöhnliche Datei"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second instance for the same configuration is refused with its own
// status; the first goes on. A check for scripts is no instance: it runs
// beside the open window.
TEST_F(EndToEnd, SecondInstanceIsRefusedWithItsOwnStatusAndTheCheckStillRuns)
{
    auto first = start({});
    ASSERT_TRUE(started()) << text(output);

    auto second = start({"/autoupdate"});
    expectExit(*second, 3);
    EXPECT_EQ(lines(text(dialogLog)),
              std::vector<std::string>{"Fehler: Das Programm VELQCUPD läuft bereits für die Konfiguration "
                                       + clientIni + "."});

    auto check = start({"-check"});
    expectExit(*check, 1);

    first->signal(SIGTERM);
    expectCleanExit(*first);
    EXPECT_FALSE(exists(marker));
}

// One lock per configuration file: another configuration file in the same
// folder (another user's, or this user's second one) is not held up by an
// instance that works on the first, and its unattended start updates its
// own local installation and starts the menu program.
TEST_F(EndToEnd, AnotherConfigurationInTheSameFolderIsNotBlocked)
{
    auto first = start({});
    ASSERT_TRUE(started()) << text(output);

    const std::string mine = tmp / "client/zweite.ini";
    writeFile(mine, readFile(clientIni));
    e2e::ToolProcess second(program, {"-autoupdate"},
                            {{"MRVWIN", mine},
                             {"VELQCUPD_LOG", logFile},
                             {"VELQCUPD_DIALOG_LOG", dialogLog},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"XDG_RUNTIME_DIR", runtimeDir}},
                            server, output);
    expectExit(second, 0);
    EXPECT_TRUE(contains(text(logFile), catalogue(1002))) << text(logFile);
    EXPECT_EQ(menuStarts().size(), 1u);

    if (canRunAsAnotherUser()) {
        // Another user's own configuration beside it, naming a local
        // installation of that user's.
        const std::string theirs = openToNobody();
        const std::string theirLocal = theirs + "/lokal/fertig";
        makeDirs(theirLocal);
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + theirs + "/lokal'").c_str()), 0);
        const std::string theirIni = tmp / "client/anna.ini";
        std::string config = readFile(clientIni);
        for (std::size_t at; (at = config.find("fertig=" + local)) != std::string::npos;)
            config.replace(at, 7 + local.size(), "fertig=" + theirLocal);
        writeFile(theirIni, config);
        ::chmod(theirIni.c_str(), 0644);
        ::chmod((tmp / "client").c_str(), 0755);
        auto third = startIn(theirs, {"-autoupdate"}, theirIni, true);
        const auto status = third->waitForExit(kRunLimit);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << describe(status) << "\n" << text(theirs + "/output") << text(theirs + "/log");
        EXPECT_TRUE(contains(text(theirs + "/log"), catalogue(1002))) << text(theirs + "/log");
        EXPECT_TRUE(contains(text(theirs + "/log"), "Programm gestartet")) << text(theirs + "/log");
        EXPECT_EQ(copySnapshot(theirLocal), snapshot(server));
    }

    first->signal(SIGTERM);
    expectCleanExit(*first);
}

// ------------------------------------------------------------ -check

struct CheckCase {
    const char* name;
    std::function<void(EndToEnd&)> arrange;
    std::string switchText;
    int status;
    std::string said; // on standard output or standard error
};
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndToEndCheck : public EndToEnd, public ::testing::WithParamInterface<CheckCase> {};

// Run where no window can be shown (no display, a platform that needs
// one): the check must not try.
TEST_P(EndToEndCheck, AnswersWithTheExitStatusWithoutAWindow)
{
    const CheckCase& c = GetParam();
    c.arrange(*this);
    std::string said = c.said;
    if (const auto at = said.find("%C"); at != std::string::npos)
        said.replace(at, 2, clientIni);
    // Names only: reading a FIFO would wait for a writer.
    const auto localBefore = names(local);
    const std::string configBefore = text(clientIni);

    e2e::ToolProcess tool(program, {c.switchText},
                          {{"MRVWIN", c.name == std::string("MrvwinNotSet") ? "" : clientIni},
                           {"VELQCUPD_LOG", logFile},
                           {"VELQCUPD_DIALOG_LOG", dialogLog},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""},
                           {"XDG_RUNTIME_DIR", runtimeDir}},
                          server, output);

    expectExit(tool, c.status);
    EXPECT_TRUE(contains(text(output), said)) << text(output);
    EXPECT_TRUE(contains(text(logFile), said)) << text(logFile);
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
    EXPECT_EQ(names(local), localBefore);
    EXPECT_EQ(text(clientIni), configBefore);
    EXPECT_EQ(exists(clientIni), !configBefore.empty()) << "the check created the configuration";
}

namespace {
// A real unattended update first: the local folder becomes a complete copy,
// which is what a check compares against.
void updatedOnce(EndToEnd& t)
{
    auto tool = t.start({"-autoupdate"});
    t.expectCleanExit(*tool);
    ASSERT_EQ(copySnapshot(t.local), snapshot(t.server));
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndCheck,
    ::testing::Values(
        CheckCase{"UpdateNeeded", [](EndToEnd&) {}, "-check", 1,
                  "Eine Aktualisierung der lokalen Installation ist notwendig."},
        CheckCase{"NoUpdateNeeded", [](EndToEnd& t) { updatedOnce(t); }, "/CHECK", 0,
                  "Eine Aktualisierung der lokalen Installation ist nicht notwendig."},
        CheckCase{"ConfigurationInUtf16",
                  [](EndToEnd& t) { writeFile(t.clientIni, std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12)); },
                  "\\Check", 4, "Die Client-Konfiguration %C kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"},
        CheckCase{"MrvwinNotSet", [](EndToEnd&) {}, "-check", 4,
                  "Die Umgebungsvariable MRVWIN ist nicht gesetzt"},
        // A mistyped MRVWIN must not look like an up-to-date client.
        CheckCase{"ConfigurationMissing", [](EndToEnd& t) { t.clientIni = t.tmp / "client/mrvwn.ini"; }, "-check",
                  4, "Die Client-Konfiguration %C kann nicht gelesen werden: nicht gefunden"},
        // What the start would update, the check calls needed: the menu
        // program replaced by something that is no file, or any other file
        // of the server changed.
        CheckCase{"ServerMenuProgramReplacedByAFifo",
                  [](EndToEnd& t) {
                      updatedOnce(t);
                      ::unlink((t.server + "/mrvmenu.exe").c_str());
                      ASSERT_EQ(::mkfifo((t.server + "/mrvmenu.exe").c_str(), 0644), 0);
                      struct stat st {};
                      ASSERT_EQ(::stat((t.local + "/mrvmenu.exe").c_str(), &st), 0);
                      setMTime(t.server + "/mrvmenu.exe", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
                  },
                  "-check", 1, "Eine Aktualisierung der lokalen Installation ist notwendig."},
        CheckCase{"ServerLibraryChanged",
                  [](EndToEnd& t) {
                      updatedOnce(t);
                      writeFile(t.server + "/mrvbase.dll", "base library 2");
                  },
                  "-check", 1, "Eine Aktualisierung der lokalen Installation ist notwendig."}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing changed on the server while another user works with the menu
// program from the local installation (the files in use): the start leaves
// the installation as it is and starts the menu program at once, without
// waiting for the other user's menu program and without an update that
// would fail on its files.
TEST_F(EndToEnd, AnUnchangedInstallationStartsTheMenuAtOnceWhileAnotherUserWorksFromIt)
{
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and a temporary folder other users can reach";
    // A menu program that keeps running for as many seconds as it is given.
    writeFile(server + "/mrvmenu.exe", "#!/bin/sh\necho \"new $(pwd) $(date +%s%N)\" >> '" + marker
                                           + "'\n[ -z \"$1\" ] || sleep \"$1\"\n");
    ASSERT_EQ(::chmod((server + "/mrvmenu.exe").c_str(), 0755), 0);
    updatedOnce(*this);
    const std::string theirs = openToNobody();
    writeFile(marker, "");
    ::chmod(marker.c_str(), 0666);
    e2e::ToolProcess theirMenu("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", local + "/mrvmenu.exe", "60"},
                               {}, theirs, theirs + "/menu-output");
    ASSERT_TRUE(e2e::waitUntil([&] { return !lines(text(marker)).empty(); }, kRunLimit))
        << text(theirs + "/menu-output");
    writeFile(marker, "");
    std::map<std::string, std::uint64_t> ids;
    for (const std::string& n : names(local))
        ids[n] = fileIdOf(local + "/" + n);
    const auto before = snapshot(local);
    const std::size_t logBefore = text(logFile).size();

    auto tool = start({"-autoupdate"});
    expectCleanExit(*tool);

    EXPECT_FALSE(theirMenu.ended()) << "the start waited for the other user's menu program";
    const std::string log = text(logFile).substr(logBefore);
    EXPECT_TRUE(contains(log, "Die lokale Installation " + local + " ist aktuell")) << log;
    EXPECT_FALSE(contains(log, catalogue(1002))) << log;
    EXPECT_FALSE(contains(log, "Warte auf das Ende des Hauptmenüs")) << log;
    const auto starts = menuStarts();
    ASSERT_EQ(starts.size(), 1u) << log;
    EXPECT_EQ(starts[0][1], local);
    EXPECT_EQ(snapshot(local), before);
    std::map<std::string, std::uint64_t> idsAfter;
    for (const std::string& n : names(local))
        idsAfter[n] = fileIdOf(local + "/" + n);
    EXPECT_EQ(idsAfter, ids) << "files of the installation were replaced";
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    EXPECT_FALSE(exists(dialogLog)) << text(dialogLog);
    theirMenu.signal(SIGKILL);
}

// Another user's menu program, and this user's own in another login
// session (logged in twice), are another session's: the start neither
// waits for them nor is held up by them, and the update runs at once.
TEST_F(EndToEnd, MenuProgramsOfOtherSessionsAreNotWaitedFor)
{
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and a temporary folder other users can reach";
    const std::string theirs = openToNobody();
    const std::string runningMenu = sleepingMenuElsewhere();
    e2e::ToolProcess theirMenu("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", runningMenu, "60"},
                               {}, theirs, theirs + "/menu-output");
    // Each "login" writes the login user id, which starts a login session;
    // where that is not possible, only the other user's menu program is tried.
    const bool sessions = std::system("sh -c 'echo 0 > /proc/self/loginuid' 2>/dev/null") == 0;
    std::unique_ptr<e2e::ToolProcess> otherSession;
    if (sessions)
        otherSession = std::make_unique<e2e::ToolProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "echo 0 > /proc/self/loginuid && exec \"$0\" 60", runningMenu},
            std::map<std::string, std::string>{}, tmp.path(), tmp / "session-output");
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return readFile("/proc/" + std::to_string(theirMenu.pid()) + "/comm") == "mrvmenu.exe\n"
                && (!otherSession || readFile("/proc/" + std::to_string(otherSession->pid()) + "/comm") == "mrvmenu.exe\n");
        },
        kRunLimit));

    // This run logs in too, when the system tells sessions apart.
    std::unique_ptr<e2e::ToolProcess> tool;
    if (sessions)
        tool = std::make_unique<e2e::ToolProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "echo 0 > /proc/self/loginuid && exec \"$0\" -autoupdate", program},
            std::map<std::string, std::string>{{"MRVWIN", clientIni},
                                               {"VELQCUPD_LOG", logFile},
                                               {"VELQCUPD_DIALOG_LOG", dialogLog},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"XDG_RUNTIME_DIR", runtimeDir}},
            server, output);
    else
        tool = start({"-autoupdate"});
    expectCleanExit(*tool);

    EXPECT_FALSE(theirMenu.ended());
    EXPECT_FALSE(otherSession && otherSession->ended());
    const std::string log = text(logFile);
    EXPECT_TRUE(contains(log, "Das Hauptmenü läuft nicht in dieser Sitzung; die Aktualisierung beginnt sofort")) << log;
    EXPECT_TRUE(contains(log, catalogue(1002))) << log;
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    ASSERT_EQ(menuStarts().size(), 1u);
    theirMenu.signal(SIGKILL);
    if (otherSession)
        otherSession->signal(SIGKILL);
}

// Something changed on the server while another user works with the menu
// program from the local installation: the update fails at once (its
// files are in use; no wait for the other user), the local copy stays as
// it was, and the log names who holds which file.
TEST_F(EndToEnd, AChangeWhileAnotherUserWorksFromTheInstallationFailsAtOnceNamingTheHolder)
{
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and a temporary folder other users can reach";
    writeFile(server + "/mrvmenu.exe", "#!/bin/sh\n[ -z \"$1\" ] || sleep \"$1\"\n");
    ASSERT_EQ(::chmod((server + "/mrvmenu.exe").c_str(), 0755), 0);
    updatedOnce(*this);
    const std::string theirs = openToNobody();
    e2e::ToolProcess theirMenu("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", local + "/mrvmenu.exe", "60"}, {},
                               theirs, theirs + "/menu-output");
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return readFile("/proc/" + std::to_string(theirMenu.pid()) + "/comm") == "mrvmenu.exe\n"; },
        kRunLimit));
    writeFile(server + "/mrvbase.dll", "base library 2");
    const auto before = snapshot(local);
    const std::size_t logBefore = text(logFile).size();

    auto tool = start({"-autoupdate"});
    expectExit(*tool, 2);

    EXPECT_FALSE(theirMenu.ended()) << "the start waited for the other user's menu program";
    const std::string log = text(logFile).substr(logBefore);
    EXPECT_TRUE(contains(log, "Konnte Datei " + local + "/mrvmenu.exe nicht sperren (benutzt von mrvmenu.exe, Prozess "
                                  + std::to_string(theirMenu.pid()) + ", Benutzer nobody)"))
        << log;
    EXPECT_TRUE(contains(text(dialogLog), catalogue(1012))) << text(dialogLog);
    EXPECT_EQ(snapshot(local), before);
    EXPECT_FALSE(contains(log, "Programm gestartet")) << log;
    theirMenu.signal(SIGKILL);
}

// Killed again in the middle of that repair (the incomplete copy moved out,
// the old one not yet back): the next start still ends with one complete
// copy, and nothing beside the local folder is left.
TEST_F(EndToEnd, AKillInTheMiddleOfTheRepairIsRepairedToo)
{
    const auto oldCopy = snapshot(local);
    {
        auto tool = startStoppedAt("kopieren-anfang", clientIni);
        killStopped(*tool);
    }
    {
        auto tool = startStoppedAt("zurueckholen", clientIni);
        killStopped(*tool);
    }
    ASSERT_FALSE(exists(local)) << "killed between moving the incomplete copy out and the old one back";
    ASSERT_FALSE(exists(marker));

    auto tool = start({"-autoupdate"});
    expectCleanExit(*tool);

    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    ASSERT_EQ(menuStarts().size(), 1u);
}

// A first filling killed in the middle leaves no old copy beside the local
// folder, only its unfinished copy with the marker: the next start does
// not take that for current, and fills the folder.
TEST_F(EndToEnd, AFirstFillingKilledInTheMiddleIsFilledByTheNextStart)
{
    fs::remove_all(local);
    {
        auto tool = startStoppedAt("kopieren-anfang", clientIni);
        killStopped(*tool);
    }
    ASSERT_TRUE(exists(local)) << "the first filling had begun";
    ASSERT_NE(copySnapshot(local), snapshot(server));
    ASSERT_FALSE(exists(marker));

    auto tool = start({"-autoupdate"});
    expectCleanExit(*tool);

    EXPECT_TRUE(contains(text(logFile), "nicht aktuell: Kopie unvollständig")) << text(logFile);
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    const auto starts = menuStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0][0], "new");
}

// The marker is a file anyone who may write the local folder may write.
// Naming a folder of the user's, it moves nothing: that folder keeps every
// file, and the update goes on as after any interruption.
TEST_F(EndToEnd, AMarkerNamingAFolderOfTheUsersMovesNothing)
{
    const std::string documents = tmp / "Dokumente";
    makeDirs(documents);
    writeFile(documents + "/brief.odt", "Sehr geehrte Damen und Herren");
    writeMenu(documents + "/mrvmenu.exe", "fake");
    const auto documentsBefore = snapshot(documents);
    writeFile(local + "/.velqclientupd-unvollstaendig", documents + "\n");

    auto tool = start({"-autoupdate"});
    expectCleanExit(*tool);

    EXPECT_EQ(snapshot(documents), documentsBefore);
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    EXPECT_TRUE(contains(text(logFile), "nennt " + documents + ", keinen Ordner daneben; nicht beachtet"))
        << text(logFile);
}

// An installation made by an earlier version (no record) that the menu
// program has written into: upgrading the tool must not lock it out. The
// update succeeds, the menu program starts, and the check agrees.
TEST_F(EndToEnd, AnInstallationMadeBeforeTheRecordKeepsWorking)
{
    makeDirs(local + "/logs");
    writeFile(local + "/logs/mrvmenu.log", "gestern");
    writeFile(local + "/benutzer.ini", "[ansicht]\n");

    auto tool = start({"-autoupdate"});
    expectCleanExit(*tool);
    ASSERT_EQ(menuStarts().size(), 1u);
    EXPECT_EQ(menuStarts()[0][0], "new");

    auto check = start({"-check"});
    expectExit(*check, 0);
    EXPECT_TRUE(contains(text(output), "nicht notwendig")) << text(output);
    // The menu program's own folder goes with the installation; nothing
    // is left beside it for the next start to report.
    EXPECT_EQ(text(local + "/logs/mrvmenu.log"), "gestern");
    EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
    auto again = start({"-autoupdate"});
    expectCleanExit(*again);
    EXPECT_EQ(text(local + "/logs/mrvmenu.log"), "gestern");
    EXPECT_FALSE(contains(text(logFile), "Unterbrochene Aktualisierung")) << text(logFile);
}

// Two configurations (two profiles, two users) naming one local folder:
// while one run fills it, the other leaves it alone at its start and is
// refused after a short wait; the first run then completes, and its
// success means a complete copy.
TEST_F(EndToEnd, TwoConfigurationsOnOneLocalFolderTakeTurns)
{
    struct Other {
        const char* what;
        bool anotherUser;
    };
    const bool canSwitchUser = canRunAsAnotherUser();
    for (const Other& o : {Other{"another configuration", false}, Other{"another user's configuration", true}}) {
        SCOPED_TRACE(o.what);
        if (o.anotherUser && !canSwitchUser)
            continue; // needs root and setpriv to start a process as another user
        fs::remove_all(tmp / "local");
        makeDirs(local);
        writeMenu(local + "/mrvmenu.exe", "old");
        writeFile(local + "/alt.dll", "old library");
        ::unlink(marker.c_str());
        // The other configuration: its own folder, the same local folder.
        std::string theirs = tmp / "client2";
        if (o.anotherUser)
            theirs = openToNobody();
        makeDirs(theirs);
        writeFile(theirs + "/mrvwin.ini", readFile(clientIni));
        ::chmod((theirs + "/mrvwin.ini").c_str(), 0644);

        auto first = startStoppedAt("kopieren-anfang", clientIni);
        const auto filling = snapshot(local);
        auto second = startIn(theirs, {"-autoupdate"}, theirs + "/mrvwin.ini", o.anotherUser);
        const auto status = second->waitForExit(kRunLimit);

        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 2)
            << describe(status) << "\n" << text(theirs + "/output") << text(theirs + "/log");
        // Another user who may not write the installation's folder cannot
        // even take its lock.
        EXPECT_TRUE(contains(text(theirs + "/log"), o.anotherUser ? "kann nicht gesperrt werden (Zugriff verweigert)"
                                                                  : "wird gerade von einem anderen Programm bearbeitet"))
            << text(theirs + "/log");
        EXPECT_EQ(snapshot(local), filling) << "the second run touched the copy being filled";

        first->signal(SIGCONT);
        expectCleanExit(*first);
        EXPECT_EQ(copySnapshot(local), snapshot(server));
        auto check = start({"-check"});
        expectExit(*check, 0);
    }
}

// A local folder the check may not read (another user's, mode 700) gives no
// answer at all: an error (6) with the reason, never "update needed". A
// relative local path is no local installation for the check as for the
// update: "nicht notwendig" (0) there, a refusal (2) here, whatever the
// current folder holds.
TEST_F(EndToEnd, TheCheckAnswersOnlyWhatItCanSee)
{
    if (!canRunAsAnotherUser())
        GTEST_SKIP() << "needs root, setpriv and a temporary folder other users can reach";
    const std::string theirs = openToNobody();
    for (const std::string& d : {tmp / "client", tmp / "local", server})
        ::chmod(d.c_str(), 0755);
    ::chmod(clientIni.c_str(), 0644);
    ::chmod(local.c_str(), 0700);
    auto check = startIn(theirs, {"-check"}, clientIni, true);
    const auto status = check->waitForExit(kRunLimit);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 6)
        << describe(status) << "\n" << text(theirs + "/output");
    EXPECT_TRUE(contains(text(theirs + "/output"), local)) << text(theirs + "/output");
    ::chmod(local.c_str(), 0755);

    std::string config = readFile(clientIni);
    for (std::size_t at; (at = config.find("fertig=" + local)) != std::string::npos;)
        config.replace(at, 7 + local.size(), "fertig=lokal/fertig");
    writeFile(clientIni, config);
    makeDirs(server + "/lokal/fertig"); // what the relative path would name from the server folder
    auto relativeCheck = start({"-check"});
    expectExit(*relativeCheck, 0);
    auto relativeUpdate = start({"-autoupdate"});
    expectExit(*relativeUpdate, 2);
}

// Spellings of the local path that name the same folder work as it does:
// the update replaces that folder and leaves nothing beside it.
TEST_F(EndToEnd, OtherSpellingsOfTheLocalPathWorkAsIt)
{
    const std::string configBefore = readFile(clientIni);
    for (const std::string& spelling : {local + "/.", local + "//", (tmp / "local") + "/./fertig/"}) {
        SCOPED_TRACE(spelling);
        std::string config = configBefore;
        for (std::size_t at = 0; (at = config.find("fertig=" + local + "\r\n", at)) != std::string::npos;
             at += 7 + spelling.size())
            config.replace(at, 7 + local.size(), "fertig=" + spelling);
        writeFile(clientIni, config);
        ::unlink(marker.c_str());

        auto tool = start({"-autoupdate"});
        expectCleanExit(*tool);

        EXPECT_EQ(copySnapshot(local), snapshot(server));
        EXPECT_EQ(names(tmp / "local"), std::vector<std::string>{"fertig"});
        auto check = start({"-check"});
        expectExit(*check, 0);
    }
}
