// Setting up a local installation, all or nothing, on real folders: the
// configuration is a real file that the steps write and put back, and the
// first filling is the engine's real update.
#include <filesystem>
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

// The user agreed to have the folder made: a typed path of new folders is
// made whole, and the log names the folders above it that were made. When
// the setup does not complete, the local folder goes and nothing is
// written; the folders above it stay (the installation lock's file lies in
// the innermost).
TEST_F(LocalSetupTest, MissingParentsAreMadeAndGoAgainWhenTheSetupFails)
{
    const std::string tooLong(300, 'x'); // longer than a name may be
    struct Case {
        const char* what;
        std::string local;
        bool serverThere;
        TSetupResult result;
        std::string why; // the start of the reason
    };
    const Case cases[] = {
        {"made and filled", path("neu/tief/fertig"), true, TSetupResult::Done, ""},
        {"the filling fails", path("neu/tief/fertig"), false, TSetupResult::UpdateFailed, ""},
        {"a folder on the way cannot be made", path("neu/" + tooLong + "/fertig"), true, TSetupResult::NotCreated,
         "Konnte Ordner " + path("neu/" + tooLong + "/fertig") + " nicht anlegen ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        local = c.local;
        server = c.serverThere ? path("server") : path("weg");
        writeFile(config, kBefore);
        writes = 0;
        TNLQ_ClientUpdate fresh;
        steps.Update = [&] { return fresh.UpdateFolders(TPair{server, local}); };
        LogWatch log;

        const TSetupOutcome o = SetUpLocalInstallation(local, steps);

        EXPECT_EQ(o.Result, c.result) << o.Why;
        EXPECT_EQ(o.Why.substr(0, c.why.size()), c.why);
        if (c.result == TSetupResult::Done) {
            EXPECT_EQ(testsupport::copySnapshot(local), testsupport::snapshot(server));
            EXPECT_EQ(readFile(config), "[dir]\nfertig=" + local + "\n");
        } else {
            EXPECT_FALSE(exists(local)) << "the local folder the setup made stayed";
            EXPECT_EQ(readFile(config), kBefore);
        }
        EXPECT_TRUE(log.contains("Ordner " + path("neu") + " angelegt")) << log.added();
        std::filesystem::remove_all(path("neu"));
    }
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
