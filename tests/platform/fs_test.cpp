// Listing, copying, deleting, the in-use probe and folder moves on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/hooks.h"
#include "platform/fs.h"
#include "platform/openfiles_posix_p.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"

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

// ---------------------------------------------------------------- listFiles

TEST(ListFiles, ListsRegularFilesAndLinksToFilesOnly)
{
    TempDir d;
    writeFile(d / "a.txt", "a");
    writeFile(d / "Leer zeichen & Ü.dll", "");
    testsupport::makeDirs(d / "sub");
    writeFile(d / "sub/inner", "x");
    ASSERT_EQ(::symlink((d / "a.txt").c_str(), (d / "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((d / "sub").c_str(), (d / "link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((d / "gone").c_str(), (d / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    for (const std::string& folder : {d.path(), d.path() + "/"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> files;
        ASSERT_TRUE(platform::listFiles(folder, files).ok());
        EXPECT_EQ(sorted(files),
                  sorted({d / "a.txt", d / "Leer zeichen & Ü.dll", d / "link-to-file"}));

        // Everything else, with what it is, for the log of an update.
        std::vector<platform::OtherEntry> other;
        ASSERT_TRUE(platform::listOtherEntries(folder, other).ok());
        std::vector<std::string> described;
        for (const auto& e : other)
            described.push_back(e.name + ": " + e.kind);
        EXPECT_EQ(sorted(described), sorted({"sub: Unterordner", "link-to-folder: Verknüpfung auf einen Ordner",
                                             "dangling: Verknüpfung ohne Ziel", "fifo: FIFO"}));
    }
    std::vector<platform::OtherEntry> other;
    EXPECT_EQ(platform::listOtherEntries(d / "missing", other).code(), ENOENT);
}

TEST(ListFiles, FailsForMissingFolderAndForFile)
{
    TempDir d;
    writeFile(d / "file", "x");
    for (const auto& [path, err] : {std::pair{d / "missing", ENOENT}, std::pair{d / "file", ENOTDIR}}) {
        std::vector<std::string> files{"stale"};
        const platform::Status s = platform::listFiles(path, files);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.code(), err);
        EXPECT_NE(s.text().find(path), std::string::npos) << s.text();
        EXPECT_TRUE(files.empty());
    }
}

// ---------------------------------------------------------------- copyFileNoOverwrite

TEST(CopyFile, CarriesContentPermissionBitsAndTimes)
{
    TempDir d;
    std::string big(5 * 1024 * 1024 + 3, '\0'); // larger than any single buffer
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::vector<std::tuple<std::string, std::string, mode_t>> cases{
        {"empty", "", 0644},
        {"small.exe", "MZ", 0750},
        {"readonly", "r", 0444},
        {"big.dat", big, 0600},
    };
    for (const auto& [name, content, mode] : cases) {
        SCOPED_TRACE(name);
        const std::string src = d / name, dst = d / (name + ".copy");
        writeFile(src, content);
        ::chmod(src.c_str(), mode);
        testsupport::setMTime(src, 1650000000, 123456789);

        ASSERT_TRUE(platform::copyFileNoOverwrite(src, dst).ok());

        EXPECT_EQ(readFile(dst), content);
        const struct stat s = statOf(src), t = statOf(dst);
        EXPECT_EQ(t.st_mode & 07777, mode);
        EXPECT_EQ(t.st_mtim.tv_sec, s.st_mtim.tv_sec);
        EXPECT_EQ(t.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
    }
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

TEST(CopyFile, NeverOverwritesAnExistingTarget)
{
    TempDir d;
    writeFile(d / "src", "new");
    writeFile(d / "dst", "old");
    ASSERT_EQ(::symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);

    const platform::Status s = platform::copyFileNoOverwrite(d / "src", d / "dst");
    EXPECT_EQ(s.code(), EEXIST);
    EXPECT_EQ(readFile(d / "dst"), "old");
    // Not even through a dangling link.
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "src", d / "dangling").code(), EEXIST);
    EXPECT_FALSE(exists(d / "nowhere"));
}

TEST(CopyFile, MissingSourceOrFolderCreatesNothing)
{
    TempDir d;
    writeFile(d / "src", "x");
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "missing", d / "dst").code(), ENOENT);
    EXPECT_FALSE(exists(d / "dst"));
    EXPECT_EQ(platform::copyFileNoOverwrite(d / "src", d / "nofolder/dst").code(), ENOENT);
    testsupport::makeDirs(d / "folder");
    EXPECT_FALSE(platform::copyFileNoOverwrite(d / "folder", d / "dst").ok());
    EXPECT_FALSE(exists(d / "dst"));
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
    EXPECT_FALSE(exists(disk.path() + "/big"));
    // The space is free again for the next file.
    EXPECT_TRUE(platform::copyFileNoOverwrite(d / "small", disk.path() + "/small").ok());
}

// ---------------------------------------------------------------- deleteFile

TEST(DeleteFile, DeletesFileOrLinkButNotItsTarget)
{
    TempDir d;
    writeFile(d / "f", "x");
    writeFile(d / "target", "kept");
    ASSERT_EQ(::symlink((d / "target").c_str(), (d / "link").c_str()), 0);

    EXPECT_TRUE(platform::deleteFile(d / "f").ok());
    EXPECT_TRUE(platform::deleteFile(d / "link").ok());
    EXPECT_FALSE(exists(d / "f"));
    EXPECT_FALSE(exists(d / "link"));
    EXPECT_EQ(readFile(d / "target"), "kept");
    EXPECT_EQ(platform::deleteFile(d / "f").code(), ENOENT);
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

// ---------------------------------------------------------------- probeExclusive

TEST(ProbeExclusive, FreeFileSucceedsAndStaysUnchanged)
{
    TempDir d;
    writeFile(d / "f", "content");
    ::chmod((d / "f").c_str(), 0200);
    testsupport::setMTime(d / "f", 1600000000, 42);
    const auto before = testsupport::snapshot(d.path());

    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());
    // Twice: the first probe left nothing behind that blocks the second.
    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());

    EXPECT_EQ(testsupport::snapshot(d.path()), before);
    EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
}

// Write protection from the server must not lock the tool out of its own
// copy: the file can still be replaced and deleted.
TEST(ProbeExclusive, AFileWithoutWriteBitsIsNotInUse)
{
    TempDir d;
    writeFile(d / "f", "content");
    ::chmod((d / "f").c_str(), 0444);

    EXPECT_TRUE(platform::probeExclusive(d / "f").ok());
    EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
}

TEST(ProbeExclusive, FailsWhileFileIsInUseOrCannotBeChanged)
{
    enum Kind { HeldOpen, Mapped, Running, OpenHere, Immutable, Missing };
    const std::vector<std::pair<Kind, const char*>> cases{
        {HeldOpen, "held open by another process"},
        {Mapped, "mapped by another process"},
        {Running, "a running program"},
        {OpenHere, "open elsewhere in this process"},
        {Immutable, "immutable"},
        {Missing, "missing"},
    };
    for (const auto& [kind, what] : cases) {
        SCOPED_TRACE(what);
        TempDir d;
        const std::string f = d / "f";
        std::unique_ptr<testsupport::FileHolder> holder;
        std::unique_ptr<testsupport::FileHolder> mapper;
        std::unique_ptr<testsupport::RunningProgram> program;
        int fd = -1;
        if (kind == Running)
            program = std::make_unique<testsupport::RunningProgram>(f);
        else if (kind != Missing)
            writeFile(f, "content");
        if (kind == HeldOpen)
            holder = std::make_unique<testsupport::FileHolder>(f);
        if (kind == Mapped)
            mapper = std::make_unique<testsupport::FileHolder>(f, testsupport::FileHolder::How::Map);
        if (kind == OpenHere)
            fd = ::open(f.c_str(), O_RDONLY);
        if (kind == Immutable && !testsupport::setImmutable(f, true))
            continue; // no immutable flag on this file system

        EXPECT_FALSE(platform::probeExclusive(f).ok());

        if (fd >= 0)
            ::close(fd);
        testsupport::setImmutable(f, false);
        if (kind != Missing && kind != OpenHere) {
            EXPECT_TRUE(testsupport::openFilesUnder(d.path()).empty());
        }
    }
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

// ---------------------------------------------------------------- folders

TEST(MoveFolder, MovesWithContentAndNeverReplacesTarget)
{
    TempDir d;
    testsupport::makeDirs(d / "a");
    writeFile(d / "a/f", "x");
    testsupport::makeDirs(d / "empty");

    EXPECT_EQ(platform::moveFolder(d / "a", d / "empty").code(), EEXIST);
    EXPECT_TRUE(exists(d / "a/f"));
    EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    EXPECT_FALSE(exists(d / "a"));
    EXPECT_EQ(readFile(d / "b/f"), "x");
    EXPECT_EQ(platform::moveFolder(d / "a", d / "c").code(), ENOENT);
    EXPECT_FALSE(platform::moveFolder(d / "b", d / "b/inside").ok());
}

TEST(MoveFolder, HookReplacesMoveUntilCleared)
{
    TempDir d;
    testsupport::makeDirs(d / "a");
    std::vector<std::string> calls;
    {
        platform::HooksScope scope;
        platform::hooks().moveFolder = [&](const std::string& s, const std::string& t) {
            calls.push_back(s + ">" + t);
            return platform::Status();
        };
        EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    }

    EXPECT_EQ(calls, std::vector<std::string>{d / "a" + ">" + d / "b"});
    EXPECT_TRUE(exists(d / "a"));
    EXPECT_TRUE(platform::moveFolder(d / "a", d / "b").ok());
    EXPECT_TRUE(exists(d / "b"));
}

TEST(Folders, CreateAndRemoveEmpty)
{
    TempDir d;
    EXPECT_TRUE(platform::createFolder(d / "new").ok());
    EXPECT_TRUE(testsupport::isDir(d / "new"));
    EXPECT_EQ(platform::createFolder(d / "new").code(), EEXIST);
    EXPECT_EQ(platform::createFolder(d / "no/parent").code(), ENOENT);

    writeFile(d / "new/f", "x");
    EXPECT_FALSE(platform::removeEmptyFolder(d / "new").ok());
    EXPECT_TRUE(exists(d / "new/f"));
    ::unlink((d / "new/f").c_str());
    EXPECT_TRUE(platform::removeEmptyFolder(d / "new").ok());
    EXPECT_FALSE(exists(d / "new"));
}

TEST(Folders, IsSymbolicLinkLooksAtThePathItself)
{
    TempDir d;
    testsupport::makeDirs(d / "dir");
    ASSERT_EQ(::symlink((d / "dir").c_str(), (d / "link").c_str()), 0);
    EXPECT_TRUE(platform::isSymbolicLink(d / "link"));
    EXPECT_FALSE(platform::isSymbolicLink(d / "dir"));
    EXPECT_FALSE(platform::isSymbolicLink(d / "missing"));
}
