// What the window's progress display costs on top of the engine: a full
// update of a folder of many small files, once with the engine alone and
// once with the window's progress handlers wired (offscreen), alternating.
//   window_bench <base-folder> [--files N] [--rounds N]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window/clientInstallMainFrm.h"
#include "engine/clientUpdate.h"
#include "framework/gui/dialogs.h"

namespace fs = std::filesystem;

namespace {

// Takes v by value, so sorting leaves the caller's list alone. For an even count it returns the
// upper middle value: {1,2,3,4} gives 3. rounds is at least one, so v is never empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one full update in seconds. A failed update ends the run with exit code 2.
double timedUpdate(TNLQ_ClientUpdate& engine, const std::string& server, const std::string& local)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!engine.UpdateFolders({server, local})) {
        std::fprintf(stderr, "update failed\n");
        std::exit(2);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed. A platform the caller chose is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string base = "/tmp";
    int files = 20000, rounds = 5;
    // Any argument that is not an option becomes the base folder, including a trailing --files or
    // --rounds with no value. Counts below one are raised to one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            base = a;
    }
    QApplication app(argc, argv);
    InstallDialogSink();
    DialogHook::Scope dialogs;

    const fs::path work = fs::path(base) / ("velqwindowbench." + std::to_string(getpid()));
    const std::string server = (work / "server").string(), local = (work / "local").string();
    fs::create_directories(server);
    // File i holds 100 + i % 2900 bytes, so sizes cycle from 100 to 2999; file 2900 is 100 bytes
    // again.
    for (int i = 0; i < files; ++i)
        std::ofstream(server + "/datei" + std::to_string(i) + ".dat") << std::string(100 + i % 2900, 'x');
    std::ofstream(server + "/mrvmenu.exe") << "menu"; // no update runs without it
    // local starts as a copy of server, so every round is an update of an existing copy.
    fs::copy(server, local);

    TClientInstFrm window;
    window.show();
    QApplication::processEvents();
    window.ClientUpdate_CiN();
    // No handlers are set on plain, so it measures the engine alone.
    TNLQ_ClientUpdate plain;

    std::vector<double> alone, withWindow;
    // Both kinds run in every round, one after the other, and the medians below keep a single slow
    // round from setting the result. A ratio of 1.20 means, for example, 2.0 s against 2.4 s.
    for (int r = 0; r < rounds; ++r) {
        alone.push_back(timedUpdate(plain, server, local));
        withWindow.push_back(timedUpdate(*window.ClientUpdate(), server, local));
        std::printf("  round %d  engine %.3f s  with progress window %.3f s\n", r + 1, alone.back(),
                    withWindow.back());
    }
    fs::remove_all(work);
    const double a = median(alone), w = median(withWindow);
    std::printf("%d files: median engine %.3f s, with progress window %.3f s, ratio %.2f\n", files, a, w, w / a);
    return 0;
}
