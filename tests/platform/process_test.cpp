// Processes on the real system, the same on every system: the running
// program's path, the process list as it sees a real child, the instance
// lock, and the clock. Starting programs is tested per system
// (process_posix_test.cpp, process_win32_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/folderlock.h"
#include "platform/instancelock.h"
#include "platform/fs.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Polls for at most ten seconds; a machine under load may be slow to start
// a child.
bool eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool listedByFileName(const std::string& name)
{
    const auto listed = platform::listSessionProcesses();
    EXPECT_TRUE(listed.ok()) << listed.status().text();
    const std::vector<platform::ProcessEntry> processes = listed.ok() ? *listed : std::vector<platform::ProcessEntry>{};
    return std::any_of(processes.begin(), processes.end(),
                       [&](const auto& p) { return platform::extractFileName(p.name) == name; });
}

// ------------------------------------------------------------ running program

TEST(Process, RunningProgramPathIsThisTestProgram)
{
    const std::string self = platform::runningProgramPath();
    EXPECT_FALSE(platform::isRelativePath(self)) << self;
    EXPECT_EQ(platform::extractFileName(self), TEST_PROGRAM_NAME);
    EXPECT_TRUE(platform::fileExists(self).value()) << self;

    {
        platform::HooksScope scope;
        platform::hooks().runningProgramPath = [] { return std::string("/srv/erp/fertig/velqclientupd"); };
        EXPECT_EQ(platform::runningProgramPath(), "/srv/erp/fertig/velqclientupd");
    }
    EXPECT_EQ(platform::runningProgramPath(), self);
}

// ------------------------------------------------------------ process list

// The name is unique to this test process: other tests that run at the same
// time watch the process list for the real menu program.
TEST(ProcessList, SeesARunningProgramByItsFileNameUntilItEnds)
{
    TempDir tmp;
    const std::string unique = "MrvMenu-" + std::to_string(platform::currentProcessId()) + ".exe";
    {
        testsupport::RunningProgram program(tmp / unique);
        EXPECT_TRUE(eventually([&] { return listedByFileName(unique); }));
    }
    EXPECT_FALSE(listedByFileName(unique)) << "an ended process is still listed";
}

TEST(ProcessList, TheHookReplacesTheListUntilRemoved)
{
    std::vector<platform::ProcessEntry> names;
    {
        platform::HooksScope scope;
        platform::hooks().processList = [](std::vector<platform::ProcessEntry>& names) {
            names = {{4711, "C:\\erp\\fertig\\MRVMENU.EXE"}};
            return true;
        };
        const auto hooked = platform::listSessionProcesses();
        ASSERT_TRUE(hooked.ok());
        EXPECT_EQ(*hooked, (std::vector<platform::ProcessEntry>{{4711, "C:\\erp\\fertig\\MRVMENU.EXE"}}));
    }

    const auto real = platform::listSessionProcesses();
    ASSERT_TRUE(real.ok()) << real.status().text();
    names = *real;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const platform::ProcessEntry& p) {
        return platform::extractFileName(p.name) == TEST_PROGRAM_NAME && p.pid == platform::currentProcessId();
    }));
}

// ------------------------------------------------------------ instance lock

// One holder at a time, whatever the spelling of the configuration's path;
// another configuration file, in the same folder or in another, has a lock
// of its own.
TEST(NamedLock, OneHolderPerConfigurationFile)
{
    TempDir tmp;
    testsupport::makeDirs(tmp / "client");
    testsupport::makeDirs(tmp / "other");
    const std::string ini = tmp / "client/mrvwin.ini";
    writeFile(ini, "[dir]\n");
    writeFile(tmp / "client/anna.ini", "[dir]\n");
    writeFile(tmp / "other/mrvwin.ini", "[dir]\n");

    platform::NamedLock first, second, beside, elsewhere;
    ASSERT_TRUE(first.tryTake("VELQCUPD", ini).ok());
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(first.tryTake("VELQCUPD", ini).ok()) << "taking it again while held is fine";

    std::vector<std::string> spellings{ini, tmp / "client/../client/./mrvwin.ini"};
#ifdef _WIN32
    spellings.push_back(tmp / "client/MRVWIN.INI"); // names differ only beyond letter case
#endif
    for (const std::string& spelling : spellings) {
        const platform::Status s = second.tryTake("VELQCUPD", spelling);
        EXPECT_EQ(s.kind(), platform::ErrorKind::InUse) << spelling << ": " << s.text();
        EXPECT_FALSE(second.held());
    }
    EXPECT_TRUE(beside.tryTake("VELQCUPD", tmp / "client/anna.ini").ok());
    EXPECT_TRUE(elsewhere.tryTake("VELQCUPD", tmp / "other/mrvwin.ini").ok());

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(second.tryTake("VELQCUPD", ini).ok());
}

TEST(NamedLock, AMissingFolderIsNotFound)
{
    TempDir tmp;
    platform::NamedLock lock;
    EXPECT_EQ(lock.tryTake("VELQCUPD", tmp / "fehlt/mrvwin.ini").kind(), platform::ErrorKind::NotFound);
    EXPECT_FALSE(lock.held());
}

// ------------------------------------------------------------ folder lock

// Another process's lock holds for every spelling of the place, and while
// the folder is moved aside and a new one takes its place; the process's
// end, a kill included, frees it. Other places are free.
TEST(FolderLock, OneProcessAtATimePerPlaceWhateverTheSpelling)
{
    TempDir tmp;
    testsupport::makeDirs(tmp / "lokal/fertig");
    testsupport::makeDirs(tmp / "lokal/anders");
    const std::string folder = tmp / "lokal/fertig";
    std::vector<std::string> spellings{folder, folder + platform::kPathDelim, platform::joinPath(folder, "."),
                                       platform::joinPath(tmp / "lokal", "/fertig//"), tmp / "lokal/./fertig"};
#ifdef _WIN32
    // Names differ on Windows only beyond letter case; '/' is a delimiter too.
    std::string slashes = folder;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    spellings.insert(spellings.end(), {slashes, platform::upperAscii(folder), tmp / "lokal/FerTig"});
#else
    std::filesystem::create_directory_symlink(tmp / "lokal", tmp / "verweis");
    spellings.push_back(tmp / "verweis/fertig");
#endif

    testsupport::FolderLockHolder holder(HOLD_FOLDER_LOCK, folder);
    ASSERT_TRUE(holder.holds());
    for (const std::string& spelling : spellings) {
        platform::FolderLock lock;
        const platform::Status s = lock.tryTake(spelling);
        EXPECT_EQ(s.kind(), platform::ErrorKind::InUse) << spelling << ": " << s.text();
        EXPECT_FALSE(lock.held());
    }
    std::filesystem::rename(folder, folder + "123456789");
    testsupport::makeDirs(folder);
    platform::FolderLock again;
    EXPECT_EQ(again.tryTake(folder).kind(), platform::ErrorKind::InUse) << "the place, not the folder, is locked";
    platform::FolderLock other;
    EXPECT_TRUE(other.tryTake(tmp / "lokal/anders").ok());

    holder.stop();
    EXPECT_TRUE(again.tryTake(folder).ok());
    EXPECT_TRUE(again.held());
    testsupport::FolderLockHolder late(HOLD_FOLDER_LOCK, folder);
    EXPECT_FALSE(late.holds()) << "held by this process now";
}

// Within one process the lock is shared: set-up holds it around the update
// that takes it too. It goes when the last holder lets go, and a folder
// whose parent is missing has no place to lock.
TEST(FolderLock, SharedWithinTheProcessUntilTheLastHolderLetsGo)
{
    TempDir tmp;
    testsupport::makeDirs(tmp / "fertig");
    const std::string folder = tmp / "fertig";
    {
        platform::FolderLock outer, inner;
        ASSERT_TRUE(outer.tryTake(folder).ok());
        ASSERT_TRUE(inner.tryTake(folder).ok());
        outer.release();
        testsupport::FolderLockHolder stillHeld(HOLD_FOLDER_LOCK, folder);
        EXPECT_FALSE(stillHeld.holds()) << "the inner holder still has it";
        stillHeld.stop();
        inner.release();
        testsupport::FolderLockHolder free(HOLD_FOLDER_LOCK, folder);
        EXPECT_TRUE(free.holds());
    }
    platform::FolderLock lock;
    EXPECT_EQ(lock.tryTake(tmp / "fehlt/fertig").kind(), platform::ErrorKind::NotFound);
    EXPECT_FALSE(lock.held());
}

// ------------------------------------------------------------ clock

TEST(Clock, HooksReplaceNowAndSleepUntilRemoved)
{
    const platform::TimePoint fixed = platform::Clock::from_time_t(1700000000);
    std::vector<int> slept;
    {
        platform::HooksScope scope;
        platform::hooks().now = [&] { return fixed; };
        EXPECT_EQ(platform::now(), fixed);

        platform::hooks().sleep = [&](int ms) { slept.push_back(ms); };
        const auto before = std::chrono::steady_clock::now();
        platform::sleepMs(100000);
        platform::sleepMs(500);
        EXPECT_EQ(slept, (std::vector<int>{100000, 500}));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(50));
    }

    const auto a = platform::Clock::now();
    const auto n = platform::now();
    const auto b = platform::Clock::now();
    EXPECT_LE(a, n);
    EXPECT_LE(n, b);

    const auto t0 = std::chrono::steady_clock::now();
    platform::sleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_EQ(slept.size(), 2u);
}

TEST(Clock, LocalTimeKeepsTheMilliseconds)
{
    struct Case {
        int year, month, day, hour, minute, second, millisecond;
    };
    const Case cases[] = {
        {2026, 3, 14, 9, 26, 53, 123},
        {2026, 12, 31, 23, 59, 59, 999},
        {2026, 1, 1, 0, 0, 0, 0},
        // Before 1970 the seconds must not be rounded towards zero.
        {1969, 7, 20, 20, 17, 40, 500},
    };
    for (const Case& c : cases) {
        const auto t = testsupport::localTime(c.year, c.month, c.day, c.hour, c.minute, c.second) +
                       std::chrono::milliseconds(c.millisecond) + std::chrono::microseconds(400);
        const platform::LocalTime l = platform::toLocalTime(t);
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
        EXPECT_EQ(l.year, c.year);
        EXPECT_EQ(l.month, c.month);
        EXPECT_EQ(l.day, c.day);
        EXPECT_EQ(l.hour, c.hour);
        EXPECT_EQ(l.minute, c.minute);
        EXPECT_EQ(l.second, c.second);
        EXPECT_EQ(l.millisecond, c.millisecond);
    }
}

} // namespace
