// Setting up a local installation, all or nothing, on real folders: the
// configuration is a real file that the steps write and put back, and the
// first filling is the engine's real update.
#include <stdexcept>

#include "engine/localSetup.h"
#include "tests/engine/enginetest.h"

using testsupport::exists;
using testsupport::names;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class LocalSetupTest : public EngineTest {
protected:
    void SetUp() override
    {
        server = makeFolder("server", {{"mrvmenu.exe", "menu"}, {"a.dll", "dll"}});
        config = path("mrvwin.ini");
        writeFile(config, kBefore);
        steps.WriteConfiguration = [this] {
            ++writes;
            writeFile(config, "[dir]\nfertig=" + local + "\n");
        };
        steps.RestoreConfiguration = [this] { writeFile(config, kBefore); };
        steps.Update = [this] { return engine.UpdateFolders(TPair{server, local}); };
    }

    static constexpr const char* kBefore = "[dir]\nfertig=server\n";
    std::string server, config, local = path("lokal");
    TSetupSteps steps;
    int writes = 0;
};

} // namespace

TEST_F(LocalSetupTest, CreatesRecordsAndFills)
{
    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::Done);
    EXPECT_EQ(readFile(config), "[dir]\nfertig=" + local + "\n");
    EXPECT_EQ(testsupport::copySnapshot(local), testsupport::snapshot(server));
}

TEST_F(LocalSetupTest, AFailedFillingPutsTheEntriesBackAndRemovesTheCreatedFolder)
{
    server = path("weg"); // the server folder cannot be read

    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::UpdateFailed);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(readFile(config), kBefore);
    EXPECT_TRUE(o.NotRestored.empty());
    EXPECT_FALSE(exists(local));
}

TEST_F(LocalSetupTest, AFailedFillingKeepsAnEmptyFolderThatWasThere)
{
    makeFolder("lokal", {});
    server = path("weg");

    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::UpdateFailed);
    EXPECT_EQ(readFile(config), kBefore);
    EXPECT_TRUE(testsupport::isDir(local));
    EXPECT_TRUE(names(local).empty());
}

TEST_F(LocalSetupTest, EntriesThatCannotBePutBackAreReportedAndTheFolderGoesAllTheSame)
{
    server = path("weg");
    steps.RestoreConfiguration = [] { throw std::runtime_error("Konfiguration schreibgeschützt"); };
    LogWatch log;

    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::UpdateFailed);
    EXPECT_EQ(o.NotRestored, "Konfiguration schreibgeschützt");
    EXPECT_TRUE(log.contains("Rückgängig machen fehlgeschlagen: die Client-Konfiguration nennt weiter " + local
                             + " (Konfiguration schreibgeschützt)"))
        << log.added();
    EXPECT_FALSE(exists(local));
}

TEST_F(LocalSetupTest, AConfigurationThatCannotBeWrittenRemovesTheCreatedFolder)
{
    steps.WriteConfiguration = [] { throw std::runtime_error("Zugriff verweigert"); };
    bool updated = false;
    steps.Update = [&] { return updated = true; };

    EXPECT_THROW(SetUpLocalInstallation(local, steps), std::runtime_error);

    EXPECT_FALSE(updated);
    EXPECT_FALSE(exists(local));
    EXPECT_EQ(readFile(config), kBefore);
}

TEST_F(LocalSetupTest, AMissingParentGetsNoFolderAndNoEntry)
{
    local = path("nicht-eingebunden/fertig");

    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::NotCreated);
    EXPECT_NE(o.Why.find("fehlt (ist das Laufwerk verbunden?); er wird nicht angelegt"), std::string::npos) << o.Why;
    EXPECT_FALSE(exists(path("nicht-eingebunden")));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readFile(config), kBefore);
}

TEST_F(LocalSetupTest, AFolderThatHoldsSomethingIsNotTaken)
{
    makeFolder("lokal", {{"brief.txt", "privat"}});

    const TSetupOutcome o = SetUpLocalInstallation(local, steps);

    EXPECT_EQ(o.Result, TSetupResult::NotEmpty);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(names(local), std::vector<std::string>{"brief.txt"});
    EXPECT_EQ(readFile(in(local, "brief.txt")), "privat");
}
