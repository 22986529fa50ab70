// Updating the local installation: the transaction that moves the old copy
// aside, fills a new folder from the server, seals it with its record and
// deletes the old copy (or, on failure, unwinds each step that was done);
// putting a complete copy back; discarding an aside folder. Also the
// engine's error list.
#include "engine/clientUpdate.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/clientUpdate_p.h"
#include "engine/localCopy.h"
#include "engine/undoStack.h"
#include "platform/hooks.h"
#include "platform/path.h"

using namespace clientupdate;

namespace {

const char* const kCtxCreate = "TNLQ_ClientUpdate.Create";
const char* const kCtxDestroy = "TNLQ_ClientUpdate.Destroy";
const char* const kCtxDestructorException = "TNLQ_ClientUpdate.DestructorException";
const char* const kCtxUpdate = "TNLQ_ClientUpdate.UpdateFolders";
const char* const kCtxDelete = "TNLQ_ClientUpdate.AllFilesInFolderDelete";

} // namespace

TNLQ_ClientUpdate::TNLQ_ClientUpdate()
{
    try {
        FFehlerList.reserve(16);
    } catch (...) {
        RegisterCurrentException(kCtxCreate, true);
    }
}

TNLQ_ClientUpdate::~TNLQ_ClientUpdate()
{
    try {
        std::vector<std::string>().swap(FFehlerList);
    } catch (...) {
        RegisterCurrentException(kCtxDestroy, false);
    }
    try {
        ZTAInfo().FehlerRaise(kCtxDestroy, 0, "", "", 0, 0);
    } catch (...) {
        RegisterCurrentException(kCtxDestructorException, true);
    }
    // A destructor must not throw: an error here would end the program.
    try {
        ZTAInfo().FehlerTerminate(kCtxDestroy, 0, "", "", 0, 0);
    } catch (...) {
        RegisterCurrentException(kCtxDestroy, true);
    }
}

void TNLQ_ClientUpdate::AppendError(const std::string& line, const std::string& reason)
{
    FFehlerList.push_back(reason.empty() ? line : line + " (" + reason + ")");
    // The log gets every line; a message shows only the first few.
    ZTAInfo().WriteTextWithStamp(FFehlerList.back());
}

bool TNLQ_ClientUpdate::Guarded(const std::string& context, const std::function<void()>& body)
{
    try {
        body();
        return true;
    } catch (...) {
        RegisterCurrentException(context, true);
        FFehlerList.push_back(ExceptionText(std::current_exception()));
        return false;
    }
}

bool TNLQ_ClientUpdate::UpdateFolders(const TPair& APfade, const std::string& root)
{
    bool result = true;
    const bool completed = Guarded(kCtxUpdate, [&] {
        FFehlerList.clear();
        FPendingAside.clear();
        if (OnProgressStart)
            OnProgressStart("Aktualisiere lokale Installation", "", true);
        runThenHide(OnProgressHide, [&] {
            const std::string& server = APfade.Key;
            auto refuse = [&](const std::string& why) {
                AppendError(why);
                result = false;
            };
            // Nothing is probed, moved or deleted in a folder that is not a
            // local installation of this tool.
            if (std::string refused = RefuseByIdentity(server, APfade.Value, root); !refused.empty())
                return refuse(refused);
            // Behind a link, the installation it points to is updated; the
            // link stays as it is.
            const std::string local = InstallationFolder(APfade.Value);
            platform::FolderLock lock;
            if (std::string busy = LockInstallation(lock, local); !busy.empty())
                return refuse(busy);
            // Decided under the lock: another program may have changed it.
            if (std::string refused = RefuseLocalFolder(server, local, root); !refused.empty())
                return refuse(refused);
            // The old copy works; one without its menu program would not.
            if (std::string broken = unusableMenuProgram(server); !broken.empty())
                return refuse(broken);

            // Closed whichever way this ends (on Windows the open folder
            // could not be moved while it is held).
            struct Closer {
                std::optional<platform::OpenFolder>& folder;
                ~Closer() { folder.reset(); }
            } closer{FNewCopy};
            UndoStack undo;
            std::string aside, incomplete;
            std::future<CopyPlan> planned;
            // The server's listing, when the proof just made it.
            std::shared_ptr<CopyPlan> listed = std::exchange(FServerListed, nullptr);
            if (listed && (listed->source != server || !listed->listed))
                listed.reset();
            if (platform::valueOrThrow(platform::folderExists(local))) {
                // Read while the old copy is probed, on a core that would
                // wait otherwise: moving the folder aside later changes
                // neither its record nor its files' stamps.
                planned = std::async(std::launch::async, [&server, local, listed] {
                    if (!listed)
                        return planCopy(server, local);
                    CopyPlan plan = std::move(*listed);
                    addOldCopy(plan, local);
                    return plan;
                });
                platform::FolderId probed;
                result = AllFilesInFolderLock(local, &probed);
                if (!result)
                    return;
                // Read to the end before the folder moves: under its old
                // name there is a new folder next.
                planned.wait();
                result = FolderRename(local, aside);
                if (!result)
                    return;
                // What moved must be the folder that was probed: one that
                // another user put in its place meanwhile goes back there,
                // and nothing else happens to it.
                if (const auto moved = platform::folderIdentity(aside); !moved.ok() || *moved != probed) {
                    AppendError("Ordner " + local + " wurde während der Aktualisierung gegen einen anderen "
                                "getauscht; die Aktualisierung unterbleibt");
                    std::string back = local;
                    FolderRename(aside, back);
                    result = false;
                    return;
                }
                platform::reachedPhase("beiseite");
                // The old installation goes back where the configuration
                // expects it, into a free place only; the incomplete copy
                // that made way for it goes once it is back.
                undo.push("die bisherige lokale Installation liegt jetzt in " + aside, [&] {
                    if (mayStillBeThere(local))
                        return false;
                    std::string back = local;
                    if (!FolderRename(aside, back))
                        return false;
                    if (!incomplete.empty())
                        DiscardAside(incomplete);
                    RestampLinked(local);
                    return true;
                });
                if (const platform::Status created = platform::createFolder(local); !created) {
                    undo.unwind();
                    platform::throwIfFailed(created);
                }
                undo.push("die unvollständige Kopie liegt in " + local,
                          [&] { return MakeWayFor(aside, local, incomplete); });
            } else if (std::string why = CreateLocalFolder(local); !why.empty()) {
                return refuse(why);
            } else {
                // There was no old copy: what this update made goes again.
                undo.push("die unvollständige Kopie liegt in " + local, [&] { return AllFilesInFolderDelete(local); });
            }
            // The new folder is opened once, right after it was made: the
            // copy, its marker and its record go into it, never into one
            // that another user renames into its place meanwhile.
            platform::Status marked;
            if (auto made = platform::OpenFolder::openNoFollow(local))
                FNewCopy.emplace(std::move(*made));
            else
                marked = made.status();
            // First into the new folder: says that it is being filled and
            // where the old copy waits, for the recovery after a crash.
            if (FNewCopy)
                marked = localcopy::WriteUnfinished(*FNewCopy, aside);
            if (!marked) {
                AppendError("Konnte Datei " + platform::joinPath(local, localcopy::kUnfinishedName) + " nicht anlegen",
                            reasonOf(marked, local));
                result = false;
            }
            if (result) {
                CopyPlan plan = planned.valid() ? planned.get() : listed ? std::move(*listed) : planCopy(server, {});
                if (!plan.from.empty())
                    plan.from = aside;
                result = CopyFolderFiles(local, plan);
            }
            if (result) {
                platform::reachedPhase("kopieren-ende");
                // The old copy's subfolders go into the new copy before it is
                // sealed: an interruption until then brings them back with
                // the old copy (MakeWayFor), and after it they are where the
                // menu program looks for them.
                if (!aside.empty())
                    if (auto old = platform::OpenFolder::openNoFollow(aside))
                        CarrySubfolders(*old, *FNewCopy);
                result = SealCopy(server, local);
            }
            FNewCopy.reset();
            if (!result) {
                undo.unwind();
                return;
            }
            undo.dismiss();
            if (!aside.empty()) {
                FPendingAside = aside;
                FPendingPair = TPair{server, local};
                if (!DeferAsideDeletion)
                    FinishPendingAside();
            }
        });
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::SealCopy(const std::string& server, const std::string& local)
{
    auto fail = [&](const std::string& reason) {
        AppendError("Konnte die Kopie in " + local + " nicht abschließen", reason);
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
    if (s)
        for (const auto& e : *entries)
            if (s && localcopy::IsMarkerName(e.name))
                s = folder.removeFile(e.name);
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
        if (!LockInstallation(lock, FPendingPair.Value, false).empty())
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

bool TNLQ_ClientUpdate::MakeWayFor(const std::string& aside, const std::string& local, std::string& incomplete)
{
    const auto link = platform::isSymbolicLink(local);
    const auto isFolder = platform::folderExists(local);
    if (!link.ok() || !isFolder.ok()) {
        const platform::Status& st = link.ok() ? isFolder.status() : link.status();
        AppendError("Pfad " + local + " ist nicht lesbar; die Kopie in " + aside + " bleibt dort", reasonOf(st, local));
        return false;
    }
    if (*link) {
        AppendError("Pfad " + local + " ist eine Verknüpfung; die Kopie in " + aside + " bleibt dort");
        return false;
    }
    if (!*isFolder)
        return true;
    const localcopy::Ownership owner = localcopy::Classify(local, "");
    // Not the tool's: a folder another user put in the new copy's place.
    // It is neither moved nor emptied.
    if (owner == localcopy::Ownership::Foreign) {
        AppendError("Ordner " + local + " ist keine lokale Installation; die Kopie in " + aside + " bleibt dort");
        return false;
    }
    if (owner == localcopy::Ownership::Empty) {
        if (const platform::Status st = platform::removeEmptyFolder(local); !st) {
            AppendError("Konnte Verzeichnis " + local + " nicht löschen", reasonOf(st, local));
            return false;
        }
        return true;
    }
    // Out of the way first, not deleted: until the complete copy is back,
    // nothing may go that could be needed. The subfolders it got from the
    // complete copy go back into that first. (Closed before it is moved:
    // Windows holds an open folder in place.)
    if (auto open = platform::OpenFolder::openNoFollow(local)) {
        if (auto back = platform::OpenFolder::openNoFollow(aside))
            CarrySubfolders(*open, *back);
        if (!hasMarker(*open))
            (void)localcopy::WriteUnfinished(*open, "");
    }
    incomplete = freshAsideName(local);
    if (!FolderRename(local, incomplete))
        return false;
    platform::reachedPhase("zurueckholen");
    return true;
}

bool TNLQ_ClientUpdate::PutBack(const std::string& aside, const std::string& local, std::string* report)
{
    std::string incomplete;
    if (!MakeWayFor(aside, local, incomplete))
        return false;
    std::string back = local;
    if (!FolderRename(aside, back))
        return false;
    if (report)
        *report += " Frühere Kopie " + aside + " wieder nach " + local + " gebracht.";
    if (!incomplete.empty()) {
        const std::string what = DiscardAside(incomplete);
        if (report)
            *report += " Unvollständige Kopie " + what;
    }
    return true;
}

void TNLQ_ClientUpdate::CarrySubfolders(const platform::OpenFolder& from, const platform::OpenFolder& to)
{
    auto entries = from.entries(false);
    if (!entries) {
        ZTAInfo().WriteTextWithStamp("Unterordner von " + from.path() + " nicht lesbar, sie bleiben dort ("
                                     + reasonOf(entries.status(), from.path()) + ")");
        return;
    }
    // A link to a file counts as a file: it stays with its copy.
    std::unordered_set<std::string> files;
    if (std::any_of(entries->begin(), entries->end(), [](const auto& e) { return e.kind == platform::EntryKind::Link; }))
        if (auto names = from.fileNames())
            files.insert(names->begin(), names->end());
    for (const auto& e : *entries) {
        const bool sub = e.kind == platform::EntryKind::Folder
            || (e.kind == platform::EntryKind::Link && !files.count(e.name));
        if (!sub || localcopy::IsOwnFile(e.name))
            continue;
        const std::string path = from.pathOf(e.name);
        // A file of the server's of that name wins; the subfolder waits
        // where it is.
        if (const auto taken = to.holds(e.name); !taken.ok() || *taken) {
            ZTAInfo().WriteTextWithStamp("Unterordner " + path + " bleibt dort: " + to.pathOf(e.name)
                                         + (taken.ok() ? " gibt es schon" : " ist nicht prüfbar"));
            continue;
        }
        if (const platform::Status st = from.moveEntry(e.name, to, e.name); !st) {
            ZTAInfo().WriteTextWithStamp("Konnte Unterordner " + path + " nicht nach " + to.path()
                                         + " verschieben, er bleibt dort (" + reasonOf(st, path) + ")");
            continue;
        }
        platform::reachedPhase("unterordner");
    }
}

std::string TNLQ_ClientUpdate::DiscardAside(const std::string& aside)
{
    // Marked first: an interruption from here on leaves a folder that the
    // next start knows it may empty. Into the folder itself: a link put in
    // its place gets nothing written through it.
    if (auto open = platform::OpenFolder::openNoFollow(aside); open && !hasMarker(*open))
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
