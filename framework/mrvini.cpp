#include "framework/mrvini.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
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
        // Configuration files are mostly ASCII: eight bytes at a time.
        std::uint64_t word;
        if (i + sizeof word <= n) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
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

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names are compared as UTF-8 with a-z upper-cased. This hands that form of
// a name as the file holds it to emit, byte by byte, without building it:
// lookups in a large file must not allocate per line.
template <class Emit>
void forEachUpperByte(std::string_view name, bool cp1252, Emit&& emit)
{
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80 || !cp1252) {
            emit(upperAscii(ch));
            continue;
        }
        char buf[3];
        size_t n = 0;
        const char32_t cp = c < 0xA0 ? kCp1252High[c - 0x80] : c;
        if (cp < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
        } else {
            buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        for (size_t k = 0; k < n; ++k)
            emit(buf[k]);
    }
}

// Equal names hash alike whichever encoding they are held in.
std::uint64_t nameHash(std::string_view name, bool cp1252)
{
    std::uint64_t h = 0xcbf29ce484222325u; // FNV-1a
    forEachUpperByte(name, cp1252, [&](char b) {
        h ^= static_cast<unsigned char>(b);
        h *= 0x100000001b3u;
    });
    return h ^ (h >> 29); // the table uses the low bits
}

// Whether a name as the file holds it reads as upper (UTF-8, upper-cased).
bool sameName(std::string_view name, bool cp1252, std::string_view upper)
{
    if (!cp1252 && name.size() != upper.size())
        return false;
    size_t i = 0;
    bool same = true;
    forEachUpperByte(name, cp1252, [&](char b) {
        same = same && i < upper.size() && upper[i] == b;
        ++i;
    });
    return same && i == upper.size();
}

// Two names held in the same encoding.
bool sameRawName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}

// A hash table of numbers (of blocks, or of lines in a block) found by
// name, where the names are read from the lines when needed: four bytes a
// slot instead of a string per name. It keeps the first number added for
// each name.
class NameTable {
public:
    // same(v): whether v has the name sought.
    template <class Same>
    std::optional<std::uint32_t> find(std::uint64_t hash, Same&& same) const
    {
        if (slots_.empty())
            return std::nullopt;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask)
            if (same(slots_[i] - 1))
                return slots_[i] - 1;
        return std::nullopt;
    }

    // hashOf(v): the hash of v's name, to spread the numbers over a larger
    // table.
    template <class Same, class HashOf>
    void add(std::uint64_t hash, std::uint32_t v, Same&& same, HashOf&& hashOf)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow(hashOf);
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i] != 0; i = (i + 1) & mask)
            if (same(slots_[i] - 1))
                return;
        slots_[i] = v + 1;
        ++count_;
    }

private:
    template <class HashOf>
    void grow(HashOf& hashOf)
    {
        std::vector<std::uint32_t> old(std::max<size_t>(16, slots_.size() * 2), 0);
        slots_.swap(old);
        const size_t mask = slots_.size() - 1;
        for (std::uint32_t s : old) {
            if (s == 0)
                continue;
            size_t i = hashOf(s - 1) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<std::uint32_t> slots_; // number + 1; 0 is free
    size_t count_ = 0;
};

enum class Eol : unsigned char { None, Lf, CrLf, Cr };

constexpr std::string_view kEolText[] = {"", "\n", "\r\n", "\r"};

constexpr Eol kNativeEolKind = kNativeEol == "\r\n" ? Eol::CrLf : Eol::Lf;

// Where a line's bytes are, not the bytes: the lines nobody changed point
// into the file's content as read, so that a large file is held once.
// Names and values are worked out from the bytes when asked for. Sixteen
// bytes a line.
struct Line {
    enum class Kind : unsigned char { Other, Section, Key };

    std::uint64_t pos = 0;        // in Doc::base, or the number in Doc::edited
    std::uint64_t len : 56 = 0;   // without the line ending
    std::uint64_t eolBits : 2 = 0;
    std::uint64_t kindBits : 2 = 0;
    std::uint64_t edited : 1 = 0;

    Kind kind() const { return static_cast<Kind>(kindBits); }
    void setKind(Kind k) { kindBits = static_cast<unsigned>(k); }
    Eol eol() const { return static_cast<Eol>(eolBits); }
    void setEol(Eol e) { eolBits = static_cast<unsigned>(e); }
};

Line::Kind classify(std::string_view raw)
{
    size_t b = 0;
    while (b < raw.size() && (raw[b] == ' ' || raw[b] == '\t'))
        ++b;
    if (b == raw.size() || raw[b] == ';' || raw[b] == '#')
        return Line::Kind::Other;
    // Text after the closing bracket (a comment, say) is ignored; a header
    // without one is not a header.
    if (raw[b] == '[')
        return raw.find(']', b) == std::string_view::npos ? Line::Kind::Other : Line::Kind::Section;
    // A key needs a name: something other than blanks before the '='.
    const size_t eq = raw.find('=', b);
    return eq == std::string_view::npos || eq == b ? Line::Kind::Other : Line::Kind::Key;
}

// The file as blocks: the lines before the first section header, then one
// block per header with the lines up to the next one. All lines are in one
// array; a block is where its lines begin.
struct Block {
    size_t begin = 0;   // its first line: the header, except in the first block
    size_t lastKey = 0; // the last key line, or the header (counted from begin)
    // Where each key first occurs (counted from begin), in a block too long
    // to search line by line; made when the file is read, so that reading
    // changes nothing.
    std::unique_ptr<NameTable> keys;
};

// Blocks of up to this many lines are searched line by line, without a
// table of their keys.
constexpr size_t kScanLines = 32;

struct Doc {
    Encoding enc = Encoding::Windows1252; // a new file holds nothing beyond ASCII yet
    Eol eol = kNativeEolKind;        // the ending most lines have; new lines get it
    std::string base;                // the file as last read or written
    std::vector<std::string> edited; // lines changed or added since
    std::vector<Line> lines;
    std::vector<Block> blocks = std::vector<Block>(1);
    NameTable sections; // the first block of each section name

    bool cp1252() const { return enc == Encoding::Windows1252; }

    std::string_view raw(const Line& l) const
    {
        return l.edited ? std::string_view(edited[l.pos]) : std::string_view(base).substr(l.pos, l.len);
    }

    std::string decode(std::string_view bytes) const
    {
        return cp1252() ? cp1252ToUtf8(bytes) : std::string(bytes);
    }

    // The section or key name, trimmed, as the file holds it.
    std::string_view name(const Line& l) const
    {
        const std::string_view r = raw(l);
        if (l.kind() == Line::Kind::Section) {
            const std::string_view t = trim(r);
            return trim(t.substr(1, t.find(']') - 1));
        }
        return trim(r.substr(0, r.find('=')));
    }

    // A key's value: everything after the '=', a ';' included (there are no
    // comments at the end of a line), trimmed, without enclosing quotes.
    std::string value(const Line& l) const
    {
        const std::string_view r = raw(l);
        return decode(unquote(trim(r.substr(r.find('=') + 1))));
    }

    bool named(const Line& l, std::string_view upper) const { return sameName(name(l), cp1252(), upper); }
    std::uint64_t hashOf(const Line& l) const { return nameHash(name(l), cp1252()); }

    size_t end(size_t block) const
    {
        return block + 1 < blocks.size() ? blocks[block + 1].begin : lines.size();
    }

    // Keys before the first header belong to no section.
    std::optional<size_t> findBlock(std::string_view upperSection) const
    {
        return sections.find(nameHash(upperSection, false),
                             [&](std::uint32_t b) { return named(lines[blocks[b].begin], upperSection); });
    }

    // The line of the key's first occurrence in the block.
    std::optional<size_t> findKey(size_t block, std::string_view upperKey) const
    {
        const Block& b = blocks[block];
        const size_t first = b.begin, last = end(block);
        if (!b.keys) {
            for (size_t i = first; i < last; ++i)
                if (lines[i].kind() == Line::Kind::Key && named(lines[i], upperKey))
                    return i;
            return std::nullopt;
        }
        const auto rel = b.keys->find(nameHash(upperKey, false),
                                      [&](std::uint32_t r) { return named(lines[first + r], upperKey); });
        return rel ? std::optional<size_t>(first + *rel) : std::nullopt;
    }

    void indexKeys(size_t block)
    {
        Block& b = blocks[block];
        b.keys.reset();
        const size_t last = end(block);
        if (last - b.begin <= kScanLines)
            return;
        b.keys = std::make_unique<NameTable>();
        for (size_t i = b.begin; i < last; ++i)
            if (lines[i].kind() == Line::Kind::Key)
                addKey(b, i);
    }

    void addKey(Block& b, size_t line)
    {
        const std::string_view key = name(lines[line]);
        b.keys->add(
            nameHash(key, cp1252()), static_cast<std::uint32_t>(line - b.begin),
            [&](std::uint32_t r) { return sameRawName(name(lines[b.begin + r]), key); },
            [&](std::uint32_t r) { return hashOf(lines[b.begin + r]); });
    }

    // Starts a block at the header lines[line].
    void addBlock(size_t line)
    {
        const auto number = static_cast<std::uint32_t>(blocks.size());
        blocks.push_back(Block{line, 0, nullptr});
        const std::string_view section = name(lines[line]);
        sections.add(
            nameHash(section, cp1252()), number,
            [&](std::uint32_t b) { return sameRawName(name(lines[blocks[b].begin]), section); },
            [&](std::uint32_t b) { return hashOf(lines[blocks[b].begin]); });
    }

    void setRaw(Line& l, std::string bytes)
    {
        l.len = bytes.size();
        if (l.edited) {
            edited[l.pos] = std::move(bytes);
        } else {
            l.pos = edited.size();
            edited.push_back(std::move(bytes));
            l.edited = 1;
        }
        l.setKind(classify(raw(l)));
    }

    Line makeLine(std::string bytes)
    {
        Line l;
        l.setEol(eol);
        setRaw(l, std::move(bytes));
        return l;
    }

    // New lines go at the end of the file: a file that ended without a final
    // line ending keeps ending without one.
    void prepareAppend(Line& lastAdded)
    {
        if (!lines.empty() && lines.back().eol() == Eol::None) {
            lastAdded.setEol(Eol::None);
            lines.back().setEol(eol);
        }
    }

    void insertLine(size_t block, size_t at, const Line& l)
    {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), l);
        for (size_t b = block + 1; b < blocks.size(); ++b)
            ++blocks[b].begin;
    }

    // Removes every line of the key in the block.
    void removeKey(size_t block, std::string_view upperKey)
    {
        Block& b = blocks[block];
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(b.begin);
        const auto last = lines.begin() + static_cast<std::ptrdiff_t>(end(block));
        const auto kept = std::remove_if(
            first, last, [&](const Line& l) { return l.kind() == Line::Kind::Key && named(l, upperKey); });
        const size_t removed = static_cast<size_t>(last - kept);
        lines.erase(kept, last);
        for (size_t n = block + 1; n < blocks.size(); ++n)
            blocks[n].begin -= removed;
        b.lastKey = 0;
        for (size_t i = b.begin, e = end(block); i < e; ++i)
            if (lines[i].kind() == Line::Kind::Key)
                b.lastKey = i - b.begin;
        indexKeys(block);
    }

    size_t bomSize() const { return enc == Encoding::Utf8Bom ? kBom.size() : 0; }

    std::string serialize() const
    {
        size_t size = bomSize();
        for (const Line& l : lines)
            size += l.len + kEolText[l.eolBits].size();
        std::string out;
        out.reserve(size);
        if (enc == Encoding::Utf8Bom)
            out += kBom;
        for (const Line& l : lines) {
            out += raw(l);
            out += kEolText[l.eolBits];
        }
        return out;
    }

    // Takes bytes, which serialize() gave, as the new base: the lines then
    // point into it and the edited copies go.
    void rebase(std::string bytes)
    {
        base = std::move(bytes);
        size_t pos = bomSize();
        for (Line& l : lines) {
            l.pos = pos;
            l.edited = 0;
            pos += l.len + kEolText[l.eolBits].size();
        }
        std::vector<std::string>().swap(edited);
    }
};

Doc parse(std::string bytes)
{
    Doc d;
    d.base = std::move(bytes);
    const std::string_view s = d.base;
    size_t pos = 0;
    if (s.substr(0, kBom.size()) == kBom) {
        d.enc = Encoding::Utf8Bom;
        pos = kBom.size();
    } else {
        // Without a mark, Windows' own profile functions read a file in the
        // ANSI code page: a file of ASCII alone is one, and what is written
        // into it must read alike there. Only bytes beyond ASCII that are
        // UTF-8 show that its author wrote UTF-8.
        d.enc = !isAscii(s) && validUtf8(s) ? Encoding::Utf8 : Encoding::Windows1252;
    }
    // Room for every line at once (and a few added ones), so that the array
    // never grows to twice what it needs.
    size_t estimate = static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
    if (estimate == 0)
        estimate = static_cast<size_t>(std::count(s.begin(), s.end(), '\r'));
    d.lines.reserve(estimate + 16);

    // Lines end in CR LF, LF or a lone CR (old Mac files, or files that lost
    // their LFs on the way).
    size_t crlfCount = 0, lfCount = 0, crCount = 0;
    const char* const data = s.data();
    while (pos < s.size()) {
        const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', s.size() - pos));
        if (!nl)
            nl = data + s.size();
        const char* cr = static_cast<const char*>(std::memchr(data + pos, '\r', static_cast<size_t>(nl - data) - pos));
        const size_t end = static_cast<size_t>((cr ? cr : nl) - data);
        Line l;
        l.pos = pos;
        l.len = end - pos;
        if (end == s.size()) {
            pos = end;
        } else if (s[end] == '\n') {
            l.setEol(Eol::Lf);
            ++lfCount;
            pos = end + 1;
        } else if (end + 1 < s.size() && s[end + 1] == '\n') {
            l.setEol(Eol::CrLf);
            ++crlfCount;
            pos = end + 2;
        } else {
            l.setEol(Eol::Cr);
            ++crCount;
            pos = end + 1;
        }
        l.setKind(classify(s.substr(l.pos, l.len)));
        if (l.kind() == Line::Kind::Section)
            d.indexKeys(d.blocks.size() - 1); // the block it ends
        d.lines.push_back(l);
        const size_t index = d.lines.size() - 1;
        if (l.kind() == Line::Kind::Section)
            d.addBlock(index);
        else if (l.kind() == Line::Kind::Key)
            d.blocks.back().lastKey = index - d.blocks.back().begin;
    }
    d.indexKeys(d.blocks.size() - 1);
    if (crlfCount != 0 || lfCount != 0 || crCount != 0)
        d.eol = crlfCount >= lfCount && crlfCount >= crCount ? Eol::CrLf : lfCount >= crCount ? Eol::Lf : Eol::Cr;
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

    if (const auto block = d.findBlock(n.upperSection)) {
        if (const auto line = d.findKey(*block, n.upperKey)) {
            Line& l = d.lines[*line];
            if (d.value(l) == value)
                return false;
            // Keep the line's own key spelling, spacing around '=', quotes
            // and ending.
            const std::string_view raw = d.raw(l);
            size_t start = raw.find('=') + 1;
            const std::string_view old = trim(raw.substr(start));
            if (!value.empty())
                while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t'))
                    ++start;
            std::string changed = std::string(raw.substr(0, start))
                + (quoted(old) ? old.front() + valueBytes + old.back() : protectedBytes);
            d.setRaw(l, std::move(changed));
            return true;
        }
        // Below the section's last key, above its trailing blank lines and
        // comments (which usually introduce the next section).
        Block& b = d.blocks[*block];
        Line added = d.makeLine(encode(d, n, n.key) + "=" + protectedBytes);
        const size_t at = b.begin + b.lastKey + 1;
        if (at == d.lines.size())
            d.prepareAppend(added);
        d.insertLine(*block, at, added);
        // No key line follows, so the other keys' positions still hold.
        b.lastKey = at - b.begin;
        if (b.keys)
            d.addKey(b, at);
        return true;
    }

    Line header = d.makeLine("[" + encode(d, n, n.section) + "]");
    Line keyLine = d.makeLine(encode(d, n, n.key) + "=" + protectedBytes);
    const bool separate = !d.lines.empty() && !trim(d.raw(d.lines.back())).empty();
    d.prepareAppend(keyLine);
    if (separate)
        d.lines.push_back(d.makeLine({})); // a blank line before the new section
    d.lines.push_back(header);
    d.addBlock(d.lines.size() - 1);
    d.lines.push_back(keyLine);
    d.blocks.back().lastKey = 1;
    return true;
}

// Removes every line of the key in the section's first occurrence: removing
// only the first would let an older duplicate's value reappear.
bool applyDelete(Doc& d, const std::string& section, const std::string& key)
{
    Names n = lookupNames(section, key);
    const auto block = d.findBlock(n.upperSection);
    if (!block || !d.findKey(*block, n.upperKey))
        return false;
    d.removeKey(*block, n.upperKey);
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
    Doc doc; // its base is the file as last read or written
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

namespace {
// The file's bytes; false for a missing file.
bool readConfiguration(const std::string& fileName, std::string& bytes)
{
    auto read = platform::readWholeFile(fileName);
    if (!read) {
        if (read.status().kind() == platform::ErrorKind::NotFound)
            return false;
        throw platform::OsError(read.status());
    }
    bytes = std::move(*read);
    refuseUtf16(bytes, fileName);
    return true;
}
} // namespace

void TMRVIniFile::Load(const std::string& fileName)
{
    fileName_ = fileName;
    d_->reset();
    if (fileName.empty())
        return;
    std::string bytes;
    if (readConfiguration(fileName, bytes))
        d_->doc = parse(std::move(bytes));
    d_->loaded = true; // a missing file is written as a new one by UpdateFile
}

void TMRVIniFile::CheckReadable(const std::string& fileName)
{
    std::string bytes;
    if (!fileName.empty())
        readConfiguration(fileName, bytes);
}

std::string TMRVIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    Names n = lookupNames(section, key);
    const Doc& d = d_->doc;
    const auto block = d.findBlock(n.upperSection);
    const auto line = block ? d.findKey(*block, n.upperKey) : std::nullopt;
    return line ? d.value(d.lines[*line]) : defaultValue;
}

void TMRVIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    if (applyWrite(d_->doc, section, key, value))
        d_->modified = true;
    d_->journal.push_back({false, section, key, value});
}

bool TMRVIniFile::SectionExists(const std::string& section) const
{
    return d_->doc.findBlock(platform::upperAscii(trim(section))).has_value();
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
    auto read = platform::readWholeFile(fileName_);
    if (!read && read.status().kind() != platform::ErrorKind::NotFound)
        throw platform::OsError(read.status());
    std::string disk = read ? std::move(*read) : std::string();
    const bool changedOnDisk = read && disk != d.doc.base;
    if (changedOnDisk)
        refuseUtf16(disk, fileName_);
    else
        std::string().swap(disk); // the same as the document's base: hold it once

    Doc merged;
    if (changedOnDisk) {
        merged = parse(std::move(disk));
        for (const Impl::Op& op : d.journal) {
            if (op.remove)
                applyDelete(merged, op.section, op.key);
            else
                applyWrite(merged, op.section, op.key, op.value);
        }
    }
    Doc& result = changedOnDisk ? merged : d.doc;
    std::string bytes = result.serialize();
    if (!changedOnDisk || bytes != result.base)
        platform::throwIfFailed(platform::writeFileAtomic(fileName_, bytes));

    // The lines now point into what was written, which is what is on disk.
    result.rebase(std::move(bytes));
    if (changedOnDisk)
        d.doc = std::move(merged);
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
