// Atomic file replacement on real files: large content, a new file, and
// the failures every system has (a folder in place of the file, a missing
// folder). Each system's own faults are in atomic_posix_test.cpp and
// atomic_win32_test.cpp.
#include <functional>
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/testsupport.h"

using testsupport::names;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(WriteFileAtomic, ReplacesLargeContentByAnotherFile)
{
    TempDir dir;
    std::string file = dir / "client.ini";
    writeFile(file, "old content\n");
    // The file's identity is taken before the write, to tell a replacement apart from a rewrite in
    // place.
    const auto oldId = testsupport::fileIdOf(file);

    std::string content;
    // Numbered CRLF lines are appended until the content reaches at least 3 MiB.
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(platform::writeFileAtomic(file, content).ok());

    EXPECT_EQ(readFile(file), content);
    EXPECT_NE(testsupport::fileIdOf(file), oldId) << "the file must be replaced, not rewritten in place";
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"client.ini"}) << "no temporary file may be left";
}

TEST(WriteFileAtomic, CreatesAMissingFile)
{
    TempDir dir;
    const platform::Status s = platform::writeFileAtomic(dir / "neu.ini", "[a]\n");
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(readFile(dir / "neu.ini"), "[a]\n");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"neu.ini"});
}

TEST(WriteFileAtomic, FailuresLeaveEverythingAsItWas)
{
    // Only cases with notFound set check the error kind. The other case checks just failure, the
    // path in the text and the unchanged snapshot.
    struct Case {
        const char* name;
        std::function<std::string(TempDir&)> setup; // returns the path to write
        bool notFound;
    };
    const Case cases[] = {
        {"path names a folder",
         [](TempDir& d) {
             testsupport::makeDirs(d / "client.ini");
             writeFile(d / "client.ini/inside", "keep\n");
             return d / "client.ini";
         },
         false},
        {"folder missing", [](TempDir& d) { return d / "missing/client.ini"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = c.setup(dir);
        // The snapshot is taken after setup, so it includes the folder and its inside file that
        // must survive.
        auto before = testsupport::snapshot(dir.path());

        platform::Status s = platform::writeFileAtomic(path, "replacement\n");

        ASSERT_FALSE(s.ok());
        if (c.notFound) {
            EXPECT_EQ(s.kind(), platform::ErrorKind::NotFound) << s.text();
        }
        EXPECT_NE(s.text().find(path), std::string::npos) << s.text();
        // Equal snapshots mean nothing was created, removed or changed in the directory.
        EXPECT_EQ(testsupport::snapshot(dir.path()), before);
    }
}
