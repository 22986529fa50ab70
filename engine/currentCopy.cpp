// The proof that a local copy is current: its record against what the two
// folders hold now.
#include "engine/currentCopy.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

namespace {

// What the server folder holds now: the same listing an update plans from,
// and whether its change stamps can be trusted.
struct ServerNow {
    platform::Status there; // why it could not be asked
    bool missing = false;
    clientupdate::CopyPlan plan;
    bool trusted = true;
};

// The local copy's record, and its files by name.
struct RecordRead {
    std::unique_ptr<Record> record; // nullptr: none that can be read
    std::unordered_map<std::string_view, const RecordEntry*> byName;
    bool namesUnique = true;
};

RecordRead readRecord(const std::string& local)
{
    RecordRead read;
    auto record = ReadRecord(local);
    if (!record)
        return read;
    read.record = std::make_unique<Record>(std::move(*record));
    read.byName.reserve(read.record->files.size());
    for (const auto& f : read.record->files)
        if (!read.byName.emplace(f.name, &f).second)
            read.namesUnique = false;
    return read;
}

// Runs f on a thread of its own, or where none can be had, when asked for.
template <class F> auto startAsking(F f)
{
    try {
        return std::async(std::launch::async, std::move(f));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(f));
    }
}

ServerNow askServer(const std::string& server)
{
    ServerNow now;
    const auto there = platform::folderExists(server);
    if (!there.ok()) {
        now.there = there.status();
        return now;
    }
    if (!*there) {
        now.missing = true;
        return now;
    }
    now.plan = clientupdate::listSource(server);
    // Where it cannot be asked, every stamp must match: at worst an update
    // that was not needed.
    const auto asked = platform::changeStampsTrusted(server);
    now.trusted = !asked.ok() || *asked;
    return now;
}

} // namespace

platform::Result<std::string> CheckCurrent(const std::string& local, const std::string& server,
                                           std::shared_ptr<clientupdate::CopyPlan>* serverListed)
{
    if (serverListed)
        serverListed->reset();
    // Without a folder or its record nothing can be current; only an
    // update that follows needs the server's listing then.
    if (!serverListed) {
        const auto recordThere = platform::fileInfo(platform::joinPath(local, kRecordName));
        if (!recordThere && recordThere.status().kind() == platform::ErrorKind::NotFound) {
            const auto there = platform::folderExists(local);
            return notCurrent(there.ok() && !*there ? "Ordner " + local + " fehlt"
                                                    : std::string("keine vollständige Kopie vermerkt"));
        }
    }
    // The two listings are independent: the server's is asked for while
    // the local folder is read (each is thousands of questions, and on a
    // share each one a round trip). Without a thread, one after the other.
    std::future<ServerNow> serverAsked = startAsking([&server] { return askServer(server); });
    // The record is read meanwhile too; it counts only once the listing
    // shows it is a file.
    std::future<RecordRead> recordAsked = startAsking([&local] { return readRecord(local); });
    // A copy that is not current hands the listing on, when asked to.
    std::optional<ServerNow> serverNow;
    auto serverNowAsked = [&]() -> const ServerNow& {
        if (!serverNow)
            serverNow = serverAsked.get();
        return *serverNow;
    };
    auto notNow = [&](std::string why) -> platform::Result<std::string> {
        if (serverListed && serverNowAsked().there.ok() && !serverNowAsked().missing && serverNowAsked().plan.listed)
            *serverListed = std::make_shared<clientupdate::CopyPlan>(std::move(serverNow->plan));
        return why;
    };
    // The local folder: the marker, the record, and nothing but the
    // recorded files beside the tool's own.
    const auto localThere = platform::folderExists(local);
    if (!localThere.ok())
        return localThere.status();
    if (!*localThere)
        return notNow("Ordner " + local + " fehlt");
    // One listing with the stamps: the files' kinds and how they are now.
    const auto entries = platform::listEntries(local);
    if (!entries)
        return entries.status();
    if (!MarkersIn(entries).empty())
        return notNow("Kopie unvollständig (abgebrochen)");
    bool recorded = false;
    for (const auto& e : *entries)
        if (e.name == kRecordName)
            recorded = e.kind == platform::EntryKind::File;
    if (!recorded)
        return notNow("keine vollständige Kopie vermerkt");
    const RecordRead read = recordAsked.get();
    const Record* record = read.record.get();
    if (!record || !read.namesUnique)
        return notNow("Vermerk der Kopie beschädigt");
    if (record->server != server)
        return notNow("die Kopie stammt aus " + record->server);
    const auto& byName = read.byName;
    // Each file there is a recorded one, still as it was written; as names
    // in a folder are unique, as many of them as recorded means all.
    std::size_t found = 0;
    for (const auto& e : *entries) {
        // A subfolder is never part of a copy (a logs folder the menu
        // program writes): no update would change it.
        if (IsOwnFile(e.name) || e.kind == platform::EntryKind::Folder)
            continue;
        const auto it = byName.find(e.name);
        if (e.kind != platform::EntryKind::File || it == byName.end())
            return notNow(platform::joinPath(local, e.name) + " gehört nicht zur Kopie");
        std::optional<platform::FileStamp> now = e.stamp;
        if (!now)
            if (auto asked = platform::fileStamp(platform::joinPath(local, e.name)))
                now = *asked; // not in the listing (FAT has no file IDs to list)
        if (!now || !it->second->copy || *now != *it->second->copy)
            return notNow("Datei " + platform::joinPath(local, e.name) + " ist nicht mehr wie kopiert");
        ++found;
    }
    if (found != record->files.size()) {
        std::unordered_set<std::string_view> there;
        for (const auto& e : *entries)
            there.insert(e.name);
        for (const auto& f : record->files)
            if (!there.count(f.name))
                return notNow("Datei " + f.name + " fehlt");
    }

    // The server folder: exactly the recorded files, each as it was copied.
    if (!serverNowAsked().there.ok())
        return serverNowAsked().there;
    if (serverNowAsked().missing)
        return notNow("Ordner " + server + " fehlt");
    const clientupdate::CopyPlan& plan = serverNowAsked().plan;
    if (!plan.listed)
        return plan.listed;
    if (plan.files.size() != record->files.size())
        return notNow("der Serverordner hat andere Dateien");
    const bool trusted = serverNowAsked().trusted;
    std::string menuName;
    for (const std::string& file : plan.files) {
        const std::string name = platform::extractFileName(file);
        const auto it = byName.find(name);
        if (it == byName.end())
            return notNow("Datei " + file + " ist neu");
        const auto now = clientupdate::stampIn(plan.sourceStamps, server, name);
        const auto& then = it->second->source;
        if (!now || !then || !sameServerFile(*then, *now, trusted))
            return notNow("Datei " + file + " wurde geändert");
        if (clientconfig::IsMenuProgram(name))
            menuName = name;
    }
    // As the check always said: without the server's menu program there is
    // nothing current to start.
    if (menuName.empty())
        return notNow("Datei " + platform::joinPath(server, clientconfig::kMenuProgram) + " fehlt");
    if (!trusted) {
        const auto differ =
            MenuFilesDiffer(platform::joinPath(server, menuName), platform::joinPath(local, menuName));
        if (!differ.ok())
            return differ.status();
        if (*differ)
            return notNow("Datei " + platform::joinPath(server, menuName) + " wurde geändert");
    }
    return std::string();
}

} // namespace localcopy
