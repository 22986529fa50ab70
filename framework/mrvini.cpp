// The INI object: reading the file, changes by name (checked, then laid
// into the document), and writing it back atomically, over what another
// program changed meanwhile.
#include "framework/mrvini.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/mrviniDocument_p.h"
#include "framework/mrviniText_p.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/status.h"

using namespace mrvini::detail;

namespace {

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
