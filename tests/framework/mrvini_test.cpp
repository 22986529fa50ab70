// The INI object on real files: byte-exact round trips over a file with every
// kind of bad input, lookups, where changes land, encodings, and failures.
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>

#include "framework/mrvini.h"
#include "platform/fs.h"
#include "platform/status.h"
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

TEST(MrvIni, ChangesLandWhereAPersonWouldPutThem)
{
    using Reads = std::vector<std::tuple<std::string, std::string, std::string>>;
    const std::string eol = platform::kNativeLineEnd;
    struct Case {
        const char* name;
        std::string before;
        std::function<void(TMRVIniFile&)> change;
        std::string after;
        Reads reads; // checked on the object and on the file read again
    };
    const Case cases[] = {
        {"new key after the section's last key, before its trailing blank line and comment",
         "[a]\nk=1\n\n; about b\n[b]\nx=1\n", [](TMRVIniFile& i) { i.WriteString("A", "n", "2"); },
         "[a]\nk=1\nn=2\n\n; about b\n[b]\nx=1\n", {{"a", "n", "2"}, {"b", "x", "1"}}},
        {"new key in a section without keys goes right below its header",
         "[a]\n[b]\n", [](TMRVIniFile& i) { i.WriteString("a", "k", "v"); }, "[a]\nk=v\n[b]\n", {{"a", "k", "v"}}},
        {"new section at the end with the CRLF of the file", "[a]\r\nk=1\r\n",
         [](TMRVIniFile& i) { i.WriteString("new", "k", "v"); }, "[a]\r\nk=1\r\n\r\n[new]\r\nk=v\r\n",
         {{"new", "k", "v"}, {"a", "k", "1"}}},
        {"new lines take the ending most lines have", "[a]\r\nk=1\nj=2\n",
         [](TMRVIniFile& i) { i.WriteString("b", "k", "v"); }, "[a]\r\nk=1\nj=2\n\n[b]\nk=v\n", {{"b", "k", "v"}}},
        {"a file without a final line ending keeps ending without one (new key)", "[a]\nk=1",
         [](TMRVIniFile& i) { i.WriteString("a", "n", "2"); }, "[a]\nk=1\nn=2", {{"a", "k", "1"}, {"a", "n", "2"}}},
        {"a file without a final line ending keeps ending without one (new section)", "[a]\r\nk=1",
         [](TMRVIniFile& i) { i.WriteString("b", "n", "2"); }, "[a]\r\nk=1\r\n\r\n[b]\r\nn=2", {{"b", "n", "2"}}},
        {"no second blank line before a new section", "[a]\nk=1\n\n",
         [](TMRVIniFile& i) { i.WriteString("b", "n", "2"); }, "[a]\nk=1\n\n[b]\nn=2\n", {}},
        // A file without lines gets the system's line ending.
        {"empty file", "", [](TMRVIniFile& i) { i.WriteString("dir", "fertig", "/opt/x"); },
         std::string("[dir]") + eol + "fertig=/opt/x" + eol, {{"DIR", "FERTIG", "/opt/x"}}},
        {"repeated section: the first occurrence is read and written",
         "[a]\nk=1\n[b]\n[A]\nk=2\nm=3\n",
         [](TMRVIniFile& i) {
             i.WriteString("a", "k", "9");
             i.WriteString("a", "n", "3");
             i.WriteString("a", "m", "4");
         },
         "[a]\nk=9\nn=3\nm=4\n[b]\n[A]\nk=2\nm=3\n", {{"a", "k", "9"}, {"a", "m", "4"}}},
        {"repeated key: the first is changed, the second left alone", "[a]\nk=1\nK=2\n",
         [](TMRVIniFile& i) { i.WriteString("a", "k", "5"); }, "[a]\nk=5\nK=2\n", {{"a", "K", "5"}}},
        {"replacing keeps key spelling, spacing and the line's own ending", "[a]\r\n  Key\t=  old  \r\nx=1\n",
         [](TMRVIniFile& i) { i.WriteString("a", "KEY", " new "); }, "[a]\r\n  Key\t=  new\r\nx=1\n",
         {{"a", "key", "new"}}},
        {"a quoted value keeps its quotes", "[a]\nk = 'old' \nj=\"x\"\n",
         [](TMRVIniFile& i) {
             i.WriteString("a", "k", "new");
             i.WriteString("a", "j", "");
         },
         "[a]\nk = 'new'\nj=\"\"\n", {{"a", "k", "new"}, {"a", "j", ""}}},
        {"a value in quotes of its own is written in double quotes", "[a]\nk=1\n",
         [](TMRVIniFile& i) {
             i.WriteString("a", "k", "'x'");
             i.WriteString("a", "n", "\"y\"");
         },
         "[a]\nk=\"'x'\"\nn=\"\"y\"\"\n", {{"a", "k", "'x'"}, {"a", "n", "\"y\""}}},
        {"lines in a file of CR line ends end in CR", "[a]\rk=1\r",
         [](TMRVIniFile& i) {
             i.WriteString("a", "k", "2");
             i.WriteString("a", "n", "3");
             i.WriteString("b", "m", "4");
         },
         "[a]\rk=2\rn=3\r\r[b]\rm=4\r", {{"a", "k", "2"}, {"a", "n", "3"}, {"b", "m", "4"}}},
        {"an empty value", "[a]\nk = old\n", [](TMRVIniFile& i) { i.WriteString("a", "k", ""); }, "[a]\nk =\n",
         {{"a", "k", ""}}},
        {"a key before any section is not the section's key", "k=1\n[a]\n",
         [](TMRVIniFile& i) { i.WriteString("a", "k", "2"); }, "k=1\n[a]\nk=2\n", {{"a", "k", "2"}}},
        {"delete removes every copy of the key in the section, nothing else",
         "[a]\nk=1\nx=0\nK=2\n[b]\nk=3\n[A]\nk=4\n", [](TMRVIniFile& i) { i.DeleteKey("A", "k"); },
         "[a]\nx=0\n[b]\nk=3\n[A]\nk=4\n", {{"a", "k", "<default>"}, {"b", "k", "3"}, {"a", "x", "0"}}},
        {"lookups stay right after lines were removed and added", "[a]\nk=1\nj=2\n[b]\nm=1\n",
         [](TMRVIniFile& i) {
             i.DeleteKey("a", "k");
             i.WriteString("b", "n", "2");
             i.WriteString("a", "j", "3");
             i.WriteString("c", "p", "4");
             i.WriteString("b", "m", "5");
         },
         "[a]\nj=3\n[b]\nm=5\nn=2\n\n[c]\np=4\n",
         {{"a", "j", "3"}, {"b", "m", "5"}, {"b", "n", "2"}, {"c", "p", "4"}, {"a", "k", "<default>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir / "mrvwin.ini";
        writeFile(file, c.before);
        TMRVIniFile ini(file);
        c.change(ini);
        EXPECT_EQ(ini.Serialize(), c.after);
        ini.UpdateFile();
        EXPECT_EQ(readFile(file), c.after);
        TMRVIniFile again(file);
        for (const auto& [section, key, value] : c.reads) {
            EXPECT_EQ(ini.ReadString(section, key, "<default>"), value) << "[" << section << "] " << key;
            EXPECT_EQ(again.ReadString(section, key, "<default>"), value) << "[" << section << "] " << key;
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

TEST(MrvIni, WritingTheSameValueOrDeletingNothingIsNoChange)
{
    TempDir dir;
    std::string file = dir / "mrvwin.ini";
    writeFile(file, "[a]\nk = same \n");
    const auto id = testsupport::fileIdOf(file);
    TMRVIniFile ini(file);
    ini.WriteString("A", "K", "same");
    ini.DeleteKey("a", "missing");
    ini.DeleteKey("missing", "k");
    EXPECT_FALSE(ini.Modified());
    ini.UpdateFile();
    EXPECT_EQ(testsupport::fileIdOf(file), id);
    EXPECT_EQ(readFile(file), "[a]\nk = same \n");
}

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

TEST(MrvIni, TextTheFileCannotHoldIsRefusedAndNothingChanges)
{
    const std::string cp1252File = "[dir]\r\nold=Gr\xFC\xDF\r\n";
    const std::string utf8File = "[dir]\nold=Gr\xC3\xBC\xC3\x9F\n";
    const std::string han = "\xE4\xB8\xAD"; // not in Windows-1252
    struct Case {
        const char* name;
        const std::string& file;
        std::string section, key, value;
    };
    const Case cases[] = {
        {"character missing from Windows-1252 in a value", cp1252File, "dir", "fertig", "C:\\" + han},
        {"character missing from Windows-1252 in a section", cp1252File, "dir" + han, "fertig", "x"},
        {"character missing from Windows-1252 in a key", cp1252File, "dir", "k" + han, "x"},
        {"invalid UTF-8 would turn the file into Windows-1252", utf8File, "dir", "fertig", "M\xFCller"},
        {"line feed in a value", utf8File, "dir", "fertig", "a\n[evil]\nx=y"},
        {"carriage return in a key", utf8File, "dir", "a\rb", "x"},
        {"'=' in a key", utf8File, "dir", "a=b", "x"},
        {"']' in a section", utf8File, "a]b", "k", "x"},
        {"empty key", utf8File, "dir", "  ", "x"},
        {"key read as a comment", utf8File, "dir", ";k", "x"},
        {"key read as a section", utf8File, "dir", "[k]", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir / "mrvwin.ini";
        writeFile(file, c.file);
        TMRVIniFile ini(file);
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), TMRVIniError);
        EXPECT_FALSE(ini.Modified());
        EXPECT_EQ(ini.Serialize(), c.file);
        ini.UpdateFile();
        EXPECT_EQ(readFile(file), c.file);
    }
}

TEST(MrvIni, MissingFileOrNoNameReadsAsEmpty)
{
    TempDir dir;
    std::string file = dir / "mrvwin.ini";
    EXPECT_NO_THROW(TMRVIniFile::CheckReadable(file));
    EXPECT_NO_THROW(TMRVIniFile::CheckReadable(""));
    TMRVIniFile ini(file);
    EXPECT_FALSE(ini.SectionExists("dir"));
    EXPECT_EQ(ini.ReadString("dir", "fertig", "fertig"), "fertig");
    ini.WriteString("dir", "fertig", "/opt/lokal");
    ini.UpdateFile();
    const std::string eol = platform::kNativeLineEnd; // a new file gets the system's line ending
    EXPECT_EQ(readFile(file), "[dir]" + eol + "fertig=/opt/lokal" + eol);

    TMRVIniFile unnamed("");
    EXPECT_EQ(unnamed.ReadString("dir", "fertig", "d"), "d");
    unnamed.WriteString("dir", "fertig", "x");
    EXPECT_THROW(unnamed.UpdateFile(), TMRVIniError);
}

TEST(MrvIni, UnreadableFileThrowsAndIsNeverOverwritten)
{
    // Root reads anything, so a folder stands in for the unreadable file;
    // a UTF-16 file is refused because lines added to it would corrupt it.
    const std::string utf16 = std::string("\xFF\xFE[\0a\0]\0", 8);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool systemError; // the system refuses (OsError), or the file's content (TMRVIniError)
    };
    const Case cases[] = {
        {"a folder", [](const std::string& p) { testsupport::makeDirs(p); writeFile(p + "/inside", "x"); }, true},
        {"UTF-16 text", [&](const std::string& p) { writeFile(p, utf16); }, false},
        {"UTF-16 text without its mark", [&](const std::string& p) { writeFile(p, utf16.substr(2)); }, false},
        {"binary", [](const std::string& p) { writeFile(p, std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "good.ini", "[dir]\nfertig=old\n");
        std::string file = dir / "mrvwin.ini";
        c.make(file);
        auto before = testsupport::snapshot(dir.path());

        // The check without loading throws as loading does.
        EXPECT_NO_THROW(TMRVIniFile::CheckReadable(dir / "good.ini"));
        if (c.systemError)
            EXPECT_THROW(TMRVIniFile::CheckReadable(file), platform::OsError);
        else
            EXPECT_THROW(TMRVIniFile::CheckReadable(file), TMRVIniError);

        TMRVIniFile ini(dir / "good.ini");
        if (c.systemError)
            EXPECT_THROW(ini.Load(file), platform::OsError);
        else
            EXPECT_THROW(ini.Load(file), TMRVIniError);
        EXPECT_EQ(ini.FileName(), file);
        // Nothing of the previously loaded file may linger.
        EXPECT_FALSE(ini.SectionExists("dir"));
        EXPECT_EQ(ini.Serialize(), "");

        ini.WriteString("dir", "fertig", "new");
        EXPECT_THROW(ini.UpdateFile(), TMRVIniError);
        EXPECT_TRUE(ini.Modified());
        EXPECT_EQ(testsupport::snapshot(dir.path()), before);
    }
}

TEST(MrvIni, ChangesByAnotherProgramSinceLoadingAreKept)
{
    TempDir dir;
    std::string file = dir / "mrvwin.ini";
    writeFile(file, "[a]\nk=1\n[b]\nx=1\n");
    TMRVIniFile ini(file);
    ini.WriteString("b", "x", "5");
    ini.DeleteKey("a", "k");
    ini.WriteString("c", "n", "1");

    // The main application writes its own entry meanwhile.
    writeFile(file, "[a]\nk=1\nother=2\n[b]\nx=1\n");
    ini.UpdateFile();

    const std::string expected = "[a]\nother=2\n[b]\nx=5\n\n[c]\nn=1\n";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(ini.Serialize(), expected);
    EXPECT_EQ(ini.ReadString("a", "other", ""), "2");
    EXPECT_FALSE(ini.Modified());
}
