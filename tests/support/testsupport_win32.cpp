// The test helpers' Windows parts: second processes are the helper program
// (helper_win32.cpp), file attributes stand in for permission bits.
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

#include <aclapi.h>
#include <cstdlib>
#include <cstring>
#include <winioctl.h>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/path.h"
#include "platform/win32_p.h"

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::widen;

namespace testsupport {

namespace {

// Builds a path from UTF-8 text by copying its bytes as char8_t, so std::filesystem decodes them
// as UTF-8 and not in the active code page.
fs::path u8(const std::string& s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

// Returns the argument widened and bare when it is non-empty and has no space, tab or quote;
// otherwise it is wrapped in double quotes with a backslash before each inner quote. For example,
// a b"c becomes "a b\"c". An empty argument becomes "" so it still counts as one argument.
std::wstring quote(const std::string& arg)
{
    std::wstring w = widen(arg);
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos)
        return w;
    std::wstring r = L"\"";
    for (wchar_t c : w) {
        if (c == L'"')
            r += L'\\';
        r += c;
    }
    return r + L"\"";
}

// Starts program with args; with waitForOk, reads its standard output until
// it says "ok"; with firstChar, reads one character into it. Returns the
// process handle.
HANDLE startHelper(const std::string& program, const std::vector<std::string>& args, bool waitForOk, long& pid,
                   char* firstChar = nullptr)
{
    // Both pipe handles are created inheritable so the child can receive the write end as its
    // standard output.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        throw std::runtime_error("CreatePipe failed");
    // The read end is excluded from inheritance, so only the write end passes to the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The command line repeats the program as its first word, quoted the same way as the arguments
    // that follow.
    std::wstring cmd = quote(program);
    for (const auto& a : args)
        cmd += L" " + quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // Handle inheritance is on (TRUE) so the child gets writeEnd; the program is named explicitly,
    // so no search path is used.
    const BOOL started = CreateProcessW(widen(program).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    // This process's copy of the write end is closed at once, so when the child exits or closes
    // its output, ReadFile fails instead of blocking forever.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("cannot start " + program);
    }
    CloseHandle(pi.hThread);
    pid = static_cast<long>(pi.dwProcessId);
    std::string out;
    // One byte is read. On failure, or when the child ends without output, the byte is set to
    // '\0', which matches no expected character.
    if (firstChar) {
        DWORD got = 0;
        if (!ReadFile(readEnd, firstChar, 1, &got, nullptr) || got != 1)
            *firstChar = '\0';
    }
    // Bytes are read one at a time until a newline arrives or the pipe ends. Anything the child
    // writes after its first line is never read, since the read end is closed below.
    if (waitForOk) {
        char c;
        DWORD got = 0;
        while (out.find('\n') == std::string::npos && ReadFile(readEnd, &c, 1, &got, nullptr) && got == 1)
            out += c;
    }
    CloseHandle(readEnd);
    // A trailing "\n" and then "\r" are stripped, so "ok\r\n" compares equal to "ok".
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (!out.empty() && out.back() == '\r') // a console program's text mode
        out.pop_back();
    // Any other first line, including empty output from a child that exited early, kills the child
    // and waits for it before throwing, so no helper is left running.
    if (waitForOk && out != "ok") {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        throw std::runtime_error(program + " did not get ready: " + out);
    }
    // The caller owns this process handle and releases it through stopHelper.
    return pi.hProcess;
}

// Kills the helper rather than asking it to end, then waits until it is gone so its open files are
// released before the caller continues. A null handle is ignored.
void stopHelper(void* process)
{
    if (process) {
        TerminateProcess(static_cast<HANDLE>(process), 1);
        WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
        CloseHandle(static_cast<HANDLE>(process));
    }
}

// Clears the read-only attribute on p and, for real folders, on everything beneath them. Reparse
// points are not entered, so a link's target outside the tree keeps its attributes. Errors are
// ignored.
void clearReadOnlyTree(const fs::path& p)
{
    std::error_code ec;
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)
        && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        for (auto& e : fs::directory_iterator(p, ec))
            clearReadOnlyTree(e.path());
}

} // namespace

// Wine is recognised by an export that only its ntdll provides; on Windows the lookup yields null
// and the result is false.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string helperProgram()
{
    // VELQ_TEST_HELPER is a build-time definition holding the helper program's path.
    return VELQ_TEST_HELPER;
}

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args)
{
    // The constructor waits for the "ok" line only when the first argument is hold, write or
    // sleep. For any other command, or none, it returns as soon as the process has started.
    const bool waits = !args.empty() && (args[0] == "hold" || args[0] == "write" || args[0] == "sleep");
    process_ = startHelper(program, args, waits, pid_);
}

HelperProcess::HelperProcess(FirstChar, const std::string& program, const std::vector<std::string>& args)
{
    // This overload reads the helper's first output character into firstChar_ instead of waiting
    // for "ok".
    process_ = startHelper(program, args, false, pid_, &firstChar_);
}

HelperProcess::~HelperProcess()
{
    stop();
}

void HelperProcess::stop()
{
    // The handle is reset so that a second stop, such as the one the destructor makes, passes null
    // and does nothing.
    stopHelper(process_);
    process_ = nullptr;
}

std::string linuxPath(const std::string& path)
{
    using Fn = char*(__cdecl*)(const wchar_t*);
    // The Wine export gives the Unix name of a Windows path. Without it, as outside Wine, or when
    // it yields null, the result is empty.
    const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn)
        return {};
    char* unix = fn(widen(path).c_str());
    if (!unix)
        return {};
    std::string r = unix;
    // The name is copied out, then its buffer is released with HeapFree on the process heap.
    HeapFree(GetProcessHeap(), 0, unix);
    return r;
}

// Wine starts a Linux program when CreateProcess is given one, but its
// process handle says nothing reliable about that program's end: a shell
// around it writes the exit code to a file, which is awaited instead.
int runLinuxProgram(const std::vector<std::string>& argv)
{
    // -1 reports every failure here: not under Wine, no arguments, no Unix status path, a failed
    // start, or no status within the wait.
    if (!underWine() || argv.empty())
        return -1;
    // The counter together with the process id gives each call its own status file name.
    static int counter = 0;
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    const std::string status = platform::joinPath(
        narrow(base, n), "velq-linux-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    const std::string unixStatus = linuxPath(status);
    if (unixStatus.empty())
        return -1;
    // The Unix status path is passed as $0. The script runs "$@", writes $? to "$0.t" and renames
    // that file to "$0". The status file therefore appears only when complete, and the poll never
    // reads a half-written number.
    std::wstring cmd = L"/bin/sh -c " + quote("\"$@\"; echo $? > \"$0.t\" && mv \"$0.t\" \"$0\"") + L" "
        + quote(unixStatus);
    for (const auto& a : argv)
        cmd += L" " + quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Z:\bin\sh names /bin/sh through Wine's drive for the Linux root.
    if (!CreateProcessW(L"Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // Both handles are closed at once, because the end of the program is learnt only from the
    // status file.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Polls up to 1000 times, 10 ms apart, about ten seconds in all. The file is deleted once
    // read, and atoi yields 0 for text that is not a number.
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        if (exists(status)) {
            text = readFile(status);
            DeleteFileW(widen(status).c_str());
            return std::atoi(text.c_str());
        }
        Sleep(10);
    }
    return -1;
}

namespace {
bool isReparsePoint(const std::string& path)
{
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    // True for symbolic links and junctions alike; false also when path does not exist.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::wstring fullPath(const std::string& path)
{
    wchar_t buf[32768];
    // Resolves path against the current folder. n is the length written, and it is 0 on failure,
    // which gives an empty string.
    const DWORD n = GetFullPathNameW(widen(path).c_str(), 32768, buf, nullptr);
    return std::wstring(buf, n);
}
} // namespace

bool makeSymbolicLink(const std::string& link, const std::string& target)
{
    constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // The target is made absolute first, so the link does not depend on the folder it sits in.
    // Creation is tried with the unprivileged flag and then without it, both times as a directory
    // link.
    if (!CreateSymbolicLinkW(widen(link).c_str(), fullPath(target).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)
        && !CreateSymbolicLinkW(widen(link).c_str(), fullPath(target).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        return false;
    // Success is confirmed by the link now showing as a reparse point.
    return isReparsePoint(link);
}

// The mount point's reparse data: the target as the system names it
// ("\??\C:\x") and as it is shown ("C:\x").
bool makeJunction(const std::string& link, const std::string& target)
{
    if (!CreateDirectoryW(widen(link).c_str(), nullptr))
        return false;
    // Buffer layout: an 8-byte header (tag, data length, two zero bytes), four 16-bit name offsets
    // and lengths, then both names, each followed by a NUL. For target C:\x, the shown name has 4
    // characters and the substitute has 8, so pathBytes = (8+1+4+1)*2 = 28. The buffer is 44
    // bytes, ReparseDataLength is 36 and PrintNameOffset is 18.
    const std::wstring shown = fullPath(target), substitute = L"\\??\\" + shown;
    const std::size_t pathBytes = (substitute.size() + 1 + shown.size() + 1) * sizeof(wchar_t);
    std::vector<char> buf(16 + pathBytes, 0);
    // Stores v as two bytes, low byte first.
    auto put16 = [&](std::size_t at, std::size_t v) {
        buf[at] = static_cast<char>(v & 0xff);
        buf[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    put16(4, 8 + pathBytes);                                      // ReparseDataLength
    put16(8, 0);                                                  // SubstituteNameOffset
    put16(10, substitute.size() * sizeof(wchar_t));               // SubstituteNameLength
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));         // PrintNameOffset
    put16(14, shown.size() * sizeof(wchar_t));                    // PrintNameLength
    std::memcpy(buf.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), shown.c_str(),
                shown.size() * sizeof(wchar_t));
    // Backup semantics lets a folder be opened, and the reparse-point flag makes the call act on
    // the folder itself.
    const HANDLE h = CreateFileW(widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool ok = h != INVALID_HANDLE_VALUE
        && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                           &returned, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // On failure the empty folder made above is removed, so the link name is free again.
    if (!ok) {
        RemoveDirectoryW(widen(link).c_str());
        return false;
    }
    return isReparsePoint(link);
}

bool makeLinuxLink(const std::string& link, const std::string& target)
{
    // The link itself does not exist yet, so only its parent folder is translated to a Unix name,
    // and the file name is appended after it.
    const std::string from = linuxPath(target);
    const std::string parent = linuxPath(platform::extractFileDir(link));
    if (from.empty() || parent.empty())
        return false;
    // Success needs ln to exit with 0 and the result to show as a reparse point on the Windows
    // side.
    return runLinuxProgram({"/bin/ln", "-s", from, parent + "/" + platform::extractFileName(link)}) == 0
        && isReparsePoint(link);
}

namespace {
// Whether a new file can be made in folder (it is removed again).
bool canCreateIn(const std::string& folder)
{
    const std::wstring probe = widen(platform::joinPath(folder, "velq-probe.tmp"));
    // CREATE_NEW fails when a probe file already exists, which also counts as "cannot create".
    // Delete-on-close removes the probe when the handle is closed.
    const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}
} // namespace

FrozenFolder::FrozenFolder(const std::string& folder) : folder_(folder)
{
    // Under Wine the folder is frozen with chattr +i on its Unix name. made_ needs that to succeed
    // and a probe file to be refused afterwards.
    if (underWine()) {
        const std::string unix = linuxPath(folder);
        chattr_ = !unix.empty() && runLinuxProgram({"/usr/bin/chattr", "+i", unix}) == 0;
        made_ = chattr_ && !canCreateIn(folder);
        return;
    }
    // A rule that denies everyone adding or removing entries, put before
    // the inherited ones; the files keep their own rules.
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    deny.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    deny.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    wchar_t everyone[] = L"EVERYONE";
    deny.Trustee.ptstrName = everyone;
    const std::wstring w = widen(folder);
    PACL old = nullptr, changed = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // sd owns the memory that old points into; it is kept until the destructor when the new rule
    // is applied.
    if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                              &sd) != ERROR_SUCCESS)
        return;
    // changed is a new ACL made from old plus the deny entry; it is freed once applied.
    if (SetEntriesInAclW(1, &deny, old, &changed) == ERROR_SUCCESS) {
        acl_ = SetNamedSecurityInfoW(const_cast<wchar_t*>(w.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, changed, nullptr) == ERROR_SUCCESS;
        LocalFree(changed);
    }
    // made_ is set only when the rule was applied and a probe file can no longer be made in
    // folder.
    made_ = acl_ && !canCreateIn(folder);
    // The old rules are put back as they were.
    if (acl_)
        oldSecurity_ = sd;
    else
        LocalFree(sd);
}

FrozenFolder::~FrozenFolder()
{
    // Undoes whichever freeze the constructor applied; the result of chattr -i is not checked.
    if (chattr_)
        runLinuxProgram({"/usr/bin/chattr", "-i", linuxPath(folder_)});
    if (!acl_)
        return;
    PACL old = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    // old points into oldSecurity_, so the descriptor is freed only after the restore.
    if (GetSecurityDescriptorDacl(oldSecurity_, &present, &old, &defaulted))
        SetNamedSecurityInfoW(const_cast<wchar_t*>(widen(folder_).c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, old, nullptr);
    LocalFree(oldSecurity_);
}

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0)
        throw std::runtime_error("GetTempPath failed");
    // Tries names velqtest.N with N below 1000000000 in the temp folder, up to 100 times. Only a
    // name that already exists leads to another try; any other error ends the loop and throws.
    std::mt19937 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            platform::joinPath(narrow(base, n), "velqtest." + std::to_string(gen() % 1000000000u));
        if (CreateDirectoryW(widen(candidate).c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // If removal fails, read-only attributes are cleared throughout and removal is tried once
    // more. A read-only file can block deletion on Windows. Errors are not reported from the
    // destructor.
    fs::remove_all(u8(path_), ec);
    if (ec) {
        clearReadOnlyTree(u8(path_));
        fs::remove_all(u8(path_), ec);
    }
}

void setMTime(const std::string& path, long long seconds, long nanoseconds)
{
    // Backup semantics lets folders be opened too. Only the last-write time changes, since
    // creation and access times are passed as null.
    const HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    // For example, seconds 1 and nanoseconds 500000000 give 1500000000 ns.
    const FILETIME ft = platform::win32::nsToFileTime(seconds * 1000000000LL + nanoseconds);
    const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    if (!ok)
        throw std::runtime_error("SetFileTime " + path);
}

void setMode(const std::string& path, unsigned mode)
{
    const std::wstring w = widen(path);
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("cannot read the attributes of " + path);
    // Only the write bits matter: 0644 makes the file writable and 0444 makes it read-only. All
    // other bits are ignored.
    const DWORD wanted = (mode & 0222) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesW(w.c_str(), wanted))
        throw std::runtime_error("cannot set the attributes of " + path);
}

unsigned modeOf(const std::string& path)
{
    const DWORD attrs = GetFileAttributesW(widen(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("cannot read the attributes of " + path);
    // Only 0444 or 0666 can result, so a round trip through setMode keeps writability alone.
    return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
}

long long mtimeNsOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &a))
        return 0;
    return platform::win32::fileTimeToNs(a.ftLastWriteTime);
}

std::uint64_t fileIdOf(const std::string& path)
{
    const HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (!ok)
        throw std::runtime_error("cannot look at " + path);
    // The two halves of the file index are combined into one 64-bit id, which does not include the
    // volume serial number.
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name))
{
    const std::wstring w = widen(name_);
    // The first call returns the size needed, including the terminating NUL. The second returns
    // the characters copied without it, so resize drops the terminator. An unset variable leaves
    // old_ empty, and the destructor then removes it.
    if (const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0); n > 0) {
        std::wstring v(n, L'\0');
        v.resize(GetEnvironmentVariableW(w.c_str(), v.data(), n));
        old_ = narrow(v);
    }
    // A nullopt value removes the variable.
    SetEnvironmentVariableW(w.c_str(), value ? widen(*value).c_str() : nullptr);
}

EnvGuard::~EnvGuard()
{
    SetEnvironmentVariableW(widen(name_).c_str(), old_ ? widen(*old_).c_str() : nullptr);
}

bool setImmutable(const std::string&, bool)
{
    // Always false, so callers learn that this fault cannot be made here.
    return false; // no such flag on Windows
}

FileHolder::FileHolder(const std::string& path, How how)
{
    if (how != How::Open)
        throw std::runtime_error("a file held only through a mapping is a Linux case");
    // Waits for the helper's "ok" line, so the constructor returns only after it reports ready.
    // The handle is stored as an integer and cast back by the destructor.
    process_ = reinterpret_cast<std::intptr_t>(startHelper(helperProgram(), {"hold", path}, true, pid_));
}

FileHolder::~FileHolder()
{
    stopHelper(reinterpret_cast<void*>(process_));
}

UndeletableFile::UndeletableFile(const std::string& path)
    : path_(path), made_(true), holder_(std::make_unique<FileHolder>(path))
{
}

UndeletableFile::~UndeletableFile() = default;

std::string UndeletableFile::reason()
{
    // A fixed text, the same for every file.
    return "belegt";
}

std::string heldBy(long pid, const std::string& program)
{
    // Wine's Restart Manager names no process at all.
    if (underWine())
        return "benutzt von einem anderen Programm";
    // An empty program name falls back to the helper's file name after the last slash or
    // backslash. With no separator, npos + 1 is 0 and the whole name is kept. Helper C:\t\h.exe
    // with pid 42 gives "benutzt von h.exe, Prozess 42".
    std::string name = program;
    if (name.empty()) {
        name = helperProgram();
        name = name.substr(name.find_last_of("/\\") + 1);
    }
    return "benutzt von " + name + ", Prozess " + std::to_string(pid);
}

std::vector<std::string> openFilesUnder(const std::string& folder)
{
    std::vector<std::string> r;
    std::error_code ec;
    // Each regular file is opened with no sharing allowed. A sharing violation means another
    // handle has the file open, and the file is listed; other errors are skipped. A failing walk
    // ends silently through ec.
    for (auto& e : fs::recursive_directory_iterator(u8(folder), ec)) {
        if (!e.is_regular_file(ec))
            continue;
        const HANDLE h = CreateFileW(e.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        else if (GetLastError() == ERROR_SHARING_VIOLATION)
            r.push_back(narrow(e.path().wstring()));
    }
    return r;
}

RunningProgram::RunningProgram(const std::string& path, const std::string& holdOpen)
{
    // The helper is copied over path, replacing any file there, and the copy is run. The
    // executable at path is thus in use; with holdOpen, the copy is also started with hold on that
    // file.
    if (!CopyFileW(widen(helperProgram()).c_str(), widen(path).c_str(), FALSE))
        throw std::runtime_error("cannot copy the helper program to " + path);
    const std::vector<std::string> args = holdOpen.empty() ? std::vector<std::string>{"sleep"}
                                                           : std::vector<std::string>{"hold", holdOpen};
    process_ = reinterpret_cast<std::intptr_t>(startHelper(path, args, true, pid_));
}

RunningProgram::~RunningProgram()
{
    stopHelper(reinterpret_cast<void*>(process_));
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME local{}, utc{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    FILETIME ft;
    // The fields are read as local time in the current time zone and converted to UTC. Sub-second
    // fields stay zero, and an invalid date throws.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
        throw std::runtime_error("cannot convert a local time");
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(platform::win32::fileTimeToNs(ft))));
}

FolderLockHolder::FolderLockHolder(const std::string& helper, const std::string& folder)
{
    // The helper's first output character decides: '1' means it holds the lock, and anything else,
    // no output included, means it does not. process_ owns this HelperProcess through a void
    // pointer.
    auto* process = new HelperProcess(HelperProcess::FirstChar{}, helper, {folder});
    process_ = process;
    pid_ = process->pid();
    holds_ = process->firstChar() == '1';
}

FolderLockHolder::~FolderLockHolder()
{
    // The explicit stop comes before the delete; the deleted object's own stop then finds a null
    // handle.
    stop();
    delete static_cast<HelperProcess*>(process_);
}

void FolderLockHolder::stop()
{
    if (process_)
        static_cast<HelperProcess*>(process_)->stop();
}

} // namespace testsupport
