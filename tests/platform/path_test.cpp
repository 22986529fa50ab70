// Path text helpers and the ASCII-only letter case rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace {

struct Case {
    const char* in;
    const char* out;
};

// The system's own spellings are in path_posix_test.cpp and
// path_win32_test.cpp.
TEST(Path, JoinAndTrailingDelimiterUseTheSystemsDelimiter)
{
    const std::string d(1, platform::kPathDelim);
    EXPECT_EQ(platform::joinPath("erp", "fertig"), "erp" + d + "fertig");
    EXPECT_EQ(platform::joinPath("erp" + d, "fertig"), "erp" + d + "fertig");
    EXPECT_EQ(platform::includeTrailingDelimiter("erp"), "erp" + d);
    EXPECT_EQ(platform::includeTrailingDelimiter("erp" + d), "erp" + d);
    EXPECT_EQ(platform::excludeTrailingDelimiter("erp" + d + d), "erp" + d);
    EXPECT_EQ(platform::extractFileDir("erp" + d + "fertig"), "erp");
    EXPECT_EQ(platform::extractFileName("erp" + d + "fertig"), "fertig");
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
