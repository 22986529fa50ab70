#include "framework/mrvini.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/status.h"

namespace {

using Encoding = TMRVIniFile::Encoding;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Line ending of a file that has none yet.
constexpr std::string_view kNativeEol = platform::kNativeLineEnd;

// ---------------------------------------------------------------- encoding

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves
// undefined map to the C1 controls of the same number, so they survive a
// round trip instead of being lost.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string cp1252ToUtf8(std::string_view s)
{
    if (isAscii(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

// Decodes one code point of valid UTF-8 at s[i], advancing i.
char32_t nextCodePoint(std::string_view s, size_t& i)
{
    auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80)
        return c;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> more);
    while (more-- > 0)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// UTF-8 (already validated) to Windows-1252; returns the first code point
// that the code page lacks, or 0 when all of them fit.
char32_t utf8ToCp1252(std::string_view s, std::string& out)
{
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = nextCodePoint(s, i);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == cp)
                found = k;
        if (found < 0)
            return cp;
        out += static_cast<char>(0x80 + found);
    }
    return 0;
}

std::string codePointName(char32_t cp)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits;
    for (; cp != 0 || digits.size() < 4; cp >>= 4)
        digits.insert(digits.begin(), hex[cp & 0xF]);
    return "U+" + digits;
}

// ---------------------------------------------------------------- lines

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// A value enclosed in a matching pair of quotes (single or double) is read
// without them, as Windows reads profile files; the quotes keep blanks at
// either end of a value.
bool quoted(std::string_view v)
{
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

std::string_view unquote(std::string_view v)
{
    return quoted(v) ? v.substr(1, v.size() - 2) : v;
}

struct Line {
    enum class Kind : unsigned char { Other, Section, Key };
    std::string raw; // the file's bytes without the line ending
    std::string eol; // "\r\n", "\n" or "\r"; "" on a last line without one
    Kind kind = Kind::Other;
    std::string upper; // section or key name: trimmed, UTF-8, a-z upper-cased
    std::string value; // keys only: trimmed, without enclosing quotes, UTF-8
};

// The file as blocks: the lines before the first section header, then one
// block per header with the lines up to the next one. Changes touch one
// block only, so the lookup index is kept per block and stays cheap to
// maintain in files of many thousands of lines.
struct Block {
    std::vector<Line> lines; // lines[0] is the header, except in the first block
    std::unordered_map<std::string, size_t> keys; // first line of each key
    size_t lastKey = 0; // the last key line, or the header

    void reindex()
    {
        keys.clear();
        lastKey = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Kind::Key) {
                keys.try_emplace(lines[i].upper, i);
                lastKey = i;
            }
    }
};

struct Doc {
    Encoding enc = Encoding::Utf8;
    std::string eol{kNativeEol}; // the ending most lines have; new lines get it
    std::vector<Block> blocks{1};
    std::unordered_map<std::string, size_t> sections; // first block of each section name

    std::string decode(std::string_view bytes) const
    {
        return enc == Encoding::Windows1252 ? cp1252ToUtf8(bytes) : std::string(bytes);
    }

    void classify(Line& l) const
    {
        l.kind = Line::Kind::Other;
        l.upper.clear();
        l.value.clear();
        std::string_view t = trim(l.raw);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            return;
        if (t[0] == '[') {
            // Text after the closing bracket (a comment, say) is ignored; a
            // header without one is not a header.
            size_t close = t.find(']');
            if (close == std::string_view::npos)
                return;
            l.kind = Line::Kind::Section;
            l.upper = platform::upperAscii(decode(trim(t.substr(1, close - 1))));
            return;
        }
        size_t eq = l.raw.find('=');
        if (eq == std::string::npos)
            return;
        std::string_view key = trim(std::string_view(l.raw).substr(0, eq));
        if (key.empty())
            return;
        l.kind = Line::Kind::Key;
        l.upper = platform::upperAscii(decode(key));
        // Everything after the '=' is the value, a ';' included: there are
        // no comments at the end of a line.
        l.value = decode(unquote(trim(std::string_view(l.raw).substr(eq + 1))));
    }

    Line makeLine(std::string raw) const
    {
        Line l;
        l.raw = std::move(raw);
        l.eol = eol;
        classify(l);
        return l;
    }

    // Keys before the first header belong to no section.
    Block* find(const std::string& upperSection)
    {
        auto it = sections.find(upperSection);
        return it == sections.end() ? nullptr : &blocks[it->second];
    }
    const Block* find(const std::string& upperSection) const
    {
        return const_cast<Doc*>(this)->find(upperSection);
    }

    const Line* findKey(const std::string& upperSection, const std::string& upperKey) const
    {
        const Block* b = find(upperSection);
        if (!b)
            return nullptr;
        auto it = b->keys.find(upperKey);
        return it == b->keys.end() ? nullptr : &b->lines[it->second];
    }

    Line* lastLine()
    {
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
            if (!b->lines.empty())
                return &b->lines.back();
        return nullptr;
    }

    // New lines go at the end of the file: a file that ended without a final
    // line ending keeps ending without one.
    void prepareAppend(Line& lastAdded)
    {
        Line* last = lastLine();
        if (last && last->eol.empty()) {
            lastAdded.eol.clear();
            last->eol = eol;
        }
    }

    void addBlock(Block b)
    {
        sections.try_emplace(b.lines.front().upper, blocks.size());
        b.reindex();
        blocks.push_back(std::move(b));
    }

    std::string serialize() const
    {
        size_t size = enc == Encoding::Utf8Bom ? kBom.size() : 0;
        for (const Block& b : blocks)
            for (const Line& l : b.lines)
                size += l.raw.size() + l.eol.size();
        std::string out;
        out.reserve(size);
        if (enc == Encoding::Utf8Bom)
            out += kBom;
        for (const Block& b : blocks)
            for (const Line& l : b.lines) {
                out += l.raw;
                out += l.eol;
            }
        return out;
    }
};

Doc parse(std::string_view bytes)
{
    Doc d;
    if (bytes.substr(0, kBom.size()) == kBom) {
        d.enc = Encoding::Utf8Bom;
        bytes.remove_prefix(kBom.size());
    } else {
        d.enc = validUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252;
    }
    // Lines end in CR LF, LF or a lone CR (old Mac files, or files that lost
    // their LFs on the way).
    size_t crlf = 0, lf = 0, cr = 0;
    Block current; // the block being filled; the first one has no header
    bool first = true;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find_first_of("\r\n", pos);
        Line l;
        if (end == std::string_view::npos) {
            l.raw = std::string(bytes.substr(pos));
            pos = bytes.size();
        } else {
            l.raw = std::string(bytes.substr(pos, end - pos));
            if (bytes[end] == '\n') {
                l.eol = "\n";
                ++lf;
            } else if (end + 1 < bytes.size() && bytes[end + 1] == '\n') {
                l.eol = "\r\n";
                ++crlf;
            } else {
                l.eol = "\r";
                ++cr;
            }
            pos = end + l.eol.size();
        }
        d.classify(l);
        if (l.kind == Line::Kind::Section) {
            if (first) {
                current.reindex();
                d.blocks[0] = std::move(current);
                first = false;
            } else {
                d.addBlock(std::move(current));
            }
            current = Block{};
        }
        current.lines.push_back(std::move(l));
    }
    if (first) {
        current.reindex();
        d.blocks[0] = std::move(current);
    } else {
        d.addBlock(std::move(current));
    }
    if (crlf != 0 || lf != 0 || cr != 0)
        d.eol = crlf >= lf && crlf >= cr ? "\r\n" : lf >= cr ? "\n" : "\r";
    return d;
}

// ---------------------------------------------------------------- changes

struct Names {
    std::string section, key;   // trimmed, as given
    std::string upperSection, upperKey;
};

Names lookupNames(const std::string& section, const std::string& key)
{
    Names n{std::string(trim(section)), std::string(trim(key)), {}, {}};
    n.upperSection = platform::upperAscii(n.section);
    n.upperKey = platform::upperAscii(n.key);
    return n;
}

std::string describe(const Names& n)
{
    return "[" + n.section + "] " + n.key;
}

bool hasLineBreak(std::string_view s)
{
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// Refuses names and values that would be written as something that reads
// back differently, or that would break the file's line structure.
void checkWritable(const Names& n, std::string_view value)
{
    auto bad = [&](const std::string& why) {
        throw TMRVIniError(describe(n) + " kann nicht in die Konfigurationsdatei geschrieben werden: " + why,
                           describe(n) + ": " + why);
    };
    if (!validUtf8(n.section) || !validUtf8(n.key) || !validUtf8(value))
        bad("der Text ist kein gültiges UTF-8");
    if (hasLineBreak(n.section) || hasLineBreak(n.key) || hasLineBreak(value))
        bad("Zeilenumbrüche können nicht gespeichert werden");
    if (n.section.find(']') != std::string::npos)
        bad("ein Abschnittsname darf kein ']' enthalten");
    if (n.key.empty())
        bad("der Schlüssel ist leer");
    if (n.key.find('=') != std::string::npos)
        bad("ein Schlüssel darf kein '=' enthalten");
    if (n.key[0] == '[' || n.key[0] == ';' || n.key[0] == '#')
        bad("ein Schlüssel darf nicht mit '[', ';' oder '#' beginnen");
}

std::string encode(const Doc& d, const Names& n, std::string_view utf8)
{
    if (d.enc != Encoding::Windows1252)
        return std::string(utf8);
    std::string out;
    if (char32_t missing = utf8ToCp1252(utf8, out))
        throw TMRVIniError(describe(n) +
                               " kann nicht in die Konfigurationsdatei geschrieben werden: sie ist in Windows-1252 "
                               "gespeichert, das kein Zeichen " + codePointName(missing) + " kennt",
                           describe(n) + ": die Datei ist in Windows-1252 gespeichert, das kein Zeichen "
                               + codePointName(missing) + " kennt");
    return out;
}

// Returns whether the document changed.
bool applyWrite(Doc& d, const std::string& section, const std::string& key, const std::string& rawValue)
{
    Names n = lookupNames(section, key);
    std::string value(trim(rawValue));
    checkWritable(n, value);
    std::string valueBytes = encode(d, n, value);
    // A value that itself begins and ends with the same quote would be read
    // back without them.
    const std::string protectedBytes = quoted(value) ? "\"" + valueBytes + "\"" : valueBytes;

    if (Block* b = d.find(n.upperSection)) {
        auto it = b->keys.find(n.upperKey);
        if (it != b->keys.end()) {
            Line& l = b->lines[it->second];
            if (l.value == value)
                return false;
            // Keep the line's own key spelling, spacing around '=', quotes
            // and ending.
            size_t start = l.raw.find('=') + 1;
            const std::string_view old = trim(std::string_view(l.raw).substr(start));
            if (!value.empty())
                while (start < l.raw.size() && (l.raw[start] == ' ' || l.raw[start] == '\t'))
                    ++start;
            l.raw = l.raw.substr(0, start)
                + (quoted(old) ? old.front() + valueBytes + old.back() : protectedBytes);
            d.classify(l);
            return true;
        }
        // Below the section's last key, above its trailing blank lines and
        // comments (which usually introduce the next section).
        Line added = d.makeLine(encode(d, n, n.key) + "=" + protectedBytes);
        size_t pos = b->lastKey + 1;
        if (pos == b->lines.size() && b == &d.blocks.back())
            d.prepareAppend(added);
        b->lines.insert(b->lines.begin() + static_cast<std::ptrdiff_t>(pos), std::move(added));
        // No key line follows pos, so the other keys' positions still hold.
        b->keys.try_emplace(n.upperKey, pos);
        b->lastKey = pos;
        return true;
    }

    Block block;
    block.lines.push_back(d.makeLine("[" + encode(d, n, n.section) + "]"));
    block.lines.push_back(d.makeLine(encode(d, n, n.key) + "=" + protectedBytes));
    Line* last = d.lastLine();
    bool separate = last && !trim(last->raw).empty();
    d.prepareAppend(block.lines.back());
    if (separate)
        d.blocks.back().lines.push_back(d.makeLine({})); // a blank line before the new section
    d.addBlock(std::move(block));
    return true;
}

// Removes every line of the key in the section's first occurrence: removing
// only the first would let an older duplicate's value reappear.
bool applyDelete(Doc& d, const std::string& section, const std::string& key)
{
    Names n = lookupNames(section, key);
    Block* b = d.find(n.upperSection);
    if (!b || b->keys.find(n.upperKey) == b->keys.end())
        return false;
    std::erase_if(b->lines, [&](const Line& l) { return l.kind == Line::Kind::Key && l.upper == n.upperKey; });
    b->reindex();
    return true;
}

// UTF-16 text would be corrupted by lines added in an 8-bit encoding. A
// file with NUL bytes is no text at all (or UTF-16 without its mark):
// whatever it would be read as, it is not what its author wrote.
void refuseUtf16(std::string_view bytes, const std::string& fileName)
{
    auto refuse = [&](const std::string& why) {
        throw TMRVIniError("Konfigurationsdatei '" + fileName + "' lesen: " + why, why);
    };
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        refuse("UTF-16-Text wird nicht unterstützt");
    if (bytes.find('\0') != std::string_view::npos)
        refuse("enthält Nullbytes (keine Textdatei, oder UTF-16 ohne Kennung)");
}

} // namespace

struct TMRVIniFile::Impl {
    Doc doc;
    std::string diskBytes; // the file as last read or written
    bool loaded = false;   // false: never read, or reading failed
    bool modified = false;

    // Every write and delete since the file was last read or written, so
    // that they can be laid over the file again if another program changed
    // it in the meantime.
    struct Op {
        bool remove;
        std::string section, key, value;
    };
    std::vector<Op> journal;

    void reset()
    {
        doc = Doc{};
        diskBytes.clear();
        loaded = false;
        modified = false;
        journal.clear();
    }
};

TMRVIniFile::TMRVIniFile() : d_(std::make_unique<Impl>()) {}

TMRVIniFile::TMRVIniFile(const std::string& fileName) : TMRVIniFile()
{
    Load(fileName);
}

TMRVIniFile::~TMRVIniFile() = default;

void TMRVIniFile::Load(const std::string& fileName)
{
    fileName_ = fileName;
    d_->reset();
    if (fileName.empty())
        return;
    std::string bytes;
    platform::Status st = platform::readWholeFile(fileName, bytes);
    if (!st) {
        if (st.kind() == platform::ErrorKind::NotFound) {
            d_->loaded = true; // written as a new file by UpdateFile
            return;
        }
        throw platform::OsError(st);
    }
    refuseUtf16(bytes, fileName);
    d_->doc = parse(bytes);
    d_->diskBytes = std::move(bytes);
    d_->loaded = true;
}

std::string TMRVIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    Names n = lookupNames(section, key);
    const Line* l = d_->doc.findKey(n.upperSection, n.upperKey);
    return l ? l->value : defaultValue;
}

void TMRVIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (applyWrite(d_->doc, section, key, value))
        d_->modified = true;
    d_->journal.push_back({false, section, key, value});
}

bool TMRVIniFile::SectionExists(const std::string& section) const
{
    return d_->doc.find(platform::upperAscii(trim(section))) != nullptr;
}

void TMRVIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    if (applyDelete(d_->doc, section, key))
        d_->modified = true;
    d_->journal.push_back({true, section, key, {}});
}

void TMRVIniFile::UpdateFile()
{
    Impl& d = *d_;
    if (!d.modified)
        return;
    if (fileName_.empty())
        throw TMRVIniError("Konfigurationsdatei schreiben: kein Dateiname gesetzt");
    if (!d.loaded)
        throw TMRVIniError("Konfigurationsdatei '" + fileName_ + "' schreiben: sie konnte nicht gelesen "
                           "werden; Schreiben würde ihren Inhalt verlieren");

    // Another program (the main application, say) may have changed the file
    // since it was read: then our changes are laid over its current content
    // rather than writing back the old copy over its changes.
    std::string disk;
    platform::Status st = platform::readWholeFile(fileName_, disk);
    if (!st && st.kind() != platform::ErrorKind::NotFound)
        throw platform::OsError(st);
    bool changedOnDisk = st && disk != d.diskBytes;
    if (changedOnDisk)
        refuseUtf16(disk, fileName_);

    Doc merged;
    if (changedOnDisk) {
        merged = parse(disk);
        for (const Impl::Op& op : d.journal) {
            if (op.remove)
                applyDelete(merged, op.section, op.key);
            else
                applyWrite(merged, op.section, op.key, op.value);
        }
    }
    const Doc& result = changedOnDisk ? merged : d.doc;
    std::string bytes = result.serialize();
    if (!changedOnDisk || bytes != disk)
        platform::throwIfFailed(platform::writeFileAtomic(fileName_, bytes));

    if (changedOnDisk)
        d.doc = std::move(merged);
    d.diskBytes = std::move(bytes);
    d.modified = false;
    d.journal.clear();
}

void TMRVIniFile::CheckWritable() const
{
    if (fileName_.empty())
        throw TMRVIniError("Konfigurationsdatei schreiben: kein Dateiname gesetzt");
    platform::throwIfFailed(platform::checkWritable(fileName_));
}

bool TMRVIniFile::Modified() const
{
    return d_->modified;
}

std::string TMRVIniFile::Serialize() const
{
    return d_->doc.serialize();
}

TMRVIniFile::Encoding TMRVIniFile::FileEncoding() const
{
    return d_->doc.enc;
}
