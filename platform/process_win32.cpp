#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "platform/process_common.h"
#include "platform/win32_p.h"

// After windows.h, which they need.
#include <restartmanager.h>
#include <tlhelp32.h>

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

// One argument as the C runtime of the started program splits it again:
// quotes around it when it holds blanks or quotes, a quote inside escaped
// with a backslash, and backslashes doubled only where a quote follows them.
std::wstring quoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring r = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            r.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            r.append(backslashes * 2 + 1, L'\\');
            r += L'"';
        } else {
            r.append(backslashes, L'\\');
            r += *it;
        }
    }
    r += L'"';
    return r;
}

std::string absolute(const std::string& path)
{
    const std::wstring w = win32::widen(path);
    const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return path;
    full.resize(got);
    return win32::narrow(full);
}

// A working folder that is not there would otherwise be reported as a
// failure of the program.
Status checkWorkingFolder(const std::string& folder)
{
    if (folder.empty())
        return {};
    const DWORD attrs = ::GetFileAttributesW(winPath(folder).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return win32::lastError("Arbeitsordner nicht erreichbar", folder);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return Status::fromWin32(ERROR_DIRECTORY, "Arbeitsordner nicht erreichbar", folder);
    return {};
}

// Starts program (relative names count from the current folder, as on
// Linux) with args in workingFolder. The handles of the new process are
// returned in info.
Status start(const std::string& program, const std::vector<std::string>& args,
             const std::string& workingFolder, DWORD flags, PROCESS_INFORMATION& info)
{
    const DWORD attrs = ::GetFileAttributesW(winPath(program).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return win32::lastError("Programmstart", program);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        return win32::isAFolder("Programmstart", program);
    if (Status s = checkWorkingFolder(workingFolder); !s)
        return s;
    // CreateProcessW fails on a longer one (and wine's heap suffers).
    if (!workingFolder.empty() && workingFolderLength(workingFolder) > maxWorkingFolderLength())
        return Status::failure("Programmstart", program,
                               "der Arbeitsordner " + workingFolder + " ist länger als "
                                   + std::to_string(maxWorkingFolderLength()) + " Zeichen");

    const std::string file = absolute(program);
    std::wstring commandLine = quoteArgument(win32::widen(program));
    for (const std::string& a : args)
        commandLine += L" " + quoteArgument(win32::widen(a));
    const std::wstring folder = workingFolder.empty() ? std::wstring() : win32::widen(absolute(workingFolder));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!::CreateProcessW(winPath(file).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          flags | CREATE_UNICODE_ENVIRONMENT, nullptr, folder.empty() ? nullptr : folder.c_str(),
                          &si, &info))
        return win32::lastError("Programmstart", program);
    return {};
}

} // namespace

long currentProcessId()
{
    return static_cast<long>(::GetCurrentProcessId());
}

namespace process {

// The path the program was started under (a mapped drive letter stays a
// drive letter), as the system recorded it.
std::string programPath()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size()) {
            buf.resize(n);
            return win32::fromWinPath(buf);
        }
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

// The sessions of a terminal server are told apart by their number; a
// process whose session cannot be asked (it has ended meanwhile) is not
// this session's.
Result<std::vector<ProcessEntry>> sessionProcesses()
{
    std::vector<ProcessEntry> processes;
    DWORD mine = 0;
    const bool sessions = ::ProcessIdToSessionId(::GetCurrentProcessId(), &mine) != 0;
    const UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid())
        return win32::lastError("Prozessliste lesen", "");
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
        DWORD theirs = 0;
        if (sessions && (!::ProcessIdToSessionId(e.th32ProcessID, &theirs) || theirs != mine))
            continue;
        processes.push_back(
            {static_cast<long>(e.th32ProcessID), win32::narrow(e.szExeFile, std::wcslen(e.szExeFile))});
    }
    return processes;
}

} // namespace process

namespace {
// The file name of the program a process runs, as the process list shows
// it; "" when the process may not be looked into.
std::string programNameOf(DWORD pid)
{
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid())
        return {};
    wchar_t buf[32768];
    DWORD size = 32768;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buf, &size))
        return {};
    return extractFileName(win32::narrow(buf, size));
}
} // namespace

// The Restart Manager knows which processes hold a file open, a running
// program's own file and loaded DLLs included. Processes of other users are
// listed too; their names only where this user may look into them (else
// the Restart Manager's own name for them).
std::vector<ProcessUsingFile> processesUsingFile(const std::string& path)
{
    std::vector<ProcessUsingFile> result;
    DWORD session = 0;
    wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return result;
    const std::wstring file = win32::widen(absolute(path));
    LPCWSTR files[] = {file.c_str()};
    std::vector<RM_PROCESS_INFO> infos;
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        UINT needed = 0, count = 0;
        DWORD reasons = 0;
        DWORD rc = ERROR_MORE_DATA;
        // The list can grow between the two calls.
        for (int attempt = 0; rc == ERROR_MORE_DATA && attempt < 5; ++attempt) {
            infos.resize(needed);
            count = static_cast<UINT>(infos.size());
            rc = ::RmGetList(session, &needed, &count, infos.data(), &reasons);
        }
        infos.resize(rc == ERROR_SUCCESS ? count : 0);
    }
    ::RmEndSession(session);
    DWORD mine = 0;
    const bool sessions = ::ProcessIdToSessionId(::GetCurrentProcessId(), &mine) != 0;
    for (const RM_PROCESS_INFO& info : infos) {
        ProcessUsingFile p;
        p.pid = static_cast<long>(info.Process.dwProcessId);
        // Another session of a terminal server: another user's work.
        if (sessions && info.TSSessionId != mine && info.TSSessionId != static_cast<DWORD>(-1))
            p.owner = "Sitzung " + std::to_string(info.TSSessionId);
        p.name = programNameOf(info.Process.dwProcessId);
        if (p.name.empty())
            p.name = win32::narrow(info.strAppName, std::wcslen(info.strAppName));
        result.push_back(std::move(p));
    }
    return result;
}

std::size_t maxWorkingFolderLength()
{
    return MAX_PATH - 2;
}

std::size_t workingFolderLength(const std::string& folder)
{
    std::wstring full = win32::widen(absolute(lexicallyPlain(folder)));
    if (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    return full.size();
}

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder)
{
    PROCESS_INFORMATION info{};
    // Its own process group, no console of ours: Ctrl+C in our console and
    // the end of this process leave it running.
    if (Status s = start(program, args, workingFolder, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, info); !s)
        return s;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

Result<int> runAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workingFolder)
{
    PROCESS_INFORMATION info{};
    if (Status s = start(program, args, workingFolder, 0, info); !s)
        return s;
    ::CloseHandle(info.hThread);
    const UniqueHandle process(info.hProcess);
    DWORD code = 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &code))
        return win32::lastError("Programmende abwarten", program);
    return static_cast<int>(code);
}

void useParentConsole()
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
        return; // redirected to a file or a pipe: that is where it goes
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started without a console (from the Explorer, say)
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
}

namespace {
std::mutex closeRequestMutex;
std::function<void(const std::string&)> closeRequestHandler;

const char* closeRequestName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return "Strg+C";
    case CTRL_BREAK_EVENT:
        return "Strg+Untbr";
    case CTRL_CLOSE_EVENT:
        return "Konsole geschlossen";
    case CTRL_LOGOFF_EVENT:
        return "Abmeldung";
    case CTRL_SHUTDOWN_EVENT:
        return "Herunterfahren";
    default:
        return "Konsolenereignis";
    }
}

BOOL WINAPI onConsoleControl(DWORD event)
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(closeRequestMutex);
        handler = closeRequestHandler;
    }
    if (!handler)
        return FALSE;
    handler(closeRequestName(event));
    // The console closing (and the session ending) end the process as soon
    // as this returns: it returns only when the program has ended by itself.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}
} // namespace

// Windows calls console control handlers on a thread of their own.
bool watchCloseRequests(std::function<void(const std::string& what)> onRequest)
{
    {
        std::lock_guard<std::mutex> lock(closeRequestMutex);
        closeRequestHandler = std::move(onRequest);
    }
    return ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

void stopWatchingCloseRequests()
{
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
    std::lock_guard<std::mutex> lock(closeRequestMutex);
    closeRequestHandler = nullptr;
}

// Builds with test hooks only: the whole process stops (every thread
// suspended, this one last) so that an end-to-end test can end it at
// exactly this point, as SIGSTOP does on Linux.
void reachedPhase([[maybe_unused]] const char* phase)
{
#ifdef VELQ_TEST_HOOKS
    static const std::optional<std::string> stopAt = getEnv("VELQCUPD_STOP_AT");
    if (!stopAt || *stopAt != phase)
        return;
    const DWORD self = ::GetCurrentThreadId(), pid = ::GetCurrentProcessId();
    const UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snap.valid()) {
        THREADENTRY32 t{};
        t.dwSize = sizeof t;
        for (BOOL more = ::Thread32First(snap.get(), &t); more; more = ::Thread32Next(snap.get(), &t)) {
            if (t.th32OwnerProcessID != pid || t.th32ThreadID == self)
                continue;
            if (const HANDLE h = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID)) {
                ::SuspendThread(h);
                ::CloseHandle(h);
            }
        }
    }
    ::SuspendThread(::GetCurrentThread());
#endif
}

} // namespace platform
