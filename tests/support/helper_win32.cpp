// A small program that the Windows tests start as a second process:
//   hold <file>              opens the file with share mode 0 and keeps it open
//   write <file>             opens the file for writing, sharing everything
//                            (as a program writing a log does), appends a
//                            line and keeps it open
//   sleep                    runs until it is ended (a running program file)
//   record <file> [args...]  writes its working folder and its arguments,
//                            one per line, to file
//   exit <n>                 ends with exit code n
//   (no arguments)           writes its working folder to "marker" in it,
//                            as a program the launcher starts would show
// "hold", "write" and "sleep" say "ok" on standard output once they are in place.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Writes text to file, under another name first: whoever waits for the file
// sees it whole.
int record(const std::wstring& file, const std::string& text)
{
    const std::wstring tmp = file + L".tmp";
    FILE* f = _wfopen(tmp.c_str(), L"wb");
    if (!f)
        return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

std::string currentFolder()
{
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    return utf8(cwd);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return record(L"marker", currentFolder() + "\n");
    const std::wstring mode = argv[1];
    if (mode == L"hold" && argc == 3) {
        const HANDLE h = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            say("fail\n");
            return 1;
        }
        say("ok\n");
        Sleep(INFINITE);
    }
    if (mode == L"write" && argc == 3) {
        const HANDLE h = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD wrote = 0;
        if (h == INVALID_HANDLE_VALUE || SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER
            || !WriteFile(h, "neu\r\n", 5, &wrote, nullptr)) {
            say("fail\n");
            return 1;
        }
        say("ok\n");
        Sleep(INFINITE);
    }
    if (mode == L"sleep") {
        say("ok\n");
        Sleep(INFINITE);
    }
    if (mode == L"record" && argc >= 3) {
        std::string text = currentFolder() + "\n";
        for (int i = 3; i < argc; ++i)
            text += utf8(argv[i]) + "\n";
        return record(argv[2], text);
    }
    if (mode == L"exit" && argc == 3)
        return _wtoi(argv[2]);
    return 2;
}
