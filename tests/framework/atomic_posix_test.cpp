// Linux only: atomic replacement keeps mode and owner, takes the umask for
// a new file, writes through links, and fails cleanly on a full tmpfs and in
// an immutable folder.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/testsupport.h"

using testsupport::names;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Returns the stat data for path. A failing stat is recorded as a non-fatal test failure naming
// the path, and the zero-initialised struct is returned so callers still read defined fields.
struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A small tmpfs mounted for one test and unmounted again afterwards.
class SmallTmpfs {
public:
    // Creates the mount point first, then tries to mount a 64 KiB tmpfs on it. Mounting usually
    // needs privileges, so a failure is only recorded with the errno text, and the test can skip
    // instead of failing.
    explicit SmallTmpfs(const std::string& dir)
        : dir_(dir)
    {
        testsupport::makeDirs(dir);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    // Only a mount that succeeded is undone. MNT_DETACH makes the unmount succeed even while a
    // file on it is still open.
    ~SmallTmpfs()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// Writes to path until the file system is full.
void fillUp(const std::string& path)
{
    // Creates or truncates the filler and writes 4096-byte blocks until write returns 0 or -1,
    // which on the 64 KiB tmpfs means it is full. ASSERT_GE here returns only from fillUp, not
    // from the calling test.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

} // namespace

TEST(WriteFileAtomic, KeepsModeAndOwner)
{
    TempDir dir;
    std::string file = dir / "client.ini";
    writeFile(file, "old content\n");
    // Mode 0640 and owner 1234:4321 differ from what a freshly made file would get, so a
    // replacement that dropped either would show. Giving a file to another uid needs root.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);

    ASSERT_TRUE(platform::writeFileAtomic(file, "new content\n").ok());

    EXPECT_EQ(readFile(file), "new content\n");
    struct stat st = statOf(file);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
}

TEST(WriteFileAtomic, NewFileGetsModeFromUmask)
{
    TempDir dir;
    std::string file = dir / "new.ini";
    // The expected 0640 is 0666 with the umask 027 cleared. The old umask is restored straight
    // after the call, before any assertion can return early, so later tests are not affected.
    mode_t old = ::umask(027);
    platform::Status s = platform::writeFileAtomic(file, "[a]\n");
    ::umask(old);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(readFile(file), "[a]\n");
    EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
}

TEST(WriteFileAtomic, WritesThroughSymbolicLinks)
{
    TempDir dir;
    testsupport::makeDirs(dir / "real");
    writeFile(dir / "real/client.ini", "old\n");
    // A relative chain: link1 -> link2 -> real/client.ini
    ASSERT_EQ(::symlink("real/client.ini", (dir / "link2").c_str()), 0);
    ASSERT_EQ(::symlink("link2", (dir / "link1").c_str()), 0);
    // A link whose target does not exist yet.
    ASSERT_EQ(::symlink("real/created.ini", (dir / "dangling").c_str()), 0);

    ASSERT_TRUE(platform::writeFileAtomic(dir / "link1", "new\n").ok());
    ASSERT_TRUE(platform::writeFileAtomic(dir / "dangling", "created\n").ok());

    EXPECT_EQ(readFile(dir / "real/client.ini"), "new\n");
    EXPECT_EQ(readFile(dir / "real/created.ini"), "created\n");
    // lstat does not follow links, so this proves that no link was replaced by a regular file.
    for (const char* link : {"link1", "link2", "dangling"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir / link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " must stay a link";
    }
    // The exact listing also proves that no temporary file was left beside the real files.
    EXPECT_EQ(names(dir / "real"), (std::vector<std::string>{"client.ini", "created.ini"}));
}

TEST(WriteFileAtomic, FullDiskLeavesOriginalAndIsReported)
{
    TempDir dir;
    std::string mnt = dir / "small";
    // The destructor unmounts at the end of the test, even when an ASSERT returns early.
    SmallTmpfs fs(mnt);
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.error() << "); the full-disk case needs one";

    std::string file = mnt + "/client.ini";
    writeFile(file, "[dir]\nfertig=original\n");
    fillUp(mnt + "/filler");

    // The 256 KiB content is four times the size of the whole tmpfs, so it cannot fit even without
    // the filler.
    platform::Status s = platform::writeFileAtomic(file, std::string(256 * 1024, 'x'));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), platform::ErrorKind::NoSpace);
    EXPECT_NE(s.text().find(file), std::string::npos) << s.text();
    EXPECT_EQ(readFile(file), "[dir]\nfertig=original\n");
    // Only the original and the filler may remain: the half-written temporary must be gone.
    EXPECT_EQ(names(mnt), (std::vector<std::string>{"client.ini", "filler"})) << "the temporary file must be removed";
}

// An immutable folder (no file may be made beside the configuration) or an
// immutable file: the check says so beforehand, the write fails, and
// nothing changes.
TEST(WriteFileAtomic, AnImmutableFolderOrFileLeavesEverythingAsItWas)
{
    // Each pass gets a fresh TempDir. SCOPED_TRACE labels failures with the case. A GTEST_SKIP in
    // the first pass ends the whole test, including the second case.
    for (const bool wholeFolder : {true, false}) {
        SCOPED_TRACE(wholeFolder ? "immutable folder" : "immutable file");
        TempDir dir;
        const std::string file = dir / "client.ini";
        writeFile(file, "keep\n");
        const std::string frozen = wholeFolder ? dir.path() : file;
        if (!testsupport::setImmutable(frozen, true))
            GTEST_SKIP() << "chattr +i is not supported on " << dir.path();
        const auto before = testsupport::snapshot(dir.path());

        const platform::Status checked = platform::checkWritable(file);
        const platform::Status s = platform::writeFileAtomic(file, "replacement\n");
        // The flag is cleared right after the write and before the assertions. An early return
        // from ASSERT_FALSE therefore never leaves an immutable entry that TempDir cannot delete.
        testsupport::setImmutable(frozen, false);

        EXPECT_EQ(checked.code(), EPERM) << checked.text();
        EXPECT_NE(checked.text().find(file), std::string::npos) << checked.text();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.code(), EPERM) << s.text();
        EXPECT_NE(s.text().find(file), std::string::npos) << s.text();
        EXPECT_EQ(testsupport::snapshot(dir.path()), before);
        // Once the flag is cleared the check passes, so the EPERM above came from the immutable
        // flag alone.
        EXPECT_TRUE(platform::checkWritable(file).ok());
    }
}
