// The INI document: its lines, blocks and name lookups, and its parser.
#include "framework/mrviniDocument_p.h"

#include <algorithm>
#include <cstring>

#include "framework/mrviniText_p.h"

namespace mrvini::detail {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

// Blocks of up to this many lines are searched line by line, without a
// table of their keys.
constexpr size_t kScanLines = 32;

} // namespace

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool quoted(std::string_view v)
{
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

std::string Doc::decode(std::string_view bytes) const
{
    return cp1252() ? cp1252ToUtf8(bytes) : std::string(bytes);
}

std::string_view Doc::name(const Line& l) const
{
    const std::string_view r = raw(l);
    if (l.kind() == Line::Kind::Section) {
        const std::string_view t = trim(r);
        return trim(t.substr(1, t.find(']') - 1));
    }
    return trim(r.substr(0, r.find('=')));
}

std::string Doc::value(const Line& l) const
{
    const std::string_view r = raw(l);
    return decode(unquote(trim(r.substr(r.find('=') + 1))));
}

bool Doc::named(const Line& l, std::string_view upper) const
{
    return sameName(name(l), cp1252(), upper);
}

std::uint64_t Doc::hashOf(const Line& l) const
{
    return nameHash(name(l), cp1252());
}

std::optional<size_t> Doc::findBlock(std::string_view upperSection) const
{
    return sections.find(nameHash(upperSection, false),
                         [&](std::uint32_t b) { return named(lines[blocks[b].begin], upperSection); });
}

std::optional<size_t> Doc::findKey(size_t block, std::string_view upperKey) const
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

void Doc::indexKeys(size_t block)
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

void Doc::addKey(Block& b, size_t line)
{
    const std::string_view key = name(lines[line]);
    b.keys->add(
        nameHash(key, cp1252()), static_cast<std::uint32_t>(line - b.begin),
        [&](std::uint32_t r) { return sameRawName(name(lines[b.begin + r]), key); },
        [&](std::uint32_t r) { return hashOf(lines[b.begin + r]); });
}

void Doc::addBlock(size_t line)
{
    const auto number = static_cast<std::uint32_t>(blocks.size());
    blocks.push_back(Block{line, 0, nullptr});
    const std::string_view section = name(lines[line]);
    sections.add(
        nameHash(section, cp1252()), number,
        [&](std::uint32_t b) { return sameRawName(name(lines[blocks[b].begin]), section); },
        [&](std::uint32_t b) { return hashOf(lines[blocks[b].begin]); });
}

void Doc::setRaw(Line& l, std::string bytes)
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

Line Doc::makeLine(std::string bytes)
{
    Line l;
    l.setEol(eol);
    setRaw(l, std::move(bytes));
    return l;
}

void Doc::prepareAppend(Line& lastAdded)
{
    if (!lines.empty() && lines.back().eol() == Eol::None) {
        lastAdded.setEol(Eol::None);
        lines.back().setEol(eol);
    }
}

void Doc::insertLine(size_t block, size_t at, const Line& l)
{
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), l);
    for (size_t b = block + 1; b < blocks.size(); ++b)
        ++blocks[b].begin;
}

void Doc::removeKey(size_t block, std::string_view upperKey)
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

size_t Doc::bomSize() const
{
    return enc == Encoding::Utf8Bom ? kBom.size() : 0;
}

std::string Doc::serialize() const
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

void Doc::rebase(std::string bytes)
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

} // namespace mrvini::detail
