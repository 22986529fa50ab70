// Windows only: a file that another process holds with share mode 0 cannot
// be deleted, which is what blocks the engine's deletions on Windows.
#include "tests/engine/swaptest.h"

#include <filesystem>
#include <memory>

#include "engine/localCopy.h"
#include "tests/support/testsupport_win32.h"

using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;

// An incomplete copy with a file another program holds: the old copy is
// never harmed. Where the system lets the incomplete copy be moved out of
// the way (wine does, with a file open inside), the old copy is back at
// once; where it does not (Windows), it stays whole under the aside name,
// the log says where, and the next start puts it back.
TEST_F(SwapTest, UpdateWhoseIncompleteCopyIsHeldNeverHarmsTheOldCopy)
{
    const std::string stuck = "Leer zeichen & Ümlaut.dll";
    std::unique_ptr<testsupport::FileHolder> holder;
    ev.attach(engine);
    std::string caption;
    ev.onMax = [&](int, const std::string& c) {
        caption = c;
        if (c == "Kopieren")
            writeFile(in(local, "mrvmenu.exe"), "someone else's");
    };
    ev.onPos = [&](int, const std::string& name) {
        if (caption == "Kopieren" && name == stuck)
            holder = std::make_unique<testsupport::FileHolder>(in(local, stuck));
    };

    LogWatch log;
    const bool result = engine.UpdateFolders(pair());
    holder.reset();

    EXPECT_FALSE(result);
    ASSERT_GE(engine.Fehler().size(), 2u);
    EXPECT_EQ(engine.Fehler()[0], "Konnte Datei " + in(server, "mrvmenu.exe") + " nicht kopieren ("
                                      + in(local, "mrvmenu.exe") + ": existiert bereits)");
    if (testsupport::exists(aside)) {
        EXPECT_EQ(snapshot(aside), localBefore);
        EXPECT_TRUE(log.contains("die bisherige lokale Installation liegt jetzt in " + aside)) << log.added();
        TNLQ_ClientUpdate next;
        EXPECT_NE(next.RecoverInterrupted(local, server).find("wieder nach " + local), std::string::npos);
    }
    EXPECT_EQ(snapshot(local), localBefore);
}

// An update takes the files that did not change from the old copy (a second
// name for the same file) and only the others from the server. Deleting
// the old copy afterwards leaves the write protection of a file taken over
// as it came from the server.
TEST_F(EngineTest, AnUpdateTakesUnchangedFilesFromTheOldCopy)
{
    const std::string server = makeFolder("server", {{"same.dll", "unchanged"},
                                                      {"schreibgeschuetzt.dll", "protected"},
                                                      {"inhalt.dll", "content A"},
                                                      {"mrvmenu.exe", "menu"}});
    for (const char* f : {"same.dll", "schreibgeschuetzt.dll", "inhalt.dll", "mrvmenu.exe"})
        testsupport::setMTime(in(server, f), 1600000000, 123456700);
    testsupport::setMode(in(server, "schreibgeschuetzt.dll"), 0444);
    const std::string local = path("local");
    ASSERT_TRUE(engine.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(engine.Fehler());
    const auto sameId = testsupport::fileIdOf(in(local, "same.dll"));
    const auto protectedId = testsupport::fileIdOf(in(local, "schreibgeschuetzt.dll"));
    const auto changedId = testsupport::fileIdOf(in(local, "inhalt.dll"));
    writeFile(in(server, "inhalt.dll"), "content B");

    TNLQ_ClientUpdate e;
    EXPECT_TRUE(e.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(e.Fehler());

    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_EQ(testsupport::fileIdOf(in(local, "same.dll")), sameId) << "an unchanged file was read again";
    EXPECT_EQ(testsupport::fileIdOf(in(local, "schreibgeschuetzt.dll")), protectedId);
    EXPECT_NE(testsupport::fileIdOf(in(local, "inhalt.dll")), changedId);
    EXPECT_EQ(testsupport::modeOf(in(local, "schreibgeschuetzt.dll")), 0444u);
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_EQ(names(tmp.path()), (std::vector<std::string>{"local", "server"})) << "an aside folder was left";
}

// A server file that another program has open for writing may be half
// written: it is not copied, the line says it is in use, and the update is
// undone (the old copy is back, whole). Once the writer is done, the next
// update takes the file as it is then.
TEST_F(SwapTest, AServerFileBeingWrittenFailsAsInUseAndTheUpdateIsUndone)
{
    const std::string written = in(server, "Leer zeichen & Ümlaut.dll");
    bool result = true;
    {
        testsupport::HelperProcess writer(testsupport::helperProgram(), {"write", written});
        result = engine.UpdateFolders(pair());
    }

    EXPECT_FALSE(result);
    ASSERT_EQ(engine.Fehler().size(), 1u) << testing::PrintToString(engine.Fehler());
    EXPECT_EQ(engine.Fehler()[0].rfind("Konnte Datei " + written + " nicht kopieren (", 0), 0u) << engine.Fehler()[0];
    EXPECT_NE(engine.Fehler()[0].find("belegt"), std::string::npos) << engine.Fehler()[0];
    EXPECT_EQ(snapshot(local), localBefore);
    EXPECT_TRUE(leftovers().empty()) << testing::PrintToString(leftovers());

    ASSERT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());
    EXPECT_EQ(testsupport::readFile(in(local, "Leer zeichen & Ümlaut.dll")), "new dllneu\r\n");
}

// A junction in place of a subfolder goes into the new copy as the
// junction: the folder behind it is neither moved nor emptied, and nothing
// is left beside the installation.
TEST_F(SwapTest, AJunctionInPlaceOfASubfolderMovesAsTheJunction)
{
    const std::string elsewhere = makeFolder("elsewhere", {{"eigen.txt", "mine"}});
    if (!testsupport::makeJunction(in(local, "aktuell"), elsewhere))
        GTEST_SKIP() << "this system makes no junction here (wine 8 makes none)";
    const auto elsewhereBefore = snapshot(elsewhere);

    EXPECT_TRUE(engine.UpdateFolders(pair())) << testing::PrintToString(engine.Fehler());

    EXPECT_TRUE(platform::isSymbolicLink(in(local, "aktuell")).value());
    EXPECT_EQ(snapshot(elsewhere), elsewhereBefore);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"elsewhere"});
}
