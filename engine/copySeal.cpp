// Finishing a filled copy and what the update set aside: sealing the new
// copy with its record once it is on the disk; restamping a record whose
// files' change times moved; deleting the old copy after the update (at
// once, or once the menu program has started); discarding an aside folder.
#include "engine/clientUpdate.h"

#include <future>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/clientUpdate_p.h"
#include "engine/localCopy.h"
#include "platform/fs.h"

using namespace clientupdate;

namespace {

const char* const kCtxDelete = "TNLQ_ClientUpdate.AllFilesInFolderDelete";

} // namespace

bool TNLQ_ClientUpdate::SealCopy(const std::string& server, const std::string& local)
{
    auto fail = [&](const std::string& reason) {
        AppendError(stepFailed(Step::FinishCopy, local, reason));
        return false;
    };
    // The folder the copy went into; the record goes there too.
    std::optional<platform::OpenFolder> opened;
    if (!FNewCopy || FNewCopy->path() != local) {
        auto o = platform::OpenFolder::openNoFollow(local);
        if (!o)
            return fail(reasonOf(o.status(), local));
        opened.emplace(std::move(*o));
    }
    const platform::OpenFolder& folder = opened ? *opened : *FNewCopy;
    // The record says what the copy wrote; it is written only when the
    // folder still holds all of that, as written. Where the flush below
    // leaves the files' stamps alone, the folder is read while the flush
    // waits for the disk; elsewhere after it (on Windows it may touch a
    // write-protected file's attributes). All files are written by now.
    std::future<platform::Result<std::vector<platform::FolderEntry>>> reading;
    if (platform::kSyncKeepsStamps) {
        try {
            reading = std::async(std::launch::async, [&folder] { return folder.entries(); });
        } catch (const std::system_error&) {
            // No thread to be had: read after the flush.
        }
    }
    // Point of no return: the aside folder goes next, so the new copy must
    // be on the disk before its record says it is complete.
    std::vector<std::string> written;
    written.reserve(FCopied.size());
    {
        const std::unordered_set<std::string> linked(FLinked.begin(), FLinked.end());
        for (const auto& f : FCopied)
            if (!linked.count(f.name))
                written.push_back(f.name);
    }
    if (const platform::Status synced = platform::syncWritten(local, written); !synced)
        return fail(reasonOf(synced, local));
    auto entries = reading.valid() ? reading.get() : folder.entries();
    if (!entries)
        return fail(reasonOf(entries.status(), local));
    std::unordered_map<std::string, const platform::FolderEntry*> present;
    present.reserve(entries->size());
    for (const auto& e : *entries)
        if (e.kind == platform::EntryKind::File)
            present.emplace(e.name, &e);
    for (auto& f : FCopied) {
        const auto it = present.find(f.name);
        if (it == present.end())
            return fail("Datei " + f.name + " ist nicht mehr da");
        if (it->second->size != f.size || it->second->mtimeNs != f.mtimeNs)
            return fail("Datei " + f.name + " wurde nach dem Kopieren verändert");
        if (it->second->stamp)
            f.copy = *it->second->stamp;
        else if (auto now = platform::fileStampIn(folder, f.name))
            f.copy = *now;
    }
    // Only while the local path still names the folder that was filled:
    // otherwise another user has put a folder of theirs in its place.
    const auto filled = folder.identity();
    const auto named = platform::folderIdentity(local);
    if (!filled.ok() || !named.ok() || *filled != *named)
        return fail("der Ordner ist nicht mehr der, in den kopiert wurde");
    platform::Status s = localcopy::WriteRecord(folder, server, FCopied);
    for (const std::string& marker : localcopy::MarkersIn(entries))
        if (s)
            s = folder.removeFile(marker);
    if (!s)
        return fail(reasonOf(s, local));
    return true;
}

void TNLQ_ClientUpdate::FinishPendingAside()
{
    if (FPendingAside.empty())
        return;
    const std::string aside = std::exchange(FPendingAside, {});
    DiscardAside(aside);
    // Deleting the old names of files the new copy took over changed their
    // change times: the record gets the stamps they carry from now on.
    if (FReusedAny)
        RestampRecord(FPendingPair.Key, FPendingPair.Value);
}

void TNLQ_ClientUpdate::DeletePendingAside()
{
    Guarded(kCtxDelete, [&] {
        if (FPendingAside.empty())
            return;
        // The lock again: another run may have started meanwhile, and then
        // the next start finishes this.
        platform::FolderLock lock;
        if (!LockInstallation(lock, FPendingPair.Value, false).ok())
            return;
        const auto start = std::exchange(OnProgressStart, nullptr);
        const auto max = std::exchange(OnProgressSetMax, nullptr);
        const auto pos = std::exchange(OnProgressSetPos, nullptr);
        const auto hide = std::exchange(OnProgressHide, nullptr);
        FinishPendingAside();
        OnProgressStart = start;
        OnProgressSetMax = max;
        OnProgressSetPos = pos;
        OnProgressHide = hide;
    });
}

void TNLQ_ClientUpdate::RestampRecord(const std::string& server, const std::string& local)
{
    // Into the folder itself, never through a link put at its path: where
    // it cannot be opened so, the record as sealed stays valid; only the
    // next update then copies those files from the server again.
    auto folder = platform::OpenFolder::openNoFollow(local);
    if (!folder)
        return;
    auto entries = folder->entries();
    if (!entries)
        return;
    const auto now = stampsOf(*entries);
    for (auto& f : FCopied) {
        if (const auto it = now.find(f.name); it != now.end())
            f.copy = it->second;
        else if (const auto st = platform::fileStampIn(*folder, f.name))
            f.copy = *st; // not in the listing (FAT has no file IDs to list)
    }
    (void)localcopy::WriteRecord(*folder, server, FCopied);
}

void TNLQ_ClientUpdate::RestampLinked(const std::string& folder)
{
    if (FLinked.empty())
        return;
    // Into the folder itself, never through a link put at its path.
    auto open = platform::OpenFolder::openNoFollow(folder);
    if (!open)
        return;
    auto entries = open->entries();
    auto record = localcopy::ReadRecord(folder);
    if (!entries || !record)
        return;
    const std::unordered_set<std::string> linked(FLinked.begin(), FLinked.end());
    const auto now = stampsOf(*entries);
    bool changed = false;
    for (auto& f : record->files) {
        const auto it = now.find(f.name);
        if (!f.copy || it == now.end() || !linked.count(f.name))
            continue;
        // Only the change time may differ: anything else is a change the
        // next update must see.
        platform::FileStamp same = *f.copy;
        same.ctimeNs = it->second.ctimeNs;
        if (same == it->second && f.copy->ctimeNs != it->second.ctimeNs) {
            f.copy = it->second;
            changed = true;
        }
    }
    // Not written: the next update then copies those files again.
    if (changed)
        (void)localcopy::WriteRecord(*open, record->server, record->files);
}

std::string TNLQ_ClientUpdate::DiscardAside(const std::string& aside)
{
    // Marked first: an interruption from here on leaves a folder that the
    // next start knows it may empty. Into the folder itself: a link put in
    // its place gets nothing written through it.
    // One that cannot be read counts as unmarked: marking twice does no
    // harm.
    if (auto open = platform::OpenFolder::openNoFollow(aside);
        open && localcopy::MarkersIn(open->entries()).empty())
        (void)localcopy::WriteUnfinished(*open, "");
    if (AllFilesInFolderDelete(aside))
        return aside + " gelöscht.";
    std::vector<std::string> sub;
    if (auto entries = platform::listEntries(aside))
        for (const auto& e : *entries)
            if (e.kind == platform::EntryKind::Folder)
                sub.push_back(e.name);
    std::string text = aside + " bleibt";
    if (!sub.empty()) {
        text += ", es enthält Unterordner (";
        for (std::size_t i = 0; i < sub.size(); ++i)
            text += (i ? ", " : "") + sub[i];
        text += "), die das Programm nie löscht";
    } else {
        text += ", es konnte nicht ganz gelöscht werden";
    }
    ZTAInfo().WriteTextWithStamp("Ordner " + text);
    return text + ".";
}
