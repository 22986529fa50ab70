// The proof that a local copy is current: its record against what the two
// folders hold now.
#include "engine/currentCopy.h"

#include <chrono>
#include <unordered_map>

#include "config/clientConfig.h"
#include "engine/clientUpdate_p.h"
#include "engine/localCopy.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace localcopy {

namespace {

constexpr auto kMenuTimeTolerance = std::chrono::seconds(2);

platform::Result<std::string> notCurrent(std::string why)
{
    return why;
}

// The file's facts; nullopt when there is no file of that name (a folder of
// that name does not count). Anything else that is not a regular file, or
// cannot be looked at, is a failure: the answer would be a guess.
platform::Result<std::optional<platform::FolderEntry>> menuFile(const std::string& path)
{
    auto info = platform::fileInfo(path);
    if (!info) {
        if (info.status().kind() == platform::ErrorKind::NotFound)
            return std::optional<platform::FolderEntry>();
        return info.status();
    }
    if (info->kind == platform::EntryKind::Folder)
        return std::optional<platform::FolderEntry>();
    if (info->kind != platform::EntryKind::File)
        return platform::Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    return std::optional<platform::FolderEntry>(*info);
}

// Whether the server's file still carries the stamps it had when it was
// copied. Where the file system makes identities and change times up,
// size, time and permissions must do.
bool sameServerFile(const platform::FileStamp& then, const platform::FileStamp& now, bool trusted)
{
    if (trusted)
        return then == now;
    return then.size == now.size && then.mtimeNs == now.mtimeNs && then.mode == now.mode;
}

} // namespace

platform::Result<bool> MenuFilesDiffer(const std::string& serverFile, const std::string& localFile)
{
    const auto server = menuFile(serverFile);
    if (!server.ok())
        return server.status();
    if (!*server)
        return true;
    const auto local = menuFile(localFile);
    if (!local.ok())
        return local.status();
    if (!*local)
        return true;
    const std::int64_t a = (*server)->mtimeNs, b = (*local)->mtimeNs;
    if (std::chrono::nanoseconds(a > b ? a - b : b - a) > kMenuTimeTolerance)
        return true;
    if ((*server)->size != (*local)->size)
        return true;
    const auto same = platform::sameContent(serverFile, localFile);
    if (!same.ok())
        return same.status();
    return !*same;
}

platform::Result<std::string> CheckCurrent(const std::string& local, const std::string& server)
{
    // The local folder: the marker, the record, and nothing but the
    // recorded files beside the tool's own.
    const auto localThere = platform::folderExists(local);
    if (!localThere.ok())
        return localThere.status();
    if (!*localThere)
        return notCurrent("Ordner " + local + " fehlt");
    // One listing with the stamps: the files' kinds and how they are now.
    const auto entries = platform::listEntries(local);
    if (!entries)
        return entries.status();
    bool recorded = false;
    for (const auto& e : *entries) {
        if (IsMarkerName(e.name))
            return notCurrent("Kopie unvollständig (abgebrochen)");
        if (e.name == kRecordName)
            recorded = e.kind == platform::EntryKind::File;
    }
    if (!recorded)
        return notCurrent("keine vollständige Kopie vermerkt");
    const auto record = ReadRecord(local);
    if (!record)
        return notCurrent("Vermerk der Kopie beschädigt");
    if (record->server != server)
        return notCurrent("die Kopie stammt aus " + record->server);
    std::unordered_map<std::string, const RecordEntry*> byName;
    byName.reserve(record->files.size());
    for (const auto& f : record->files)
        if (!byName.emplace(f.name, &f).second)
            return notCurrent("Vermerk der Kopie beschädigt");
    for (const auto& e : *entries) {
        // A subfolder is never part of a copy (a logs folder the menu
        // program writes): no update would change it.
        if (IsOwnFile(e.name) || e.kind == platform::EntryKind::Folder)
            continue;
        if (e.kind != platform::EntryKind::File || !byName.count(e.name))
            return notCurrent(platform::joinPath(local, e.name) + " gehört nicht zur Kopie");
    }
    const clientupdate::Stamps localStamps = clientupdate::stampsOf(*entries);
    for (const auto& f : record->files) {
        const auto now = clientupdate::stampIn(localStamps, local, f.name);
        if (!now)
            return notCurrent("Datei " + f.name + " fehlt");
        if (!f.copy || *now != *f.copy)
            return notCurrent("Datei " + platform::joinPath(local, f.name) + " ist nicht mehr wie kopiert");
    }

    // The server folder: exactly the recorded files, each as it was copied.
    const auto serverThere = platform::folderExists(server);
    if (!serverThere.ok())
        return serverThere.status();
    if (!*serverThere)
        return notCurrent("Ordner " + server + " fehlt");
    const clientupdate::CopyPlan plan = clientupdate::planCopy(server, {});
    if (!plan.listed)
        return plan.listed;
    if (plan.files.size() != record->files.size())
        return notCurrent("der Serverordner hat andere Dateien");
    // Where it cannot be asked, every stamp must match: at worst an update
    // that was not needed.
    const auto asked = platform::changeStampsTrusted(server);
    const bool trusted = !asked.ok() || *asked;
    std::string menuName;
    for (const std::string& file : plan.files) {
        const std::string name = platform::extractFileName(file);
        const auto it = byName.find(name);
        if (it == byName.end())
            return notCurrent("Datei " + file + " ist neu");
        const auto now = clientupdate::stampIn(plan.sourceStamps, server, name);
        const auto& then = it->second->source;
        if (!now || !then || !sameServerFile(*then, *now, trusted))
            return notCurrent("Datei " + file + " wurde geändert");
        if (clientconfig::IsMenuProgram(name))
            menuName = name;
    }
    // As the check always said: without the server's menu program there is
    // nothing current to start.
    if (menuName.empty())
        return notCurrent("Datei " + platform::joinPath(server, clientconfig::kMenuProgram) + " fehlt");
    if (!trusted) {
        const auto differ =
            MenuFilesDiffer(platform::joinPath(server, menuName), platform::joinPath(local, menuName));
        if (!differ.ok())
            return differ.status();
        if (*differ)
            return notCurrent("Datei " + platform::joinPath(server, menuName) + " wurde geändert");
    }
    return std::string();
}

} // namespace localcopy
