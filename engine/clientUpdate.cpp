// Updating the local installation: the transaction that moves the old copy
// aside, fills a new folder from the server, has it sealed and the old copy
// deleted (copySeal.cpp), or on failure unwinds each step that was done;
// putting a complete copy back, with the subfolders it carries. Also the
// engine's error list.
#include "engine/clientUpdate.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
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

void TNLQ_ClientUpdate::AppendError(const platform::Status& failure)
{
    AppendError(errorLine(failure));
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

bool TNLQ_ClientUpdate::Failed(const std::string& context, const platform::Status& failure)
{
    ZTAInfo().RegisterException(context, platform::OsError(failure), true);
    FFehlerList.push_back(failure.text());
    return false;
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
            auto refuse = [&](const platform::Status& why) {
                AppendError(why);
                result = false;
            };
            // Nothing is probed, moved or deleted in a folder that is not a
            // local installation of this tool.
            if (const platform::Status refused = RefuseByIdentity(server, APfade.Value, root); !refused)
                return refuse(refused);
            // Behind a link, the installation it points to is updated; the
            // link stays as it is.
            const std::string local = InstallationFolder(APfade.Value);
            platform::FolderLock lock;
            if (const platform::Status busy = LockInstallation(lock, local); !busy)
                return refuse(busy);
            // Decided under the lock: another program may have changed it.
            if (const platform::Status refused = RefuseLocalFolder(server, local, root); !refused)
                return refuse(refused);
            // The old copy works; one without its menu program would not.
            if (const platform::Status broken = unusableMenuProgram(server); !broken)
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
            const auto exists = platform::folderExists(local);
            if (!exists.ok()) {
                result = Failed(kCtxUpdate, exists.status());
                return;
            }
            if (*exists) {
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
                    result = Failed(kCtxUpdate, created);
                    return;
                }
                undo.push("die unvollständige Kopie liegt in " + local,
                          [&] { return MakeWayFor(aside, local, incomplete); });
            } else if (const platform::Status why = CreateLocalFolder(local); !why) {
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
                AppendError(stepFailed(Step::CreateFile, platform::joinPath(local, localcopy::kUnfinishedName),
                                       reasonOf(marked, local)));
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
    const localcopy::Inspection here = localcopy::Inspect(local);
    // Not the tool's: a folder another user put in the new copy's place.
    // It is neither moved nor emptied.
    if (here.owner == localcopy::Ownership::Foreign) {
        AppendError("Ordner " + local + " ist keine lokale Installation; die Kopie in " + aside + " bleibt dort");
        return false;
    }
    if (here.owner == localcopy::Ownership::Empty) {
        if (const platform::Status st = platform::removeEmptyFolder(local); !st) {
            AppendError(stepFailed(Step::DeleteFolder, local, st));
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
        // Unreadable counts as unmarked: marking twice does no harm.
        if (!here.marked())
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
