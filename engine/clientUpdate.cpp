#include "engine/clientUpdate.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>

#include "engine/localCopy.h"
#include "platform/clock.h"
#include "platform/hooks.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

const char* const kCtxCreate = "TNLQ_ClientUpdate.Create";
const char* const kCtxDestroy = "TNLQ_ClientUpdate.Destroy";
const char* const kCtxDestructorException = "TNLQ_ClientUpdate.DestructorException";
const char* const kCtxCopy = "TNLQ_ClientUpdate.AllFilesInFolderCopy";
const char* const kCtxDelete = "TNLQ_ClientUpdate.AllFilesInFolderDelete";
const char* const kCtxLock = "TNLQ_ClientUpdate.AllFilesInFolderLock";
const char* const kCtxRename = "TNLQ_ClientUpdate.FolderRename";
const char* const kCtxUpdate = "TNLQ_ClientUpdate.UpdateFolders";
const char* const kCtxRemove = "TNLQ_ClientUpdate.Remove";
const char* const kCtxRecover = "TNLQ_ClientUpdate.RecoverInterrupted";

constexpr int kMoveAttempts = 5;
constexpr int kMovePauseMs = 1000;

// "hhnnsszzz" of the local clock.
std::string timeStamp()
{
    const platform::LocalTime t = platform::toLocalTime(platform::now());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", t.hour, t.minute, t.second,
                  t.millisecond);
    return buf;
}

// The files of folder that the operations work on: the tool's own record
// and marker are not among them (never copied, probed or counted; deleted
// last by AllFilesInFolderDelete).
std::vector<std::string> enumerate(const std::string& folder)
{
    std::vector<std::string> files;
    platform::throwIfFailed(platform::listFiles(folder, files));
    std::erase_if(files, [](const std::string& f) { return localcopy::IsOwnFile(platform::extractFileName(f)); });
    return files;
}

// What the target's file system could not hold (mode bits or times on FAT,
// ACLs where there are none), counted over one folder copy and logged once:
// on such a disk every single file would say the same.
class NotKeptTally {
public:
    void add(const platform::CopyNotes& notes)
    {
        count(parts_[0], notes.modeNotSet);
        count(parts_[1], notes.timeNotSet);
        count(parts_[2], notes.attributesNotSet);
    }

    void log(const std::string& target) const
    {
        std::string text;
        for (const Part& p : parts_) {
            if (p.files == 0)
                continue;
            text += text.empty() ? "" : "; ";
            text += std::string(p.what) + " bei " + std::to_string(p.files)
                + (p.files == 1 ? " Datei" : " Dateien") + " nicht übernommen (" + p.reason + ")";
        }
        if (!text.empty())
            ZTAInfo().WriteTextWithStamp("Kopieren nach " + target + ": " + text);
    }

private:
    struct Part {
        const char* what;
        int files = 0;
        std::string reason; // of the first file
    };
    static void count(Part& p, const std::string& reason)
    {
        if (reason.empty())
            return;
        if (p.files++ == 0)
            p.reason = reason;
    }
    Part parts_[3] = {{"Rechte", 0, {}}, {"Zeitstempel", 0, {}}, {"Erweiterte Attribute/ACL", 0, {}}};
};

// Why a step failed, in German: the system's reason for an operating-system
// failure, the error's own text otherwise. A failure at another path than
// the one the line names (the target of a copy) names that path.
std::string reasonOf(const platform::Status& st, const std::string& subject)
{
    if (!st.path().empty() && st.path() != subject)
        return st.path() + ": " + st.germanReason();
    return st.germanReason();
}

std::string reasonOf(const std::exception_ptr& e, const std::string& subject)
{
    try {
        std::rethrow_exception(e);
    } catch (const platform::OsError& err) {
        return reasonOf(err.status(), subject);
    } catch (...) {
        return ExceptionText(std::current_exception());
    }
}

// Who keeps a file busy. Naming every holder of a library that half the
// system has mapped would drown the line, so only the first few are named.
std::string holdersOf(const std::string& file)
{
    constexpr std::size_t kNamed = 5;
    std::vector<platform::ProcessUsingFile> holders = platform::processesUsingFile(file);
    if (holders.empty())
        return "benutzt von einem anderen Programm";
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::string text = "benutzt von ";
    for (std::size_t i = 0; i < holders.size() && i < kNamed; ++i) {
        if (i > 0)
            text += "; ";
        text += (holders[i].name.empty() ? "unbekanntes Programm" : holders[i].name) + ", Prozess "
            + std::to_string(holders[i].pid);
    }
    if (holders.size() > kNamed)
        text += " und " + std::to_string(holders.size() - kNamed) + " weitere Prozesse";
    return text;
}

// Why a file could not be locked: for a file in use, by whom.
std::string lockReasonOf(const platform::Status& st, const std::string& file)
{
    if (st.kind() == platform::ErrorKind::InUse)
        return holdersOf(file);
    return reasonOf(st, file);
}

std::string lockReasonOf(const std::exception_ptr& e, const std::string& file)
{
    try {
        std::rethrow_exception(e);
    } catch (const platform::OsError& err) {
        return lockReasonOf(err.status(), file);
    } catch (...) {
        return reasonOf(std::current_exception(), file);
    }
}

// An undo that failed leaves the old installation under its aside name;
// whoever repairs the client must find it.
void LogOldCopyAside(const std::string& aside)
{
    ZTAInfo().WriteTextWithStamp("Rückgängig machen fehlgeschlagen: die bisherige lokale Installation liegt jetzt in "
                                 + aside);
}

// Runs body, then hide, also when body throws (the exception goes on).
template <typename Body>
void runThenHide(const TNLQ_CallBack_Progress_Hide& hide, Body&& body)
{
    try {
        body();
    } catch (...) {
        if (hide)
            hide();
        throw;
    }
    if (hide)
        hide();
}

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

bool TNLQ_ClientUpdate::AllFilesInFolderCopy(const std::string& source, const std::string& target)
{
    return CopyFolderFiles(source, target, {});
}

namespace {

struct CopyOutcome {
    platform::Status status;
    platform::CopyNotes notes;
};

// Copies one file into target. A file that the old copy holds unchanged
// (same name, size and time to the nanosecond) is not read from the source
// again: it gets a second name in the new folder (a hard link: same
// content, mode and time), or a local copy where links are not possible.
// The old copy stays complete either way, so an undo is unaffected.
CopyOutcome copyOne(const std::string& file, const std::string& target,
                    const std::map<std::string, platform::FolderEntry>& unchanged, const std::string& reuseFrom)
{
    CopyOutcome o;
    const std::string name = platform::extractFileName(file);
    const std::string to = platform::joinPath(target, name);
    if (const auto old = unchanged.find(name); old != unchanged.end()) {
        const auto now = platform::fileInfo(file);
        if (now && now->kind == platform::EntryKind::File && now->size == old->second.size
            && now->mtimeNs == old->second.mtimeNs) {
            const std::string from = platform::joinPath(reuseFrom, name);
            o.status = platform::linkFile(from, to);
            if (o.status || o.status.kind() == platform::ErrorKind::Exists)
                return o;
            o.notes = {};
            o.status = platform::copyFileNoOverwrite(from, to, o.notes);
            if (o.status || o.status.kind() == platform::ErrorKind::Exists)
                return o;
            o.notes = {};
        }
    }
    o.status = platform::copyFileNoOverwrite(file, to, o.notes);
    return o;
}

// Files at once when the source is a share: each file costs round trips
// there, and those overlap. On a local disk one at a time is as fast.
constexpr std::size_t kShareWorkers = 8;

// Runs copy(i) for every index on a few threads and hands the outcomes to
// report(i, outcome) on the calling thread, strictly in index order, as
// soon as each is there. At most one outcome per file is kept, and no file
// data: memory does not grow with the files' sizes.
template <class Copy, class Report>
void copyInOrder(std::size_t n, std::size_t workers, Copy&& copy, Report&& report)
{
    if (workers <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i)
            report(i, copy(i));
        return;
    }
    std::vector<std::optional<CopyOutcome>> done(n);
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0;
    bool stop = false;
    std::vector<std::thread> threads;
    // Whatever way the loop below is left (a progress handler may throw),
    // no worker starts another file, and each finishes the one it has: a
    // file is never left half-written.
    struct Join {
        std::vector<std::thread>& t;
        std::mutex& m;
        bool& stop;
        ~Join()
        {
            {
                std::lock_guard<std::mutex> l(m);
                stop = true;
            }
            for (auto& th : t)
                th.join();
        }
    } join{threads, m, stop};
    for (std::size_t w = 0; w < std::min(workers, n); ++w) {
        threads.emplace_back([&] {
            for (;;) {
                std::size_t i;
                {
                    std::lock_guard<std::mutex> l(m);
                    if (stop || next >= n)
                        return;
                    i = next++;
                }
                CopyOutcome o = copy(i);
                {
                    std::lock_guard<std::mutex> l(m);
                    done[i] = std::move(o);
                }
                cv.notify_all();
            }
        });
    }
    for (std::size_t i = 0; i < n; ++i) {
        CopyOutcome o;
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return done[i].has_value(); });
            o = std::move(*done[i]);
            done[i].reset();
        }
        report(i, std::move(o));
    }
}

} // namespace

bool TNLQ_ClientUpdate::CopyFolderFiles(const std::string& source, const std::string& target,
                                        const std::string& reuseFrom)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxCopy, [&] {
        const std::vector<std::string> files = enumerate(source);
        // Only what this tool copied itself and what is still as it copied
        // it (its record says so) may stand in for the server's file.
        std::map<std::string, platform::FolderEntry> unchanged;
        if (!reuseFrom.empty()) {
            const auto record = localcopy::ReadRecord(reuseFrom);
            auto old = platform::listEntries(reuseFrom);
            if (record && old) {
                std::map<std::string, const localcopy::RecordEntry*> recorded;
                for (const auto& f : record->files)
                    recorded.emplace(f.name, &f);
                for (auto& e : *old) {
                    const auto r = recorded.find(e.name);
                    if (e.kind == platform::EntryKind::File && r != recorded.end() && r->second->size == e.size
                        && r->second->mtimeNs == e.mtimeNs)
                        unchanged.emplace(e.name, std::move(e));
                }
            }
        }
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "Kopieren");
        result = true;
        NotKeptTally notKept;
        const std::size_t workers = platform::isRemoteFolder(source) ? kShareWorkers : 1;
        copyInOrder(
            files.size(), workers, [&](std::size_t i) { return copyOne(files[i], target, unchanged, reuseFrom); },
            [&](std::size_t i, CopyOutcome o) {
                const std::string& file = files[i];
                try {
                    if (o.status.kind() == platform::ErrorKind::Changed) {
                        AppendError("Konnte Datei " + file + " nicht kopieren", o.status.germanReason());
                        result = false;
                        return;
                    }
                    platform::throwIfFailed(o.status);
                    notKept.add(o.notes);
                    platform::reachedPhase(i == 0 ? "kopieren-anfang" : "kopieren");
                    if (OnProgressSetPos)
                        OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
                } catch (...) {
                    AppendError("Konnte Datei " + file + " nicht kopieren", reasonOf(std::current_exception(), file));
                    result = false;
                }
            });
        notKept.log(target);
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::AllFilesInFolderDelete(const std::string& folder, bool withSubfolders)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxDelete, [&] {
        // A link to a folder is removed as the link. Deleting through it would
        // empty a folder somewhere else, for example the server's.
        if (platform::isSymbolicLink(folder) && platform::folderExists(folder)) {
            if (OnProgressSetMax)
                OnProgressSetMax(0, "");
            result = true;
            if (const platform::Status st = platform::deleteFile(folder); !st) {
                AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(st, folder));
                result = false;
            }
            return;
        }

        const bool exists = platform::folderExists(folder);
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
            try {
                platform::throwIfFailed(platform::deleteFile(file));
                platform::reachedPhase("loeschen");
                if (OnProgressSetPos)
                    OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
            } catch (...) {
                // A file that is gone all the same is no failure.
                if (platform::pathExists(file) || platform::isSymbolicLink(file)) {
                    AppendError("Konnte Datei " + file + " nicht löschen", reasonOf(std::current_exception(), file));
                    result = false;
                }
            }
        }

        // The tool's own files last: a folder interrupted while being deleted
        // still shows whose it is.
        for (const char* own : {localcopy::kUnfinishedName, localcopy::kRecordName}) {
            const std::string path = platform::joinPath(folder, own);
            if (!result || !platform::fileExists(path))
                continue;
            if (const platform::Status st = platform::deleteFile(path); !st) {
                AppendError("Konnte Datei " + path + " nicht löschen", reasonOf(st, path));
                result = false;
            }
        }
        if (result && withSubfolders) {
            auto rest = platform::valueOrThrow(platform::listEntries(folder));
            for (const auto& e : rest) {
                const std::string p = platform::joinPath(folder, e.name);
                if (e.kind == platform::EntryKind::Folder) {
                    DeleteTree(p, result);
                } else if (const platform::Status st = platform::deleteFile(p); !st) {
                    AppendError("Konnte Datei " + p + " nicht löschen", reasonOf(st, p));
                    result = false;
                }
            }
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

bool TNLQ_ClientUpdate::AllFilesInFolderLock(const std::string& folder)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxLock, [&] {
        const std::vector<std::string> files = enumerate(folder);
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "sperren");
        result = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            try {
                platform::throwIfFailed(platform::probeExclusive(file));
                platform::reachedPhase("sperren");
                if (OnProgressSetPos)
                    OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
            } catch (...) {
                AppendError("Konnte Datei " + file + " nicht sperren", lockReasonOf(std::current_exception(), file));
                result = false;
            }
        }
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::FolderRename(const std::string& source, std::string& target)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxRename, [&] {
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

        if (platform::folderExists(target)) {
            if (generated || !platform::valueOrThrow(platform::folderIsEmpty(target))) {
                AppendError("Ordner " + target + " schon da und nicht leer.");
                result = false;
            } else {
                result = AllFilesInFolderCopy(source, target);
                // The record goes along: the folder stays recognisable as a copy.
                for (const char* own : {localcopy::kRecordName, localcopy::kUnfinishedName}) {
                    const std::string from = platform::joinPath(source, own);
                    if (!result || !platform::fileExists(from))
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
        } else {
            try {
                for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
                    platform::throwIfFailed(platform::moveFolder(source, target));
                    if (platform::folderExists(target))
                        break;
                    platform::sleepMs(kMovePauseMs);
                }
                result = platform::folderExists(target);
            } catch (...) {
                AppendError("Konnte Ordner " + source + " nicht in " + target + " umbenennen.",
                            reasonOf(std::current_exception(), source));
                result = false;
            }
        }
    });
    return completed && result;
}

std::string TNLQ_ClientUpdate::RefuseLocalFolder(const std::string& server, const std::string& local)
{
    if (std::string refused = RefuseByIdentity(server, local); !refused.empty())
        return refused;
    std::string foreign;
    switch (localcopy::Classify(local, server, &foreign)) {
    case localcopy::Ownership::Foreign:
        return "Ordner " + local + " ist keine lokale Installation, er enthält " + foreign;
    case localcopy::Ownership::NotFolder:
        return "Pfad " + local + " ist kein Ordner";
    default:
        return {};
    }
}

std::string TNLQ_ClientUpdate::RefuseByIdentity(const std::string& server, const std::string& local)
{
    const std::string bare = platform::excludeTrailingDelimiter(local);
    if (bare.empty() || platform::isRelativePath(bare) || platform::extractFileName(bare).empty())
        return "Ordner " + local + " kann keine lokale Installation sein";
    if (platform::sameOrInside(local, server))
        return "Ordner " + local + " ist der Serverordner " + server + " oder liegt darin";
    if (platform::sameOrInside(server, local))
        return "Ordner " + local + " enthält den Serverordner " + server;
    const std::string programFolder = platform::extractFileDir(platform::runningProgramPath());
    if (!programFolder.empty() && platform::sameOrInside(programFolder, local))
        return "Ordner " + local + " enthält das laufende Programm (" + programFolder + ")";
    return {};
}

bool TNLQ_ClientUpdate::UpdateFolders(const TPair& APfade)
{
    bool result = true;
    const bool completed = ZTAGuarded(kCtxUpdate, [&] {
        FFehlerList.clear();
        if (OnProgressStart)
            OnProgressStart("Aktualisiere lokale Installation", "", true);
        runThenHide(OnProgressHide, [&] {
            const std::string& local = APfade.Value;
            std::string aside;

            // Nothing is probed, moved or deleted in a folder that is not a
            // local installation of this tool.
            if (std::string refused = RefuseLocalFolder(APfade.Key, local); !refused.empty()) {
                AppendError(refused);
                result = false;
                return;
            }
            // A local folder deleted by hand is simply built again.
            const bool present = platform::folderExists(local);
            if (present) {
                result = AllFilesInFolderLock(local);
                if (!result)
                    return;
                result = FolderRename(local, aside);
                if (!result)
                    return;
                platform::reachedPhase("beiseite");
            }

            if (!platform::folderExists(local)) {
                const platform::Status created =
                    present ? platform::createFolder(local) : platform::createFolderWithParents(local);
                if (!created) {
                    // Put the old installation back where the configuration
                    // expects it, rather than leave it under the aside name.
                    if (!aside.empty() && !platform::pathExists(local) && !platform::isSymbolicLink(local)) {
                        std::string back = local;
                        if (!FolderRename(aside, back))
                            LogOldCopyAside(aside);
                    }
                    platform::throwIfFailed(created);
                }
            }
            // First into the new folder: says that it is being filled and
            // where the old copy waits, for the recovery after a crash.
            result = localcopy::WriteUnfinished(local, aside).ok();
            if (result)
                result = CopyFolderFiles(APfade.Key, local, aside);
            if (result) {
                platform::reachedPhase("kopieren-ende");
                result = SealCopy(APfade.Key, local);
            }
            if (result) {
                if (!aside.empty()) {
                    // An old copy made by hand has no record; it gets one, so
                    // that a crash while it is deleted leaves a folder still
                    // known as the tool's (the record goes last).
                    if (!platform::fileExists(platform::joinPath(aside, localcopy::kRecordName)))
                        (void)localcopy::WriteRecord(aside, APfade.Key);
                    AllFilesInFolderDelete(aside);
                }
            } else {
                AllFilesInFolderDelete(local);
                if (!aside.empty()) {
                    std::string back = local;
                    if (!FolderRename(aside, back))
                        LogOldCopyAside(aside);
                }
            }
        });
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::SealCopy(const std::string& server, const std::string& local)
{
    // Point of no return: the aside folder goes next, so the new copy must
    // be on the disk before its record says it is complete.
    platform::Status s = platform::syncFileSystemOf(local);
    if (s)
        s = localcopy::WriteRecord(local, server);
    if (s)
        s = platform::deleteFile(platform::joinPath(local, localcopy::kUnfinishedName));
    if (!s) {
        AppendError("Konnte die Kopie in " + local + " nicht abschließen", reasonOf(s, local));
        return false;
    }
    return true;
}

bool TNLQ_ClientUpdate::DeleteTree(const std::string& folder, bool& ok)
{
    auto entries = platform::listEntries(folder);
    if (!entries) {
        AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(entries.status(), folder));
        ok = false;
        return false;
    }
    // The tool's own files last: a folder interrupted while being deleted
    // still shows whose it is.
    std::stable_partition(entries->begin(), entries->end(),
                          [](const platform::FolderEntry& e) { return !localcopy::IsOwnFile(e.name); });
    for (const auto& e : *entries) {
        const std::string path = platform::joinPath(folder, e.name);
        if (e.kind == platform::EntryKind::Folder) {
            DeleteTree(path, ok);
        } else if (const platform::Status st = platform::deleteFile(path);
                   !st && (platform::pathExists(path) || platform::isSymbolicLink(path))) {
            AppendError("Konnte Datei " + path + " nicht löschen", reasonOf(st, path));
            ok = false;
        }
    }
    if (!ok)
        return ok;
    if (const platform::Status st = platform::removeEmptyFolder(folder); !st) {
        AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(st, folder));
        ok = false;
    }
    return ok;
}

bool TNLQ_ClientUpdate::CheckTreeRemovable(const std::string& folder, bool probeFiles)
{
    auto entries = platform::listEntries(folder);
    if (!entries) {
        AppendError("Konnte Verzeichnis " + folder + " nicht lesen", reasonOf(entries.status(), folder));
        return false;
    }
    bool ok = true;
    for (const auto& e : *entries) {
        const std::string path = platform::joinPath(folder, e.name);
        const platform::Status probed =
            probeFiles && e.kind == platform::EntryKind::File ? platform::probeExclusive(path) : platform::Status();
        if (!probed) {
            AppendError("Konnte Datei " + path + " nicht sperren", lockReasonOf(probed, path));
            ok = false;
        } else if (const platform::Status s = platform::checkDeletable(path); !s) {
            AppendError("Konnte Datei " + path + " nicht löschen", reasonOf(s, path));
            ok = false;
        } else if (e.kind == platform::EntryKind::Folder && !CheckTreeRemovable(path, true)) {
            ok = false;
        }
    }
    return ok;
}

bool TNLQ_ClientUpdate::Remove(const std::vector<std::string>& APfade, const std::string& server)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxRemove, [&] {
        if (OnProgressStart)
            OnProgressStart("Lösche Verzeichnisse", "", true);
        runThenHide(OnProgressHide, [&] {
            result = true;
            // Everything is checked before anything is deleted: either every
            // folder goes with all it holds, or nothing is touched.
            for (const std::string& folder : APfade) {
                if (!result)
                    break;
                if (platform::isSymbolicLink(folder))
                    continue; // only the link itself goes
                std::string foreign;
                const auto owner = localcopy::Classify(folder, server, &foreign);
                if (owner == localcopy::Ownership::NotFolder) {
                    AppendError("Pfad " + folder + " ist kein Ordner");
                    result = false;
                } else if (owner == localcopy::Ownership::Foreign) {
                    AppendError("Ordner " + folder + " ist keine lokale Installation, er enthält " + foreign);
                    result = false;
                } else {
                    result = AllFilesInFolderLock(folder) && CheckTreeRemovable(folder, false);
                    if (!result)
                        break;
                    if (const platform::Status st = platform::checkDeletable(folder); !st) {
                        AppendError("Konnte Verzeichnis " + folder + " nicht löschen", reasonOf(st, folder));
                        result = false;
                    }
                }
            }
            for (const std::string& folder : APfade) {
                if (!result)
                    break;
                result = AllFilesInFolderDelete(folder, true);
            }
        });
    });
    return completed && result;
}

std::string TNLQ_ClientUpdate::RecoverInterrupted(const std::string& local)
{
    std::string report;
    ZTAGuarded(kCtxRecover, [&] {
        if (local.empty() || platform::isRelativePath(local))
            return;
        const std::vector<std::string> asides = localcopy::AsideFolders(local);
        const auto unfinished = platform::folderExists(local) ? localcopy::ReadUnfinished(local) : std::nullopt;
        const bool localEmpty = platform::folderExists(local) && localcopy::Classify(local, "") == localcopy::Ownership::Empty;
        if (asides.empty() && !unfinished)
            return;

        std::vector<std::string> ours, foreign;
        // The tool's: with its record, named by the marker, or a copy made by
        // hand that was moved aside before it ever got a record.
        for (const auto& a : asides) {
            const bool mine = (unfinished && *unfinished == a)
                || localcopy::Classify(a, "") == localcopy::Ownership::Ours
                || localcopy::Classify(a, "") == localcopy::Ownership::HandCopy;
            (mine ? ours : foreign).push_back(a);
        }
        for (const auto& f : foreign)
            report += " Fremder Ordner bleibt unberührt: " + f + ".";

        const bool incomplete = unfinished || localEmpty || !platform::folderExists(local);
        if (!incomplete) {
            // The new copy is complete: the old ones are no longer needed.
            for (const auto& a : ours) {
                FFehlerList.clear();
                bool ok = true;
                DeleteTree(a, ok);
                report += ok ? " Alte Kopie " + a + " gelöscht." : " Alte Kopie " + a + " konnte nicht gelöscht werden.";
            }
            return;
        }
        // The new copy is incomplete: put the old one back.
        std::string restore;
        if (unfinished && !unfinished->empty() && platform::folderExists(*unfinished))
            restore = *unfinished;
        else if (ours.size() == 1)
            restore = ours.front();
        if (platform::folderExists(local)) {
            FFehlerList.clear();
            bool ok = true;
            DeleteTree(local, ok);
            if (!ok) {
                report += " Unvollständige Kopie " + local + " konnte nicht gelöscht werden.";
                return;
            }
            report += " Unvollständige Kopie " + local + " gelöscht.";
        }
        if (restore.empty()) {
            report += " Keine frühere Kopie gefunden; die nächste Aktualisierung legt " + local + " neu an.";
            return;
        }
        const platform::Status moved = platform::moveFolder(restore, local);
        report += moved ? " Frühere Kopie " + restore + " wieder nach " + local + " gebracht."
                        : " Frühere Kopie " + restore + " konnte nicht zurück: " + moved.text();
    });
    if (!report.empty())
        report = "Unterbrochene Aktualisierung von " + local + " gefunden:" + report;
    return report;
}
