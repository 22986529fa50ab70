// The undo stack: undos run newest first, on real files; one that fails is
// logged with what it leaves, and the older ones still run.
#include <stdexcept>

#include "engine/undoStack.h"
#include "platform/fs.h"
#include "tests/engine/enginetest.h"

using testsupport::exists;
using testsupport::writeFile;

using UndoStackTest = EngineTest;

// The folder's undo is pushed before the file's, so running newest first removes the file and then
// the now-empty folder.
TEST_F(UndoStackTest, UnwindsNewestFirstAndForgetsTheSteps)
{
    const std::string folder = path("a");
    const std::string file = in(folder, "x.txt");
    std::vector<std::string> ran;
    UndoStack undo;
    ASSERT_TRUE(platform::createFolder(folder));
    undo.push("Ordner a", [&] {
        ran.push_back("folder");
        return platform::removeEmptyFolder(folder).ok();
    });
    writeFile(file, "x");
    undo.push("Datei x.txt", [&] {
        ran.push_back("file");
        return platform::deleteFile(file).ok();
    });

    // Returns true because every undo returned true.
    EXPECT_TRUE(undo.unwind());

    // The file had to go first, or the folder could not.
    EXPECT_EQ(ran, (std::vector<std::string>{"file", "folder"}));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(undo.empty());
    // Unwinding empties the stack, so this call runs nothing and still returns true; ran staying
    // at two shows that.
    EXPECT_TRUE(undo.unwind()) << "a second unwind has nothing left to run";
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(UndoStackTest, AFailedUndoIsLoggedAndTheOlderOnesStillRun)
{
    const std::string kept = path("bleibt");
    const std::string stray = in(kept, "fremd.txt");
    const std::string older = path("aelter.txt");
    writeFile(older, "o");
    ASSERT_TRUE(platform::createFolder(kept));
    writeFile(stray, "f");
    LogWatch log;
    UndoStack undo;
    // Oldest of three: it succeeds and must still run after both newer undos fail.
    undo.push("die Datei " + older + " bleibt", [&] { return platform::deleteFile(older).ok(); });
    // A folder that another program filled meanwhile cannot be removed.
    undo.push("der Ordner " + kept + " bleibt", [&] { return platform::removeEmptyFolder(kept).ok(); });
    // Newest: a thrown exception is logged with its message and treated as a failure, not passed
    // on.
    undo.push("nichts", [&]() -> bool { throw std::runtime_error("Ausnahme im Rückgängigmachen"); });

    // False because at least one undo failed, even though the oldest one worked.
    EXPECT_FALSE(undo.unwind());

    EXPECT_TRUE(log.contains("Rückgängig machen fehlgeschlagen: nichts (Ausnahme im Rückgängigmachen)"))
        << log.added();
    EXPECT_TRUE(log.contains("Rückgängig machen fehlgeschlagen: der Ordner " + kept + " bleibt")) << log.added();
    EXPECT_FALSE(log.contains(older)) << "an undo that worked is not logged as failed";
    EXPECT_LT(log.added().find("nichts"), log.added().find(kept)) << "newest first";
    EXPECT_TRUE(exists(stray));
    EXPECT_FALSE(exists(older)) << "the older undo ran after the failed ones";
}

TEST_F(UndoStackTest, DismissedStepsAreNotUndone)
{
    const std::string file = path("neu.txt");
    writeFile(file, "n");
    UndoStack undo;
    undo.push("die Datei bleibt", [&] { return platform::deleteFile(file).ok(); });

    // Drops the steps, so the unwind below runs none of them, returns true, and the file stays.
    undo.dismiss();

    EXPECT_TRUE(undo.unwind());
    EXPECT_TRUE(exists(file));
}
