// The marks of a local copy made by this tool: the record of what was
// copied (written and read), the marker of an unfinished swap, and the
// aside folders beside the copy. What they say of a folder: inspection.cpp.
#include "engine/localCopy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/fs.h"
#include "platform/path.h"

namespace localcopy {

namespace {

// Version 2 adds the stamps, version 3 writes names with a line break or a
// backslash escaped (a file name may hold any byte but "/" and NUL).
// Records of versions 1 and 2 are still read (files of version 1 are then
// never taken from the old copy).
const char* const kRecordHeader = "velqclientupd lokale Kopie 3";
const char* const kRecordHeaderV2 = "velqclientupd lokale Kopie 2";
const char* const kRecordHeaderV1 = "velqclientupd lokale Kopie 1";
const char* const kRecordEnd = "ende";

// The marker holds one path. The record holds a line per file of its
// folder, each at most about 900 bytes (a name of up to 255 bytes, escaped,
// and fourteen numbers): 64 MiB is room for 70,000 files, far more than any
// program folder, and still bounds what -check reads into memory.
constexpr std::uint64_t kMarkerLimit = 4096;
constexpr std::uint64_t kRecordLimit = std::uint64_t{64} << 20;

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

namespace {

// The file itself or the temporary file that the atomic write makes beside
// it ("." + name + "." + random letters).
bool isFileOrItsTemporary(const std::string& entry, const std::string& name)
{
    if (entry == name)
        return true;
    // Asked for every entry of every listing: no string is built for it.
    return entry.size() > name.size() + 2 && entry[0] == '.' && entry.compare(1, name.size(), name) == 0
        && entry[name.size() + 1] == '.';
}

} // namespace

bool IsOwnFile(const std::string& name)
{
    return isFileOrItsTemporary(name, kRecordName) || isFileOrItsTemporary(name, kUnfinishedName);
}

bool IsMarkerName(const std::string& name)
{
    return isFileOrItsTemporary(name, kUnfinishedName);
}

namespace {

// Numbers are written and read with to_chars/from_chars: a record has a
// line per file, and thousands of files are read and written at every
// update.
template <class T> void appendNumber(std::string& out, T value, char after)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
    out += after;
}

void appendStamp(std::string& out, const std::optional<platform::FileStamp>& s)
{
    if (!s) {
        out += "- ";
        return;
    }
    appendNumber(out, s->size, ':');
    appendNumber(out, s->mtimeNs, ':');
    appendNumber(out, s->device, ':');
    appendNumber(out, s->inode, ':');
    appendNumber(out, s->ctimeNs, ':');
    appendNumber(out, s->mode, ' ');
}

// Takes the number at the front of text and the separator right after it.
template <class T> bool takeNumber(std::string_view& text, T& value, char after)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != after)
        return false;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()) + 1);
    return true;
}

bool takeStamp(std::string_view& text, std::optional<platform::FileStamp>& out)
{
    if (text.substr(0, 2) == "- ") {
        out.reset();
        text.remove_prefix(2);
        return true;
    }
    platform::FileStamp s;
    if (!takeNumber(text, s.size, ':') || !takeNumber(text, s.mtimeNs, ':') || !takeNumber(text, s.device, ':')
        || !takeNumber(text, s.inode, ':') || !takeNumber(text, s.ctimeNs, ':') || !takeNumber(text, s.mode, ' '))
        return false;
    out = s;
    return true;
}

// A name on one line of the record: "\\", "\n" and "\r" stand for the
// backslash and the two line ends.
void appendEscaped(std::string& out, const std::string& name)
{
    for (const char c : name) {
        if (c == '\\' || c == '\n' || c == '\r') {
            out += '\\';
            out += c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        } else {
            out += c;
        }
    }
}

// The name that appendEscaped wrote; nullopt for any other escape.
std::optional<std::string> unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        const char c = text[i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == '\\')
            out += '\\';
        else
            return std::nullopt;
    }
    return out;
}

} // namespace

platform::Status WriteRecord(const std::string& folder, const std::string& server,
                             const std::vector<RecordEntry>& files)
{
    // Into the folder itself, never into one a link there names.
    const auto open = platform::OpenFolder::openNoFollow(folder);
    if (!open)
        return open.status();
    return WriteRecord(*open, server, files);
}

platform::Status WriteRecord(const platform::OpenFolder& folder, const std::string& server,
                             const std::vector<RecordEntry>& files)
{
    std::string text = std::string(kRecordHeader) + "\nquelle ";
    appendEscaped(text, server);
    text += '\n';
    text.reserve(text.size() + files.size() * 120);
    for (const auto& e : files) {
        text += "datei ";
        appendNumber(text, e.size, ' ');
        appendNumber(text, e.mtimeNs, ' ');
        appendStamp(text, e.source);
        appendStamp(text, e.copy);
        appendEscaped(text, e.name);
        text += '\n';
    }
    text += std::string(kRecordEnd) + "\n";
    return platform::writeFileAtomicIn(folder, kRecordName, text);
}

std::optional<RecordEntry> EntryOf(const std::string& folder, const std::string& name)
{
    const auto stamp = platform::fileStamp(platform::joinPath(folder, name));
    if (!stamp)
        return std::nullopt;
    return RecordEntry{name, stamp->size, stamp->mtimeNs, std::nullopt, *stamp};
}

std::optional<Record> ReadRecord(const std::string& folder)
{
    // A record that cannot be read is no record: the folder then counts as
    // one the tool cannot vouch for, which is never emptied. Nor is one
    // that is a link, anything but a file, or larger than a record of the
    // largest folder could be.
    const auto open = platform::OpenFolder::open(folder);
    if (!open)
        return std::nullopt;
    const auto content = platform::readFileIn(*open, kRecordName, kRecordLimit);
    if (!content)
        return std::nullopt;
    std::string_view text = *content;
    // The next line without its line end; false at the end of the text.
    auto nextLine = [&](std::string_view& line) {
        if (text.empty())
            return false;
        const std::size_t nl = text.find('\n');
        line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || (line != kRecordHeader && line != kRecordHeaderV2 && line != kRecordHeaderV1))
        return std::nullopt;
    const bool stamped = line != kRecordHeaderV1;
    const bool escaped = line == kRecordHeader;
    // A name as the record's version wrote it.
    auto nameOf = [escaped](std::string_view text) {
        return escaped ? unescaped(text) : std::optional<std::string>(std::string(text));
    };
    Record r;
    r.files.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    bool ended = false;
    while (nextLine(line)) {
        if (ended)
            return std::nullopt; // nothing may follow the end
        if (line == kRecordEnd) {
            ended = true;
        } else if (line.substr(0, 7) == "quelle ") {
            auto server = nameOf(line.substr(7));
            if (!server)
                return std::nullopt;
            r.server = std::move(*server);
        } else if (line.substr(0, 6) == "datei ") {
            std::string_view f = line.substr(6);
            RecordEntry e;
            if (!takeNumber(f, e.size, ' ') || !takeNumber(f, e.mtimeNs, ' '))
                return std::nullopt;
            if (stamped && (!takeStamp(f, e.source) || !takeStamp(f, e.copy)))
                return std::nullopt;
            auto name = nameOf(f);
            if (!name || name->empty())
                return std::nullopt;
            e.name = std::move(*name);
            r.files.push_back(std::move(e));
        } else {
            return std::nullopt;
        }
    }
    if (!ended)
        return std::nullopt;
    return r;
}

platform::Status WriteUnfinished(const platform::OpenFolder& folder, const std::string& aside)
{
    return platform::writeFileAtomicIn(folder, kUnfinishedName, aside + "\n");
}

platform::Status WriteUnfinished(const std::string& folder, const std::string& aside)
{
    // Into the folder itself, never into one a link there names.
    const auto open = platform::OpenFolder::openNoFollow(folder);
    if (!open)
        return open.status();
    return WriteUnfinished(*open, aside);
}

std::optional<std::string> ReadUnfinished(const std::string& folder)
{
    // Unreadable is as good as missing: the recovery then acts on nothing.
    // So is a marker that is a link (it might name any file of the user's),
    // anything but a file, or longer than a marker ever is.
    const auto open = platform::OpenFolder::open(folder);
    if (!open)
        return std::nullopt;
    auto read = platform::readFileIn(*open, kUnfinishedName, kMarkerLimit);
    if (!read)
        return std::nullopt;
    std::string text = std::move(*read);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> AsideFolders(const std::string& local)
{
    std::vector<std::string> found;
    const std::string base = platform::lexicallyPlain(local);
    const std::string parent = platform::extractFileDir(base);
    const std::string name = platform::extractFileName(base);
    if (parent.empty() || name.empty())
        return found;
    auto entries = platform::listEntries(parent);
    if (!entries)
        return found;
    for (const auto& e : *entries) {
        if (e.kind != platform::EntryKind::Folder || e.name.size() != name.size() + 9)
            continue;
        if (e.name.compare(0, name.size(), name) == 0 && allDigits(e.name.substr(name.size())))
            found.push_back(platform::joinPath(parent, e.name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool IsAsideOf(const std::string& path, const std::string& local)
{
    const std::string p = platform::lexicallyPlain(path);
    for (const auto& a : AsideFolders(local))
        if (platform::lexicallyPlain(a) == p)
            return true;
    return false;
}

} // namespace localcopy
