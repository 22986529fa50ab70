// Path texts as Linux spells them.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace {

// Each entry pairs an input path with the exact text the helper under test must return for it.
struct Case {
    const char* in;
    const char* out;
};

TEST(Path, TrailingDelimiter)
{
    // A delimiter is added only when the text does not already end with one. Empty text becomes
    // the root "/", and a space is an ordinary character.
    const Case include[] = {{"", "/"}, {"/", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a b", "a b/"}};
    for (const auto& c : include)
        EXPECT_EQ(platform::includeTrailingDelimiter(c.in), c.out) << c.in;

    // Exactly one delimiter goes.
    const Case exclude[] = {{"", ""}, {"/", ""}, {"/a", "/a"}, {"/a/", "/a"}, {"/a//", "/a/"}};
    // The root "/" loses its only delimiter and becomes empty text.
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
    // The folder drops just the last delimiter, so "/srv//x" keeps one as "/srv/". A file in the
    // root keeps "/" as its folder. A trailing delimiter leaves an empty name, and a path without
    // any delimiter has an empty folder.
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
    // joinPath puts "/" between the two parts only when the first part does not already end with
    // one, so "/" and "fertig" give "/fertig", not "//fertig".
    EXPECT_EQ(platform::joinPath("/srv/erp", "fertig"), "/srv/erp/fertig");
    EXPECT_EQ(platform::joinPath("/srv/erp/", "fertig"), "/srv/erp/fertig");
    EXPECT_EQ(platform::joinPath("/", "fertig"), "/fertig");
}

TEST(Path, RelativePaths)
{
    // Only a leading "/" makes a path absolute here. Empty text counts as relative, and so do dot
    // prefixes and a drive-letter spelling.
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"fertig", true},   {"./fertig", true}, {"../erp/fertig", true},
        {"C:\\erp", true},   {"/", false},       {"/srv/erp", false},
    };
    for (const auto& [path, relative] : cases)
        EXPECT_EQ(platform::isRelativePath(path), relative) << path;
}

} // namespace

TEST(Path, PlainSpellingDropsDoubledDelimitersAndDotParts)
{
    // Doubled delimiters, "." parts and a trailing delimiter go, but ".." stays as written, so
    // "/srv/lokal/.." is returned unchanged. Any run of leading delimiters collapses to the root
    // "/", "./" shrinks to ".", and empty stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/lokal/fertig", "/srv/lokal/fertig"}, {"/srv/lokal/fertig/", "/srv/lokal/fertig"},
        {"/srv/lokal/fertig/.", "/srv/lokal/fertig"}, {"/srv//lokal///fertig//", "/srv/lokal/fertig"},
        {"/srv/./lokal/./fertig", "/srv/lokal/fertig"}, {"//srv/lokal", "/srv/lokal"},
        {"/srv/lokal/..", "/srv/lokal/.."}, {"/", "/"}, {"//", "/"}, {"/.", "/"},
        {"lokal/./fertig/", "lokal/fertig"}, {"./", "."}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::lexicallyPlain(in), out) << in;
}
