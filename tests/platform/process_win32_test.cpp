// Windows only: starting real programs (the test helper) in a folder, with
// arguments that need quoting, waiting for their exit code, and the starts
// that cannot happen.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <functional>
#include <thread>

#include "platform/fs.h"
#include "platform/instancelock.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32_p.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A copy of the helper program in folder, under name.
std::string helperIn(const std::string& folder, const std::string& name)
{
    const std::string path = platform::joinPath(folder, name);
    using platform::win32::widen;
    EXPECT_TRUE(CopyFileW(widen(testsupport::helperProgram()).c_str(), widen(path).c_str(), FALSE)) << path;
    return path;
}

} // namespace

TEST(Start, DetachedRunsInItsFolderWithItsArguments)
{
    TempDir tmp;
    const std::string folder = tmp / "Arbeits ordner";
    testsupport::makeDirs(folder);
    const std::string program = helperIn(tmp.path(), "hilfe.exe");
    // Blanks, quotes and trailing backslashes survive the command line.
    const std::vector<std::string> args{"record", folder + "\\marker", "autoupdate", "zwei worte",
                                        "\"zitiert\"", "C:\\ende\\", "Ümlaut"};

    const auto s = platform::startDetached(program, args, folder);
    ASSERT_TRUE(s.ok()) << s.text();
    ASSERT_TRUE(eventually([&] { return exists(folder + "\\marker"); }));
    EXPECT_EQ(readFile(folder + "\\marker"), folder + "\n" + "autoupdate\nzwei worte\n\"zitiert\"\nC:\\ende\\\nÜmlaut\n");
}

TEST(Start, RunAndWaitReturnsTheExitCodeAndRunsInTheFolder)
{
    TempDir tmp;
    const std::string folder = tmp / "work";
    testsupport::makeDirs(folder);
    const std::string program = helperIn(tmp.path(), "hilfe.exe");

    auto s = platform::runAndWait(program, {"exit", "7"}, folder);
    ASSERT_TRUE(s.ok()) << s.status().text();
    EXPECT_EQ(*s, 7);
    s = platform::runAndWait(program, {"record", "marker"}, folder);
    ASSERT_TRUE(s.ok()) << s.status().text();
    EXPECT_EQ(*s, 0);
    EXPECT_EQ(readFile(folder + "\\marker"), folder + "\n");
}

// A relative program name means the same file as before changing into the
// working folder.
TEST(Start, ARelativeProgramIsFoundFromTheCurrentFolder)
{
    TempDir tmp;
    const std::string folder = tmp / "fertig";
    testsupport::makeDirs(folder);
    helperIn(folder, "prog.exe");
    wchar_t old[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(platform::win32::widen(tmp.path()).c_str()));

    const auto waited = platform::runAndWait("fertig\\prog.exe", {"record", "marker-w"}, "fertig");
    const auto detached = platform::startDetached("fertig\\prog.exe", {"record", "marker-d"}, "fertig");
    ASSERT_TRUE(SetCurrentDirectoryW(old));

    ASSERT_TRUE(waited.ok()) << waited.status().text();
    EXPECT_EQ(*waited, 0);
    EXPECT_EQ(readFile(folder + "\\marker-w"), folder + "\n");
    ASSERT_TRUE(detached.ok()) << detached.text();
    ASSERT_TRUE(eventually([&] { return exists(folder + "\\marker-d"); }));
}

// Each start that cannot happen fails with a text that names what is wrong.
TEST(Start, AStartThatCannotHappenFailsWithAClearText)
{
    TempDir tmp;
    const std::string folder = tmp / "work";
    testsupport::makeDirs(folder);
    writeFile(tmp / "text.exe", "kein Programm\r\n");
    const std::string ok = helperIn(tmp.path(), "ok.exe");

    struct Case {
        const char* name;
        std::string program, folder;
        std::string mentions; // the path the text must name
    };
    const Case cases[] = {
        {"missing program", tmp / "fehlt.exe", folder, tmp / "fehlt.exe"},
        {"not a program", tmp / "text.exe", folder, tmp / "text.exe"},
        {"a folder", folder, folder, folder},
        {"missing working folder", ok, tmp / "fehlt", tmp / "fehlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto detached = platform::startDetached(c.program, {"exit", "0"}, c.folder);
        EXPECT_FALSE(detached.ok());
        EXPECT_NE(detached.text().find("'" + c.mentions + "'"), std::string::npos) << detached.text();
        EXPECT_EQ(detached.text().find("%1"), std::string::npos) << detached.text();

        const auto waited = platform::runAndWait(c.program, {"exit", "0"}, c.folder);
        EXPECT_FALSE(waited.ok());
        EXPECT_NE(waited.status().text().find("'" + c.mentions + "'"), std::string::npos) << waited.status().text();
    }
}

// A working folder may be 258 characters long (with its trailing backslash
// and a null it fills MAX_PATH): the program starts there. A longer one is
// refused with the limit before CreateProcessW is asked, which fails on it
// (and under wine 8 damages wine's heap).
TEST(Start, AWorkingFolderIsTakenUpToItsLimitAndRefusedBeyond)
{
    ASSERT_EQ(platform::maxWorkingFolderLength(), 258u);
    TempDir tmp;
    const std::string program = helperIn(tmp.path(), "hilfe.exe");
    // tmp\aaa...\bbb... of exactly n characters.
    auto folderOf = [&](std::size_t n, char fill) {
        std::string f = tmp.path();
        while (f.size() < n) {
            const std::size_t rest = n - f.size() - 1; // after the backslash; no empty name last
            const std::size_t part = rest <= 120 ? rest : rest - 120 >= 2 ? 120 : 100;
            f += "\\" + std::string(part, fill);
        }
        return f;
    };
    const std::string longest = folderOf(258, 'a'), tooLong = folderOf(259, 'b');
    ASSERT_EQ(platform::workingFolderLength(longest), 258u);
    ASSERT_EQ(platform::workingFolderLength(tooLong), 259u);
    ASSERT_TRUE(platform::createFolderWithParents(longest).ok());
    ASSERT_TRUE(platform::createFolderWithParents(tooLong).ok());

    const auto s = platform::runAndWait(program, {"record", tmp / "marker"}, longest);
    ASSERT_TRUE(s.ok()) << s.status().text();
    EXPECT_EQ(*s, 0);
    EXPECT_EQ(readFile(tmp / "marker"), longest + "\n");

    const auto refused = platform::runAndWait(program, {"record", tmp / "marker-b"}, tooLong);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.status().text().find("länger als 258 Zeichen"), std::string::npos) << refused.status().text();
    const auto detached = platform::startDetached(program, {"record", tmp / "marker-b"}, tooLong);
    EXPECT_FALSE(detached.ok());
    EXPECT_FALSE(exists(tmp / "marker-b"));
}

// ------------------------------------------------------------ instance lock

// The lock of a configuration needs no file anywhere: it is taken where no
// entry may be created beside the configuration, and leaves the folder as
// it was. Another spelling of the folder (letter case, '/') finds it held.
TEST(NamedLock, NeedsNoFileBesideTheConfiguration)
{
    TempDir tmp;
    testsupport::makeDirs(tmp / "client");
    const std::string ini = tmp / "client/mrvwin.ini";
    writeFile(ini, "[dir]\r\n");

    testsupport::FrozenFolder frozen(tmp / "client");
    if (!frozen.made())
        std::cout << "[ NOTE     ] cannot deny creating files in a folder here; the lock is taken in a writable one\n";
    platform::NamedLock lock, second;
    const platform::Status s = lock.tryTake("VELQCUPD", ini);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(testsupport::names(tmp / "client"), std::vector<std::string>{"mrvwin.ini"});
    std::string other = platform::upperAscii(ini);
    std::replace(other.begin(), other.end(), '\\', '/');
    EXPECT_EQ(second.tryTake("VELQCUPD", other).kind(), platform::ErrorKind::InUse);
    lock.release();
    EXPECT_TRUE(second.tryTake("VELQCUPD", other).ok());
}
