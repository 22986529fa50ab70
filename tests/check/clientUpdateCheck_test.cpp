// The update check on real files: which paths it derives from the client
// configuration, and how it compares the two menu programs.
#include <gtest/gtest.h>

#include "engine/localCopy.h"

#include <optional>
#include <string>

#include "check/clientUpdateCheck.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/status.h"
#include "tests/support/testsupport.h"

using testsupport::EnvGuard;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::setMTime;
using testsupport::TempDir;
using testsupport::writeFile;

// Gives the tests a way to call ReadClientPaths and MenuFilesDiffer on TNLQ_ClientUpdateCheck.
// Each call builds its own checker, so no checker object is shared between cases.
class TNLQ_ClientUpdateCheckTestAccess {
public:
    static bool ReadClientPaths(std::string& server, std::string& local)
    {
        TNLQ_ClientUpdateCheck c;
        return c.ReadClientPaths(server, local);
    }
    static bool MenuFilesDiffer(const std::string& server, const std::string& local)
    {
        TNLQ_ClientUpdateCheck c;
        return c.MenuFilesDiffer(server, local);
    }
};

namespace {

// Both menu programs get this base time. Each case's offset is added to it in nanoseconds, so the
// table can state sub-second differences.
constexpr long long kBase = 1700000000; // seconds since the epoch
constexpr long long kSecond = 1000000000LL;

// Splits nanoseconds into whole seconds and the remainder. For example, kBase*kSecond - 2500000000
// becomes 1699999997 s and 500000000 ns. The total stays positive, so truncating division never
// gives a negative remainder.
void setMTimeNs(const std::string& path, long long ns)
{
    setMTime(path, ns / kSecond, static_cast<long>(ns % kSecond));
}

// ------------------------------------------------ paths from the configuration

struct PathCase {
    const char* name;
    const char* ini;
    // The expected return value of ReadClientPaths.
    bool ok;
    std::string server;
    // Each case that expects false leaves both expected paths empty, so a failed read must also
    // clear the outputs.
    std::string local; // a folder below the root is joined as the system joins paths
};

// Makes gtest print the case's name instead of the raw struct bytes when a case fails.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}


const PathCase kPathCases[] = {
    {"profile ABC reads ABC_fertig",
     "[CURRENTPROFILE]\nCURRENT=ABC\n[clientinstall]\n_fertig=/wrong\nABC_fertig=/srv/abc/fertig\n"
     "[dir]\nfertig=/loc/fertig\n",
     true, "/srv/abc/fertig", "/loc/fertig"},
    {"no profile reads _fertig",
     "[clientinstall]\nABC_fertig=/wrong\n_fertig=/srv/fertig\n[dir]\nfertig=/loc/fertig\n", true,
     "/srv/fertig", "/loc/fertig"},
    {"empty profile reads _fertig",
     "[CURRENTPROFILE]\nCURRENT=\n[clientinstall]\n_fertig=/srv/fertig\n[dir]\nfertig=/loc/fertig\n",
     true, "/srv/fertig", "/loc/fertig"},
    {"section and key names in another case",
     "[currentprofile]\ncurrent=ABC\n[CLIENTINSTALL]\nabc_FERTIG=/srv/abc\n[DIR]\nFERTIG=/loc\n", true,
     "/srv/abc", "/loc"},
    // A relative server value names no server folder; a relative or missing
    // local value no local installation. The window reads these files the
    // same way: no local installation, nothing to update.
    {"server value fertig", "[clientinstall]\n_fertig=fertig\n[dir]\nfertig=/loc/fertig\n", false, "", ""},
    {"server value FERTIG", "[clientinstall]\n_fertig=FERTIG\n[dir]\nfertig=/loc/fertig\n", false, "", ""},
    {"server value relative", "[clientinstall]\n_fertig=srv/fertig\n[dir]\nfertig=/loc/fertig\n", false, "",
     ""},
    {"no server value", "[dir]\nfertig=/loc/fertig\nmrvroot=/erp\n", false, "", ""},
    {"empty server value", "[clientinstall]\n_fertig=\n[dir]\nfertig=/loc/fertig\n", false, "", ""},
    {"local absent, root set", "[clientinstall]\n_fertig=/srv/fertig\n[dir]\nmrvroot=/erp\n", false, "", ""},
    {"local value fertig", "[clientinstall]\n_fertig=/srv/fertig\n[dir]\nmrvroot=/erp\nfertig=fertig\n", false,
     "", ""},
    {"local value empty", "[clientinstall]\n_fertig=/srv/fertig\n[dir]\nmrvroot=/erp\nfertig=\n", false, "", ""},
    {"local value relative", "[clientinstall]\n_fertig=/srv/fertig\n[dir]\nmrvroot=/erp\nfertig=Fertig\n",
     false, "", ""},
    {"local equal to server", "[clientinstall]\n_fertig=/srv/fertig\n[dir]\nfertig=/srv/fertig\n", false, "",
     ""},
    {"empty file", "", false, "", ""},
};

class CheckPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckPaths, DerivesServerAndLocalPath)
{
    const PathCase& c = GetParam();
    TempDir tmp;
    const std::string ini = tmp / "mrvwin.ini";
    // The table's paths are absolute on Linux; on Windows they get a drive.
    auto onThisSystem = [](std::string s) {
#ifdef _WIN32
        // Gives each "=/" value a drive. For example, "_fertig=/srv" becomes "_fertig=C:/srv", and
        // at then skips the four characters "=C:/" so the new slash is not matched again.
        for (std::size_t at = 0; (at = s.find("=/", at)) != std::string::npos; at += 4)
            s.replace(at, 2, "=C:/");
        for (std::size_t at = 0; (at = s.find("='/", at)) != std::string::npos; at += 5)
            s.replace(at, 3, "='C:/");
#endif
        return s;
    };
    auto expected = [](const std::string& path) {
#ifdef _WIN32
        // Only non-empty paths get the drive, because failing cases expect empty strings.
        return path.empty() ? path : "C:" + path;
#else
        return path;
#endif
    };
    const std::string text = onThisSystem(c.ini);
    writeFile(ini, text);
    // The reader takes the configuration path from MRVWIN. The guard sets it for this case only.
    EnvGuard env("MRVWIN", ini);

    // Both outputs start as "stale", so the checks below prove that every outcome, failure
    // included, overwrites them.
    std::string server = "stale", local = "stale";
    // The trailing read-back compares the whole file to the text written, so any write by the
    // check shows up.
    EXPECT_EQ(TNLQ_ClientUpdateCheckTestAccess::ReadClientPaths(server, local), c.ok);
    EXPECT_EQ(server, expected(c.server));
    EXPECT_EQ(local, expected(c.local));
    // The check only reads.
    EXPECT_EQ(readFile(ini), text);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPaths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores. For
                             // example, "profile ABC reads ABC_fertig" becomes
                             // "profile_ABC_reads_ABC_fertig". The cast keeps isalnum away from
                             // negative char values.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// ------------------------------------------------ the two menu program files

enum class Kind { File, Missing, Folder };

struct Side {
    Kind kind = Kind::File;
    std::string content;
    // By default a side is a file written at the base time with no offset.
    long long mtimeNs = kBase * kSecond;
};

struct FileCase {
    const char* name;
    Side server;
    Side local;
    // The answer MenuFilesDiffer must give for this pair.
    bool needed;
};

Side file(std::string content, long long offsetNs = 0)
{
    // offsetNs is relative to the base. For example, 2*kSecond + 1000000 puts the file 2.001 s
    // after the other side.
    return {Kind::File, std::move(content), kBase * kSecond + offsetNs};
}
Side missing()
{
    // The time is never applied, because make returns before setting one for a missing side.
    return {Kind::Missing, "", 0};
}
// With the other file's time, so that only its kind tells it apart.
Side folder()
{
    return {Kind::Folder, "", kBase * kSecond};
}

// Binary-like content with a NUL byte inside.
const char kMenuBytes[] = "MZ\x90\0menu program 1.0";
// The length is given explicitly because the embedded NUL would end the string early, and sizeof
// counts the terminator. That is 20 bytes: 2 + 1 + 1 + 16.
const std::string kMenu(kMenuBytes, sizeof kMenuBytes - 1);
std::string oneByteChanged(std::string s, std::size_t at)
{
    // Flipping the lowest bit keeps the size the same and always changes the byte. s is a copy, so
    // kMenu itself stays unchanged.
    s[at] ^= 0x01;
    return s;
}

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

// The table fixes the tolerance: 2.0 s apart in either direction still counts as the same time,
// while 2.001 s means an update whatever the bytes are. Within the tolerance the contents decide
// byte for byte, down to a one-byte prefix difference. Two empty files match. A missing file or a
// folder on either side always needs an update.
const FileCase kFileCases[] = {
    {"same time same bytes", file(kMenu), file(kMenu), false},
    {"local 2.0 s newer, same bytes", file(kMenu), file(kMenu, 2 * kSecond), false},
    {"local 2.0 s older, same bytes", file(kMenu), file(kMenu, -2 * kSecond), false},
    {"local 2.001 s newer, same bytes", file(kMenu), file(kMenu, 2 * kSecond + 1000000), true},
    // Identical contents yet an update: the time alone decides.
    {"local 2.5 s newer, same bytes", file(kMenu), file(kMenu, 2500000000LL), true},
    {"local 2.5 s older, same bytes", file(kMenu), file(kMenu, -2500000000LL), true},
    {"2.5 s apart, same size, other bytes", file(kMenu), file(oneByteChanged(kMenu, 5), 2500000000LL),
     true},
    {"1.5 s apart, one byte different", file(kMenu), file(oneByteChanged(kMenu, 3), 1500000000LL),
     true},
    {"same time and size, first byte different", file(kMenu), file(oneByteChanged(kMenu, 0)), true},
    {"same time and size, last byte different", file(kMenu), file(oneByteChanged(kMenu, kMenu.size() - 1)), true},
    {"same time, local is a prefix", file(kMenu), file(kMenu.substr(0, kMenu.size() - 1)), true},
    {"same time, both empty", file(""), file(""), false},
    {"server file missing", missing(), file(kMenu), true},
    {"local file missing", file(kMenu), missing(), true},
    {"both files missing", missing(), missing(), true},
    {"server name is a folder", folder(), file(kMenu), true},
    {"local name is a folder", file(kMenu), folder(), true},
};

class CheckFiles : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        serverDir = tmp / "server/fertig";
        localDir = tmp / "client/fertig";
        makeDirs(serverDir);
        makeDirs(localDir);
        ini = tmp / "mrvwin.ini";
        writeFile(ini, "[dir]\nmrvroot=" + tmp.path() + "/server\nfertig=" + localDir +
                           "\n[clientinstall]\n_fertig=" + serverDir + "\n");
        // The EnvGuard is held in an optional so it can be built here, once the configuration path
        // is known. It then lives as long as the fixture.
        env.emplace("MRVWIN", ini);
    }

    void make(const std::string& dir, const Side& s)
    {
        const std::string path = dir + "/mrvmenu.exe";
        // Missing creates nothing. Folder creates a directory under the menu program's name and
        // gives it the case's time, so only its kind differs from a file.
        switch (s.kind) {
        case Kind::Missing:
            return;
        case Kind::Folder:
            makeDirs(path);
            setMTimeNs(path, s.mtimeNs);
            return;
        case Kind::File:
            writeFile(path, s.content);
            setMTimeNs(path, s.mtimeNs);
            return;
        }
    }

    TempDir tmp;
    std::string serverDir, localDir, ini;
    std::optional<EnvGuard> env;
};

TEST_P(CheckFiles, DecidesWhetherAnUpdateIsNeeded)
{
    const FileCase& c = GetParam();
    make(serverDir, c.server);
    make(localDir, c.local);
    // The folders are passed, not file names. The answer depends on the mrvmenu.exe that make
    // placed in each one.
    EXPECT_EQ(TNLQ_ClientUpdateCheckTestAccess::MenuFilesDiffer(serverDir, localDir), c.needed);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// A fixture with a configuration whose answer would be True (the local menu
// program is missing), to see whether the configuration was read at all.
class CheckUpdateNeededTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverDir = tmp / "server/fertig";
        localDir = tmp / "client/fertig";
        makeDirs(serverDir);
        makeDirs(localDir);
        // Only the server side has the menu program. Any check that actually reads this
        // configuration therefore answers true.
        writeFile(serverDir + "/mrvmenu.exe", kMenu);
        config = "[dir]\nfertig=" + localDir + "\n[clientinstall]\n_fertig=" + serverDir + "\n";
    }

    TempDir tmp;
    std::string serverDir, localDir, config;
};

TEST_F(CheckUpdateNeededTest, WithoutAConfigurationFileNoUpdateIsNeeded)
{
    const std::string ini = tmp / "mrvwin.ini";
    writeFile(ini, config);
    {
        EnvGuard env("MRVWIN", ini);
        // Confirms that the configuration alone gives true. The false answers below can then come
        // only from how MRVWIN is set.
        ASSERT_TRUE(CheckUpdateNeeded()) << "the set-up must need an update";
    }
    {
        // nullopt removes the variable, which is a different case from the empty value that
        // follows.
        EnvGuard env("MRVWIN", std::nullopt);
        EXPECT_FALSE(CheckUpdateNeeded()) << "MRVWIN unset";
    }
    {
        EnvGuard env("MRVWIN", "");
        EXPECT_FALSE(CheckUpdateNeeded()) << "MRVWIN empty";
    }
    {
        EnvGuard env("MRVWIN", tmp / "missing.ini");
        EXPECT_FALSE(CheckUpdateNeeded()) << "file missing";
    }
}

// Windows' old limit of 259 characters does not apply here: a longer name
// must not make the check answer "no update needed" unread.
TEST_F(CheckUpdateNeededTest, AConfigurationFileNameOfMoreThan259CharactersIsRead)
{
    // Two real files whose full names are 259 and 260 characters long.
    const std::size_t fixed = tmp.path().size() + 2 + std::string("mrvwin.ini").size();
    // fixed counts the temporary path, two separators and "mrvwin.ini". For example, a
    // 40-character path gives 52, so dir259 gets 207 'a's and the total is 259. At least one
    // character must be left for the folder name.
    if (fixed + 1 > 259)
        GTEST_SKIP() << "temporary folder name too long for this test: " << tmp.path();
    const std::string dir259 = tmp / std::string(259 - fixed, 'a');
    const std::string dir260 = tmp / std::string(260 - fixed, 'b');
    makeDirs(dir259);
    makeDirs(dir260);
    const std::string ini259 = dir259 + "/mrvwin.ini";
    const std::string ini260 = dir260 + "/mrvwin.ini";
    // Checks the arithmetic above before the check relies on the lengths.
    ASSERT_EQ(ini259.size(), 259u);
    ASSERT_EQ(ini260.size(), 260u);
    writeFile(ini259, config);
    writeFile(ini260, config);

    {
        EnvGuard env("MRVWIN", ini259);
        EXPECT_TRUE(CheckUpdateNeeded());
    }
    {
        EnvGuard env("MRVWIN", ini260);
        EXPECT_TRUE(CheckUpdateNeeded());
    }
}

TEST_F(CheckUpdateNeededTest, ReadsTheFilesAnewAtEveryCheck)
{
    const std::string ini = tmp / "mrvwin.ini";
    writeFile(ini, config);
    EnvGuard env("MRVWIN", ini);
    EXPECT_TRUE(CheckUpdateNeeded());

    // A local copy with the server's bytes and time, recorded as a copy, turns the answer to
    // false.
    writeFile(localDir + "/mrvmenu.exe", kMenu);
    setMTime(serverDir + "/mrvmenu.exe", kBase);
    setMTime(localDir + "/mrvmenu.exe", kBase);
    ASSERT_TRUE(testsupport::recordAsCopy(localDir, serverDir));
    EXPECT_FALSE(CheckUpdateNeeded());

    // Pointing the server entry elsewhere is seen by the next check.
    const std::string other = tmp / "other/fertig";
    makeDirs(other);
    // Pointing the server entry at an empty folder turns the answer back to true. The check
    // therefore reads the configuration again instead of keeping the earlier answer.
    writeFile(ini, "[dir]\nfertig=" + localDir + "\n[clientinstall]\n_fertig=" + other + "\n");
    EXPECT_TRUE(CheckUpdateNeeded());
}

TEST_F(CheckUpdateNeededTest, ServerPathEqualToLocalPathNeedsNoUpdate)
{
    const std::string ini = tmp / "mrvwin.ini";
    // With both entries naming the same folder there is nothing to compare. This matches the
    // "local equal to server" row of the path table.
    writeFile(ini, "[dir]\nfertig=" + serverDir + "\n[clientinstall]\n_fertig=" + serverDir + "\n");
    EnvGuard env("MRVWIN", ini);
    EXPECT_FALSE(CheckUpdateNeeded());
}

TEST_F(CheckUpdateNeededTest, MissingServerFolderNeedsAnUpdate)
{
    const std::string ini = tmp / "mrvwin.ini";
    writeFile(localDir + "/mrvmenu.exe", kMenu);
    // The server entry names a folder that does not exist, while the local menu program is
    // present. The check counts this as needing an update, not as having no answer.
    writeFile(ini, "[dir]\nfertig=" + localDir + "\n[clientinstall]\n_fertig=" + tmp.path() +
                       "/gone/fertig\n");
    EnvGuard env("MRVWIN", ini);
    EXPECT_TRUE(CheckUpdateNeeded());
}

TEST_F(CheckUpdateNeededTest, AnUnreadableConfigurationFileReachesTheCaller)
{
    const std::string ini = tmp / "mrvwin.ini";
    // A folder under the configuration's name cannot be read as a file. Unlike a missing file,
    // which answers false, this failure reaches the caller as platform::OsError.
    makeDirs(ini);
    EnvGuard env("MRVWIN", ini);
    EXPECT_THROW(CheckUpdateNeeded(), platform::OsError);
}

} // namespace
