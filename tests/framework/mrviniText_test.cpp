// The INI object's encodings on real files: values written in the file's own
// encoding, whichever it is, and read back alike.
#include <gtest/gtest.h>

#include "framework/mrvini.h"
#include "platform/fs.h"
#include "tests/support/testsupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Enc = TMRVIniFile::Encoding;

TEST(MrvIni, UmlautValuesAreWrittenInTheFilesOwnEncoding)
{
    const std::string value = "C:\\M\xC3\xBCller\\\xC3\x84rger \xE2\x82\xAC"; // C:\Müller\Ärger €
    struct Case {
        const char* name;
        std::string before;
        Enc enc;
        std::string after;
    };
    const Case cases[] = {
        {"Windows-1252", "[dir]\r\nold=Gr\xFC\xDF\r\n", Enc::Windows1252,
         "[dir]\r\nold=Gr\xFC\xDF\r\nfertig=C:\\M\xFCller\\\xC4rger \x80\r\n"},
        {"UTF-8", "[dir]\nold=Gr\xC3\xBC\xC3\x9F\n", Enc::Utf8, "[dir]\nold=Gr\xC3\xBC\xC3\x9F\nfertig=" + value + "\n"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF[dir]\nold=x\n", Enc::Utf8Bom, "\xEF\xBB\xBF[dir]\nold=x\nfertig=" + value + "\n"},
        // Without a mark, plain ASCII is what Windows reads in its ANSI code
        // page, and so is a new file.
        {"ASCII only", "[dir]\nold=x\n", Enc::Windows1252, "[dir]\nold=x\nfertig=C:\\M\xFCller\\\xC4rger \x80\n"},
        {"a new file", "", Enc::Windows1252,
         "[dir]" + std::string(platform::kNativeLineEnd) + "fertig=C:\\M\xFCller\\\xC4rger \x80"
             + platform::kNativeLineEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir / "mrvwin.ini";
        if (!c.before.empty()) // else the file is made new
            writeFile(file, c.before);
        TMRVIniFile ini(file);
        ini.WriteString("dir", "fertig", value);
        ini.UpdateFile();
        EXPECT_EQ(readFile(file), c.after);

        TMRVIniFile again(file);
        EXPECT_EQ(again.FileEncoding(), c.enc);
        EXPECT_EQ(again.ReadString("dir", "fertig", ""), value);
    }
}
