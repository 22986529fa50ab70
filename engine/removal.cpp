// Removing the local installation: everything is checked first (nothing in
// use, everything deletable, subfolders included, links never followed),
// then everything goes, the tool's own files last; or nothing goes.
#include <algorithm>
#include <memory>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "platform/path.h"

using namespace clientupdate;

namespace {

const char* const kCtxRemove = "TNLQ_ClientUpdate.Remove";

} // namespace

bool TNLQ_ClientUpdate::DeleteTree(const platform::OpenFolder& parent, const std::string& name, bool& ok)
{
    const std::string folder = parent.pathOf(name);
    {
        // Opened relative to its parent, never through a link: a subfolder
        // that another user replaced by a link since it was listed goes as
        // that link, and what the link names stays untouched.
        auto sub = parent.openSub(name);
        if (!sub) {
            const platform::ErrorKind kind = sub.status().kind();
            if (kind == platform::ErrorKind::NotFound)
                return ok;
            if (kind == platform::ErrorKind::Link)
                if (const platform::Status st = parent.removeFile(name); st)
                    return ok;
            AppendError(stepFailed(Step::DeleteFolder, folder, sub.status()));
            ok = false;
            return false;
        }
        auto entries = sub->entries();
        if (!entries) {
            AppendError(stepFailed(Step::DeleteFolder, folder, entries.status()));
            ok = false;
            return false;
        }
        // The tool's own files last: a folder interrupted while being deleted
        // still shows whose it is.
        std::stable_partition(entries->begin(), entries->end(),
                              [](const platform::FolderEntry& e) { return !localcopy::IsOwnFile(e.name); });
        for (const auto& e : *entries) {
            if (e.kind == platform::EntryKind::Folder) {
                DeleteTree(*sub, e.name, ok);
            } else if (const platform::Status st = sub->removeFile(e.name); !st) {
                if (const auto there = sub->holds(e.name); there.ok() && !*there)
                    continue;
                AppendError(stepFailed(Step::DeleteFile, sub->pathOf(e.name), st));
                ok = false;
            }
        }
        if (!ok)
            return ok;
    } // closed before it goes (Windows holds it in place while it is open)
    if (const platform::Status st = parent.removeEmptySub(name); !st) {
        AppendError(stepFailed(Step::DeleteFolder, folder, st));
        ok = false;
    }
    return ok;
}

bool TNLQ_ClientUpdate::CheckTreeRemovable(const platform::OpenFolder& folder, bool probeFiles)
{
    auto entries = folder.entries(false);
    if (!entries) {
        AppendError(stepFailed(Step::ReadFolder, folder.path(), entries.status()));
        return false;
    }
    bool ok = true;
    for (const auto& e : *entries) {
        const std::string path = folder.pathOf(e.name);
        const platform::Status probed = probeFiles && e.kind == platform::EntryKind::File
            ? platform::probeExclusive(folder, e.name)
            : platform::Status();
        if (!probed) {
            AppendError(stepFailed(Step::LockFile, path, probed));
            ok = false;
        } else if (const platform::Status s = platform::checkDeletableIn(folder, e.name); !s) {
            AppendError(stepFailed(Step::DeleteFile, path, s));
            ok = false;
        } else if (e.kind == platform::EntryKind::Folder) {
            // Relative to the folder listed: a subfolder replaced by a link
            // since the listing is not looked into (the deletion removes it
            // as the link), one that is gone is nothing to check.
            auto sub = folder.openSub(e.name);
            if (sub) {
                if (!CheckTreeRemovable(*sub, true))
                    ok = false;
            } else if (const auto kind = sub.status().kind();
                       kind != platform::ErrorKind::Link && kind != platform::ErrorKind::NotFound) {
                AppendError(stepFailed(Step::ReadFolder, path, sub.status()));
                ok = false;
            }
        }
    }
    return ok;
}

bool TNLQ_ClientUpdate::Remove(const std::vector<std::string>& APfade, const std::string& server,
                               const std::string& root)
{
    bool result = false;
    const bool completed = Guarded(kCtxRemove, [&] {
        if (OnProgressStart)
            OnProgressStart("Lösche Verzeichnisse", "", true);
        runThenHide(OnProgressHide, [&] {
            result = true;
            std::vector<std::unique_ptr<platform::FolderLock>> locks;
            std::vector<std::string> folders;
            // Everything is checked before anything is deleted: either every
            // folder goes with all it holds, or nothing is touched.
            for (const std::string& given : APfade) {
                if (!result)
                    break;
                const std::string folder = platform::lexicallyPlain(given);
                folders.push_back(folder);
                const auto link = platform::isSymbolicLink(folder);
                if (!link.ok()) {
                    result = Failed(kCtxRemove, link.status());
                    break;
                }
                if (*link)
                    continue; // only the link itself goes
                if (const platform::Status refused = RefuseByIdentity(server, given, root); !refused) {
                    AppendError(refused);
                    result = false;
                    break;
                }
                locks.push_back(std::make_unique<platform::FolderLock>());
                if (const platform::Status busy = LockInstallation(*locks.back(), folder); !busy) {
                    AppendError(busy);
                    result = false;
                    break;
                }
                if (const platform::Status refused = refuseByContent(localcopy::Inspect(folder, server), given);
                    !refused) {
                    AppendError(refused);
                    result = false;
                } else {
                    result = AllFilesInFolderLock(folder);
                    if (!result)
                        break;
                    {
                        // Closed again before anything is deleted (Windows
                        // holds an open folder in place).
                        auto open = platform::OpenFolder::openNoFollow(folder);
                        if (!open) {
                            AppendError(stepFailed(Step::ReadFolder, folder, open.status()));
                            result = false;
                        } else {
                            result = CheckTreeRemovable(*open, false);
                        }
                    }
                    if (!result)
                        break;
                    if (const platform::Status st = platform::checkDeletable(folder); !st) {
                        AppendError(stepFailed(Step::DeleteFolder, folder, st));
                        result = false;
                    }
                }
            }
            for (const std::string& folder : folders) {
                if (!result)
                    break;
                result = AllFilesInFolderDelete(folder, true);
            }
        });
    });
    return completed && result;
}
