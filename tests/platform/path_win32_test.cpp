// Path texts as Windows spells them: drive letters, '\' and '/' both as
// delimiters, shares.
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
    // The native delimiter is added; '/' counts as one already.
    const Case include[] = {{"", "\\"}, {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"C:\\erp", "C:\\erp\\"},
                            {"C:/erp/", "C:/erp/"}, {"\\\\srv\\erp", "\\\\srv\\erp\\"}};
    // Empty text becomes a lone '\', and "C:" turns into the drive root "C:\". A share spelling
    // just gains the native delimiter at its end.
    for (const auto& c : include)
        EXPECT_EQ(platform::includeTrailingDelimiter(c.in), c.out) << c.in;

    // Either kind of delimiter is removed, but only one per call: "C:\erp\\" keeps one. A path
    // without a trailing delimiter comes back unchanged.
    const Case exclude[] = {{"C:\\erp\\", "C:\\erp"}, {"C:/erp/", "C:/erp"}, {"C:\\erp\\\\", "C:\\erp\\"},
                            {"C:\\erp", "C:\\erp"}};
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
    // '\' and '/' both split folder from name, even mixed in one path. A drive root keeps its
    // delimiter in whichever spelling it had ("C:/" stays "C:/"). A share's leading "\\" stays
    // part of the folder.
    const Split cases[] = {
        {"C:\\erp\\fertig\\mrvmenu.exe", "C:\\erp\\fertig", "mrvmenu.exe"},
        {"C:/erp/fertig/mrvmenu.exe", "C:/erp/fertig", "mrvmenu.exe"},
        {"C:\\erp/fertig\\mrvmenu.exe", "C:\\erp/fertig", "mrvmenu.exe"},
        {"\\\\srv\\erp\\fertig\\mrvmenu.exe", "\\\\srv\\erp\\fertig", "mrvmenu.exe"},
        {"C:\\erp\\fertig\\", "C:\\erp\\fertig", ""},
        {"C:\\mrvmenu.exe", "C:\\", "mrvmenu.exe"},
        {"C:/mrvmenu.exe", "C:/", "mrvmenu.exe"},
        {"mrvmenu.exe", "", "mrvmenu.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::extractFileDir(c.path), c.dir) << c.path;
        EXPECT_EQ(platform::extractFileName(c.path), c.name) << c.path;
    }
}

TEST(Path, JoinAddsTheNativeDelimiterOnlyWhereNeeded)
{
    // The native '\' is added only where the first part lacks a delimiter. A trailing '/' is kept
    // as it is rather than replaced or doubled.
    EXPECT_EQ(platform::joinPath("C:\\erp", "fertig"), "C:\\erp\\fertig");
    EXPECT_EQ(platform::joinPath("C:\\erp\\", "fertig"), "C:\\erp\\fertig");
    EXPECT_EQ(platform::joinPath("C:/erp/", "fertig"), "C:/erp/fertig");
    EXPECT_EQ(platform::joinPath("\\\\srv\\erp", "fertig"), "\\\\srv\\erp\\fertig");
}

// Absolute: a drive with its root, or a share. "C:erp" (relative to the
// current folder of drive C) and "\erp" (relative to the current drive) are
// not.
TEST(Path, RelativePaths)
{
    // The drive letter's case does not matter ("c:/erp" is absolute). A share counts as absolute
    // whether it is written with '\' or with '/'.
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"fertig", true},     {".\\fertig", true},     {"..\\erp\\fertig", true},
        {"C:erp", true},     {"\\erp", true},      {"C:\\", false},         {"C:\\erp", false},
        {"c:/erp", false},   {"\\\\srv\\erp", false}, {"//srv/erp", false},
    };
    for (const auto& [path, relative] : cases)
        EXPECT_EQ(platform::isRelativePath(path), relative) << path;
}

} // namespace

TEST(Path, PlainSpellingDropsDoubledDelimitersAndDotParts)
{
    // The result spells every delimiter as '\', even where the input used '/'. A drive root keeps
    // its delimiter ("C:\\." becomes "C:\"), while other trailing delimiters go. The share prefix
    // "\\server\share" survives, doubled delimiters after it collapse, and ".." is left as
    // written.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\lokal\\fertig", "C:\\lokal\\fertig"}, {"C:\\lokal\\fertig\\", "C:\\lokal\\fertig"},
        {"C:\\lokal\\fertig\\.", "C:\\lokal\\fertig"}, {"C:/lokal//fertig/", "C:\\lokal\\fertig"},
        {"C:\\", "C:\\"}, {"C:\\\\.", "C:\\"}, {"\\\\server\\share\\\\fertig\\", "\\\\server\\share\\fertig"},
        {"C:\\lokal\\..", "C:\\lokal\\.."}, {"lokal\\.\\fertig", "lokal\\fertig"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::lexicallyPlain(in), out) << in;
}
