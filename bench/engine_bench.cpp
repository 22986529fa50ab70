// Times a full UpdateFolders of an existing local copy against the same
// work done with coreutils (mv local aside && cp -a server local && rm -rf
// aside), on two server folders: about 400 files of 4 KB to 8 MB (about
// 800 MB in all) and 20,000 files of 100 B to 3 KB. Runs alternate, and the
// medians, the ratio engine/coreutils and the engine's peak memory are
// printed.
//
//   engine_bench [base-folder] [--rounds N (default 5)] [--only large|small]
//                [--server-base folder]
//
// base-folder (default $TMPDIR or /tmp) should lie on the disk a local
// installation would use; everything the benchmark writes goes into a fresh
// folder there and is removed again, also on Ctrl-C. With VELQBENCH_PHASES
// set, each engine run prints when its phases (probe, move, copy, delete)
// begin. --server-base puts the server folders on another file system (a
// share is one), where the kernel cannot copy on its own and data goes
// through the read/write loop. Exit status 1: a ratio above 1.15.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/clientUpdate.h"

namespace {

using Seconds = std::chrono::duration<double>;

char g_workDir[4096];
char g_serverDir[4096];

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "engine_bench: %s\n", what.c_str());
    std::exit(2);
}

// On Ctrl-C the work folder must not stay behind: replace this process by
// rm (exec is safe inside a signal handler).
void onSignal(int)
{
    if (g_workDir[0] && g_serverDir[0])
        execl("/bin/rm", "rm", "-rf", g_workDir, g_serverDir, static_cast<char*>(nullptr));
    if (g_workDir[0])
        execl("/bin/rm", "rm", "-rf", g_workDir, static_cast<char*>(nullptr));
    _exit(130);
}

int run(const std::vector<std::string>& argv, rusage* usage = nullptr, std::string* out = nullptr)
{
    int pipeFd[2] = {-1, -1};
    if (out && pipe(pipeFd) != 0)
        die("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        if (out) {
            dup2(pipeFd[1], 1);
            close(pipeFd[0]);
            close(pipeFd[1]);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out) {
        close(pipeFd[1]);
        char buf[256];
        ssize_t n;
        while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
            out->append(buf, static_cast<size_t>(n));
        close(pipeFd[0]);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (usage)
        *usage = ru;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int sh(const std::string& command)
{
    return run({"/bin/sh", "-c", command});
}

std::string quote(const std::string& s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

void writeRandomFile(const std::string& path, std::size_t size, std::mt19937_64& rng)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot create " + path + ": " + std::strerror(errno));
    static std::vector<std::uint64_t> buf(1 << 17); // 1 MiB
    std::size_t left = size;
    while (left > 0) {
        for (auto& w : buf)
            w = rng();
        std::size_t n = std::min(left, buf.size() * sizeof(std::uint64_t));
        if (write(fd, buf.data(), n) != static_cast<ssize_t>(n))
            die("cannot write " + path);
        left -= n;
    }
    close(fd);
}

struct Folder {
    const char* name;
    std::vector<std::size_t> sizes;
};

// About 400 files from 4 KB to 8 MB, about 800 MB in all: sizes spread
// evenly on a log scale, then stretched towards the large end until the
// total fits.
Folder largeFolder()
{
    constexpr std::size_t kMin = 4 * 1024, kMax = 8 * 1024 * 1024, kCount = 400;
    constexpr double kTotal = 800.0 * 1024 * 1024;
    std::mt19937_64 rng(20240517);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> x(kCount);
    for (auto& v : x)
        v = u(rng);
    double lo = 0.05, hi = 1.0; // exponent on u: smaller gives larger files
    std::vector<std::size_t> sizes(kCount);
    for (int iter = 0; iter < 60; ++iter) {
        const double p = (lo + hi) / 2;
        double total = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            const double f = std::pow(x[i], p);
            sizes[i] = static_cast<std::size_t>(kMin * std::pow(double(kMax) / kMin, f));
            total += sizes[i];
        }
        if (total > kTotal)
            lo = p;
        else
            hi = p;
    }
    return {"large", sizes};
}

Folder smallFolder()
{
    std::mt19937_64 rng(4711);
    std::uniform_int_distribution<std::size_t> d(100, 3 * 1024);
    std::vector<std::size_t> sizes(20000);
    for (auto& s : sizes)
        s = d(rng);
    return {"small", sizes};
}

void build(const std::string& folder, const Folder& f)
{
    if (mkdir(folder.c_str(), 0755) != 0)
        die("cannot create " + folder);
    std::mt19937_64 rng(99);
    char name[64];
    for (std::size_t i = 0; i < f.sizes.size(); ++i) {
        std::snprintf(name, sizeof name, "/file%05zu.bin", i);
        writeRandomFile(folder + name, f.sizes[i], rng);
    }
    // The update refuses a server folder without its menu program.
    writeRandomFile(folder + "/mrvmenu.exe", 65536, rng);
}

// Number of files and bytes directly inside folder, to check each run.
std::pair<std::size_t, std::size_t> census(const std::string& folder)
{
    std::size_t files = 0, bytes = 0;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return {0, 0};
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] == '.')
            continue;
        if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            ++files;
            bytes += static_cast<std::size_t>(st.st_size);
        }
    }
    closedir(d);
    return {files, bytes};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double cpuSeconds(const rusage& ru)
{
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec
        + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double seconds;    // wall clock
    double cpuSeconds; // user + system, the children included
    long maxRssKiB = 0;
};

// The engine runs in a child of its own, so that its peak memory is its own
// and not this driver's.
Timing runEngine(const std::string& self, const std::string& server, const std::string& local)
{
    rusage ru{};
    std::string out;
    if (run({self, "--engine", server, local}, &ru, &out) != 0)
        die("UpdateFolders failed:\n" + out);
    return {std::atof(out.c_str()), cpuSeconds(ru), ru.ru_maxrss};
}

Timing runCoreutils(const std::string& server, const std::string& local)
{
    const std::string aside = local + ".aside";
    rusage ru{};
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = run({"/bin/sh", "-c",
                        "mv " + quote(local) + " " + quote(aside) + " && cp -a " + quote(server) + " "
                            + quote(local) + " && rm -rf " + quote(aside)},
                       &ru);
    const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0)
        die("coreutils run failed");
    return {s, cpuSeconds(ru)};
}

int engineChild(const std::string& server, const std::string& local)
{
    TNLQ_ClientUpdate engine;
    const auto t0 = std::chrono::steady_clock::now();
    if (std::getenv("VELQBENCH_PHASES"))
        engine.OnProgressSetMax = [t0](int, const std::string& caption) {
            std::fprintf(stderr, "    %-18s at %.3f s\n", caption.c_str(),
                         Seconds(std::chrono::steady_clock::now() - t0).count());
        };
    const bool ok = engine.UpdateFolders(TPair{server, local});
    const double s = Seconds(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f\n", s);
    for (const auto& line : engine.Fehler())
        std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--engine")
        return engineChild(argv[2], argv[3]);

    std::string base;
    if (const char* t = std::getenv("TMPDIR"); t && *t)
        base = t;
    else
        base = "/tmp";
    int rounds = 5;
    std::string only, serverBase;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--server-base" && i + 1 < argc)
            serverBase = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (!a.empty() && a[0] != '-')
            base = a;
        else
            die("usage: engine_bench [base-folder] [--rounds N] [--only large|small] "
                "[--server-base folder]");
    }

    char selfBuf[4096];
    const ssize_t n = readlink("/proc/self/exe", selfBuf, sizeof selfBuf - 1);
    if (n <= 0)
        die("cannot find own program file");
    const std::string self(selfBuf, static_cast<size_t>(n));

    std::string tmpl = base + "/velqbench.XXXXXX";
    if (tmpl.size() >= sizeof g_workDir || !mkdtemp(tmpl.data()))
        die("cannot create a work folder in " + base);
    std::strcpy(g_workDir, tmpl.c_str());
    std::string serverWork = g_workDir;
    if (!serverBase.empty()) {
        std::string t = serverBase + "/velqbench-server.XXXXXX";
        if (t.size() >= sizeof g_serverDir || !mkdtemp(t.data()))
            die("cannot create a work folder in " + serverBase);
        std::strcpy(g_serverDir, t.c_str());
        serverWork = g_serverDir;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const std::string work = g_workDir;
    // The engine's error log goes beside the data and away with it.
    setenv("VELQCUPD_LOG", (work + "/engine.log").c_str(), 1);

    std::printf("work folder: %s, server folders in %s\n", work.c_str(), serverWork.c_str());
    std::fflush(stdout);
    sh("df -hT " + quote(work) + " " + quote(serverWork) + " | tail -n +2");

    // The engine's own footprint: an update of an empty folder.
    {
        const std::string s = work + "/empty-server", l = work + "/empty-local";
        mkdir(s.c_str(), 0755);
        mkdir(l.c_str(), 0755);
        // Empty but for the menu program, without which no update runs.
        close(open((s + "/mrvmenu.exe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755));
        const Timing r = runEngine(self, s, l);
        std::printf("engine baseline (empty folder): peak memory %ld KiB\n", r.maxRssKiB);
        sh("rm -rf " + quote(s) + " " + quote(l));
    }

    int exitCode = 0;
    for (const Folder& f : {largeFolder(), smallFolder()}) {
        if (!only.empty() && only != f.name)
            continue;
        const std::string server = serverWork + "/" + f.name + "-server";
        const std::string local = work + "/" + f.name + "-local";
        std::size_t total = 0;
        for (auto s : f.sizes)
            total += s;
        std::printf("\n%s folder: %zu files, %.1f MB, building...\n", f.name, f.sizes.size(),
                    total / 1e6);
        std::fflush(stdout);
        build(server, f);
        if (sh("cp -a " + quote(server) + " " + quote(local)) != 0)
            die("cannot make the first local copy");
        const auto expected = census(server);

        // One untimed run of each first: the first writes of a fresh process
        // tree (and, in a virtual machine, the first use of guest memory)
        // cost more, whichever side would meet them.
        sync();
        runCoreutils(server, local);
        sync();
        runEngine(self, server, local);

        std::vector<double> engineTimes, coreTimes, engineCpu, coreCpu;
        long peak = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 2; ++k) {
                const bool engineTurn = (r + k) % 2 == 0;
                // Start every run with nothing left to write back.
                sync();
                if (engineTurn) {
                    const Timing e = runEngine(self, server, local);
                    engineTimes.push_back(e.seconds);
                    engineCpu.push_back(e.cpuSeconds);
                    peak = std::max(peak, e.maxRssKiB);
                    std::printf("  round %d engine    %8.3f s  cpu %7.3f s  peak %ld KiB\n", r + 1,
                                e.seconds, e.cpuSeconds, e.maxRssKiB);
                } else {
                    const Timing c = runCoreutils(server, local);
                    coreTimes.push_back(c.seconds);
                    coreCpu.push_back(c.cpuSeconds);
                    std::printf("  round %d coreutils %8.3f s  cpu %7.3f s\n", r + 1, c.seconds,
                                c.cpuSeconds);
                }
                std::fflush(stdout);
                if (census(local) != expected)
                    die(std::string("local copy differs from the server after the ")
                        + (engineTurn ? "engine" : "coreutils") + " run");
            }
        }
        const double me = median(engineTimes), mc = median(coreTimes);
        std::printf("%s: median engine %.3f s, coreutils %.3f s, ratio %.3f "
                    "(cpu: engine %.3f s, coreutils %.3f s, ratio %.3f), engine peak memory %ld KiB\n",
                    f.name, me, mc, me / mc, median(engineCpu), median(coreCpu),
                    median(engineCpu) / median(coreCpu), peak);
        std::fflush(stdout);
        if (me / mc > 1.15)
            exitCode = 1;
        sh("rm -rf " + quote(server) + " " + quote(local));
    }

    sh("rm -rf " + quote(work) + " " + quote(serverWork));
    g_workDir[0] = '\0';
    return exitCode;
}
