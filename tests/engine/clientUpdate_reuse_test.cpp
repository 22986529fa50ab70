// An update takes the files that did not change from the old copy instead of
// reading them from the server again, and copies the others on several
// threads when the server folder is a share. The result must be the same as
// a full copy, and the old copy must stay complete until the new one is.
#include "tests/engine/enginetest.h"
#include "tests/support/testsupport_posix.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/currentCopy.h"
#include "engine/localCopy.h"
#include "check/clientUpdateCheck.h"
#include "platform/fs.h"

using testsupport::exists;
using testsupport::names;
using testsupport::snapshot;
using testsupport::writeFile;

namespace {

ino_t inodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ReuseTest : public EngineTest {
protected:
    void SetUp() override
    {
        server = makeFolder("server", {{"same.dll", "unchanged"},
                                       {"inhalt.dll", "content A"},
                                       {"zeit.dll", "only the time"},
                                       {"groesse.dll", "short"},
                                       {"weg.dll", "goes away"},
                                       {"mrvmenu.exe", "menu"}});
        for (const char* f : {"same.dll", "inhalt.dll", "zeit.dll", "groesse.dll", "weg.dll", "mrvmenu.exe"})
            testsupport::setMTime(server + "/" + f, 1600000000, 123456789);
        local = path("local");
        ASSERT_TRUE(engine.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(engine.Fehler());
    }

    // The server's files change in every way that matters, once.
    void changeServer()
    {
        writeFile(server + "/inhalt.dll", "content B"); // same size, new time
        testsupport::setMTime(server + "/zeit.dll", 1600000100, 0);
        writeFile(server + "/groesse.dll", "longer!");
        testsupport::setMTime(server + "/groesse.dll", 1600000000, 123456789); // same time
        writeFile(server + "/neu.dll", "new file");
        std::filesystem::remove(server + "/weg.dll");
    }

    std::string server, local;
};

} // namespace

TEST_F(ReuseTest, OnlyChangedFilesComeFromTheServerDirectlyOrThroughAShare)
{
    // A share's attribute cache would show the files as they were at the
    // first look: the share is mounted after the change, as a client sees
    // a server that changed since its last update.
    for (const bool throughShare : {false, true}) {
        const char* what = throughShare ? "a share (files copied at once)" : "the folder itself";
        SCOPED_TRACE(what);
        std::filesystem::remove_all(local);
        TNLQ_ClientUpdate first;
        ASSERT_TRUE(first.UpdateFolders(TPair{server, local}));
        const std::string serverBefore = testsupport::readFile(server + "/inhalt.dll");
        std::map<std::string, ino_t> before;
        for (const auto& n : names(local))
            before[n] = inodeOf(local + "/" + n);
        changeServer();
        std::unique_ptr<testsupport::FuseMount> share;
        std::string source = server;
        if (throughShare) {
            share = testsupport::FuseMount::withoutAttributes(server, path("share"));
            if (!share->mounted()) {
                std::cout << "[ SKIPPED  ] through a share: " << share->error() << "\n";
                continue;
            }
            source = share->path();
        }
        TNLQ_ClientUpdate e;

        EXPECT_TRUE(e.UpdateFolders(TPair{source, local})) << ::testing::PrintToString(e.Fehler());

        EXPECT_EQ(filesOnly(local), filesOnly(server));
        EXPECT_EQ(inodeOf(local + "/same.dll"), before["same.dll"]) << "an unchanged file was read again";
        EXPECT_NE(inodeOf(local + "/mrvmenu.exe"), before["mrvmenu.exe"])
            << "the menu program, which the check compares by content, always comes from the server";
        for (const char* changed : {"inhalt.dll", "zeit.dll", "groesse.dll"})
            EXPECT_NE(inodeOf(local + "/" + changed), before[changed]) << changed << " was taken from the old copy";
        EXPECT_FALSE(exists(local + "/weg.dll"));
        EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
        EXPECT_EQ(names(tmp.path()).size(), throughShare ? 3u : 2u) << "an aside folder was left";
        share.reset();

        // Put the server back for the next source.
        writeFile(server + "/inhalt.dll", serverBefore);
        writeFile(server + "/groesse.dll", "short");
        writeFile(server + "/weg.dll", "goes away");
        std::filesystem::remove(server + "/neu.dll");
        for (const char* f : {"same.dll", "inhalt.dll", "zeit.dll", "groesse.dll", "weg.dll", "mrvmenu.exe"})
            testsupport::setMTime(server + "/" + f, 1600000000, 123456789);
    }
}

// One server file that cannot be read while the others are linked or copied
// (on several threads through a share): the update is undone, and the old
// copy, whose files were linked into the new one, comes back byte for byte.
TEST_F(ReuseTest, AFailedFileUndoesTheUpdateAndTheOldCopyStaysIntact)
{
    ASSERT_EQ(::symlink("/proc/self/mem", (server + "/kaputt.bin").c_str()), 0);
    changeServer();
    auto share = testsupport::FuseMount::withoutAttributes(server, path("share"));
    std::vector<std::string> sources{server};
    if (share->mounted())
        sources.push_back(share->path());
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const auto before = snapshot(local);
        TNLQ_ClientUpdate e;

        EXPECT_FALSE(e.UpdateFolders(TPair{source, local}));

        ASSERT_EQ(e.Fehler().size(), 1u) << ::testing::PrintToString(e.Fehler());
        EXPECT_EQ(e.Fehler()[0].rfind("Konnte Datei " + source + "/kaputt.bin nicht kopieren (", 0), 0u) << e.Fehler()[0];
        // The record may have new change times of the files the update
        // linked; everything else is as it was.
        auto withoutRecord = [](auto files) {
            files.erase(localcopy::kRecordName);
            return files;
        };
        EXPECT_EQ(withoutRecord(snapshot(local)), withoutRecord(before));
        EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
        EXPECT_EQ(names(tmp.path()).size(), share->mounted() ? 3u : 2u) << "an aside folder was left";
    }
}

// Where the local disk has no hard links (FAT), unchanged files are copied
// from the old copy instead. (The copy step alone: the FAT driver at hand
// loses the entries of a folder that was renamed.)
TEST_F(ReuseTest, WithoutHardLinksUnchangedFilesAreCopiedFromTheOldCopy)
{
    auto fat = testsupport::FuseMount::fat(path("fat.img"), path("fat"), 16);
    if (!fat->mounted())
        GTEST_SKIP() << fat->error();
    const std::string old = fat->path() + "/alt", fresh = fat->path() + "/neu";
    testsupport::makeDirs(old);
    testsupport::makeDirs(fresh);
    ASSERT_TRUE(Access::Copy(engine, server, old));
    ASSERT_TRUE(testsupport::recordAsCopy(old, server));
    ASSERT_FALSE(platform::linkFile(old + "/same.dll", fat->path() + "/probe").ok()) << "FAT has hard links?";
    const auto oldBefore = snapshot(old);
    changeServer();

    EXPECT_TRUE(Access::CopyReusing(engine, server, fresh, old)) << ::testing::PrintToString(engine.Fehler());

    EXPECT_EQ(names(fresh), names(server));
    for (const auto& n : names(server))
        EXPECT_EQ(testsupport::readFile(fresh + "/" + n), testsupport::readFile(server + "/" + n)) << n;
    EXPECT_EQ(snapshot(old), oldBefore);
}

// Size and last-write time are not proof: deployment tools set fixed
// times, archives restore them, a scanner repairs a file in place and keeps
// them. A file is taken from the old copy only when the server's file is
// provably the one copied (same identity and change time where the file
// system keeps them) and the old copy's file is provably as written. The
// rule that must hold: after an update that reports success, the update
// check says "nicht notwendig" and the copy holds the server's files.
TEST_F(ReuseTest, SizeAndTimeAloneNeverProveAFileUnchanged)
{
    const std::string ini = path("mrvwin.ini");
    writeFile(ini, "[clientinstall]\n_fertig=" + server + "\n[dir]\nfertig=" + local + "\n");
    testsupport::EnvGuard env("MRVWIN", ini);
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* file;
    };
    // A new file of the same size put in place with the old one's time, as
    // a deployment tool or "touch -r" does.
    auto replaceKeepingSizeAndTime = [this](const std::string& dir, const char* name, const std::string& content) {
        const std::string f = dir + "/" + name, fresh = dir + "/.neu";
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        ASSERT_EQ(content.size(), static_cast<std::size_t>(st.st_size));
        writeFile(fresh, content);
        testsupport::setMTime(fresh, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        std::filesystem::rename(fresh, f);
    };
    auto rewriteInPlaceKeepingTime = [](const std::string& f, const std::string& content) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        writeFile(f, content);
        testsupport::setMTime(f, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const Case cases[] = {
        {"the menu program replaced on the server, same size and time",
         [&] { replaceKeepingSizeAndTime(server, "mrvmenu.exe", "MENU"); }, "mrvmenu.exe"},
        {"a library replaced on the server, same size and time",
         [&] { replaceKeepingSizeAndTime(server, "same.dll", "UNCHANGED"); }, "same.dll"},
        {"a library rewritten in place on the server, time kept",
         [&] { rewriteInPlaceKeepingTime(server + "/same.dll", "unchangeD"); }, "same.dll"},
        {"a library of the local copy damaged in place, time kept",
         [&] { rewriteInPlaceKeepingTime(local + "/same.dll", "XXXXXXXXX"); }, "same.dll"},
        {"the menu program of the local copy damaged in place, time kept",
         [&] { rewriteInPlaceKeepingTime(local + "/mrvmenu.exe", "MENU"); }, "mrvmenu.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        TNLQ_ClientUpdate e;

        EXPECT_TRUE(e.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(e.Fehler());

        EXPECT_EQ(testsupport::readFile(local + "/" + c.file), testsupport::readFile(server + "/" + c.file));
        EXPECT_EQ(filesOnly(local), filesOnly(server));
        EXPECT_FALSE(CheckUpdateNeeded()) << "the check disagrees with the update it follows";
        // And the next update, with nothing changed, agrees as well.
        TNLQ_ClientUpdate again;
        EXPECT_TRUE(again.UpdateFolders(TPair{server, local}));
        EXPECT_FALSE(CheckUpdateNeeded());
    }
}

// Permissions changed on the server, nothing else: the copy gets them.
TEST_F(ReuseTest, APermissionChangeOnTheServerReachesTheCopy)
{
    testsupport::setMode(server + "/same.dll", 0600);
    const ino_t before = inodeOf(local + "/same.dll");

    EXPECT_TRUE(engine.UpdateFolders(TPair{server, local}));

    EXPECT_EQ(testsupport::modeOf(local + "/same.dll") & 07777, 0600u);
    EXPECT_NE(inodeOf(local + "/same.dll"), before);
}

// Files that did not change are still taken from the old copy after an
// update that took them already: the record carries their stamps as they
// are once the old copy is gone.
TEST_F(ReuseTest, UnchangedFilesStayReusableFromUpdateToUpdate)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const ino_t before = inodeOf(local + "/same.dll");
        TNLQ_ClientUpdate e;
        EXPECT_TRUE(e.UpdateFolders(TPair{server, local}));
        EXPECT_EQ(inodeOf(local + "/same.dll"), before) << "read from the server again";
    }
}

// An update that failed and was undone leaves the old copy as reusable as
// before: removing the new folder's second names of its files moved their
// change times, and the next update still takes every unchanged file from
// it (with little disk space, fetching them all again could fail for good).
TEST_F(ReuseTest, AnUndoneUpdateLeavesTheOldCopyReusable)
{
    std::map<std::string, ino_t> before;
    for (const auto& n : names(local))
        before[n] = inodeOf(local + "/" + n);
    ASSERT_EQ(::symlink("/proc/self/mem", (server + "/kaputt.bin").c_str()), 0);
    {
        TNLQ_ClientUpdate failing;
        ASSERT_FALSE(failing.UpdateFolders(TPair{server, local}));
    }
    std::filesystem::remove(server + "/kaputt.bin");
    TNLQ_ClientUpdate e;

    EXPECT_TRUE(e.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(e.Fehler());

    EXPECT_EQ(filesOnly(local), filesOnly(server));
    for (const char* unchanged : {"same.dll", "inhalt.dll", "zeit.dll", "groesse.dll", "weg.dll"})
        EXPECT_EQ(inodeOf(local + "/" + unchanged), before[unchanged]) << unchanged << " was read from the server again";
}

// A file name may hold a line break (or a backslash): the record still
// reads, the next update reuses the file, and the check agrees with the
// update.
TEST_F(ReuseTest, NamesWithLineBreaksKeepTheRecordReadable)
{
    const std::string ini = path("mrvwin.ini");
    writeFile(ini, "[clientinstall]\n_fertig=" + server + "\n[dir]\nfertig=" + local + "\n");
    testsupport::EnvGuard env("MRVWIN", ini);
    for (const char* name : {"zeile\neins.dll", "wagen\rruecklauf.dll", "schraeg\\strich\\n.dll", "ende\n"})
        writeFile(server + "/" + name, name);
    TNLQ_ClientUpdate first;
    ASSERT_TRUE(first.UpdateFolders(TPair{server, local})) << ::testing::PrintToString(first.Fehler());
    const auto record = localcopy::ReadRecord(local);
    ASSERT_TRUE(record.has_value()) << "the record cannot be read back";
    EXPECT_EQ(record->files.size(), names(server).size());
    EXPECT_EQ(localcopy::CheckComplete(local).germanReason(), "");
    EXPECT_FALSE(CheckUpdateNeeded());
    const ino_t before = inodeOf(local + "/zeile\neins.dll");

    TNLQ_ClientUpdate again;
    EXPECT_TRUE(again.UpdateFolders(TPair{server, local}));

    EXPECT_EQ(inodeOf(local + "/zeile\neins.dll"), before) << "read from the server again";
    EXPECT_EQ(filesOnly(local), filesOnly(server));
    EXPECT_FALSE(CheckUpdateNeeded());
}

// Through a share whose identities and change times are made up, size,
// time and permissions must do for the files; the menu program, which an
// update always takes from the server, is compared by content as well.
TEST_F(ReuseTest, ThroughAShareTheMenuProgramIsComparedByContent)
{
    auto share = testsupport::FuseMount::withoutAttributes(server, path("share"));
    if (!share->mounted())
        GTEST_SKIP() << share->error();
    TNLQ_ClientUpdate e;
    ASSERT_TRUE(e.UpdateFolders(TPair{share->path(), local})) << ::testing::PrintToString(e.Fehler());
    const auto current = localcopy::CheckCurrent(local, share->path());
    ASSERT_TRUE(current.ok()) << current.status().text();
    EXPECT_EQ(*current, "");

    const std::string menu = server + "/mrvmenu.exe";
    const long long ns = testsupport::mtimeNsOf(menu);
    writeFile(menu, "MENU");
    testsupport::setMTime(menu, ns / 1000000000LL, static_cast<long>(ns % 1000000000LL));

    const auto changed = localcopy::CheckCurrent(local, share->path());
    ASSERT_TRUE(changed.ok()) << changed.status().text();
    EXPECT_NE(*changed, "");
}
