// End-to-end tests on Windows: the real velqclientupd.exe, copied into the
// server folder of a temporary installation and started from there, as the
// client's users start it (on Qt's offscreen platform, its dialogs recorded
// in a file). The menu program is the test helper, which writes its working
// folder to "marker" where it starts.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32_p.h"
#include "tests/support/messagetext.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

using namespace testsupport;
using namespace std::chrono_literals;
using platform::win32::widen;

namespace {

constexpr auto kRunLimit = 60s;

// The program started with extra environment variables and its output in a
// file; killed when it outlives the test.
class Tool {
public:
    Tool(const std::string& program, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env, const std::string& folder, const std::string& output)
    {
        // The environment block: this process's, with env laid over it.
        std::map<std::wstring, std::wstring> vars;
        if (wchar_t* block = GetEnvironmentStringsW()) {
            for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
                const std::wstring entry = p;
                const std::size_t eq = entry.find(L'=', 1);
                if (eq != std::wstring::npos)
                    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
            FreeEnvironmentStringsW(block);
        }
        for (const auto& [k, v] : env)
            vars[widen(k)] = widen(v);
        std::wstring block;
        for (const auto& [k, v] : vars)
            block += k + L"=" + v + L'\0';
        block += L'\0';

        std::wstring cmd = L"\"" + widen(program) + L"\"";
        for (const auto& a : args)
            cmd += L" " + widen(a);
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        const HANDLE out = CreateFileW(widen(output).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out;
        si.hStdError = out;
        si.hStdInput = nullptr;
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcessW(widen(program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT, block.data(), widen(folder).c_str(), &si, &pi);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        if (!ok)
            throw std::runtime_error("cannot start " + program);
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
    }
    ~Tool()
    {
        if (process_) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The exit code once it ended; nullopt when it still ran at the limit
    // (it is then killed).
    std::optional<int> waitForExit(std::chrono::milliseconds limit)
    {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 99);
            WaitForSingleObject(process_, INFINITE);
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

private:
    HANDLE process_ = nullptr;
};

template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string text(const std::string& file)
{
    return exists(file) ? readFile(file) : "";
}

// A copy of the helper program with tag appended: a different file that
// runs the same (Windows ignores what follows the program's image).
void writeMenu(const std::string& path, const std::string& tag)
{
    writeFile(path, readFile(helperProgram()) + tag);
}

} // namespace

// <tmp>\server\fertig  the server's program folder, with the program itself
// <tmp>\local\fertig   the local installation, an older copy
// <tmp>\client\mrvwin.ini
class EndToEndWin : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp / "server";
        server = root + "\\fertig";
        local = tmp / "local\\fertig";
        clientIni = tmp / "client\\mrvwin.ini";
        logFile = tmp / "velqclientupd.log";
        dialogLog = tmp / "dialogs.log";
        output = tmp / "output.txt";
        for (const std::string& d : {server, local, tmp / "client"})
            makeDirs(d);
        program = server + "\\velqclientupd.exe";
        writeFile(program, readFile(VELQCUPD_BINARY));
        writeMenu(server + "\\mrvmenu.exe", "neu");
        writeFile(server + "\\mrvbase.dll", "base library");
        writeFile(server + "\\formulare.dat", std::string(200000, 'f'));
        writeMenu(local + "\\mrvmenu.exe", "alt");
        writeFile(local + "\\alt.dll", "old library");
        config = "; Client-Konfiguration\r\n"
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
                 "Server=erp-db01\r\n";
        writeFile(clientIni, config);
    }

    std::unique_ptr<Tool> start(const std::vector<std::string>& args)
    {
        return std::make_unique<Tool>(program, args,
                                      std::map<std::string, std::string>{
                                          {"MRVWIN", clientIni},
                                          {"VELQCUPD_LOG", logFile},
                                          {"VELQCUPD_DIALOG_LOG", dialogLog},
                                          {"QT_QPA_PLATFORM", "offscreen"},
                                      },
                                      server, output);
    }

    void expectExit(Tool& tool, int code)
    {
        const auto status = tool.waitForExit(kRunLimit);
        EXPECT_EQ(status, std::optional<int>(code)) << "output:\n" << text(output) << "\nlog:\n" << text(logFile)
                                                    << "\ndialogs:\n" << text(dialogLog);
    }

    // The local copy holds what the server holds (the program itself aside).
    void expectLocalIsServersCopy()
    {
        for (const char* f : {"mrvmenu.exe", "mrvbase.dll", "formulare.dat"})
            EXPECT_EQ(text(local + "\\" + f), text(server + "\\" + f)) << f;
        EXPECT_FALSE(exists(local + "\\alt.dll"));
    }

    TempDir tmp;
    std::string root, server, local, clientIni, logFile, dialogLog, output, program, config;
};

// The unattended update as the client's start script runs it: the copy is
// renewed, the fresh menu program starts from the local folder, the
// configuration keeps every byte.
TEST_F(EndToEndWin, AutoUpdateRenewsTheCopyAndStartsTheFreshMenu)
{
    auto tool = start({"-autoupdate"});
    expectExit(*tool, 0);
    expectLocalIsServersCopy();
    ASSERT_TRUE(waitUntil([&] { return exists(local + "\\marker"); }, 10s)) << text(logFile);
    EXPECT_EQ(text(local + "\\marker"), local + "\n");
    EXPECT_EQ(text(clientIni), config);
    EXPECT_EQ(text(dialogLog), "") << "an unattended run shows no dialog";
}

// Where the users may read the configuration but make no file beside it (a
// folder an administrator prepared), the program starts all the same: the
// check answers, the unattended update runs and starts the menu program,
// and the folder holds nothing new.
TEST_F(EndToEndWin, AConfigurationFolderWithoutTheRightToMakeFilesStopsNothing)
{
    FrozenFolder frozen(tmp / "client");
    if (!frozen.made())
        GTEST_SKIP() << "cannot deny making files in a folder here";

    auto check = start({"-check"});
    expectExit(*check, 1);
    auto tool = start({"-autoupdate"});
    expectExit(*tool, 0);
    expectLocalIsServersCopy();
    EXPECT_TRUE(waitUntil([&] { return exists(local + "\\marker"); }, 10s)) << text(logFile);
    EXPECT_EQ(names(tmp / "client"), std::vector<std::string>{"mrvwin.ini"});
    EXPECT_EQ(text(clientIni), config);
}

// While one run works on the configuration (here: waiting for the running
// menu program), a second is refused with its own status and changes
// nothing; the check still answers. When the menu program ends, the first
// run goes on and updates.
TEST_F(EndToEndWin, ASecondInstanceIsRefusedWhileTheFirstWaitsForTheMenu)
{
    makeDirs(tmp / "elsewhere");
    auto menu = std::make_unique<RunningProgram>(tmp / "elsewhere\\mrvmenu.exe");
    auto first = start({"-autoupdate"});
    ASSERT_TRUE(waitUntil([&] { return contains(text(logFile), "mrvmenu.exe"); }, kRunLimit)) << text(logFile);

    auto second = start({"-autoupdate"});
    expectExit(*second, 3);
    auto check = start({"-check"});
    expectExit(*check, 1);
    EXPECT_EQ(text(local + "\\alt.dll"), "old library") << "the refused run changed the copy";

    menu.reset();
    expectExit(*first, 0);
    expectLocalIsServersCopy();
}

// The configuration is write-protected (read-only attribute): the
// unattended update, which only reads it, runs; the file keeps its
// attribute and its bytes.
TEST_F(EndToEndWin, AWriteProtectedConfigurationIsOnlyRead)
{
    setMode(clientIni, 0444);
    auto tool = start({"-autoupdate"});
    expectExit(*tool, 0);
    expectLocalIsServersCopy();
    EXPECT_EQ(modeOf(clientIni), 0444u);
    EXPECT_EQ(text(clientIni), config);
}
