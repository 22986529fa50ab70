// Windows only: what the tool writes into the configuration reads back the
// same through Windows' own profile functions, which the ERP programs use.
#include <gtest/gtest.h>

#include "framework/mrvini.h"
#include "platform/win32_p.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::wstring profileString(const std::string& file, const wchar_t* section, const wchar_t* key)
{
    wchar_t buf[1024] = {};
    const DWORD n = ::GetPrivateProfileStringW(section, key, L"<fehlt>", buf, 1024,
                                               platform::win32::widen(file).c_str());
    return std::wstring(buf, n);
}

} // namespace

// A file without a mark is read in the ANSI code page (Windows-1252 on a
// German system): a path with umlauts written into a file of plain ASCII,
// into one already in Windows-1252 or into a new one must read back as the
// folder it names, not as its UTF-8 bytes.
TEST(MrvIniWindows, UmlautPathsReadBackThroughGetPrivateProfileStringW)
{
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page here is " << ::GetACP() << ", not Windows-1252";
    const std::string path = "C:\\B\xC3\xBCro\\neu \xE2\x82\xAC"; // C:\Büro\neu €
    const std::wstring expected = L"C:\\B\u00FCro\\neu \u20AC";
    struct Case {
        const char* what;
        std::string before; // "": no file yet
    };
    const Case cases[] = {
        {"plain ASCII", "[dir]\r\nmrvroot=C:\\erp\r\n"},
        {"Windows-1252", "; Konfiguration f\xFCr den Client\r\n[dir]\r\nmrvroot=C:\\erp\r\n"},
        {"a new file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "mrvwin.ini";
        if (!c.before.empty())
            writeFile(file, c.before);

        TMRVIniFile ini(file);
        ini.WriteString("dir", "fertig", path);
        ini.UpdateFile();

        EXPECT_TRUE(profileString(file, L"dir", L"fertig") == expected)
            << "read by Windows as " << platform::win32::narrow(profileString(file, L"dir", L"fertig"));
        EXPECT_EQ(TMRVIniFile(file).ReadString("dir", "fertig", ""), path);
    }
}
