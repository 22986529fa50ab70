// The folder operations besides the copy: delete a folder's files (the
// tool's own files last), probe that none is in use, move a folder aside or
// back; and the names and marks they use (aside names, the marker).
#include <algorithm>
#include <cstdio>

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

bool hasMarker(const std::string& folder)
{
    // Unreadable counts as unmarked: the callers then mark the folder
    // (harmless twice) or, at start, leave it alone.
    if (auto entries = platform::listEntries(folder, false))
        for (const auto& e : *entries)
            if (localcopy::IsMarkerName(e.name))
                return true;
    return false;
}

} // namespace clientupdate

std::string TNLQ_ClientUpdate::ReportDone(const char* phase, std::size_t i, const std::string& file)
{
    try {
        platform::reachedPhase(phase);
        if (OnProgressSetPos)
            OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
    } catch (...) {
        return ExceptionText(std::current_exception());
    }
    return {};
}

bool TNLQ_ClientUpdate::AllFilesInFolderDelete(const std::string& folder, bool withSubfolders)
{
    bool result = false;
    const bool completed = Guarded(kCtxDelete, [&] {
        // A link to a folder is removed as the link. Deleting through it would
        // empty a folder somewhere else, for example the server's.
        if (platform::valueOrThrow(platform::isSymbolicLink(folder))
            && platform::valueOrThrow(platform::folderExists(folder))) {
            if (OnProgressSetMax)
                OnProgressSetMax(0, "");
            result = true;
            if (const platform::Status st = platform::deleteFile(folder); !st) {
                AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(st, folder));
                result = false;
            }
            return;
        }

        const bool exists = platform::valueOrThrow(platform::folderExists(folder));
        std::vector<std::string> files;
        if (exists)
            files = enumerate(folder);

        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "");
        result = true;
        if (!exists)
            return;

        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            // A file that is gone all the same is no failure.
            auto fail = [&](const std::string& reason) {
                if (mayStillBeThere(file)) {
                    AppendError("Konnte Datei " + file + " nicht löschen", reason);
                    result = false;
                }
            };
            if (const platform::Status st = platform::deleteFile(file); !st) {
                fail(reasonOf(st, file));
                continue;
            }
            if (std::string why = ReportDone("loeschen", i, file); !why.empty())
                fail(why);
        }

        if (result && withSubfolders) {
            auto rest = platform::valueOrThrow(platform::listEntries(folder));
            for (const auto& e : rest) {
                const std::string p = platform::joinPath(folder, e.name);
                if (localcopy::IsOwnFile(e.name))
                    continue;
                if (e.kind == platform::EntryKind::Folder) {
                    DeleteTree(p, result);
                } else if (const platform::Status st = platform::deleteFile(p); !st) {
                    AppendError("Konnte Datei " + p + " nicht löschen", reasonOf(st, p));
                    result = false;
                }
            }
        }
        // The tool's own files last, and only from a folder that then goes:
        // a folder interrupted while being deleted, or kept for its
        // subfolders, still shows whose it is.
        if (result) {
            bool onlyOwn = true;
            for (const auto& e : platform::valueOrThrow(platform::listEntries(folder, false)))
                onlyOwn = onlyOwn && localcopy::IsOwnFile(e.name);
            if (onlyOwn)
                result = DeleteOwnFiles(folder);
        }
        if (result) {
            if (!platform::valueOrThrow(platform::folderIsEmpty(folder))) {
                AppendError("Verzeichnis " + folder + " ist nicht leer");
                result = false;
            } else if (const platform::Status st = platform::removeEmptyFolder(folder); !st) {
                AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(st, folder));
                result = false;
            }
        }
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::DeleteOwnFiles(const std::string& folder)
{
    auto entries = platform::listEntries(folder);
    if (!entries) {
        AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(entries.status(), folder));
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
        const std::string path = platform::joinPath(folder, e.name);
        if (const platform::Status st = platform::deleteFile(path); !st && mayStillBeThere(path)) {
            AppendError("Konnte Datei " + path + " nicht löschen", reasonOf(st, path));
            ok = false;
        }
    }
    return ok;
}

bool TNLQ_ClientUpdate::AllFilesInFolderLock(const std::string& folder)
{
    bool result = false;
    const bool completed = Guarded(kCtxLock, [&] {
        const std::vector<std::string> files = enumerate(folder);
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "sperren");
        const platform::OpenFolder open = platform::valueOrThrow(platform::OpenFolder::open(folder));
        result = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            if (const platform::Status st = platform::probeExclusive(open, platform::extractFileName(file)); !st) {
                AppendError("Konnte Datei " + file + " nicht sperren", lockReasonOf(st, file));
                result = false;
                continue;
            }
            if (std::string why = ReportDone("sperren", i, file); !why.empty()) {
                AppendError("Konnte Datei " + file + " nicht sperren", why);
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
            // Beside the folder, not inside it, even if a delimiter was given.
            std::string base = platform::excludeTrailingDelimiter(source);
            if (base.empty())
                base = source;
            target = base + timeStamp();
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
            if (generated || !platform::valueOrThrow(platform::folderIsEmpty(target))) {
                AppendError("Ordner " + target + " schon da und nicht leer.");
                result = false;
            } else {
                result = AllFilesInFolderCopy(source, target);
                // The record goes along: the folder stays recognisable as a copy.
                for (const char* own : {localcopy::kRecordName, localcopy::kUnfinishedName}) {
                    const std::string from = platform::joinPath(source, own);
                    if (!result || !platform::valueOrThrow(platform::fileExists(from)))
                        continue;
                    if (const platform::Status st = platform::copyFileNoOverwrite(from, platform::joinPath(target, own));
                        !st) {
                        AppendError("Konnte Datei " + from + " nicht kopieren", reasonOf(st, from));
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
            if (!moved || platform::valueOrThrow(platform::folderExists(target)))
                break;
            platform::sleepMs(kMovePauseMs);
        }
        if (!moved) {
            AppendError("Konnte Ordner " + source + " nicht in " + target + " umbenennen.", reasonOf(moved, source));
            result = false;
        } else {
            result = platform::valueOrThrow(platform::folderExists(target));
        }
    });
    return completed && result;
}
