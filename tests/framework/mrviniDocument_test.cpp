// The INI document on real files: byte-exact round trips over a file with
// every kind of bad input, lookups as Windows reads profile files, and large
// files read and changed as small ones.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <tuple>

#include "framework/mrvini.h"
#include "tests/support/testsupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using Enc = TMRVIniFile::Encoding;

namespace {


// ---------------------------------------------------------------- the nasty file

struct Flavour {
    const char* name;
    Enc enc;
    const char* eol;   // most lines
    const char* other; // a few lines with the other ending
};

const Flavour kFlavours[] = {
    {"windows-1252, CRLF", Enc::Windows1252, "\r\n", "\n"},
    {"UTF-8 with BOM, LF", Enc::Utf8Bom, "\n", "\r\n"},
    {"UTF-8, CRLF", Enc::Utf8, "\r\n", "\n"},
    {"UTF-8, CR alone", Enc::Utf8, "\r", "\r\n"},
};

const std::string kLong(2 * 1024 * 1024, 'x');
const std::string kFertigLine = "  Fertig = C:\\Programme\\M\xC3\xBCller\\fertig  "; // as UTF-8

// UTF-8 umlauts (ü, ö, ß) in the flavour's bytes.
std::string inFlavour(const Flavour& f, std::string s)
{
    if (f.enc != Enc::Windows1252)
        return s;
    const std::pair<const char*, const char*> map[] = {{"\xC3\xBC", "\xFC"}, {"\xC3\xB6", "\xF6"}, {"\xC3\x9F", "\xDF"}};
    for (auto [from, to] : map)
        for (size_t p; (p = s.find(from)) != std::string::npos;)
            s.replace(p, std::strlen(from), to);
    return s;
}

// Garbage lines, duplicate keys and sections, a key before any section,
// comments of both kinds, mixed line endings, a 2 MB line, umlauts in the
// flavour's encoding and a last line without a line ending. fertigLine is
// given in UTF-8 and converted like the rest.
std::string nasty(const Flavour& f, const std::string& fertigLine = kFertigLine)
{
    bool cp = f.enc == Enc::Windows1252;
    auto text = [&](std::string s) { return inFlavour(f, std::move(s)); };
    std::string E = f.eol, O = f.other;
    std::string s = f.enc == Enc::Utf8Bom ? "\xEF\xBB\xBF" : "";
    s += "; client configuration" + E;
    s += "preamble=before any section" + E;
    s += E;
    s += "[dir]" + E;
    s += "mrvroot=\\\\server\\mrv" + E;
    s += text(fertigLine) + E;
    s += "fertig=second duplicate" + E;
    s += "this line is garbage" + E;
    s += "[broken section" + E;
    s += "=no key" + E;
    s += "# fertig=commented" + O;
    s += "empty=" + E;
    s += "withEq=a=b=c" + E;
    s += "\t" + E;
    s += text("[Gr\xC3\xB6\xC3\x9F" "e]") + E;
    s += text("Stra\xC3\x9F" "e=Hauptstra\xC3\x9F" "e 1") + O;
    if (cp)
        s += "undefined=\x81\x8D" + E; // bytes the code page leaves undefined
    s += "[DIR] ; repeated section" + E;
    s += "mrvroot=ignored" + E;
    s += "onlyInSecond=x" + E;
    s += "[long]" + E;
    s += "value=" + kLong + E;
    s += "[clientinstall]" + E;
    s += "STANDARD_fertig=\\\\server\\mrv\\fertig";
    return s;
}

} // namespace

TEST(MrvIni, UntouchedFileComesBackByteForByteAndOneChangeTouchesOneLine)
{
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        std::string file = dir / "mrvwin.ini";
        const std::string original = nasty(f);
        writeFile(file, original);
        const auto id = testsupport::fileIdOf(file);

        TMRVIniFile ini(file);
        EXPECT_EQ(ini.FileEncoding(), f.enc);
        EXPECT_EQ(ini.Serialize(), original);
        EXPECT_FALSE(ini.Modified());
        ini.UpdateFile();
        EXPECT_EQ(testsupport::fileIdOf(file), id) << "an unchanged file must not be rewritten";

        ini.WriteString("DIR", "FERTIG", "D:\\Lokal\\fertig");
        ASSERT_TRUE(ini.Modified());
        ini.UpdateFile();
        EXPECT_FALSE(ini.Modified());
        // Key spelling, spacing before the value and the line ending stay.
        const std::string expected = nasty(f, "  Fertig = D:\\Lokal\\fertig");
        EXPECT_TRUE(readFile(file) == expected) << "only the changed line may differ";
        EXPECT_TRUE(ini.Serialize() == expected);

        TMRVIniFile again(file);
        EXPECT_EQ(again.FileEncoding(), f.enc);
        EXPECT_EQ(again.ReadString("dir", "fertig", "?"), "D:\\Lokal\\fertig");
    }
}

TEST(MrvIni, LookupsIgnoreCaseOfAsciiLettersAndTakeTheFirstOccurrence)
{
    const std::string dflt = "<default>";
    const std::string umlautPath = "C:\\Programme\\M\xC3\xBCller\\fertig";
    const std::string street = "Hauptstra\xC3\x9F" "e 1";
    const std::tuple<const char*, const char*, std::string> reads[] = {
        {"dir", "fertig", umlautPath},   // first of two duplicates, trimmed, decoded
        {"DIR", "FERTIG", umlautPath},
        {" Dir ", "\tfErTiG ", umlautPath},
        {"dir", "mrvroot", "\\\\server\\mrv"}, // the first [dir], not the repeated one
        {"dir", "onlyInSecond", dflt},         // only in the repeated section
        {"dir", "preamble", dflt},             // before any section
        {"", "preamble", dflt},
        {"dir", "empty", ""},                  // present but empty is not missing
        {"dir", "withEq", "a=b=c"},            // the first '=' separates
        {"dir", "this line is garbage", dflt},
        {"dir", "# fertig", dflt},
        {"dir", "", dflt},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Stra\xC3\x9F" "e", street},
        {"gR\xC3\xB6\xC3\x9F" "E", "sTRA\xC3\x9F" "E", street}, // a-z fold, umlauts stay
        {"GR\xC3\x96\xC3\x9F" "E", "STRA\xC3\x9F" "E", dflt},   // Ö is not folded to ö
        {"GROESSE", "STRASSE", dflt},
        {"clientinstall", "standard_fertig", "\\\\server\\mrv\\fertig"}, // no final newline
        {"broken section", "fertig", dflt},
    };
    const std::pair<const char*, bool> sections[] = {
        {"dir", true}, {"DIR", true}, {"gr\xC3\xB6\xC3\x9F" "e", true}, {"long", true},
        {"CLIENTINSTALL", true}, {"broken section", false}, {"", false}, {"mrvroot", false},
    };
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        writeFile(dir / "mrvwin.ini", nasty(f));
        TMRVIniFile ini(dir / "mrvwin.ini");
        for (const auto& [section, key, value] : reads)
            EXPECT_EQ(ini.ReadString(section, key, dflt), value) << "[" << section << "] " << key;
        for (auto [section, exists] : sections)
            EXPECT_EQ(ini.SectionExists(section), exists) << section;
        EXPECT_TRUE(ini.ReadString("long", "value", "") == kLong);
        if (f.enc == Enc::Windows1252) {
            EXPECT_EQ(ini.ReadString("Gr\xC3\xB6\xC3\x9F" "e", "undefined", dflt), "\xC2\x81\xC2\x8D");
        }
    }
}

namespace {

// UTF-8 lines joined with the flavour's line ending and bytes; the last
// line ends without one where lastEol is false.
std::string joinLines(const Flavour& f, const std::vector<std::string>& lines, bool lastEol)
{
    std::string s = f.enc == Enc::Utf8Bom ? "\xEF\xBB\xBF" : "";
    for (size_t i = 0; i < lines.size(); ++i)
        s += inFlavour(f, lines[i]) + (i + 1 < lines.size() || lastEol ? f.eol : "");
    return s;
}

void replaceLine(std::vector<std::string>& lines, const std::string& from, const std::string& to)
{
    auto it = std::find(lines.begin(), lines.end(), from);
    ASSERT_NE(it, lines.end()) << from;
    *it = to;
}

const std::string kGross = "Gro\xC3\x9F";               // Groß
const std::string kSchluessel = "Schl\xC3\xBCssel";     // Schlüssel
const std::string kGroesse = "Gr\xC3\xB6\xC3\x9F" "e";  // Größe

// Hundreds of small sections, some repeated in other letter case, and one
// section of over a thousand keys: what a file looks like after years of
// use, large enough to need the lookup tables the small files do without.
std::vector<std::string> manyLines()
{
    std::vector<std::string> l{"; viele Abschnitte und ein gro\xC3\x9F" "er"};
    for (int i = 0; i < 400; ++i) {
        l.push_back("[Abschnitt" + std::to_string(i) + "]");
        l.push_back("wert=" + std::to_string(i));
        l.push_back(kGroesse + "=" + std::to_string(2 * i));
        if (i % 50 == 49) {
            l.push_back("[ABSCHNITT" + std::to_string(i - 1) + "]");
            l.push_back("wert=zweiter");
        }
        if (i % 3 == 0)
            l.push_back("");
    }
    l.push_back("[" + kGross + "]");
    for (int i = 0; i < 1200; ++i) {
        l.push_back(kSchluessel + std::to_string(i) + " = Wert " + std::to_string(i));
        if (i % 100 == 0)
            l.push_back("; Kommentar " + std::to_string(i));
    }
    l.push_back("SCHL\xC3\xBCSSEL5=zweiter"); // the same key: a-z fold, ü stays
    l.push_back("");
    l.push_back("[abschnitt7]");
    l.push_back("wert=zweiter");
    l.push_back("nurHier=x");
    return l;
}

} // namespace

TEST(MrvIni, LargeFilesAreReadAndChangedAsSmallOnes)
{
    const std::string dflt = "<default>";
    const std::string gross = kGross, key = kSchluessel;
    auto expectReads = [&](const TMRVIniFile& ini, const std::vector<std::tuple<std::string, std::string, std::string>>& reads) {
        for (const auto& [section, k, value] : reads)
            EXPECT_EQ(ini.ReadString(section, k, dflt), value) << "[" << section << "] " << k;
    };
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        const bool lastEol = f.enc != Enc::Utf8Bom;
        std::vector<std::string> lines = manyLines();
        TempDir dir;
        const std::string file = dir / "mrvwin.ini";
        writeFile(file, joinLines(f, lines, lastEol));
        TMRVIniFile ini(file);
        ASSERT_EQ(ini.FileEncoding(), f.enc);

        for (int i = 0; i < 400; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(ini.ReadString("ABSCHNITT" + n, "WERT", dflt), n) << i;
            EXPECT_EQ(ini.ReadString("abschnitt" + n, "gR\xC3\xB6\xC3\x9F" "E", dflt), std::to_string(2 * i)) << i;
        }
        for (int i = 0; i < 1200; ++i)
            EXPECT_EQ(ini.ReadString("gRO\xC3\x9F", "sCHL\xC3\xBCSSEL" + std::to_string(i), dflt), "Wert " + std::to_string(i)) << i;
        expectReads(ini, {{"abschnitt7", "nurHier", dflt},
                          {gross, key + "5", "Wert 5"},
                          {gross, key + "1200", dflt},
                          {gross, "wert", dflt},
                          {"GROSS", key + "1", dflt},
                          {"Abschnitt400", "wert", dflt}});
        EXPECT_TRUE(ini.SectionExists("abschnitt399"));
        EXPECT_TRUE(ini.SectionExists("GRO\xC3\x9F"));
        EXPECT_FALSE(ini.SectionExists("Gro\xC3\x9F" "e"));

        ini.WriteString(gross, key + "42", "neu");
        ini.WriteString("GRO\xC3\x9F", "Neu", "1");
        EXPECT_EQ(ini.ReadString(gross, "NEU", dflt), "1");
        ini.DeleteKey(gross, key + "5");
        // Positions in the large section moved: lookups there stay right.
        expectReads(ini, {{gross, "neu", "1"},
                          {gross, key + "5", dflt},
                          {gross, key + "4", "Wert 4"},
                          {gross, key + "6", "Wert 6"},
                          {gross, key + "42", "neu"},
                          {gross, key + "1199", "Wert 1199"}});
        ini.WriteString(gross, key + "1199", "letzter");
        ini.WriteString("Abschnitt399", "wert", "x");
        ini.WriteString("Neuer Abschnitt", "k", "v");

        replaceLine(lines, key + "42 = Wert 42", key + "42 = neu");
        replaceLine(lines, "SCHL\xC3\xBCSSEL5=zweiter", "Neu=1");
        std::erase(lines, key + "5 = Wert 5");
        replaceLine(lines, key + "1199 = Wert 1199", key + "1199 = letzter");
        replaceLine(lines, "wert=399", "wert=x");
        lines.insert(lines.end(), {"", "[Neuer Abschnitt]", "k=v"});
        std::string expected = joinLines(f, lines, lastEol);
        EXPECT_TRUE(ini.Serialize() == expected);
        ini.UpdateFile();
        EXPECT_TRUE(readFile(file) == expected) << "every other line stays as it was";

        TMRVIniFile again(file);
        for (const TMRVIniFile* i : {&ini, &again})
            expectReads(*i, {{gross, key + "1199", "letzter"},
                             {gross, key + "0", "Wert 0"},
                             {"abschnitt399", "wert", "x"},
                             {"abschnitt48", "wert", "48"},
                             {"neuer abschnitt", "K", "v"}});

        // Written once, the object goes on from what it wrote.
        ini.WriteString("abschnitt0", "wert", "nochmal");
        ini.WriteString("Neuer Abschnitt", "k2", "w");
        ini.WriteString(gross, key + "7", "");
        replaceLine(lines, "wert=0", "wert=nochmal");
        lines.push_back("k2=w");
        replaceLine(lines, key + "7 = Wert 7", key + "7 =");
        expected = joinLines(f, lines, lastEol);
        ini.UpdateFile();
        EXPECT_TRUE(readFile(file) == expected);
        EXPECT_TRUE(ini.Serialize() == expected);
    }
}

// The rules that Windows applies to profile files, which the configuration
// files were written for.
TEST(MrvIni, ValuesAreReadAsWindowsReadsProfileFiles)
{
    const std::string file = "[dir]\r"
                             "double = \"/opt/mrv/fertig\"  \r\n"
                             "single='/opt/mrv/fertig'\n"
                             "blanks=\" /opt/mrv \"\r"
                             "inner=/opt/\"mrv\"/x\r"
                             "mixed=\"/opt/mrv'\r"
                             "open=\"/opt/mrv\r"
                             "lone=\"\r"
                             "empty=''\r"
                             "twice=\"\"/opt\"\"\r"
                             "comment=/opt/mrv ; lokal\r"
                             "onlycomment=;x\r"
                             "[CR]\rafter=cr\r\n"
                             "[last]\rk=v\r";
    const std::pair<const char*, const char*> reads[] = {
        {"double", "/opt/mrv/fertig"},
        {"single", "/opt/mrv/fertig"},
        {"blanks", " /opt/mrv "},
        {"inner", "/opt/\"mrv\"/x"},
        {"mixed", "\"/opt/mrv'"},
        {"open", "\"/opt/mrv"},
        {"lone", "\""},
        {"empty", ""},
        {"twice", "\"/opt\""},
        {"comment", "/opt/mrv ; lokal"},
        {"onlycomment", ";x"},
    };
    TempDir dir;
    writeFile(dir / "mrvwin.ini", file);
    TMRVIniFile ini(dir / "mrvwin.ini");
    for (const auto& [key, value] : reads)
        EXPECT_EQ(ini.ReadString("dir", key, "<default>"), value) << key;
    EXPECT_EQ(ini.ReadString("cr", "after", "<default>"), "cr");
    EXPECT_EQ(ini.ReadString("last", "k", "<default>"), "v");
    EXPECT_EQ(ini.Serialize(), file);
}
