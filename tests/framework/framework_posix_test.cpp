// Linux only: the log in an immutable folder, and the instance lock seen
// from a second process (fork).
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/log.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"
#include "tests/framework/logfixture.h"
#include "tests/support/testsupport.h"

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
