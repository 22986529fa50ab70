// The proof that a local copy is current: true right after an update
// (also one that took files from the old copy), false after any change to
// either folder that an update would undo.
#include "tests/engine/enginetest.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/currentCopy.h"
#include "engine/localCopy.h"

using testsupport::makeDirs;
using testsupport::writeFile;

namespace {

class CurrentCopyTest : public EngineTest {
protected:
    void SetUp() override
    {
        server = makeFolder("server", {{"mrvmenu.exe", "menu 1"}, {"basis.dll", "library 1"}, {"formulare.dat", "forms"}});
        local = path("local");
        update();
    }

    void update()
    {
        TNLQ_ClientUpdate e;
        ASSERT_TRUE(e.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(e.Fehler());
    }

    std::string whyNotCurrent() const
    {
        const auto why = localcopy::CheckCurrent(local, server);
        EXPECT_TRUE(why.ok()) << why.status().text();
        return why.ok() ? *why : "nicht lesbar";
    }

    std::string server, local;
};

// Writes content into the file in place and gives it its last-write time
// back: only what the file system changes on every write tells.
void rewriteKeepingSizeAndTime(const std::string& file, const std::string& content)
{
    const long long ns = testsupport::mtimeNsOf(file);
    writeFile(file, content);
    testsupport::setMTime(file, ns / 1000000000LL, static_cast<long>(ns % 1000000000LL));
}

} // namespace

TEST_F(CurrentCopyTest, ACopyIsCurrentAfterEveryUpdateThatSucceeded)
{
    EXPECT_EQ(whyNotCurrent(), "");

    // The next update takes the unchanged files from the old copy as second
    // names; once the old copy is gone, the record holds their stamps.
    writeFile(in(server, "basis.dll"), "library 2 is longer");
    EXPECT_NE(whyNotCurrent(), "");
    update();
    EXPECT_EQ(whyNotCurrent(), "");

    // The same when the old copy goes only after the menu program started.
    writeFile(in(server, "formulare.dat"), "forms 2");
    TNLQ_ClientUpdate deferred;
    deferred.DeferAsideDeletion = true;
    ASSERT_TRUE(deferred.UpdateFolders(TPair{server, local}));
    deferred.DeletePendingAside();
    EXPECT_EQ(whyNotCurrent(), "");
}

struct NotCurrentCase {
    const char* name;
    std::function<void(const std::string& server, const std::string& local)> change;
};

// Printed by its name: the bytes gtest would print otherwise hold addresses,
// which change the test's listed name with every build.
void PrintTo(const NotCurrentCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotCurrentTest : public CurrentCopyTest, public ::testing::WithParamInterface<NotCurrentCase> {};

TEST_P(NotCurrentTest, AnythingAnUpdateWouldUndoIsNotCurrent)
{
    ASSERT_EQ(whyNotCurrent(), "");
    // A change within the same tick of the file system's clock would keep
    // the change time; a real change comes later than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));

    GetParam().change(server, local);

    EXPECT_NE(whyNotCurrent(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotCurrentTest,
    ::testing::Values(
        NotCurrentCase{"ServerFileRewrittenWithItsSizeAndTime",
                       [](const std::string& s, const std::string&) {
                           rewriteKeepingSizeAndTime(in(s, "basis.dll"), "library 2");
                       }},
        NotCurrentCase{"ServerMenuProgramRewrittenWithItsSizeAndTime",
                       [](const std::string& s, const std::string&) {
                           rewriteKeepingSizeAndTime(in(s, "mrvmenu.exe"), "menu 2");
                       }},
        NotCurrentCase{"ServerFileAdded",
                       [](const std::string& s, const std::string&) { writeFile(in(s, "neu.dll"), "new"); }},
        NotCurrentCase{"ServerFileRemoved",
                       [](const std::string& s, const std::string&) {
                           std::filesystem::remove(in(s, "formulare.dat"));
                       }},
        NotCurrentCase{"LocalFileRewrittenWithItsSizeAndTime",
                       [](const std::string&, const std::string& l) {
                           rewriteKeepingSizeAndTime(in(l, "basis.dll"), "library 2");
                       }},
        NotCurrentCase{"LocalFileAdded",
                       [](const std::string&, const std::string& l) { writeFile(in(l, "neu.dll"), "new"); }},
        NotCurrentCase{"LocalFileRemoved",
                       [](const std::string&, const std::string& l) {
                           std::filesystem::remove(in(l, "formulare.dat"));
                       }},
        NotCurrentCase{"MarkerLeft",
                       [](const std::string&, const std::string& l) {
                           writeFile(in(l, localcopy::kUnfinishedName), "\n");
                       }},
        NotCurrentCase{"MarkersTemporaryFileLeft",
                       [](const std::string&, const std::string& l) {
                           writeFile(in(l, std::string(".") + localcopy::kUnfinishedName + ".x1y2z3"), "");
                       }},
        NotCurrentCase{"RecordDamaged",
                       [](const std::string&, const std::string& l) {
                           writeFile(in(l, localcopy::kRecordName), "velqclientupd lokale Kopie 2\n");
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A subfolder the menu program writes (its logs) is no part of the copy:
// no update would change it, so it does not make the copy out of date.
TEST_F(CurrentCopyTest, ASubfolderOfItsOwnKeepsTheCopyCurrent)
{
    makeDirs(in(local, "logs"));
    writeFile(in(in(local, "logs"), "heute.log"), "angemeldet");

    EXPECT_EQ(whyNotCurrent(), "");
}

// The record names the server folder it was copied from: the same files
// under another server path are no proof.
TEST_F(CurrentCopyTest, ACopyOfAnotherServerFolderIsNotCurrent)
{
    const std::string other = path("other");
    std::filesystem::copy(server, other);
    const auto why = localcopy::CheckCurrent(local, other);
    ASSERT_TRUE(why.ok()) << why.status().text();
    EXPECT_NE(*why, "");
}

// Missing folders are an answer, not a failure.
TEST_F(CurrentCopyTest, MissingFoldersAreNotCurrent)
{
    for (const auto& [l, s] : {std::pair{path("nirgends"), server}, std::pair{local, path("nirgends")}}) {
        const auto why = localcopy::CheckCurrent(l, s);
        ASSERT_TRUE(why.ok()) << why.status().text();
        EXPECT_NE(*why, "");
    }
}
