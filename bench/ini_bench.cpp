// The window's path through a configuration file: load it into the INI
// object, read the entries the update needs, change one and write the file
// back. Used by ini_bench.sh, which generates the file and measures the
// process's peak memory and time; run alone it prints the time of each step.
//
//   ini_bench <configuration file>
//
// The file is changed: [dir] fertig gets a new value (a different one on
// every run, so that every run writes).
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "framework/mrvini.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: ini_bench <Konfigurationsdatei>\n");
        return 2;
    }
    try {
        auto t = Clock::now();
        TMRVIniFile ini(argv[1]);
        std::printf("laden      %.3f s\n", since(t));

        t = Clock::now();
        const std::string profile = ini.ReadString("CURRENTPROFILE", "CURRENT", "");
        const std::string server = ini.ReadString("clientinstall", profile + "_fertig", "");
        const std::string local = ini.ReadString("dir", "fertig", "");
        const bool section = ini.SectionExists("dir." + profile);
        std::printf("lesen      %.6f s (%s, %s, %s)\n", since(t), server.c_str(), local.c_str(),
                    section ? "Profilabschnitt" : "kein Profilabschnitt");

        t = Clock::now();
        const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
        ini.WriteString("dir", "fertig", local.substr(0, local.find('#')) + "#" + std::to_string(stamp));
        ini.UpdateFile();
        std::printf("schreiben  %.3f s\n", since(t));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
