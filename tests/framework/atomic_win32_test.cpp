// Windows only: replacing a file another process holds with share mode 0,
// a write-protected one, a hidden one, one with access rules of its own, and
// one in a folder where no file may be made.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <iostream>
#include <memory>

#include "platform/fs.h"
#include "platform/win32_p.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"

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

        const platform::Status checked = platform::checkWritable(file);
        const platform::Status s = platform::writeFileAtomic(file, "[dir]\r\nfertig=neu\r\n");
        holder.reset();

        EXPECT_FALSE(checked.ok()) << "the check must see it beforehand";
        EXPECT_NE(checked.text().find(file), std::string::npos) << checked.text();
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

namespace {

// The file's own access rules in SDDL form ("" when none can be read).
std::string rulesOf(const std::string& path)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(platform::win32::widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return {};
    wchar_t* text = nullptr;
    std::string r;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        r = platform::win32::narrow(text, wcslen(text));
        LocalFree(text);
    }
    LocalFree(sd);
    return r;
}

bool setRules(const std::string& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    const bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)
        && SetNamedSecurityInfoW(const_cast<wchar_t*>(platform::win32::widen(path).c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(sd);
    return ok;
}

} // namespace

// An administrator's rules on the one file survive the tool's writing it:
// the new version takes the old one's place with its rules, not the ones
// the folder hands down.
TEST(WriteFileAtomic, TheFilesOwnAccessRulesStay)
{
    TempDir dir;
    const std::string file = dir / "mrvwin.ini";
    writeFile(file, "alt");
    // Full control for this user's group of authenticated users and the
    // administrators, read for everyone; nothing inherited.
    ASSERT_TRUE(setRules(file, L"D:P(A;;FA;;;AU)(A;;FA;;;BA)(A;;FR;;;WD)"));
    const std::string rules = rulesOf(file);
    ASSERT_FALSE(rules.empty());
    if (testsupport::underWine() && rules.find("(A;;FR;;;WD)") == std::string::npos)
        GTEST_SKIP() << "wine keeps no access rules on this file system: " << rules;

    ASSERT_TRUE(platform::writeFileAtomic(file, "neu").ok());
    EXPECT_EQ(readFile(file), "neu");
    if (testsupport::underWine() && rulesOf(file) != rules)
        GTEST_SKIP() << "wine's ReplaceFileW does not carry a file's access rules (Windows does): " << rules << " -> "
                     << rulesOf(file);
    EXPECT_EQ(rulesOf(file), rules);
}

// Where no file may be made beside the configuration but the file itself
// may be written (a folder an administrator prepared), it is written in
// place: same file, new content, nothing else in the folder. A
// write-protected file there is refused before anything is written.
TEST(WriteFileAtomic, WhereNoFileMayBeMadeTheFileIsWrittenInPlace)
{
    TempDir dir;
    testsupport::makeDirs(dir / "client");
    const std::string file = dir / "client/mrvwin.ini";
    const std::string other = dir / "client/geschuetzt.ini";
    writeFile(file, "[dir]\r\nfertig=C:\\ein\\viel\\laengerer\\alter\\Pfad\r\n");
    writeFile(other, "alt");
    testsupport::setMode(other, 0444);
    const auto id = testsupport::fileIdOf(file);

    testsupport::FrozenFolder frozen(dir / "client");
    if (!frozen.made())
        GTEST_SKIP() << "cannot deny making files in a folder here";
    for (const std::string& content : {std::string("[dir]\r\nfertig=D:\\kurz\r\n"), std::string(100000, 'x')}) {
        ASSERT_TRUE(platform::checkWritable(file).ok());
        const platform::Status s = platform::writeFileAtomic(file, content);
        ASSERT_TRUE(s.ok()) << s.text();
        EXPECT_EQ(readFile(file), content);
        EXPECT_EQ(testsupport::fileIdOf(file), id);
    }
    EXPECT_FALSE(platform::checkWritable(other).ok());
    EXPECT_FALSE(platform::writeFileAtomic(other, "neu").ok());
    EXPECT_EQ(readFile(other), "alt");
    EXPECT_EQ(names(dir / "client"), (std::vector<std::string>{"geschuetzt.ini", "mrvwin.ini"}));
}
