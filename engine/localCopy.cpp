#include "engine/localCopy.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "config/clientConfig.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace localcopy {

namespace {

// Version 2 adds the stamps; records of version 1 are still read (their
// files are then never taken from the old copy).
const char* const kRecordHeader = "velqclientupd lokale Kopie 2";
const char* const kRecordHeaderV1 = "velqclientupd lokale Kopie 1";
const char* const kRecordEnd = "ende";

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
    const std::string prefix = "." + name + ".";
    return entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0;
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

std::string stampText(const std::optional<platform::FileStamp>& s)
{
    if (!s)
        return "-";
    return std::to_string(s->size) + ":" + std::to_string(s->mtimeNs) + ":" + std::to_string(s->device) + ":"
        + std::to_string(s->inode) + ":" + std::to_string(s->ctimeNs) + ":" + std::to_string(s->mode);
}

bool parseStamp(const std::string& text, std::optional<platform::FileStamp>& out)
{
    if (text == "-") {
        out.reset();
        return true;
    }
    platform::FileStamp s;
    char c1, c2, c3, c4, c5;
    std::istringstream in(text);
    if (!(in >> s.size >> c1 >> s.mtimeNs >> c2 >> s.device >> c3 >> s.inode >> c4 >> s.ctimeNs >> c5 >> s.mode)
        || c1 != ':' || c2 != ':' || c3 != ':' || c4 != ':' || c5 != ':' || in.peek() != EOF)
        return false;
    out = s;
    return true;
}

} // namespace

platform::Status WriteRecord(const std::string& folder, const std::string& server,
                             const std::vector<RecordEntry>& files)
{
    std::string text = std::string(kRecordHeader) + "\nquelle " + server + "\n";
    for (const auto& e : files)
        text += "datei " + std::to_string(e.size) + " " + std::to_string(e.mtimeNs) + " " + stampText(e.source) + " "
            + stampText(e.copy) + " " + e.name + "\n";
    text += std::string(kRecordEnd) + "\n";
    return platform::writeFileAtomic(platform::joinPath(folder, kRecordName), text);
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
    std::string text;
    if (!platform::readWholeFile(platform::joinPath(folder, kRecordName), text))
        return std::nullopt;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || (line != kRecordHeader && line != kRecordHeaderV1))
        return std::nullopt;
    const bool stamped = line == kRecordHeader;
    Record r;
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended)
            return std::nullopt; // nothing may follow the end
        if (line == kRecordEnd) {
            ended = true;
        } else if (line.rfind("quelle ", 0) == 0) {
            r.server = line.substr(7);
        } else if (line.rfind("datei ", 0) == 0) {
            std::istringstream f(line.substr(6));
            RecordEntry e;
            if (!(f >> e.size >> e.mtimeNs))
                return std::nullopt;
            if (stamped) {
                std::string source, copy;
                if (!(f >> source >> copy) || !parseStamp(source, e.source) || !parseStamp(copy, e.copy))
                    return std::nullopt;
            }
            if (f.get() != ' ')
                return std::nullopt;
            std::getline(f, e.name);
            if (e.name.empty())
                return std::nullopt;
            r.files.push_back(std::move(e));
        } else {
            return std::nullopt;
        }
    }
    if (!ended)
        return std::nullopt;
    return r;
}

std::string CheckComplete(const std::string& folder)
{
    auto entries = platform::listEntries(folder);
    if (!entries)
        return "Ordner nicht lesbar";
    bool recorded = false;
    std::map<std::string, std::uint64_t> present;
    for (const auto& e : *entries) {
        if (IsMarkerName(e.name))
            return "Kopie unvollständig (abgebrochen)";
        if (e.name == kRecordName)
            recorded = true;
        else if (e.kind == platform::EntryKind::File)
            present.emplace(e.name, e.size);
    }
    if (!recorded)
        return "keine vollständige Kopie vermerkt";
    const auto record = ReadRecord(folder);
    if (!record)
        return "Vermerk der Kopie beschädigt";
    for (const auto& f : record->files) {
        const auto it = present.find(f.name);
        if (it == present.end())
            return "Datei " + f.name + " fehlt";
        if (it->second != f.size)
            return "Datei " + f.name + " hat nicht die vermerkte Größe";
    }
    return {};
}

platform::Status WriteUnfinished(const std::string& folder, const std::string& aside)
{
    return platform::writeFileAtomic(platform::joinPath(folder, kUnfinishedName), aside + "\n");
}

std::optional<std::string> ReadUnfinished(const std::string& folder)
{
    std::string text;
    if (!platform::readWholeFile(platform::joinPath(folder, kUnfinishedName), text))
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

Ownership Classify(const std::string& folder, const std::string& server, std::string* foreignEntry)
{
    if (!platform::pathExists(folder) && !platform::isSymbolicLink(folder))
        return Ownership::Missing;
    if (!platform::folderExists(folder))
        return Ownership::NotFolder;
    auto entries = platform::listEntries(folder, false);
    if (!entries) {
        if (foreignEntry)
            *foreignEntry = entries.status().text();
        return Ownership::Foreign;
    }
    if (entries->empty())
        return Ownership::Empty;
    for (const auto& e : *entries)
        if (IsOwnFile(e.name))
            return Ownership::Ours;
    // An installation made by hand or by a version without the record: its
    // files include the menu program, whatever else the menu program or a
    // user put there since (a logs folder, a file of its own). Without the
    // menu program, only plain files that the server folder holds too.
    // Home and document folders fail both.
    const bool hasMenu = std::any_of(entries->begin(), entries->end(), [](const platform::FolderEntry& e) {
        return e.kind == platform::EntryKind::File && e.name == clientconfig::kMenuProgram;
    });
    if (hasMenu)
        return Ownership::HandCopy;
    std::set<std::string> serverNames;
    if (!server.empty())
        if (auto s = platform::listEntries(server, false))
            for (const auto& e : *s)
                if (e.kind == platform::EntryKind::File)
                    serverNames.insert(e.name);
    for (const auto& e : *entries) {
        if (e.kind != platform::EntryKind::File || !serverNames.count(e.name)) {
            if (foreignEntry)
                *foreignEntry = platform::joinPath(folder, e.name);
            return Ownership::Foreign;
        }
    }
    return Ownership::HandCopy;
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
