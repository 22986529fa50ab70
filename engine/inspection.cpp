// One look at a folder (localcopy::Inspect): listed once, it says whose the
// folder is, whether it is marked, whether it is a complete copy, and which
// entry makes it foreign.
#include <algorithm>
#include <set>

#include "config/clientConfig.h"
#include "engine/localCopy.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace localcopy {

Inspection InspectListing(const std::string& folder,
                          const platform::Result<std::vector<platform::FolderEntry>>& entries,
                          const std::string& server)
{
    Inspection r;
    r.folder_ = folder;
    // What cannot be looked at is not the tool's to empty.
    if (!entries) {
        r.owner = Ownership::Foreign;
        r.foreign = entries.status().text();
        return r;
    }
    r.listed_ = true;
    r.markers = MarkersIn(entries);
    bool hasMenu = false;
    for (const auto& e : *entries) {
        if (IsMarkerName(e.name))
            continue;
        if (e.name == kRecordName)
            r.recorded_ = true;
        else if (e.kind == platform::EntryKind::File)
            r.files_.emplace(e.name, e.size);
        // An installation made by hand or by a version without the record:
        // its files include the menu program, whatever else the menu
        // program or a user put there since (a logs folder, a file of its
        // own).
        hasMenu = hasMenu || (e.kind == platform::EntryKind::File && clientconfig::IsMenuProgram(e.name));
    }
    if (entries->empty())
        r.owner = Ownership::Empty;
    else if (std::any_of(entries->begin(), entries->end(), [](const auto& e) { return IsOwnFile(e.name); }))
        r.owner = Ownership::Ours;
    else if (hasMenu)
        r.owner = Ownership::HandCopy;
    else {
        // Without the menu program, only plain files that the server folder
        // holds too. Home and document folders fail both.
        std::set<std::string> serverNames;
        if (!server.empty())
            if (auto s = platform::listEntries(server, false))
                for (const auto& e : *s)
                    if (e.kind == platform::EntryKind::File)
                        serverNames.insert(e.name);
        r.owner = Ownership::HandCopy;
        for (const auto& e : *entries)
            if (e.kind != platform::EntryKind::File || !serverNames.count(e.name)) {
                r.owner = Ownership::Foreign;
                r.foreign = platform::joinPath(folder, e.name);
                break;
            }
    }
    return r;
}

std::vector<std::string> MarkersIn(const platform::Result<std::vector<platform::FolderEntry>>& entries)
{
    std::vector<std::string> markers;
    if (entries)
        for (const auto& e : *entries)
            if (IsMarkerName(e.name))
                markers.push_back(e.name);
    return markers;
}

Inspection Inspect(const std::string& folder, const std::string& server)
{
    Inspection r;
    r.folder_ = folder;
    auto unreadable = [&](const platform::Status& st) {
        r.owner = Ownership::Foreign;
        r.foreign = st.text();
        return r;
    };
    const auto there = platform::entryExists(folder);
    if (!there.ok())
        return unreadable(there.status());
    if (!*there)
        return r;
    const auto isFolder = platform::folderExists(folder);
    if (!isFolder.ok())
        return unreadable(isFolder.status());
    if (!*isFolder) {
        r.owner = Ownership::NotFolder;
        return r;
    }
    // Names and kinds answer whose it is and whether it is marked, which is
    // all most callers ask: one question per file less (the sizes are
    // asked for only when completeness is).
    r = InspectListing(folder, platform::listEntries(folder, false), server);
    r.sized_ = false;
    return r;
}

platform::Status Inspection::complete() const
{
    auto incomplete = [&](std::string why) { return platform::Status::failure("Kopie prüfen", folder_, std::move(why)); };
    if (!listed_)
        return incomplete("Ordner nicht lesbar");
    if (marked())
        return incomplete("Kopie unvollständig (abgebrochen)");
    if (!recorded_)
        return incomplete("keine vollständige Kopie vermerkt");
    const auto record = ReadRecord(folder_);
    if (!record)
        return incomplete("Vermerk der Kopie beschädigt");
    std::unordered_map<std::string, std::uint64_t> sized;
    const auto* files = &files_;
    if (!sized_) {
        const auto listed = platform::listEntries(folder_);
        if (!listed)
            return incomplete("Ordner nicht lesbar");
        for (const auto& e : *listed)
            if (e.kind == platform::EntryKind::File)
                sized.emplace(e.name, e.size);
        files = &sized;
    }
    for (const auto& f : record->files) {
        const auto it = files->find(f.name);
        if (it == files->end())
            return incomplete("Datei " + f.name + " fehlt");
        if (it->second != f.size)
            return incomplete("Datei " + f.name + " hat nicht die vermerkte Größe");
    }
    return {};
}

CopyState Inspection::state() const
{
    switch (owner) {
    case Ownership::Missing:
        return CopyState::Missing;
    case Ownership::Empty:
        return CopyState::Empty;
    case Ownership::HandCopy:
        return CopyState::HandCopy;
    case Ownership::Ours:
        break;
    default:
        return CopyState::Other;
    }
    if (marked())
        return CopyState::Marked;
    return complete().ok() ? CopyState::Complete : CopyState::Remains;
}

platform::Status CheckComplete(const std::string& folder)
{
    return Inspect(folder).complete();
}

} // namespace localcopy
