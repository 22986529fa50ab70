/*
 * Test scaffolding for the engine tests: a global environment sends the framework log to a file in
 * its own temporary folder, EventLog turns each progress callback into a text line before running
 * the test's own reaction, and LogWatch reports only the bytes the log gained since it was built.
 * The fixture helpers create folders from name-to-content maps, and the listing helpers leave out
 * the tool's own files, as the engine does.
 */
#include "tests/engine/enginetest.h"

#include "engine/localCopy.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/clock.h"
#include "platform/fs.h"
#include "framework/log.h"
#include "platform/path.h"

namespace {

// The framework log of this test run goes to a file of its own.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<testsupport::TempDir>();
        // The variable is set before ztalog::reset, so the reset already sees the test run's log
        // path.
        env_ = std::make_unique<testsupport::EnvGuard>("VELQCUPD_LOG", *folder_ / "engine.log");
        ztalog::reset();
    }
    void TearDown() override
    {
        // Teardown runs in reverse: the variable is restored before the folder holding the log is
        // removed.
        env_.reset();
        folder_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> folder_;
    std::unique_ptr<testsupport::EnvGuard> env_;
};

// Registered during static initialisation; gtest owns the environment from here on.
[[maybe_unused]] ::testing::Environment* const logEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

void EventLog::attach(TNLQ_ClientUpdate& e)
{
    e.OnProgressStart = [this](const std::string& caption, const std::string& text, bool flag) {
        events.push_back("start|" + caption + "|" + text + "|" + (flag ? "1" : "0"));
    };
    e.OnProgressSetMax = [this](int max, const std::string& caption) {
        events.push_back("max|" + std::to_string(max) + "|" + caption);
        // The event is recorded before the reaction runs, so a reaction that throws still leaves
        // its event in the log.
        if (onMax)
            onMax(max, caption);
    };
    e.OnProgressSetPos = [this](int pos, const std::string& text) {
        events.push_back("pos|" + std::to_string(pos) + "|" + text);
        if (onPos)
            onPos(pos, text);
    };
    e.OnProgressHide = [this] { events.push_back("hide"); };
}

std::vector<std::string> EventLog::only(const std::string& kind) const
{
    std::vector<std::string> r;
    for (const auto& e : events)
        if (e.rfind(kind + "|", 0) == 0 || e == kind)
            r.push_back(e);
    return r;
}

static std::string readAll(const std::string& path)
{
    return testsupport::exists(path) ? testsupport::readFile(path) : std::string();
}

LogWatch::LogWatch() : path_(ZTAInfo().LogFilePath())
{
    // With no log path, start_ stays 0 and added() returns nothing.
    if (!path_.empty())
        start_ = readAll(path_).size();
}

std::string LogWatch::added() const
{
    if (path_.empty())
        return {};
    std::string all = readAll(path_);
    // If the log has shrunk below start_, the result is empty instead of substr failing.
    return all.size() > start_ ? all.substr(start_) : std::string();
}

std::string EngineTest::makeFolder(const std::string& name,
                                   const std::map<std::string, std::string>& files)
{
    const std::string folder = path(name);
    testsupport::makeDirs(folder);
    for (const auto& [file, content] : files)
        testsupport::writeFile(folder + "/" + file, content);
    return folder;
}

std::string EngineTest::makeLocalCopy(const std::string& name,
                                      const std::map<std::string, std::string>& files)
{
    const std::string folder = makeFolder(name, files);
    EXPECT_TRUE(testsupport::recordAsCopy(folder, ""));
    return folder;
}

std::vector<std::string> enumerationOrder(const std::string& folder)
{
    const auto files = platform::listFiles(folder);
    EXPECT_TRUE(files.ok()) << files.status().text();
    std::vector<std::string> names;
    // A failed listing fails the expectation above and yields an empty list.
    for (const auto& f : files ? *files : std::vector<std::string>())
        if (!localcopy::IsOwnFile(platform::extractFileName(f)))
            names.push_back(platform::extractFileName(f));
    return names;
}

std::map<std::string, testsupport::Entry> filesOnly(const std::string& folder)
{
    auto all = testsupport::snapshot(folder);
    std::erase_if(all, [](const auto& kv) { return kv.second.dir || localcopy::IsOwnFile(kv.first); });
    return all;
}

bool immutableSupported(const std::string& dir)
{
    const std::string probe = dir + "/.immutable-probe";
    testsupport::writeFile(probe, "");
    // The flag is cleared again so the probe can be removed.
    const bool ok = testsupport::setImmutable(probe, true);
    testsupport::setImmutable(probe, false);
    std::filesystem::remove(probe);
    return ok;
}
