// What a copy keeps of the server's file beyond its bytes, on real files:
// a source that changes while it is read, holes, ACLs and extended
// attributes, and file systems without Unix modes (FAT) or without
// extended attributes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fs.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_posix.h"

using testsupport::Appender;
using testsupport::exists;
using testsupport::FuseMount;
using testsupport::readFile;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct stat statOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Large enough that a copy takes a good many milliseconds, so that a writer
// that starts when the target appears is sure to catch it under way.
const std::size_t kLarge = 64 * 1024 * 1024;

std::string raw(const std::string& path, const char* name)
{
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none: ") + std::strerror(errno) + ">" : std::string(buf, static_cast<std::size_t>(n));
}

// The ACL as getfacl lists it, without the comment lines that name the file.
std::string acl(const std::string& path)
{
    const std::string out = path + ".acl";
    if (sh("getfacl -cn '" + path + "' > '" + out + "' 2>/dev/null") != 0)
        return "<getfacl failed>";
    const std::string text = readFile(out);
    ::unlink(out.c_str());
    return text;
}

} // namespace

// ---------------------------------------------------------------- a source that changes

TEST(CopyFidelity, SourceThatKeepsChangingFailsAndLeavesNoTarget)
{
    TempDir d;
    writeFile(d / "src", std::string(kLarge, 's'));
    Appender writer(d / "src", d / "dst", Appender::How::Continuously);

    const platform::Status s = platform::copyFileNoOverwrite(d / "src", d / "dst");

    EXPECT_EQ(s.kind(), platform::ErrorKind::Changed) << s.text();
    EXPECT_NE(s.text().find("während des Kopierens geändert"), std::string::npos) << s.text();
    EXPECT_FALSE(exists(d / "dst"));
}

TEST(CopyFidelity, SourceChangedOnceIsCopiedAgainInFull)
{
    TempDir d;
    writeFile(d / "src", std::string(kLarge, 's'));
    testsupport::setMTime(d / "src", 1600000000);
    Appender writer(d / "src", d / "dst", Appender::How::Once);

    const platform::Status s = platform::copyFileNoOverwrite(d / "src", d / "dst");
    ASSERT_TRUE(writer.finished());

    ASSERT_TRUE(s.ok()) << s.text();
    const struct stat src = statOf(d / "src"), dst = statOf(d / "dst");
    if (dst.st_size == static_cast<off_t>(kLarge))
        GTEST_SKIP() << "the writer appended only after the copy had ended";
    EXPECT_EQ(dst.st_size, src.st_size);
    EXPECT_TRUE(readFile(d / "dst") == readFile(d / "src"));
    EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec);
    EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------- holes

TEST(CopyFidelity, HolesStayHoles)
{
    const off_t size = 64 * 1024 * 1024;
    const off_t tail = size - 4096;
    struct Case {
        const char* what;
        std::vector<off_t> data; // 4 KiB of data at each offset
    };
    const Case cases[] = {
        {"data at the start, hole to the end", {0}},
        {"hole first, data at the end", {tail}},
        {"data in the middle and at both ends", {0, size / 2 + 8192, tail}},
        {"nothing but a hole", {}},
    };
    TempDir d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = d / "src", dst = d / "dst";
        {
            const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, size), 0);
            for (off_t at : c.data) {
                const std::string block(4096, static_cast<char>('a' + at % 23));
                ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), 4096);
            }
            ::close(fd);
        }
        const struct stat s = statOf(src);
        if (s.st_blocks * 512 >= size)
            GTEST_SKIP() << "the temporary folder's file system does not keep holes";

        ASSERT_TRUE(platform::copyFileNoOverwrite(src, dst).ok());

        const struct stat t = statOf(dst);
        EXPECT_EQ(t.st_size, size);
        EXPECT_LE(t.st_blocks, s.st_blocks + 8) << "source blocks " << s.st_blocks;
        EXPECT_TRUE(readFile(dst) == readFile(src));
        ::unlink(src.c_str());
        ::unlink(dst.c_str());
    }
}

// ---------------------------------------------------------------- ACLs and attributes

TEST(CopyFidelity, CarriesAclAndExtendedAttributesButNoInheritedAcl)
{
    TempDir d;
    if (!testsupport::aclsSupported(d.path()))
        GTEST_SKIP() << "no ACLs or extended attributes here, or setfacl/setfattr missing";
    testsupport::makeDirs(d / "local");
    const std::string src = d / "src", plain = d / "plain";
    writeFile(src, "with acl");
    writeFile(plain, "without acl");
    ASSERT_EQ(sh("chmod 0640 '" + src + "' && setfacl -m u:1234:rw '" + src + "'"), 0);
    ASSERT_EQ(sh("setfattr -n user.velq -v wert '" + src + "'"), 0);
    ASSERT_EQ(sh("chmod 0644 '" + plain + "'"), 0);
    // New files in the local folder would get access for user 1234 that the
    // server does not grant.
    ASSERT_EQ(sh("setfacl -d -m u:1234:rwx '" + d / "local" + "'"), 0);

    for (const auto& [from, to] : {std::pair{src, d / "local/src"}, std::pair{plain, d / "local/plain"}}) {
        const auto notes = platform::copyFileWithNotes(from, to);
        ASSERT_TRUE(notes.ok()) << notes.status().text();
        EXPECT_FALSE(notes->any()) << notes->attributesNotSet;
    }

    EXPECT_EQ(acl(d / "local/src"), acl(src));
    EXPECT_NE(acl(src).find("user:1234:rw-"), std::string::npos) << acl(src);
    EXPECT_EQ(statOf(d / "local/src").st_mode & 07777, statOf(src).st_mode & 07777);
    EXPECT_EQ(raw(d / "local/src", "user.velq"), "wert");

    EXPECT_EQ(acl(d / "local/plain"), acl(plain));
    EXPECT_EQ(acl(d / "local/plain").find("1234"), std::string::npos) << acl(d / "local/plain");
    EXPECT_EQ(statOf(d / "local/plain").st_mode & 07777, 0644u);
}

// bindfs without extended attributes stands for a local disk that keeps
// permission bits but no ACLs.
TEST(CopyFidelity, WhereTheAclCannotBeKeptTheCopyGetsWhatItGranted)
{
    TempDir d;
    if (!testsupport::aclsSupported(d.path()))
        GTEST_SKIP() << "no ACLs or extended attributes here, or setfacl/setfattr missing";
    testsupport::makeDirs(d / "under");
    const auto mount = FuseMount::withoutAttributes(d / "under", d / "local");
    if (!mount->mounted())
        GTEST_SKIP() << mount->error();

    struct Case {
        const char* name;
        const char* setup; // shell commands on the file "$f"
        mode_t expected;
    };
    const Case cases[] = {
        // The mask shows as group bits (rw-); the owning group itself has r--.
        {"named user", "chmod 0640 \"$f\" && setfacl -m u:1234:rw \"$f\"", 0640},
        {"named group", "chmod 0755 \"$f\" && setfacl -m g:1234:rwx \"$f\"", 0755},
        // A mask narrower than the owning group's entry limits it.
        {"narrow mask", "chmod 0660 \"$f\" && setfacl -m u:1234:rwx,m::r \"$f\"", 0640},
        {"no acl", "chmod 0604 \"$f\"", 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = d / c.name;
        writeFile(src, c.name);
        ASSERT_EQ(sh(std::string("f='") + src + "'; " + c.setup), 0);

        const auto notes = platform::copyFileWithNotes(src, mount->path() + "/" + c.name);

        ASSERT_TRUE(notes.ok()) << notes.status().text();
        EXPECT_EQ(statOf(mount->path() + "/" + c.name).st_mode & 07777, c.expected);
        EXPECT_EQ(readFile(mount->path() + "/" + c.name), c.name);
        EXPECT_EQ(notes->attributesNotSet.empty(), c.expected == 0604) << notes->attributesNotSet;
        EXPECT_TRUE(notes->modeNotSet.empty());
    }
}

// ---------------------------------------------------------------- FAT

TEST(CopyFidelity, OnFatContentAndTimeArriveAndModesAreOnlyNoted)
{
    TempDir d;
    const auto fat = FuseMount::fat(d / "fat.img", d / "fat", 16);
    if (!fat->mounted())
        GTEST_SKIP() << fat->error();
    const std::string src = d / "prog.exe";
    const std::string content(300 * 1024 + 5, 'p');
    writeFile(src, content);
    ::chmod(src.c_str(), 0750);
    testsupport::setMTime(src, 1600000000);

    const auto notes = platform::copyFileWithNotes(src, fat->path() + "/prog.exe");

    ASSERT_TRUE(notes.ok()) << notes.status().text();
    EXPECT_TRUE(readFile(fat->path() + "/prog.exe") == content);
    EXPECT_FALSE(notes->modeNotSet.empty());
    // FAT keeps times to two seconds.
    EXPECT_LE(std::llabs(statOf(fat->path() + "/prog.exe").st_mtim.tv_sec - 1600000000LL), 2);
    // Still no overwriting there.
    EXPECT_EQ(platform::copyFileNoOverwrite(src, fat->path() + "/prog.exe").code(), EEXIST);
}
