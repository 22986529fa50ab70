// A small program that the Windows tests start as a second process:
//   hold <file>              opens the file with share mode 0 and keeps it open
//   sleep                    runs until it is ended (a running program file)
//   record <file> [args...]  writes its working folder and its arguments,
//                            one per line, to file
//   exit <n>                 ends with exit code n
// "hold" and "sleep" say "ok" on standard output once they are in place.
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

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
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
    if (mode == L"sleep") {
        say("ok\n");
        Sleep(INFINITE);
    }
    if (mode == L"record" && argc >= 3) {
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        std::string text = utf8(cwd) + "\n";
        for (int i = 3; i < argc; ++i)
            text += utf8(argv[i]) + "\n";
        // Written under another name first: whoever waits for the file sees
        // it whole.
        const std::wstring tmp = std::wstring(argv[2]) + L".tmp";
        FILE* f = _wfopen(tmp.c_str(), L"wb");
        if (!f)
            return 1;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return MoveFileExW(tmp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
    }
    if (mode == L"exit" && argc == 3)
        return _wtoi(argv[2]);
    return 2;
}
