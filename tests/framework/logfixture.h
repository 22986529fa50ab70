#pragma once
// Every framework test logs into a file of its own temporary folder, never
// into the user's log.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/hooks.h"
#include "framework/log.h"
#include "tests/support/testsupport.h"

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        logFile = tmp / "velqclientupd.log";
        logEnv.emplace("VELQCUPD_LOG", logFile);
        ztalog::reset();
    }
    void TearDown() override
    {
        ztalog::reset();
        logEnv.reset();
    }
    std::string log() const
    {
        return testsupport::exists(logFile) ? testsupport::readFile(logFile) : std::string();
    }

    platform::HooksScope hooks;
    testsupport::TempDir tmp;
    std::string logFile;
    std::optional<testsupport::EnvGuard> logEnv;
};
