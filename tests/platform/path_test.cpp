// Path text helpers and the ASCII-only letter case rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(Path, TrailingDelimiter)
{
    const Case include[] = {{"", "/"}, {"/", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a b", "a b/"}};
    for (const auto& c : include)
        EXPECT_EQ(platform::includeTrailingDelimiter(c.in), c.out) << c.in;

    // Exactly one delimiter goes.
    const Case exclude[] = {{"", ""}, {"/", ""}, {"/a", "/a"}, {"/a/", "/a"}, {"/a//", "/a/"}};
    for (const auto& c : exclude)
        EXPECT_EQ(platform::excludeTrailingDelimiter(c.in), c.out) << c.in;
}

TEST(Path, FolderAndNameOfAPath)
{
    struct Split {
        const char* path;
        const char* dir;
        const char* name;
    };
    const Split cases[] = {
        {"/srv/erp/fertig/mrvmenu.exe", "/srv/erp/fertig", "mrvmenu.exe"},
        {"/mrvmenu.exe", "/", "mrvmenu.exe"},
        {"mrvmenu.exe", "", "mrvmenu.exe"},
        {"fertig/mrvmenu.exe", "fertig", "mrvmenu.exe"},
        {"/srv/erp/fertig/", "/srv/erp/fertig", ""},
        {"/srv//x", "/srv/", "x"},
        {"", "", ""},
        // A backslash is an ordinary character here.
        {"C:\\erp\\fertig", "", "C:\\erp\\fertig"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::extractFileDir(c.path), c.dir) << c.path;
        EXPECT_EQ(platform::extractFileName(c.path), c.name) << c.path;
    }
}

TEST(Path, JoinAddsADelimiterOnlyWhereNeeded)
{
    EXPECT_EQ(platform::joinPath("/srv/erp", "fertig"), "/srv/erp/fertig");
    EXPECT_EQ(platform::joinPath("/srv/erp/", "fertig"), "/srv/erp/fertig");
    EXPECT_EQ(platform::joinPath("/", "fertig"), "/fertig");
}

TEST(Path, RelativePaths)
{
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"fertig", true},   {"./fertig", true}, {"../erp/fertig", true},
        {"C:\\erp", true},   {"/", false},       {"/srv/erp", false},
    };
    for (const auto& [path, relative] : cases)
        EXPECT_EQ(platform::isRelativePath(path), relative) << path;
}

TEST(Path, LetterCaseFoldsOnlyAToZ)
{
    EXPECT_EQ(platform::upperAscii("fertig/Mrvmenu.exe_09"), "FERTIG/MRVMENU.EXE_09");
    // UTF-8 umlauts, sharp s and Windows-1252 bytes stay as they are.
    EXPECT_EQ(platform::upperAscii("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"), "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F");
    EXPECT_EQ(platform::upperAscii("m\xFCller"), "M\xFCLLER");
    EXPECT_EQ(platform::upperAscii("`{@["), "`{@[");

    struct Same {
        const char* a;
        const char* b;
        bool same;
    };
    const Same cases[] = {
        {"fertig", "FERTIG", true},
        {"Fertig", "fErTiG", true},
        {"", "", true},
        {"fertig", "fertig ", false},
        {"fertig", "fertik", false},
        {"/m\xC3\xBCller", "/M\xC3\xBCLLER", true},
        {"\xC3\xA4", "\xC3\x84", false}, // ä and Ä differ
        {"`", "@", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::sameTextAscii(c.a, c.b), c.same) << c.a << " / " << c.b;
}

} // namespace
