// Windows only: atomic replacement of a file another process holds with
// share mode 0, of a write-protected file, and of a hidden one.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "platform/fs.h"
#include "platform/win32_p.h"
#include "tests/support/testsupport.h"

using testsupport::names;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(platform::win32::widen(path).c_str());
}

} // namespace

// Refused, and nothing changes: the old file stays whole and no temporary
// file is left beside it.
TEST(WriteFileAtomic, AFileThatCannotBeReplacedStaysWhole)
{
    struct Case {
        const char* name;
        bool held;
    };
    for (const Case& c : {Case{"held by another process", true}, Case{"write-protected", false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "mrvwin.ini";
        writeFile(file, "[dir]\r\nfertig=alt\r\n");
        std::unique_ptr<testsupport::FileHolder> holder;
        if (c.held)
            holder = std::make_unique<testsupport::FileHolder>(file);
        else
            testsupport::setMode(file, 0444);

        const platform::Status s = platform::writeFileAtomic(file, "[dir]\r\nfertig=neu\r\n");
        holder.reset();

        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.text().find(file), std::string::npos) << s.text();
        EXPECT_EQ(readFile(file), "[dir]\r\nfertig=alt\r\n");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"mrvwin.ini"});
    }
}

TEST(WriteFileAtomic, TheOldFilesHiddenAttributeStays)
{
    TempDir dir;
    const std::string file = dir / "mrvwin.ini";
    writeFile(file, "alt");
    ASSERT_TRUE(SetFileAttributesW(platform::win32::widen(file).c_str(), FILE_ATTRIBUTE_HIDDEN));

    ASSERT_TRUE(platform::writeFileAtomic(file, "neu").ok());
    EXPECT_EQ(readFile(file), "neu");
    EXPECT_TRUE(attributesOf(file) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(attributesOf(file) & FILE_ATTRIBUTE_READONLY);
}
