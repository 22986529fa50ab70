// Every error line says why: each case makes a real fault (a full disk, a
// read-only mount, a file held by a program, another user's file, ...),
// runs one engine operation on it and compares the whole line, reason
// included. Every line must reach the log as well.
#include "tests/engine/enginetest.h"
#include "tests/support/testsupport_posix.h"

#include <cctype>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

using testsupport::makeDirs;
using testsupport::writeFile;

namespace {

// Result of one fault case. A non-empty skip means the fault could not be set up, and the test
// skips before comparing. When loggedHere is false, the lines came back from runAsNobody, so this
// process's log holds none of them and the log check is left out.
struct Outcome {
    std::vector<std::string> lines, expected;
    std::string skip;         // why the fault cannot be made here
    bool loggedHere = true;   // false: the engine ran as another user
};

// The description in what is both printed by PrintTo and turned into the test name, so each case
// needs a distinct one.
struct Fault {
    const char* what;
    // Makes the fault below dir, runs the operation, says what must come out.
    std::function<Outcome(const std::string& dir)> run;
};

// Leaves lines and expected empty; the test never compares them because it skips first.
Outcome skipped(std::string why)
{
    Outcome o;
    o.skip = std::move(why);
    return o;
}

Outcome produced(std::vector<std::string> lines, std::vector<std::string> expected, bool loggedHere = true)
{
    Outcome o;
    o.lines = std::move(lines);
    o.expected = std::move(expected);
    o.loggedHere = loggedHere;
    return o;
}

// googletest uses this to print a parameter by its description rather than as raw bytes.
void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.what;
}

// Ends each line with "\n", so {"a", "b"} becomes "a\nb\n". This lets the lines leave runAsNobody
// as one string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string r;
    for (const auto& l : lines)
        r += l + "\n";
    return r;
}

// The inverse of joined: only text followed by a newline forms a line, so "a\nb\n" gives {"a",
// "b"}, "" gives {}, and a trailing part without a newline is dropped.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> r;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        r.push_back(text.substr(from, nl - from));
    return r;
}

// The lines an operation produced in a fresh engine.
template <class Op> std::vector<std::string> linesOf(Op op)
{
    // A fresh engine per operation, so the lines of an earlier case never mix into this one's
    // Fehler().
    TNLQ_ClientUpdate e;
    op(e);
    return e.Fehler();
}

const std::vector<Fault> kFaults{
    {"copy onto a full disk",
     [](const std::string& dir) -> Outcome {
         // A 64 KiB tmpfs cannot take the 256 KiB file below, so the copy fails for lack of space.
         // When the mount cannot be made, the case is skipped with the mount's error.
         testsupport::TmpfsMount disk(dir + "/disk", "size=64k");
         if (!disk.mounted())
             return skipped(disk.error());
         makeDirs(dir + "/src");
         writeFile(dir + "/src/big", std::string(256 * 1024, 'b'));
         return produced(linesOf([&](auto& e) { Access::Copy(e, dir + "/src", disk.path()); }),
                 {"Konnte Datei " + dir + "/src/big nicht kopieren (kein Speicherplatz frei)"});
     }},
    {"copy into a read-only file system",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/real");
         // The write fails at the target, so the expected reason names dir/ro/a, not the source
         // file.
         testsupport::ReadOnlyBindMount ro(dir + "/real", dir + "/ro");
         if (!ro.mounted())
             return skipped(ro.error());
         makeDirs(dir + "/src");
         writeFile(dir + "/src/a", "a");
         return produced(linesOf([&](auto& e) { Access::Copy(e, dir + "/src", dir + "/ro"); }),
                 {"Konnte Datei " + dir + "/src/a nicht kopieren (" + dir + "/ro/a: Dateisystem schreibgeschützt)"});
     }},
    {"copy into a file instead of a folder",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/src");
         writeFile(dir + "/src/a", "a");
         // An empty regular file stands where a folder is expected, so creating plain/a fails with
         // "kein Ordner".
         writeFile(dir + "/plain", "");
         return produced(linesOf([&](auto& e) { Access::Copy(e, dir + "/src", dir + "/plain"); }),
                 {"Konnte Datei " + dir + "/src/a nicht kopieren (" + dir + "/plain/a: kein Ordner)"});
     }},
    {"copy of a file the user may not read",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/src");
         makeDirs(dir + "/dst");
         writeFile(dir + "/src/secret", "s");
         ::chmod((dir + "/src/secret").c_str(), 0600);
         ::chmod((dir + "/dst").c_str(), 0777);
         // The file is 0600 and dst is 0777, so for nobody only reading the source fails.
         // runAsNobody gives an empty optional when it cannot switch users, and that skips the
         // case.
         const auto lines = testsupport::runAsNobody(
             [&] { return joined(linesOf([&](auto& e) { Access::Copy(e, dir + "/src", dir + "/dst"); })); });
         if (!lines)
             return skipped("needs root to copy as another user");
         return produced(split(*lines), {"Konnte Datei " + dir + "/src/secret nicht kopieren (Zugriff verweigert)"},
                         false);
     }},
    {"delete of an immutable file",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/old");
         writeFile(dir + "/old/stuck", "s");
         if (!testsupport::setImmutable(dir + "/old/stuck", true))
             return skipped("no immutable flag on this file system");
         auto lines = linesOf([&](auto& e) { Access::Delete(e, dir + "/old"); });
         // Clears the flag after the lines are taken, so the temporary folder can still be deleted
         // afterwards.
         testsupport::setImmutable(dir + "/old/stuck", false);
         return produced(lines, {"Konnte Datei " + dir + "/old/stuck nicht löschen (Zugriff verweigert)"});
     }},
    {"lock of a file a program holds open",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/bin");
         makeDirs(dir + "/local");
         writeFile(dir + "/local/mrvbase.dll", "lib");
         // Keeps the library open under a process of that name while Lock runs. The expected
         // reason names the program and its pid.
         testsupport::RunningProgram menu(dir + "/bin/mrvmenu.exe", dir + "/local/mrvbase.dll");
         return produced(linesOf([&](auto& e) { Access::Lock(e, dir + "/local"); }),
                 {"Konnte Datei " + dir + "/local/mrvbase.dll nicht sperren (benutzt von mrvmenu.exe, Prozess "
                  + std::to_string(menu.pid()) + ")"});
     }},
    {"lock of a file another user's program holds, seen without privileges",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/local");
         writeFile(dir + "/local/mrvbase.dll", "lib");
         // The probing user owns the file, so only the other holder stops it.
         (void)!::chown((dir + "/local/mrvbase.dll").c_str(), testsupport::kNobody, testsupport::kNobody);
         // The holder is this process, but the lock is probed as nobody. The reason therefore
         // names no program, only "einem anderen Programm".
         testsupport::FileHolder holder(dir + "/local/mrvbase.dll");
         const auto lines = testsupport::runAsNobody(
             [&] { return joined(linesOf([&](auto& e) { Access::Lock(e, dir + "/local"); })); });
         if (!lines)
             return skipped("needs root to probe as another user");
         return produced(split(*lines),
                         {"Konnte Datei " + dir + "/local/mrvbase.dll nicht sperren (benutzt von einem anderen Programm)"},
                         false);
     }},
    {"rename of a mount point",
     [](const std::string& dir) -> Outcome {
         // The tmpfs is mounted on local itself, so local is a mount point that cannot be moved
         // aside.
         testsupport::TmpfsMount disk(dir + "/local", "size=64k");
         if (!disk.mounted())
             return skipped(disk.error());
         // aside is handed to Rename and read only after it returns, so the expected line uses
         // whatever name it holds then.
         std::string aside;
         auto lines = linesOf([&](auto& e) { Access::Rename(e, dir + "/local", aside); });
         return produced(lines, {"Konnte Ordner " + dir + "/local nicht in " + aside
                                 + " umbenennen. (hier ist ein Laufwerk oder eine Freigabe eingehängt, der Ordner "
                                   "kann nicht beiseitegelegt werden; bitte einen Unterordner darin als lokale "
                                   "Installation verwenden)"});
     }},
    {"rename on a read-only file system",
     [](const std::string& dir) -> Outcome {
         makeDirs(dir + "/real/local");
         testsupport::ReadOnlyBindMount ro(dir + "/real", dir + "/ro");
         if (!ro.mounted())
             return skipped(ro.error());
         std::string aside;
         auto lines = linesOf([&](auto& e) { Access::Rename(e, dir + "/ro/local", aside); });
         return produced(lines,
                 {"Konnte Ordner " + dir + "/ro/local nicht in " + aside + " umbenennen. (Dateisystem schreibgeschützt)"});
     }},
    {"rename to a name that grows too long",
     [](const std::string& dir) -> Outcome {
         // 250 characters are allowed; with the time stamp the aside name is not.
         const std::string local = dir + "/" + std::string(250, 'L');
         makeDirs(local);
         std::string aside;
         auto lines = linesOf([&](auto& e) { Access::Rename(e, local, aside); });
         return produced(lines, {"Konnte Ordner " + local + " nicht in " + aside + " umbenennen. (Name zu lang)"});
     }},
};

// Each case gets its own temporary folder, and its own hooks scope that lasts as long as the test.
class FaultReasons : public ::testing::TestWithParam<Fault> {
protected:
    platform::HooksScope hooks;
    testsupport::TempDir tmp;
};

} // namespace

TEST_P(FaultReasons, TheLineEndsWithTheReason)
{
    // Others must reach into the folder for the cases run as another user.
    ::chmod(tmp.path().c_str(), 0755);
    // Watches the log from before the case runs, so contains and added cover only what this case
    // wrote.
    LogWatch log;

    const Outcome o = GetParam().run(tmp.path());
    // Checked before any comparison, because a skipped outcome has empty lines and expected.
    if (!o.skip.empty())
        GTEST_SKIP() << o.skip;

    EXPECT_EQ(o.lines, o.expected);
    // Only lines produced in this process can reach this log; the runAsNobody cases set loggedHere
    // to false.
    if (o.loggedHere) {
        for (const auto& line : o.expected)
            EXPECT_TRUE(log.contains(line)) << line << "\nlog:\n" << log.added();
    }
}

// Builds a test name from the description: apostrophes are dropped, and spaces, commas and hyphens
// are dropped while capitalising the next letter. For example, "lock of a file another user's
// program holds, seen without privileges" becomes
// "LockOfAFileAnotherUsersProgramHoldsSeenWithoutPrivileges".
INSTANTIATE_TEST_SUITE_P(Cases, FaultReasons, ::testing::ValuesIn(kFaults), [](const auto& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p; ++p) {
        if (*p == '\'')
            continue;
        if (*p == ' ' || *p == ',' || *p == '-') {
            upper = true;
            continue;
        }
        // The cast to unsigned char keeps std::toupper defined for bytes above 127.
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
});
