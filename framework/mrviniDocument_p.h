#pragma once
// The INI document (the INI object's own, not for other callers): the
// file's lines as read, in blocks per section, looked up by name without
// regard to case, changed line by line and written back byte for byte
// where nothing changed; and its parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/mrvini.h"
#include "platform/fs.h"

namespace mrvini::detail {

using Encoding = TMRVIniFile::Encoding;

// Line ending of a file that has none yet.
constexpr std::string_view kNativeEol = platform::kNativeLineEnd;

// Without blanks and tabs at either end.
std::string_view trim(std::string_view s);
// A value enclosed in a matching pair of quotes (single or double) is read
// without them, as Windows reads profile files; the quotes keep blanks at
// either end of a value.
bool quoted(std::string_view v);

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

    std::string decode(std::string_view bytes) const;
    // The section or key name, trimmed, as the file holds it.
    std::string_view name(const Line& l) const;
    // A key's value: everything after the '=', a ';' included (there are no
    // comments at the end of a line), trimmed, without enclosing quotes.
    std::string value(const Line& l) const;
    bool named(const Line& l, std::string_view upper) const;
    std::uint64_t hashOf(const Line& l) const;

    size_t end(size_t block) const
    {
        return block + 1 < blocks.size() ? blocks[block + 1].begin : lines.size();
    }

    // Keys before the first header belong to no section.
    std::optional<size_t> findBlock(std::string_view upperSection) const;
    // The line of the key's first occurrence in the block.
    std::optional<size_t> findKey(size_t block, std::string_view upperKey) const;
    void indexKeys(size_t block);
    void addKey(Block& b, size_t line);
    // Starts a block at the header lines[line].
    void addBlock(size_t line);

    void setRaw(Line& l, std::string bytes);
    Line makeLine(std::string bytes);
    // New lines go at the end of the file: a file that ended without a final
    // line ending keeps ending without one.
    void prepareAppend(Line& lastAdded);
    void insertLine(size_t block, size_t at, const Line& l);
    // Removes every line of the key in the block.
    void removeKey(size_t block, std::string_view upperKey);

    std::string serialize() const;
    // Takes bytes, which serialize() gave, as the new base: the lines then
    // point into it and the edited copies go.
    void rebase(std::string bytes);
    size_t bomSize() const;
};

// The document of a file's bytes.
Doc parse(std::string bytes);

} // namespace mrvini::detail
