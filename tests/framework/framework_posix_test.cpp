// Linux only: the log in an immutable folder, and the instance lock seen
// from a second process (fork).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/log.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"
#include "tests/framework/logfixture.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"

using testsupport::EnvGuard;
using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using FrameworkTest = LogFixture;

TEST_F(FrameworkTest, ALogInAnImmutableFolderGoesToStderr)
{
    makeDirs(tmp / "fest");
    if (!testsupport::setImmutable(tmp / "fest", true))
        GTEST_SKIP() << "chattr +i is not supported here";
    const std::string path = tmp / "fest/velqclientupd.log";
    EnvGuard env("VELQCUPD_LOG", path);
    ztalog::reset();
    ::testing::internal::CaptureStderr();
    ZTAInfo().WriteTextWithStamp("Eintrag eins");
    const std::string err = ::testing::internal::GetCapturedStderr();
    testsupport::setImmutable(tmp / "fest", false);
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find("Eintrag eins"), std::string::npos) << err;
    EXPECT_EQ(ZTAInfo().LogFilePath(), "");
}

// The log's default folder lies where another user may have been first
// (XDG_STATE_HOME on a folder every user may write, as /tmp was without
// HOME): a folder of theirs, a link to a folder of the user's, the log's
// name linked to a file of the user's. Nothing of the user's is written to,
// and the entries go to stderr, which says why.
TEST_F(FrameworkTest, TheDefaultLogIsWrittenOnlyInAPrivateFolderOfTheUsersOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user (nobody)";
    struct Case {
        const char* name;
        // What the other user does in the shared folder; mine is a private
        // folder of the user's with the file "notes".
        std::function<std::string(const std::string& shared, const std::string& mine)> plant;
    };
    auto asNobody = [](const std::function<std::string()>& body) { return *testsupport::runAsNobody(body); };
    const Case cases[] = {
        {"their own folder",
         [&](const std::string& shared, const std::string&) {
             return asNobody([shared] {
                 const std::string f = shared + "/velqclientupd";
                 return ::mkdir(f.c_str(), 0777) == 0 && ::chmod(f.c_str(), 0777) == 0 ? "" : "mkdir";
             });
         }},
        {"a link to a folder of the user's",
         [&](const std::string& shared, const std::string& mine) {
             return asNobody([shared, mine] {
                 return ::symlink(mine.c_str(), (shared + "/velqclientupd").c_str()) == 0 ? "" : "symlink";
             });
         }},
        {"the log's name linked to a file of the user's",
         [&](const std::string& shared, const std::string& mine) {
             const std::string f = shared + "/velqclientupd";
             // A folder of the user's own that others may write.
             if (::mkdir(f.c_str(), 0777) != 0 || ::chmod(f.c_str(), 0777) != 0)
                 return std::string("mkdir");
             return asNobody([f, mine] {
                 return ::symlink((mine + "/notes").c_str(), (f + "/velqclientupd.log").c_str()) == 0 ? ""
                                                                                                       : "symlink";
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
        const std::string shared = d / "state", mine = d / "mine";
        makeDirs(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        makeDirs(mine);
        writeFile(mine + "/notes", "meins\n");
        ASSERT_EQ(c.plant(shared, mine), "");
        testsupport::EnvGuard noExplicit("VELQCUPD_LOG", std::nullopt);
        testsupport::EnvGuard state("XDG_STATE_HOME", shared);
        ztalog::reset();
        ::testing::internal::CaptureStderr();
        ZTAInfo().WriteTextWithStamp("Eintrag eins");
        const std::string err = ::testing::internal::GetCapturedStderr();
        ztalog::reset();
        EXPECT_EQ(readFile(mine + "/notes"), "meins\n");
        EXPECT_EQ(testsupport::names(mine), std::vector<std::string>{"notes"});
        EXPECT_NE(err.find("Eintrag eins"), std::string::npos) << err;
        EXPECT_NE(err.find("kann nicht geschrieben werden"), std::string::npos) << err;
    }
}

// Where the default folder is missing it is made for the user alone; a log
// the user named is used as named, but a link at its name is not followed.
TEST_F(FrameworkTest, TheLogFolderIsMadePrivateAndTheLogsNameIsNeverFollowed)
{
    {
        TempDir d;
        testsupport::EnvGuard noExplicit("VELQCUPD_LOG", std::nullopt);
        testsupport::EnvGuard state("XDG_STATE_HOME", d / "state");
        ztalog::reset();
        ZTAInfo().WriteTextWithStamp("Eintrag");
        ztalog::reset();
        EXPECT_NE(readFile(d / "state/velqclientupd/velqclientupd.log").find("Eintrag"), std::string::npos);
        EXPECT_EQ(testsupport::modeOf(d / "state/velqclientupd") & 0777, 0700u);
    }
    TempDir d;
    writeFile(d / "notes", "meins\n");
    ASSERT_EQ(::symlink((d / "notes").c_str(), (d / "log").c_str()), 0);
    testsupport::EnvGuard named("VELQCUPD_LOG", d / "log");
    ztalog::reset();
    ::testing::internal::CaptureStderr();
    ZTAInfo().WriteTextWithStamp("Eintrag");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ztalog::reset();
    EXPECT_EQ(readFile(d / "notes"), "meins\n");
    EXPECT_NE(err.find("Eintrag"), std::string::npos) << err;
}

// Without HOME the log has no folder in a place that every user may
// write: it goes to the home folder the system knows for the user.
TEST_F(FrameworkTest, WithoutHomeTheLogStaysInTheUsersOwnHome)
{
    testsupport::EnvGuard noExplicit("VELQCUPD_LOG", std::nullopt);
    testsupport::EnvGuard noState("XDG_STATE_HOME", std::nullopt);
    testsupport::EnvGuard noHome("HOME", std::nullopt);
    ztalog::reset();
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(ztalog::filePath(), std::string(pw->pw_dir) + "/.local/state/velqclientupd/velqclientupd.log");
    ztalog::reset();
}

// ------------------------------------------------------------ instance lock

class InstanceLockFromAnotherProcess : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ini = tmp / "client/mrvwin.ini";
        makeDirs(tmp / "client");
        writeFile(ini, "[dir]\n");
        runtime.emplace("XDG_RUNTIME_DIR", tmp.path());
        mrvwin.emplace("MRVWIN", ini);
        ZTAProgramm().ReleaseInstance();
    }
    void TearDown() override
    {
        ZTAProgramm().ReleaseInstance();
        mrvwin.reset();
        runtime.reset();
        FrameworkTest::TearDown();
    }

    // Init in a child process for the configuration given (MRVWIN as this
    // process has it when nullopt). 0: accepted, 3: refused (its text in
    // refusal), other: something else went wrong.
    int initInChild(const std::optional<std::string>& config)
    {
        const std::string out = tmp / "refusal.txt";
        ::unlink(out.c_str());
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only this process's own lock counts: drop the inherited one.
            ZTAProgramm().ReleaseInstance();
            if (config)
                ::setenv("MRVWIN", config->c_str(), 1);
            try {
                ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true);
                ::_exit(0);
            } catch (const EZTAError& e) {
                try {
                    writeFile(out, e.what());
                } catch (...) {
                }
                ::_exit(3);
            } catch (...) {
                ::_exit(4);
            }
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        refusal = exists(out) ? readFile(out) : std::string();
        return WEXITSTATUS(status);
    }

    std::string ini, refusal;
    std::optional<EnvGuard> runtime, mrvwin;
};

TEST_F(InstanceLockFromAnotherProcess, ASecondProcessForTheSameConfigurationIsRefused)
{
    ASSERT_NO_THROW(ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true));

    EXPECT_EQ(initInChild(std::nullopt), 3);
    EXPECT_NE(refusal.find(ini), std::string::npos) << refusal;
    // The same file under another spelling is the same configuration.
    EXPECT_EQ(initInChild(tmp.path() + "/client/../client/./mrvwin.ini"), 3);

    // Another client configuration may be worked on at the same time.
    const std::string other = tmp / "other.ini";
    writeFile(other, "[dir]\n");
    EXPECT_EQ(initInChild(other), 0);

    ZTAProgramm().ReleaseInstance();
    EXPECT_EQ(initInChild(std::nullopt), 0);
}

} // namespace
