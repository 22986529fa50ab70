// The folder operations besides the copy: delete a folder's files (the
// tool's own files last), probe that none is in use, move a folder aside or
// back; and the aside names they use.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/path.h"

using namespace clientupdate;

namespace {

const char* const kCtxDelete = "TNLQ_ClientUpdate.AllFilesInFolderDelete";
const char* const kCtxLock = "TNLQ_ClientUpdate.AllFilesInFolderLock";
const char* const kCtxRename = "TNLQ_ClientUpdate.FolderRename";

constexpr int kMoveAttempts = 5;
constexpr int kMovePauseMs = 1000;

} // namespace

namespace clientupdate {

std::string timeStamp()
{
    const platform::LocalTime t = platform::toLocalTime(platform::now());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", t.hour, t.minute, t.second,
                  t.millisecond);
    return buf;
}

std::string freshAsideName(const std::string& local)
{
    const std::string base = platform::lexicallyPlain(local);
    long long n = std::stoll(timeStamp());
    for (int i = 0; i < 1000; ++i, n = (n + 1) % 1000000000) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", n);
        const std::string name = base + digits;
        // A name that cannot be looked at is not taken: it may be in use.
        if (const auto taken = platform::entryExists(name); taken.ok() && !*taken)
            return name;
    }
    return base + timeStamp();
}

bool mayStillBeThere(const std::string& path)
{
    const auto there = platform::entryExists(path);
    return !there.ok() || *there;
}

} // namespace clientupdate

platform::Status TNLQ_ClientUpdate::ReportDone(const char* phase, std::size_t i, const std::string& file)
{
    try {
        platform::reachedPhase(phase);
        if (OnProgressSetPos)
            OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
    } catch (...) {
        return platform::Status::failure("Fortschritt melden", {}, ExceptionText(std::current_exception()));
    }
    return {};
}

bool TNLQ_ClientUpdate::AllFilesInFolderDelete(const std::string& folder, bool withSubfolders)
{
    bool result = false;
    const bool completed = Guarded(kCtxDelete, [&] {
        // The folder is opened once, never through a link, and everything
        // in it is deleted relative to what was opened: another user who
        // puts a link in its place meanwhile redirects nothing.
        std::optional<platform::OpenFolder> opened;
        platform::ErrorKind failed = platform::ErrorKind::None;
        if (auto o = platform::OpenFolder::openNoFollow(folder))
            opened.emplace(std::move(*o));
        else if (failed = o.status().kind(); failed != platform::ErrorKind::Link && failed != platform::ErrorKind::NotFound) {
            Failed(kCtxDelete, o.status());
            return;
        }
        if (!opened) {
            if (OnProgressSetMax)
                OnProgressSetMax(0, "");
            result = true;
            // A link to a folder is removed as the link. Deleting through it
            // would empty a folder somewhere else, for example the server's.
            if (failed != platform::ErrorKind::Link)
                return;
            const auto toFolder = platform::folderExists(folder);
            if (!toFolder.ok()) {
                result = Failed(kCtxDelete, toFolder.status());
                return;
            }
            if (*toFolder)
                if (const platform::Status st = platform::deleteFile(folder); !st) {
                    AppendError(stepFailed(Step::DeleteFolder, folder, st));
                    result = false;
                }
            return;
        }
        if (const auto emptied = DeleteFilesIn(*opened, withSubfolders); !emptied.ok()) {
            Failed(kCtxDelete, emptied.status());
            return;
        } else if (result = *emptied; !result) {
            return;
        }
        // Closed before the folder itself goes (Windows holds it in place
        // while it is open).
        opened.reset();
        if (const platform::Status st = platform::removeEmptyFolder(folder); !st) {
            AppendError(stepFailed(Step::DeleteFolder, folder, st));
            result = false;
        }
    });
    return completed && result;
}

platform::Result<bool> TNLQ_ClientUpdate::DeleteFilesIn(const platform::OpenFolder& open, bool withSubfolders)
{
    const std::string& folder = open.path();
    auto listed = open.fileNames();
    if (!listed)
        return listed.status();
    std::vector<std::string>& files = *listed;
    std::erase_if(files, [](const std::string& name) { return localcopy::IsOwnFile(name); });

    if (OnProgressSetMax)
        OnProgressSetMax(static_cast<int>(files.size()), "");
    bool result = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string file = open.pathOf(files[i]);
        // A file that is gone all the same is no failure.
        auto fail = [&](const platform::Status& why) {
            if (const auto there = open.holds(files[i]); !there.ok() || *there) {
                AppendError(stepFailed(Step::DeleteFile, file, why));
                result = false;
            }
        };
        if (const platform::Status st = open.removeFile(files[i]); !st) {
            fail(st);
            continue;
        }
        if (const platform::Status why = ReportDone("loeschen", i, file); !why)
            fail(why);
    }

    if (result && withSubfolders) {
        const auto entries = open.entries();
        if (!entries)
            return entries.status();
        for (const auto& e : *entries) {
            if (localcopy::IsOwnFile(e.name))
                continue;
            if (e.kind == platform::EntryKind::Folder) {
                DeleteTree(open, e.name, result);
            } else if (const platform::Status st = open.removeFile(e.name); !st) {
                AppendError(stepFailed(Step::DeleteFile, open.pathOf(e.name), st));
                result = false;
            }
        }
    }
    // The tool's own files last, and only from a folder that then goes:
    // a folder interrupted while being deleted, or kept for its
    // subfolders, still shows whose it is.
    if (result) {
        const auto left = open.entries(false);
        if (!left)
            return left.status();
        if (std::all_of(left->begin(), left->end(), [](const auto& e) { return localcopy::IsOwnFile(e.name); }))
            result = DeleteOwnFiles(open);
    }
    if (result) {
        const auto left = open.entries(false);
        if (!left)
            return left.status();
        if (!left->empty()) {
            AppendError("Verzeichnis " + folder + " ist nicht leer");
            result = false;
        }
    }
    return result;
}

bool TNLQ_ClientUpdate::DeleteOwnFiles(const platform::OpenFolder& open)
{
    auto entries = open.entries();
    if (!entries) {
        AppendError(stepFailed(Step::DeleteFolder, open.path(), entries.status()));
        return false;
    }
    // The marker before the record: a folder left with only its record is
    // still known as an old copy of the tool's.
    std::stable_partition(entries->begin(), entries->end(),
                          [](const platform::FolderEntry& e) { return localcopy::IsMarkerName(e.name); });
    bool ok = true;
    for (const auto& e : *entries) {
        if (!localcopy::IsOwnFile(e.name))
            continue;
        if (const platform::Status st = open.removeFile(e.name); !st) {
            if (const auto there = open.holds(e.name); there.ok() && !*there)
                continue;
            AppendError(stepFailed(Step::DeleteFile, open.pathOf(e.name), st));
            ok = false;
        }
    }
    return ok;
}

bool TNLQ_ClientUpdate::AllFilesInFolderLock(const std::string& folder, platform::FolderId* probed)
{
    bool result = false;
    const bool completed = Guarded(kCtxLock, [&] {
        const auto listed = enumerate(folder);
        if (!listed) {
            Failed(kCtxLock, listed.status());
            return;
        }
        const std::vector<std::string>& files = *listed;
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "sperren");
        auto opened = platform::OpenFolder::open(folder);
        if (!opened) {
            Failed(kCtxLock, opened.status());
            return;
        }
        const platform::OpenFolder& open = *opened;
        if (probed) {
            const auto id = open.identity();
            if (!id) {
                Failed(kCtxLock, id.status());
                return;
            }
            *probed = *id;
        }
        result = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            if (const platform::Status st = platform::probeExclusive(open, platform::extractFileName(file)); !st) {
                AppendError(stepFailed(Step::LockFile, file, st));
                result = false;
                continue;
            }
            if (const platform::Status why = ReportDone("sperren", i, file); !why) {
                AppendError(stepFailed(Step::LockFile, file, why));
                result = false;
            }
        }
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::FolderRename(const std::string& source, std::string& target)
{
    bool result = false;
    const bool completed = Guarded(kCtxRename, [&] {
        if (OnProgressSetMax)
            OnProgressSetMax(1, "Ordner umbenennen");

        bool generated = false;
        if (target.empty()) {
            // Beside the folder, not inside it, even if a delimiter was given;
            // a name that is taken (a folder left from another day at the
            // same time of day) gives way to the next free one.
            std::string base = platform::excludeTrailingDelimiter(source);
            if (base.empty())
                base = source;
            target = freshAsideName(base);
            generated = true;
        }

        const auto targetThere = platform::folderExists(target);
        if (!targetThere.ok()) {
            AppendError("Konnte Ordner " + source + " nicht in " + target + " umbenennen.",
                        targetThere.status().germanReason());
            result = false;
            return;
        }
        if (*targetThere) {
            const auto empty = generated ? platform::Result<bool>(false) : platform::folderIsEmpty(target);
            if (!empty.ok()) {
                Failed(kCtxRename, empty.status());
                return;
            }
            if (!*empty) {
                AppendError("Ordner " + target + " schon da und nicht leer.");
                result = false;
            } else {
                result = AllFilesInFolderCopy(source, target);
                // The record goes along: the folder stays recognisable as a copy.
                for (const char* own : {localcopy::kRecordName, localcopy::kUnfinishedName}) {
                    const std::string from = platform::joinPath(source, own);
                    if (!result)
                        continue;
                    const auto there = platform::fileExists(from);
                    if (!there.ok()) {
                        result = Failed(kCtxRename, there.status());
                        return;
                    }
                    if (!*there)
                        continue;
                    if (const platform::Status st = platform::copyFileNoOverwrite(from, platform::joinPath(target, own));
                        !st) {
                        AppendError(stepFailed(Step::CopyFile, from, st));
                        result = false;
                    }
                }
                if (result)
                    AllFilesInFolderDelete(source);
            }
            return;
        }
        // A move that returns but leaves no target is tried again, after a
        // pause, a few times.
        platform::Status moved;
        for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
            moved = platform::moveFolder(source, target);
            if (!moved)
                break;
            const auto arrived = platform::folderExists(target);
            if (!arrived.ok()) {
                Failed(kCtxRename, arrived.status());
                return;
            }
            if (*arrived)
                break;
            platform::sleepMs(kMovePauseMs);
        }
        if (!moved) {
            AppendError("Konnte Ordner " + source + " nicht in " + target + " umbenennen.", reasonOf(moved, source));
            result = false;
        } else if (const auto arrived = platform::folderExists(target); !arrived.ok()) {
            Failed(kCtxRename, arrived.status());
        } else {
            result = *arrived;
        }
    });
    return completed && result;
}
