// On Linux the window, with every Qt library it needs, is a module carried
// inside the program file itself: loading Qt's shared libraries takes longer
// than the whole everyday start, so only a start that shows the window pays
// for it, and the program stays one file that cannot get out of step with
// its window. The module goes into an anonymous memory file, never into a
// folder someone else could write.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/windowMain.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"

// The module as built, without its debugging information.
asm(".pushsection .rodata.velqclientupd_window, \"a\"\n"
    ".balign 64\n"
    ".globl velqclientupd_window_begin\n"
    ".hidden velqclientupd_window_begin\n"
    "velqclientupd_window_begin:\n"
    ".incbin \"" VELQ_WINDOW_MODULE "\"\n"
    ".globl velqclientupd_window_end\n"
    ".hidden velqclientupd_window_end\n"
    "velqclientupd_window_end:\n"
    ".popsection\n");
extern "C" const char velqclientupd_window_begin[];
extern "C" const char velqclientupd_window_end[];

namespace {

using WindowMain = int (*)(int*, char**);

#ifdef MFD_EXEC
constexpr unsigned kExecutable = MFD_EXEC;
#else
constexpr unsigned kExecutable = 0x0010U;
#endif

// The window's entry, or "" and why not.
WindowMain loadWindow(std::string& why)
{
    // Where the system makes memory files not executable by default (Linux
    // 6.3 and later), it is asked for one that is; older ones do not know
    // the flag and make every memory file executable.
    int fd = ::memfd_create("velqclientupd-fenster", MFD_CLOEXEC | kExecutable);
    if (fd < 0 && errno == EINVAL)
        fd = ::memfd_create("velqclientupd-fenster", MFD_CLOEXEC);
    if (fd < 0) {
        why = std::string("memfd_create: ") + std::strerror(errno);
        return nullptr;
    }
    const char* at = velqclientupd_window_begin;
    while (at < velqclientupd_window_end) {
        const ssize_t n = ::write(fd, at, static_cast<std::size_t>(velqclientupd_window_end - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = std::string("write: ") + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        at += n;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd); // the mapping stays
    if (!module) {
        const char* error = ::dlerror();
        why = error ? error : "dlopen";
        return nullptr;
    }
    auto entry = reinterpret_cast<WindowMain>(::dlsym(module, "velqclientupd_window_main"));
    if (!entry)
        why = "velqclientupd_window_main fehlt";
    return entry;
}

// The window loaded ahead, on a thread of its own, while the start does
// its own work.
struct Ahead {
    std::thread thread;
    WindowMain entry = nullptr;
    std::string why;

    ~Ahead()
    {
        if (thread.joinable())
            thread.join();
    }
};

Ahead& ahead()
{
    static Ahead a;
    return a;
}

} // namespace

void LoadWindowAhead()
{
    Ahead& a = ahead();
    if (a.thread.joinable())
        return;
    try {
        a.thread = std::thread([&a] { a.entry = loadWindow(a.why); });
    } catch (const std::system_error&) {
        // No thread to be had: loaded when it is needed.
    }
}

int RunWindow(int& argc, char** argv)
{
    std::string why;
    WindowMain entry = nullptr;
    if (Ahead& a = ahead(); a.thread.joinable()) {
        a.thread.join();
        entry = a.entry;
        why = a.why;
    } else {
        entry = loadWindow(why);
    }
    if (!entry) {
        const std::string text = "Das Programmfenster kann nicht geladen werden: " + why;
        ZTAInfo().WriteTextWithStamp(text);
        std::fprintf(stderr, "%s\n", text.c_str());
        ZTAProgramm().ReleaseInstance();
        return exitstatus::kOtherError;
    }
    return entry(&argc, argv);
}
