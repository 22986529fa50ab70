// The INI object's changes and file on real files: where changes land, what
// is refused, missing and unreadable files, and changes another program
// made meanwhile.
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

// Each case loads its text, applies one or more changes, then checks the serialized text, the file
// written by UpdateFile, and reads on both the live object and a fresh load.
TEST(MrvIni, ChangesLandWhereAPersonWouldPutThem)
{
    using Reads = std::vector<std::tuple<std::string, std::string, std::string>>;
    // Only the empty-file case uses this: with no lines to copy an ending from, new lines take the
    // platform's line end.
    const std::string eol = platform::kNativeLineEnd;
    struct Case {
        const char* name;
        std::string before;
        // A callable, so one case can chain several writes and deletes on the same object before
        // the result is compared.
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
             // [A] repeats [a] in another letter case, and all three writes go to the first
             // occurrence: k is replaced, n is appended after its last key, and m, found only
             // under [A], is added to [a] too while m=3 stays.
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
             // k keeps its single quotes and the spaces around '=', though the space after the
             // closing quote is dropped; j's empty value still keeps its double quotes.
             i.WriteString("a", "k", "new");
             i.WriteString("a", "j", "");
         },
         "[a]\nk = 'new'\nj=\"\"\n", {{"a", "k", "new"}, {"a", "j", ""}}},
        {"a value in quotes of its own is written in double quotes", "[a]\nk=1\n",
         [](TMRVIniFile& i) {
             // A value that starts and ends with a quote would lose those quotes when read back,
             // so it is wrapped in double quotes; reading strips one pair, as ""y"" reads back as
             // "y".
             i.WriteString("a", "k", "'x'");
             i.WriteString("a", "n", "\"y\"");
         },
         "[a]\nk=\"'x'\"\nn=\"\"y\"\"\n", {{"a", "k", "'x'"}, {"a", "n", "\"y\""}}},
        {"lines in a file of CR line ends end in CR", "[a]\rk=1\r",
         [](TMRVIniFile& i) {
             // In a file of CR endings, the replaced line, the new key, and the blank line, header
             // and key of the new section [b] all end in CR.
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
             // Deleting k shifts every later line up, and adding n shifts what follows [b]; the
             // later writes to j, c and m must still find their lines, which the reads check on
             // both objects.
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
        // Serialize is compared before UpdateFile, so the in-memory text alone is shown to hold
        // the change.
        EXPECT_EQ(ini.Serialize(), c.after);
        ini.UpdateFile();
        EXPECT_EQ(readFile(file), c.after);
        // A fresh load checks that the bytes on disk, not only the object's state, give the
        // expected values.
        TMRVIniFile again(file);
        for (const auto& [section, key, value] : c.reads) {
            EXPECT_EQ(ini.ReadString(section, key, "<default>"), value) << "[" << section << "] " << key;
            EXPECT_EQ(again.ReadString(section, key, "<default>"), value) << "[" << section << "] " << key;
        }
    }
}

TEST(MrvIni, WritingTheSameValueOrDeletingNothingIsNoChange)
{
    TempDir dir;
    std::string file = dir / "mrvwin.ini";
    writeFile(file, "[a]\nk = same \n");
    // Compared after UpdateFile: an equal id shows the file was not rewritten at all.
    const auto id = testsupport::fileIdOf(file);
    TMRVIniFile ini(file);
    // Section and key differ only in letter case, and the stored value reads as same once trimmed,
    // so this counts as no change; the spaces in the line stay.
    ini.WriteString("A", "K", "same");
    // Deleting a missing key, or any key of a missing section, also leaves Modified false.
    ini.DeleteKey("a", "missing");
    ini.DeleteKey("missing", "k");
    EXPECT_FALSE(ini.Modified());
    ini.UpdateFile();
    EXPECT_EQ(testsupport::fileIdOf(file), id);
    EXPECT_EQ(readFile(file), "[a]\nk = same \n");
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
    // Values, sections and keys are each checked: a character Windows-1252 lacks, a lone \xFC byte
    // that would make a UTF-8 file read as Windows-1252, line breaks that would start new lines
    // such as an [evil] section, and names that would read back as another key, a comment or a
    // section header.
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
        // WriteString throws before anything is staged, so Modified stays false, the text is
        // unchanged and UpdateFile writes nothing.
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
    // A missing file and an empty name both pass the check; only a file that exists and cannot be
    // read fails it.
    EXPECT_NO_THROW(TMRVIniFile::CheckReadable(file));
    EXPECT_NO_THROW(TMRVIniFile::CheckReadable(""));
    TMRVIniFile ini(file);
    EXPECT_FALSE(ini.SectionExists("dir"));
    EXPECT_EQ(ini.ReadString("dir", "fertig", "fertig"), "fertig");
    ini.WriteString("dir", "fertig", "/opt/lokal");
    ini.UpdateFile();
    const std::string eol = platform::kNativeLineEnd; // a new file gets the system's line ending
    EXPECT_EQ(readFile(file), "[dir]" + eol + "fertig=/opt/lokal" + eol);

    // Without a name, reads give defaults and writes are taken in memory; only UpdateFile, which
    // has no path to write to, throws.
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
    // A folder at the file's path makes the system refuse the read; in the other three cases the
    // file exists but its content is refused.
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
        // The whole folder, good.ini included, is compared at the end: neither the failed load nor
        // the failed UpdateFile may touch it.
        auto before = testsupport::snapshot(dir.path());

        // The check without loading throws as loading does.
        EXPECT_NO_THROW(TMRVIniFile::CheckReadable(dir / "good.ini"));
        if (c.systemError)
            EXPECT_THROW(TMRVIniFile::CheckReadable(file), platform::OsError);
        else
            EXPECT_THROW(TMRVIniFile::CheckReadable(file), TMRVIniError);

        // good.ini gives the object content first, so the failing Load below is seen to drop it
        // rather than keep the old sections.
        TMRVIniFile ini(dir / "good.ini");
        if (c.systemError)
            EXPECT_THROW(ini.Load(file), platform::OsError);
        else
            EXPECT_THROW(ini.Load(file), TMRVIniError);
        // The failed Load still takes the new name, so the object now points at the unreadable
        // file.
        EXPECT_EQ(ini.FileName(), file);
        // Nothing of the previously loaded file may linger.
        EXPECT_FALSE(ini.SectionExists("dir"));
        EXPECT_EQ(ini.Serialize(), "");

        // The write is accepted in memory, but UpdateFile refuses to overwrite a file it could not
        // read, and the change stays pending.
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
    // Three kinds of change are staged against the loaded text: a replacement in [b], a deletion
    // in [a] and a new section [c].
    ini.WriteString("b", "x", "5");
    ini.DeleteKey("a", "k");
    ini.WriteString("c", "n", "1");

    // The main application writes its own entry meanwhile.
    writeFile(file, "[a]\nk=1\nother=2\n[b]\nx=1\n");
    // The staged changes are applied to the file as it is now: the entry other=2 written meanwhile
    // survives, and the object takes up the merged text.
    ini.UpdateFile();

    // k is gone although the other program's file still had it, x becomes 5, and [c] follows after
    // a blank line.
    const std::string expected = "[a]\nother=2\n[b]\nx=5\n\n[c]\nn=1\n";
    EXPECT_EQ(readFile(file), expected);
    EXPECT_EQ(ini.Serialize(), expected);
    EXPECT_EQ(ini.ReadString("a", "other", ""), "2");
    EXPECT_FALSE(ini.Modified());
}
