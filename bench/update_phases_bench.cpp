// Where the time of an update goes, on any system (written to look at wine,
// where an update that reuses every file took longer than the first
// filling): a first filling and an update of N small files through the
// engine, each phase timed from the engine's progress events, and the
// platform calls an update makes per file timed one by one.
//
//   update_phases_bench <scratch folder> [files]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/clientUpdate.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock, which a change of the system time cannot move. Callers print
// the value rounded to whole milliseconds.
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Fills the file with size bytes of 'x'. A file that cannot be opened ends the whole run with exit
// code 2, the same code main uses when its setup fails.
void writeSmall(const std::string& path, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
    std::string data(size, 'x');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// One update through the engine, its phases by their progress captions.
void timedUpdate(const char* what, const std::string& server, const std::string& local)
{
    // A fresh engine for each run, so its error list and progress handler belong to this update
    // alone.
    TNLQ_ClientUpdate engine;
    std::string phase = "Anfang";
    Clock::time_point phaseStart = Clock::now();
    const Clock::time_point start = phaseStart;
    std::vector<std::pair<std::string, double>> phases;
    // Each new progress caption closes the phase before it. The time since phaseStart is booked
    // under the old caption, and then the new caption starts its own timing. The first entry is
    // therefore "Anfang": the time until the engine first sets a maximum.
    engine.OnProgressSetMax = [&](int, const std::string& caption) {
        phases.emplace_back(phase, msSince(phaseStart));
        phase = caption;
        phaseStart = Clock::now();
    };
    const bool ok = engine.UpdateFolders(TPair{server, local});
    // The last phase has no later caption to close it, so it is booked here and marked as running
    // to the end.
    phases.emplace_back(phase + " (bis zum Ende)", msSince(phaseStart));
    std::printf("%s: %s in %.0f ms\n", what, ok ? "ok" : "FEHLER", msSince(start));
    for (const auto& [name, ms] : phases)
        std::printf("  %-40s %8.0f ms\n", name.c_str(), ms);
    // Lines the engine collected, printed whether the update succeeded or not.
    for (const auto& line : engine.Fehler())
        std::printf("  ! %s\n", line.c_str());
}

// Times one kind of call over all files together and reports the average per file: ms * 1000 /
// count. For example, 2053 files in 410 ms give about 200 us each. names always holds mrvmenu.exe,
// so the count is never zero.
void timedCalls(const char* what, const std::vector<std::string>& files, const std::function<void(const std::string&)>& call)
{
    const Clock::time_point t = Clock::now();
    for (const auto& f : files)
        call(f);
    const double ms = msSince(t);
    std::printf("  %-40s %8.0f ms (%.0f us je Datei)\n", what, ms, ms * 1000 / static_cast<double>(files.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <scratch folder> [files]\n", argv[0]);
        return 2;
    }
    const std::string base = platform::joinPath(argv[1], "update-phases");
    // By default 2052 small files plus the menu program, 2053 in all. atoi gives 0 for a
    // non-number, which leaves only the menu program.
    const int n = argc > 2 ? std::atoi(argv[2]) : 2052;
    const std::string server = platform::joinPath(base, "server"), local = platform::joinPath(base, "lokal");
    if (!platform::createFolderWithParents(server).ok()) {
        std::fprintf(stderr, "cannot create %s (must not exist yet)\n", server.c_str());
        return 2;
    }
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back("datei" + std::to_string(i) + ".dll");
        writeSmall(platform::joinPath(server, names.back()), 4096);
    }
    // Written last and larger than the rest. The engine refuses an update whose server folder has
    // no usable menu program.
    writeSmall(platform::joinPath(server, "mrvmenu.exe"), 65536);
    names.push_back("mrvmenu.exe");

    // The first run fills lokal from nothing. The second runs against the copy the first one made,
    // with no server file changed, so every file can be reused.
    timedUpdate("Erste Füllung", server, local);
    timedUpdate("Aktualisierung (alles unverändert)", server, local);

    // The calls an update makes per file, one kind at a time, on the copy.
    std::printf("Einzelne Aufrufe für %zu Dateien:\n", names.size());
    // Four parallel lists: the same name under lokal, server, links and kopien, so index i names
    // one file in each.
    std::vector<std::string> localFiles, serverFiles, linkFiles, copyFiles;
    const std::string links = platform::joinPath(base, "links"), copies = platform::joinPath(base, "kopien");
    (void)platform::createFolder(links);
    (void)platform::createFolder(copies);
    for (const auto& name : names) {
        localFiles.push_back(platform::joinPath(local, name));
        serverFiles.push_back(platform::joinPath(server, name));
        linkFiles.push_back(platform::joinPath(links, name));
        copyFiles.push_back(platform::joinPath(copies, name));
    }
    const Clock::time_point t = Clock::now();
    // The whole server folder is listed once, not per file. A failed listing prints its status,
    // and its time is still reported.
    if (const auto listed = platform::listFiles(server); !listed)
        std::printf("  %s\n", listed.status().text().c_str());
    std::printf("  %-40s %8.0f ms\n", "listFiles (Server)", msSince(t));
    timedCalls("probeExclusive (lokal)", localFiles, [](const std::string& f) { (void)platform::probeExclusive(f); });
    timedCalls("fileInfo (Server)", serverFiles, [](const std::string& f) { (void)platform::fileInfo(f); });
    timedCalls("fileInfo (lokal)", localFiles, [](const std::string& f) { (void)platform::fileInfo(f); });
    // timedCalls hands the lambda only the source path, so i keeps linkFiles in step with
    // localFiles. It must go back to 0 before the copy pass reuses it.
    std::size_t i = 0;
    timedCalls("linkFile (lokal -> neu)", localFiles,
               [&](const std::string& f) { (void)platform::linkFile(f, linkFiles[i++]); });
    i = 0;
    timedCalls("copyFileNoOverwrite (Server -> neu)", serverFiles,
               [&](const std::string& f) { (void)platform::copyFileNoOverwrite(f, copyFiles[i++]); });
    // Runs on the links, so only links that linkFile actually made are there to check.
    timedCalls("checkDeletable (Links)", linkFiles, [](const std::string& f) { (void)platform::checkDeletable(f); });
    // A sync works on a folder's whole file system, so it is timed once per folder rather than per
    // file.
    Clock::time_point s = Clock::now();
    (void)platform::syncFileSystemOf(links);
    std::printf("  %-40s %8.0f ms\n", "syncFileSystemOf (Links)", msSince(s));
    s = Clock::now();
    (void)platform::syncFileSystemOf(copies);
    std::printf("  %-40s %8.0f ms\n", "syncFileSystemOf (Kopien)", msSince(s));
    // Removes the links and copies made above. The update-phases folder stays behind with its
    // server and lokal folders.
    timedCalls("deleteFile (Links)", linkFiles, [](const std::string& f) { (void)platform::deleteFile(f); });
    timedCalls("deleteFile (Kopien)", copyFiles, [](const std::string& f) { (void)platform::deleteFile(f); });
    return 0;
}
