#include "engine/localCopy.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "config/clientConfig.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace localcopy {

namespace {

const char* const kRecordHeader = "velqclientupd lokale Kopie 1";
const char* const kRecordEnd = "ende";

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

bool IsOwnFile(const std::string& name)
{
    return name == kRecordName || name == kUnfinishedName;
}

platform::Status WriteRecord(const std::string& folder, const std::string& server)
{
    auto entries = platform::listEntries(folder);
    if (!entries)
        return entries.status();
    std::string text = std::string(kRecordHeader) + "\nquelle " + server + "\n";
    for (const auto& e : *entries) {
        if (e.kind != platform::EntryKind::File || IsOwnFile(e.name))
            continue;
        text += "datei " + std::to_string(e.size) + " " + std::to_string(e.mtimeNs) + " " + e.name + "\n";
    }
    text += std::string(kRecordEnd) + "\n";
    return platform::writeFileAtomic(platform::joinPath(folder, kRecordName), text);
}

std::optional<Record> ReadRecord(const std::string& folder)
{
    std::string text;
    if (!platform::readWholeFile(platform::joinPath(folder, kRecordName), text))
        return std::nullopt;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kRecordHeader)
        return std::nullopt;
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
            if (!(f >> e.size >> e.mtimeNs) || f.get() != ' ')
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
    bool unfinished = false, recorded = false;
    std::vector<std::pair<std::string, std::uint64_t>> present;
    for (const auto& e : *entries) {
        if (e.name == kUnfinishedName)
            unfinished = true;
        else if (e.name == kRecordName)
            recorded = true;
        else if (e.kind == platform::EntryKind::File)
            present.emplace_back(e.name, e.size);
    }
    if (unfinished)
        return "Kopie unvollständig (abgebrochen)";
    if (!recorded)
        return "keine vollständige Kopie vermerkt";
    const auto record = ReadRecord(folder);
    if (!record)
        return "Vermerk der Kopie beschädigt";
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    for (const auto& f : record->files)
        expected.emplace_back(f.name, f.size);
    std::sort(present.begin(), present.end());
    std::sort(expected.begin(), expected.end());
    if (present != expected)
        return "Dateien weichen vom Vermerk der Kopie ab";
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
    auto entries = platform::listEntries(folder);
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
    // A copy made by hand (or by a version without the record): nothing but
    // plain files, among them the menu program or else only files that the
    // server folder holds too. Home and document folders have subfolders,
    // links or files of their own.
    std::set<std::string> serverNames;
    if (!server.empty())
        if (auto s = platform::listEntries(server))
            for (const auto& e : *s)
                serverNames.insert(e.name);
    const bool hasMenu = std::any_of(entries->begin(), entries->end(), [](const platform::FolderEntry& e) {
        return e.kind == platform::EntryKind::File && e.name == clientconfig::kMenuProgram;
    });
    for (const auto& e : *entries) {
        if (e.kind != platform::EntryKind::File || (!hasMenu && !serverNames.count(e.name))) {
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
    const std::string base = platform::excludeTrailingDelimiter(local);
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

} // namespace localcopy
