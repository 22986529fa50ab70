// Linux only: links, FIFOs, set-id bits, kernel copies across file systems,
// a full tmpfs, immutable files, memory mappings and the /proc search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/openfiles_posix_p.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"

using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace

TEST(ListFiles, ListsRegularFilesAndLinksToFilesOnly)
{
    TempDir d;
    writeFile(d / "a.txt", "a");
    testsupport::makeDirs(d / "sub");
    ASSERT_EQ(::symlink((d / "a.txt").c_str(), (d / "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((d / "sub").c_str(), (d / "link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((d / "gone").c_str(), (d / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    const auto files = platform::listFiles(d.path());
    ASSERT_TRUE(files.ok()) << files.status().text();
    EXPECT_EQ(sorted(*files), sorted({d / "a.txt", d / "link-to-file"}));

    // Everything else, with what it is, for the log of an update.
    const auto other = platform::listOtherEntries(d.path());
    ASSERT_TRUE(other.ok()) << other.status().text();
    std::vector<std::string> described;
    for (const auto& e : *other)
        described.push_back(e.name + ": " + e.kind);
    EXPECT_EQ(sorted(described), sorted({"sub: Unterordner", "link-to-folder: Verknüpfung auf einen Ordner",
                                         "dangling: Verknüpfung ohne Ziel", "fifo: FIFO"}));
}

TEST(CopyFile, DropsSetIdBits)
{
    TempDir d;
    writeFile(d / "tool", "x");
    ::chmod((d / "tool").c_str(), 06755);
    ASSERT_TRUE(platform::copyFileNoOverwrite(d / "tool", d / "copy").ok());
    EXPECT_EQ(statOf(d / "copy").st_mode & 07777, 0755u);
}

// Sources the kernel cannot copy on its own: across file systems (where the
// kernel refuses or copies through its own buffers) and a generated file that
// reports size 0.
TEST(CopyFile, CopiesAcrossFileSystemsAndGeneratedFiles)
{
    TempDir d;
    const std::string shm = "/dev/shm/velqcopytest." + std::to_string(::getpid());
    std::string content(700 * 1024, 'q');
    writeFile(shm, content);
    const platform::Status s1 = platform::copyFileNoOverwrite(shm, d / "from-shm");
    ::unlink(shm.c_str());
    ASSERT_TRUE(s1.ok()) << s1.text();
    EXPECT_EQ(readFile(d / "from-shm"), content);

    ASSERT_TRUE(platform::copyFileNoOverwrite("/proc/version", d / "version").ok());
    EXPECT_EQ(readFile(d / "version"), readFile("/proc/version"));
    EXPECT_FALSE(readFile(d / "version").empty());
}

TEST(CopyFile, NeverWritesThroughADanglingLink)
{
    TempDir d;
    writeFile(d / "src", "new");
    ASSERT_EQ(::symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "src", d / "dangling").code(), EEXIST);
    EXPECT_FALSE(exists(d / "nowhere"));
}

TEST(CopyFile, FullDiskLeavesNoPartialTarget)
{
    TempDir d;
    testsupport::TmpfsMount disk(d / "disk", "size=512k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    writeFile(d / "big", std::string(2 * 1024 * 1024, 'b'));
    writeFile(d / "small", "fits");

    const platform::Status s = platform::copyFileNoOverwrite(d / "big", disk.path() + "/big");
    EXPECT_EQ(s.code(), ENOSPC) << s.text();
    EXPECT_EQ(s.kind(), platform::ErrorKind::NoSpace);
    EXPECT_FALSE(exists(disk.path() + "/big"));
    // The space is free again for the next file.
    EXPECT_TRUE(platform::copyFileNoOverwrite(d / "small", disk.path() + "/small").ok());
}

TEST(DeleteFile, DeletesALinkButNotItsTarget)
{
    TempDir d;
    writeFile(d / "target", "kept");
    ASSERT_EQ(::symlink((d / "target").c_str(), (d / "link").c_str()), 0);
    EXPECT_TRUE(platform::deleteFile(d / "link").ok());
    EXPECT_FALSE(exists(d / "link"));
    EXPECT_EQ(readFile(d / "target"), "kept");
}

TEST(DeleteFile, FailsForImmutableFile)
{
    TempDir d;
    writeFile(d / "f", "x");
    if (!testsupport::setImmutable(d / "f", true))
        GTEST_SKIP() << "this file system does not support the immutable flag";
    const platform::Status s = platform::deleteFile(d / "f");
    testsupport::setImmutable(d / "f", false);
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(exists(d / "f"));
}

TEST(ProbeExclusive, FailsForMappedImmutableAndNonRegularFiles)
{
    enum Kind { Mapped, Immutable, Fifo };
    const std::vector<std::pair<Kind, const char*>> cases{
        {Mapped, "mapped by another process"},
        {Immutable, "immutable"},
        {Fifo, "a FIFO"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        TempDir d;
        const std::string f = d / "f";
        if (kind == Fifo)
            ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
        else
            writeFile(f, "content");
        std::unique_ptr<testsupport::FileHolder> mapper;
        if (kind == Mapped)
            mapper = std::make_unique<testsupport::FileHolder>(f, testsupport::FileHolder::How::Map);
        if (kind == Immutable && !testsupport::setImmutable(f, true))
            continue; // no immutable flag on this file system

        const platform::Status byPath = platform::probeExclusive(f);
        EXPECT_FALSE(byPath.ok());
        const auto folder = platform::OpenFolder::open(d.path());
        ASSERT_TRUE(folder.ok()) << folder.status().text();
        const platform::Status inFolder = platform::probeExclusive(*folder, "f");
        EXPECT_FALSE(inFolder.ok());
        EXPECT_EQ(inFolder.text(), byPath.text());
        if (kind == Fifo) {
            EXPECT_NE(byPath.text().find("Keine Datei"), std::string::npos) << byPath.text();
        }

        testsupport::setImmutable(f, false);
        EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
    }
}

// A file its own user may not open (mode 000, write-only) is no file in use:
// that user may delete it, so it must not block an update. Held open by a
// program it is in use all the same; where the user may not delete it, it
// still blocks. Seen as another user: root opens everything.
TEST(ProbeExclusive, AFileTheUserMayNotOpenButMayDeleteIsNotInUse)
{
    TempDir d;
    if (!testsupport::othersCanReach(d.path()))
        GTEST_SKIP() << "the temporary folder lies where other users cannot reach it";
    ::chmod(d.path().c_str(), 0755);
    const std::string mine = d / "eigen", theirs = d / "fremd";
    testsupport::makeDirs(mine);
    testsupport::makeDirs(theirs);
    ASSERT_EQ(::chown(mine.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ::chmod(theirs.c_str(), 0755);
    // A file of that user in a folder it may not change.
    writeFile(theirs + "/gesperrt.dll", "x");
    ASSERT_EQ(::chown((theirs + "/gesperrt.dll").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ASSERT_EQ(::chmod((theirs + "/gesperrt.dll").c_str(), 0), 0);

    const auto seen = testsupport::runAsNobody([&] {
        struct Case {
            const char* name;
            mode_t mode;
            bool holdOpen;
        };
        const Case cases[] = {{"000", 0, false}, {"200", 0200, false}, {"000-gehalten", 0, true}};
        std::string r;
        std::vector<int> held;
        for (const Case& c : cases) {
            const std::string f = mine + "/" + c.name;
            const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                return std::string("cannot create ") + f;
            (void)!::write(fd, "inhalt", 6);
            if (c.holdOpen)
                held.push_back(fd);
            else
                ::close(fd);
            ::chmod(f.c_str(), c.mode);
            const platform::Status st = platform::probeExclusive(f);
            r += std::string(c.name) + "=" + (st.ok() ? "frei" : st.germanReason()) + " ";
        }
        const platform::Status st = platform::probeExclusive(theirs + "/gesperrt.dll");
        r += "fremder-Ordner=" + (st.ok() ? std::string("frei") : st.germanReason());
        for (int fd : held)
            ::close(fd);
        return r;
    });
    if (!seen)
        GTEST_SKIP() << "needs root to run a check as another user";
    EXPECT_EQ(*seen, "000=frei 200=frei 000-gehalten=belegt fremder-Ordner=Zugriff verweigert");
}

// The search used where the file system grants no leases.
TEST(ProbeExclusive, ProcSearchFindsDescriptorsAndMappingsOfOtherProcesses)
{
    TempDir d;
    writeFile(d / "f", "content");
    const struct stat st = statOf(d / "f");
    const int own = ::open((d / "f").c_str(), O_RDONLY);
    ASSERT_GE(own, 0);

    EXPECT_FALSE(platform::posix::heldOpenElsewhere(st.st_dev, st.st_ino, own));
    EXPECT_TRUE(platform::posix::heldOpenElsewhere(st.st_dev, st.st_ino, -1));
    {
        testsupport::FileHolder holder(d / "f");
        EXPECT_TRUE(platform::posix::heldOpenElsewhere(st.st_dev, st.st_ino, own));
    }
    {
        testsupport::FileHolder mapper(d / "f", testsupport::FileHolder::How::Map);
        EXPECT_TRUE(platform::posix::heldOpenElsewhere(st.st_dev, st.st_ino, own));
    }
    ::close(own);
    EXPECT_FALSE(platform::posix::heldOpenElsewhere(st.st_dev, st.st_ino, -1));
}

TEST(Folders, IsSymbolicLinkLooksAtThePathItself)
{
    TempDir d;
    testsupport::makeDirs(d / "dir");
    ASSERT_EQ(::symlink((d / "dir").c_str(), (d / "link").c_str()), 0);
    EXPECT_TRUE(platform::isSymbolicLink(d / "link").value());
    EXPECT_FALSE(platform::isSymbolicLink(d / "dir").value());
    EXPECT_FALSE(platform::isSymbolicLink(d / "missing").value());
}

// ---------------------------------------------------------------- who holds a file

// Each holder is a real child process; its name is what the user knows the
// program by, its id the one the system gives it.
TEST(ProcessesUsingFile, NamesEachHolderWithItsProcessId)
{
    TempDir d;
    testsupport::makeDirs(d / "bin");
    enum Kind { Descriptor, Mapping, RunningFile, Nobody, Missing };
    const std::vector<std::pair<Kind, const char*>> cases{
        {Descriptor, "held open by a program"},
        {Mapping, "only mapped, as a loaded library"},
        {RunningFile, "the file of a running program"},
        {Nobody, "not held"},
        {Missing, "missing"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        const std::string f = d / "f.dll";
        std::unique_ptr<testsupport::RunningProgram> program;
        std::unique_ptr<testsupport::FileHolder> mapper;
        std::vector<std::pair<long, std::string>> expected;
        if (kind == RunningFile) {
            program = std::make_unique<testsupport::RunningProgram>(f);
            expected = {{program->pid(), "f.dll"}};
        } else if (kind != Missing) {
            writeFile(f, "library");
        }
        if (kind == Descriptor) {
            // Longer than the 15 characters the kernel keeps of a name.
            program = std::make_unique<testsupport::RunningProgram>(d / "bin/Hauptmenue-mrvmenu.exe", f);
            expected = {{program->pid(), "Hauptmenue-mrvmenu.exe"}};
        }
        if (kind == Mapping) {
            mapper = std::make_unique<testsupport::FileHolder>(f, testsupport::FileHolder::How::Map);
            expected = {{mapper->pid(), program_invocation_short_name}};
        }

        std::vector<std::pair<long, std::string>> found;
        for (const auto& p : platform::processesUsingFile(f))
            found.emplace_back(p.pid, p.name);
        EXPECT_EQ(found, expected);

        program.reset();
        mapper.reset();
        ::unlink(f.c_str());
    }
}

// Without privileges another user's processes cannot be looked into: the
// holder stays unknown, and the list says so by being empty.
TEST(ProcessesUsingFile, AnotherUsersProcessesStayHidden)
{
    TempDir d;
    ::chmod(d.path().c_str(), 0755);
    writeFile(d / "f", "x");
    testsupport::FileHolder holder(d / "f");
    ASSERT_EQ(platform::processesUsingFile(d / "f").size(), 1u);

    const auto seen = testsupport::runAsNobody(
        [&] { return std::to_string(platform::processesUsingFile(d / "f").size()); });
    if (!seen)
        GTEST_SKIP() << "needs root to run a check as another user";
    EXPECT_EQ(*seen, "0");
}

// A link leads to the object it names: a folder reached through a link is
// that folder.
TEST(Folders, SameOrInsideResolvesLinks)
{
    TempDir d;
    testsupport::makeDirs(d / "server/fertig");
    ASSERT_EQ(::symlink((d / "server").c_str(), (d / "laufwerk").c_str()), 0);
    EXPECT_TRUE(platform::sameOrInside(d / "laufwerk/fertig/neu", d / "server/fertig").value());
    EXPECT_TRUE(platform::sameOrInside(d / "server/fertig", d / "laufwerk").value());
    EXPECT_FALSE(platform::sameOrInside(d / "laufwerk", d / "server/fertig").value());
}

// What a folder move moves is the folder at the source itself: a link put
// there (by another user, between a check and the move) is refused and
// stays, and a link in an open folder moves as the link, never what it
// names.
TEST(MoveFolder, NeverMovesThroughALink)
{
    TempDir d;
    testsupport::makeDirs(d / "mine");
    writeFile(d / "mine/brief.txt", "x");
    ASSERT_EQ(::symlink((d / "mine").c_str(), (d / "lokal").c_str()), 0);

    EXPECT_EQ(platform::moveFolder(d / "lokal", d / "lokal140509042").kind(), platform::ErrorKind::Link);
    EXPECT_FALSE(exists(d / "lokal140509042"));
    EXPECT_EQ(readFile(d / "lokal/brief.txt"), "x");

    testsupport::makeDirs(d / "neu");
    const auto from = platform::OpenFolder::openNoFollow(d.path());
    const auto to = platform::OpenFolder::openNoFollow(d / "neu");
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_TRUE(from->moveEntry("lokal", *to, "lokal").ok());
    struct stat st;
    ASSERT_EQ(::lstat((d / "neu/lokal").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(d / "mine/brief.txt"), "x");
    writeFile(d / "neu/da", "");
    testsupport::makeDirs(d / "sub");
    EXPECT_EQ(from->moveEntry("sub", *to, "da").kind(), platform::ErrorKind::Exists);
    EXPECT_TRUE(exists(d / "sub"));
}
