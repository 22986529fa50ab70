#include "engine/clientUpdate.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>

#include "config/clientConfig.h"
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
    // The file as the copy wrote it, for the record.
    std::optional<localcopy::RecordEntry> written;
    bool reused = false; // taken from the old copy
};

// Which files the old copy may give instead of the server: what its record
// says of each file, as copied from the server and as written.
struct ReusePlan {
    std::string from; // the old copy ("" for none)
    std::map<std::string, localcopy::RecordEntry> recorded;
    // Whether the server's file system keeps identities and change times
    // that change with every rewrite (not on FUSE: there size, time and
    // permissions must do).
    bool serverStampsTrusted = false;

    // The old copy's file when it may stand in for the server's file now:
    // the server's file is provably the one copied then, and the old copy's
    // file provably as written then. The menu program, which the update
    // check compares by content, always comes from the server.
    std::optional<std::string> reusable(const std::string& name, const platform::FileStamp& server) const
    {
        if (from.empty() || name == clientconfig::kMenuProgram)
            return std::nullopt;
        const auto r = recorded.find(name);
        if (r == recorded.end() || !r->second.source || !r->second.copy)
            return std::nullopt;
        const platform::FileStamp& then = *r->second.source;
        const bool serverSame = serverStampsTrusted
            ? then == server
            : then.size == server.size && then.mtimeNs == server.mtimeNs && then.mode == server.mode;
        if (!serverSame)
            return std::nullopt;
        std::string old = platform::joinPath(from, name);
        const auto now = stampIn(oldStamps, from, name);
        if (!now || *now != *r->second.copy)
            return std::nullopt;
        return old;
    }

    // The stamps of the files of a folder as one listing gave them (where
    // the system gives them with the listing), so that no file is looked
    // up by its whole path once more.
    using Stamps = std::map<std::string, platform::FileStamp>;
    static Stamps stampsOf(const std::string& folder)
    {
        Stamps m;
        if (auto entries = platform::listEntries(folder))
            for (const auto& e : *entries)
                if (e.stamp)
                    m.emplace(e.name, *e.stamp);
        return m;
    }
    static std::optional<platform::FileStamp> stampIn(const Stamps& m, const std::string& folder,
                                                      const std::string& name)
    {
        if (const auto it = m.find(name); it != m.end())
            return it->second;
        // Not in the listing (a link to a file, or Windows): ask the file.
        auto st = platform::fileStamp(platform::joinPath(folder, name));
        return st ? std::optional<platform::FileStamp>(*st) : std::nullopt;
    }

    Stamps sourceStamps, oldStamps;
    std::string source;
};

// Copies one file into target. A file that the old copy holds as it was
// copied from the server's unchanged file is not read from the server
// again: it gets a second name in the new folder (a hard link: same
// content, mode and time), or a local copy where links are not possible.
// The old copy stays complete either way, so an undo is unaffected.
CopyOutcome copyFile(const std::string& file, const std::string& target, const ReusePlan& plan,
                     const std::optional<platform::FileStamp>& server, bool& reused, bool& linked)
{
    CopyOutcome o;
    const std::string name = platform::extractFileName(file);
    const std::string to = platform::joinPath(target, name);
    reused = linked = false;
    if (const auto from = server ? plan.reusable(name, *server) : std::nullopt) {
        o.status = platform::linkFile(*from, to);
        if (o.status || o.status.kind() == platform::ErrorKind::Exists)
            return reused = linked = o.status.ok(), o;
        o.notes = {};
        o.status = platform::copyFileNoOverwrite(*from, to, o.notes);
        if (o.status || o.status.kind() == platform::ErrorKind::Exists)
            return reused = o.status.ok(), o;
        o.notes = {};
    }
    o.status = platform::copyFileNoOverwrite(file, to, o.notes);
    return o;
}

CopyOutcome copyOne(const std::string& file, const std::string& target, const ReusePlan& plan)
{
    // Taken before the copy: if the file changes after, the next update
    // sees a stamp that no longer matches and copies it again.
    const std::string name = platform::extractFileName(file);
    const std::optional<platform::FileStamp> server = ReusePlan::stampIn(plan.sourceStamps, plan.source, name);
    bool reused = false, linked = false;
    CopyOutcome o = copyFile(file, target, plan, server, reused, linked);
    if (o.status && linked) {
        // A second name of the old copy's file: as that was. Its change
        // time moved with the link; the record gets the new one once the
        // old copy is gone.
        const auto old = plan.oldStamps.find(name);
        if (old != plan.oldStamps.end()) {
            o.written = localcopy::RecordEntry{name, old->second.size, old->second.mtimeNs, server, old->second};
            o.reused = true;
            return o;
        }
    }
    if (o.status) {
        o.written = localcopy::EntryOf(target, name);
        if (!o.written)
            o.status = platform::Status::failure("Datei kopieren", platform::joinPath(target, name),
                                                 "nach dem Kopieren nicht vorhanden");
        else
            o.written->source = server;
        o.reused = reused;
    }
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
        ReusePlan plan;
        plan.source = source;
        plan.sourceStamps = ReusePlan::stampsOf(source);
        if (!reuseFrom.empty())
            if (auto record = localcopy::ReadRecord(reuseFrom)) {
                plan.from = reuseFrom;
                plan.serverStampsTrusted = platform::changeStampsTrusted(source);
                plan.oldStamps = ReusePlan::stampsOf(reuseFrom);
                for (auto& f : record->files)
                    plan.recorded.emplace(f.name, std::move(f));
            }
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "Kopieren");
        result = true;
        FCopied.clear();
        FReusedAny = false;
        NotKeptTally notKept;
        const std::size_t workers = platform::isRemoteFolder(source) ? kShareWorkers : 1;
        copyInOrder(
            files.size(), workers, [&](std::size_t i) { return copyOne(files[i], target, plan); },
            [&](std::size_t i, CopyOutcome o) {
                const std::string& file = files[i];
                try {
                    if (o.status.kind() == platform::ErrorKind::Changed) {
                        AppendError("Konnte Datei " + file + " nicht kopieren", o.status.germanReason());
                        result = false;
                        return;
                    }
                    platform::throwIfFailed(o.status);
                    FCopied.push_back(*o.written);
                    FReusedAny = FReusedAny || o.reused;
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

namespace {

constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 250;

// Whether folder is or holds the folder the running program lies in.
bool holdsRunningProgram(const std::string& folder)
{
    const std::string programFolder = platform::extractFileDir(platform::runningProgramPath());
    return !programFolder.empty() && platform::sameOrInside(programFolder, folder);
}

// A free aside name for local: local + "hhnnsszzz" of now, or the next free
// number after it (two moves within one millisecond, or a clock set back).
std::string freshAsideName(const std::string& local)
{
    const std::string base = platform::lexicallyPlain(local);
    long long n = std::stoll(timeStamp());
    for (int i = 0; i < 1000; ++i, n = (n + 1) % 1000000000) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", n);
        const std::string name = base + digits;
        if (!platform::pathExists(name) && !platform::isSymbolicLink(name))
            return name;
    }
    return base + timeStamp();
}

// What the tool's evidence says of a folder at the local path or beside it.
enum class CopyState {
    Missing,  // nothing there
    Empty,    // an empty folder
    Complete, // record valid, no marker, every recorded file present
    Marked,   // the marker (or its temporary file): being filled or discarded
    Remains,  // the tool's, but neither: what deleting an old copy left
    HandCopy, // no record or marker, but the menu program: made by hand or an earlier version
    Other     // not the tool's, or not a folder
};

CopyState stateOf(const std::string& folder, const std::string& server)
{
    switch (localcopy::Classify(folder, server)) {
    case localcopy::Ownership::Missing:
        return CopyState::Missing;
    case localcopy::Ownership::Empty:
        return CopyState::Empty;
    case localcopy::Ownership::HandCopy:
        return CopyState::HandCopy;
    case localcopy::Ownership::Ours:
        break;
    default:
        return CopyState::Other;
    }
    if (auto entries = platform::listEntries(folder))
        for (const auto& e : *entries)
            if (localcopy::IsMarkerName(e.name))
                return CopyState::Marked;
    return localcopy::CheckComplete(folder).empty() ? CopyState::Complete : CopyState::Remains;
}

bool hasMarker(const std::string& folder)
{
    if (auto entries = platform::listEntries(folder, false))
        for (const auto& e : *entries)
            if (localcopy::IsMarkerName(e.name))
                return true;
    return false;
}

// Text read from a file anyone may write, fit for one log line.
std::string printable(const std::string& text)
{
    std::string r;
    for (unsigned char c : text.substr(0, 300))
        r += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return text.size() > 300 ? r + "..." : r;
}

} // namespace

std::string TNLQ_ClientUpdate::InstallationFolder(const std::string& local)
{
    const std::string plain = platform::lexicallyPlain(local);
    if (platform::isSymbolicLink(plain) && platform::folderExists(plain))
        if (auto real = platform::resolveFolder(plain))
            return *real;
    return plain;
}

std::string TNLQ_ClientUpdate::RefuseLocalFolder(const std::string& server, const std::string& local,
                                                 const std::string& root)
{
    if (std::string refused = RefuseByIdentity(server, local, root); !refused.empty())
        return refused;
    const std::string folder = InstallationFolder(local);
    if (platform::isSymbolicLink(folder))
        return "Pfad " + local + " ist eine Verknüpfung ohne Ziel";
    std::string foreign;
    switch (localcopy::Classify(folder, server, &foreign)) {
    case localcopy::Ownership::Foreign:
        return "Ordner " + local + " ist keine lokale Installation, er enthält " + foreign;
    case localcopy::Ownership::NotFolder:
        return "Pfad " + local + " ist kein Ordner";
    default:
        return {};
    }
}

std::string TNLQ_ClientUpdate::RefuseByIdentity(const std::string& server, const std::string& local,
                                                const std::string& root)
{
    const std::string plain = platform::lexicallyPlain(local);
    const std::string name = platform::extractFileName(plain);
    if (plain.empty() || platform::isRelativePath(plain) || name.empty() || name == "..")
        return "Ordner " + local + " kann keine lokale Installation sein";
    if (!server.empty() && platform::sameOrInside(local, server))
        return "Ordner " + local + " ist der Serverordner " + server + " oder liegt darin";
    if (!server.empty() && platform::sameOrInside(server, local))
        return "Ordner " + local + " enthält den Serverordner " + server;
    const std::string bareRoot = root.size() > 1 ? platform::lexicallyPlain(root) : root;
    if (!bareRoot.empty() && platform::sameOrInside(bareRoot, local))
        return "Ordner " + local + " enthält das Installationsverzeichnis " + bareRoot;
    if (holdsRunningProgram(local))
        return "Ordner " + local + " enthält das laufende Programm ("
            + platform::extractFileDir(platform::runningProgramPath()) + ")";
    return {};
}

std::string TNLQ_ClientUpdate::LockInstallation(platform::FolderLock& lock, const std::string& local, bool wait)
{
    const std::string folder = InstallationFolder(local);
    for (int waited = 0;; waited += kLockPollMs) {
        const platform::Status s = lock.tryTake(folder);
        if (s)
            return {};
        if (s.kind() == platform::ErrorKind::NotFound)
            return "Der Ordner " + platform::extractFileDir(folder) + " für die lokale Installation " + local
                + " fehlt (ist das Laufwerk verbunden?)";
        if (s.kind() != platform::ErrorKind::InUse)
            return "Die lokale Installation " + local + " kann nicht gesperrt werden (" + s.germanReason() + ")";
        if (!wait || waited >= kLockWaitMs)
            return "Die lokale Installation " + local
                + " wird gerade von einem anderen Programm bearbeitet (einer anderen Konfiguration oder einem "
                  "anderen Benutzer); bitte später noch einmal versuchen";
        platform::sleepMs(kLockPollMs);
    }
}

std::string TNLQ_ClientUpdate::CreateLocalFolder(const std::string& local)
{
    const std::string folder = platform::lexicallyPlain(local);
    const std::string parent = platform::extractFileDir(folder);
    if (parent.empty() || !platform::folderExists(parent))
        return "Der Ordner " + parent + " für die lokale Installation " + local
            + " fehlt (ist das Laufwerk verbunden?); er wird nicht angelegt";
    if (const platform::Status st = platform::createFolder(folder); !st && !platform::folderExists(folder))
        return "Konnte Ordner " + local + " nicht anlegen (" + st.germanReason() + ")";
    return {};
}

bool TNLQ_ClientUpdate::UpdateFolders(const TPair& APfade, const std::string& root)
{
    bool result = true;
    const bool completed = ZTAGuarded(kCtxUpdate, [&] {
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

            std::string aside;
            if (platform::folderExists(local)) {
                result = AllFilesInFolderLock(local);
                if (!result)
                    return;
                result = FolderRename(local, aside);
                if (!result)
                    return;
                platform::reachedPhase("beiseite");
                if (const platform::Status created = platform::createFolder(local); !created) {
                    // Put the old installation back where the configuration
                    // expects it, rather than leave it under the aside name.
                    if (!platform::pathExists(local) && !platform::isSymbolicLink(local)) {
                        std::string back = local;
                        if (!FolderRename(aside, back))
                            LogOldCopyAside(aside);
                    }
                    platform::throwIfFailed(created);
                }
            } else if (std::string why = CreateLocalFolder(local); !why.empty()) {
                return refuse(why);
            }
            // First into the new folder: says that it is being filled and
            // where the old copy waits, for the recovery after a crash.
            if (const platform::Status marked = localcopy::WriteUnfinished(local, aside); !marked) {
                AppendError("Konnte Datei " + platform::joinPath(local, localcopy::kUnfinishedName) + " nicht anlegen",
                            reasonOf(marked, local));
                result = false;
            }
            if (result)
                result = CopyFolderFiles(server, local, aside);
            if (result) {
                platform::reachedPhase("kopieren-ende");
                result = SealCopy(server, local);
            }
            if (result) {
                if (!aside.empty()) {
                    FPendingAside = aside;
                    FPendingPair = TPair{server, local};
                    if (!DeferAsideDeletion)
                        FinishPendingAside();
                }
            } else if (!aside.empty()) {
                if (!PutBack(aside, local, nullptr))
                    LogOldCopyAside(aside);
            } else {
                // There was no old copy: what this update made goes again.
                AllFilesInFolderDelete(local);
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
    // Point of no return: the aside folder goes next, so the new copy must
    // be on the disk before its record says it is complete.
    if (const platform::Status synced = platform::syncFileSystemOf(local); !synced)
        return fail(reasonOf(synced, local));
    // The record says what the copy wrote; it is written only when the
    // folder still holds all of that, as written. The stamps are taken
    // now, after the flush (which on Windows may touch a write-protected
    // file's attributes).
    auto entries = platform::listEntries(local);
    if (!entries)
        return fail(reasonOf(entries.status(), local));
    std::map<std::string, const platform::FolderEntry*> present;
    for (const auto& e : *entries)
        if (e.kind == platform::EntryKind::File)
            present.emplace(e.name, &e);
    for (auto& f : FCopied) {
        const auto it = present.find(f.name);
        if (it == present.end())
            return fail("Datei " + f.name + " ist nicht mehr da");
        if (it->second->size != f.size || it->second->mtimeNs != f.mtimeNs)
            return fail("Datei " + f.name + " wurde nach dem Kopieren verändert");
        if (auto now = it->second->stamp ? it->second->stamp : ReusePlan::stampIn({}, local, f.name))
            f.copy = *now;
    }
    platform::Status s = localcopy::WriteRecord(local, server, FCopied);
    if (s)
        for (const auto& e : *entries)
            if (s && localcopy::IsMarkerName(e.name))
                s = platform::deleteFile(platform::joinPath(local, e.name));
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
    ZTAGuarded(kCtxDelete, [&] {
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
    const auto now = ReusePlan::stampsOf(local);
    for (auto& f : FCopied)
        if (auto st = ReusePlan::stampIn(now, local, f.name))
            f.copy = *st;
    // Not written: the record as sealed stays valid; only the next update
    // then copies those files from the server again.
    (void)localcopy::WriteRecord(local, server, FCopied);
}

bool TNLQ_ClientUpdate::PutBack(const std::string& aside, const std::string& local, std::string* report)
{
    std::string incomplete;
    if (platform::isSymbolicLink(local)) {
        AppendError("Pfad " + local + " ist eine Verknüpfung; die Kopie in " + aside + " bleibt dort");
        return false;
    }
    if (platform::folderExists(local)) {
        if (localcopy::Classify(local, "") == localcopy::Ownership::Empty) {
            if (const platform::Status st = platform::removeEmptyFolder(local); !st) {
                AppendError("Konnte Verzeichnis " + local + " nicht löschen", reasonOf(st, local));
                return false;
            }
        } else {
            // Out of the way first, not deleted: until the complete copy is
            // back, nothing may go that could be needed.
            if (!hasMarker(local))
                (void)localcopy::WriteUnfinished(local, "");
            incomplete = freshAsideName(local);
            if (!FolderRename(local, incomplete))
                return false;
            platform::reachedPhase("zurueckholen");
        }
    }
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

std::string TNLQ_ClientUpdate::DiscardAside(const std::string& aside)
{
    // Marked first: an interruption from here on leaves a folder that the
    // next start knows it may empty.
    if (!hasMarker(aside))
        (void)localcopy::WriteUnfinished(aside, "");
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

bool TNLQ_ClientUpdate::DeleteOwnFiles(const std::string& folder)
{
    auto entries = platform::listEntries(folder);
    if (!entries)
        return true;
    // The marker before the record: a folder left with only its record is
    // still known as an old copy of the tool's.
    std::stable_partition(entries->begin(), entries->end(),
                          [](const platform::FolderEntry& e) { return localcopy::IsMarkerName(e.name); });
    bool ok = true;
    for (const auto& e : *entries) {
        if (!localcopy::IsOwnFile(e.name))
            continue;
        const std::string path = platform::joinPath(folder, e.name);
        if (const platform::Status st = platform::deleteFile(path); !st && platform::pathExists(path)) {
            AppendError("Konnte Datei " + path + " nicht löschen", reasonOf(st, path));
            ok = false;
        }
    }
    return ok;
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

bool TNLQ_ClientUpdate::Remove(const std::vector<std::string>& APfade, const std::string& server,
                               const std::string& root)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxRemove, [&] {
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
                if (platform::isSymbolicLink(folder))
                    continue; // only the link itself goes
                if (std::string refused = RefuseByIdentity(server, given, root); !refused.empty()) {
                    AppendError(refused);
                    result = false;
                    break;
                }
                locks.push_back(std::make_unique<platform::FolderLock>());
                if (std::string busy = LockInstallation(*locks.back(), folder); !busy.empty()) {
                    AppendError(busy);
                    result = false;
                    break;
                }
                std::string foreign;
                const auto owner = localcopy::Classify(folder, server, &foreign);
                if (owner == localcopy::Ownership::NotFolder) {
                    AppendError("Pfad " + given + " ist kein Ordner");
                    result = false;
                } else if (owner == localcopy::Ownership::Foreign) {
                    AppendError("Ordner " + given + " ist keine lokale Installation, er enthält " + foreign);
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
            for (const std::string& folder : folders) {
                if (!result)
                    break;
                result = AllFilesInFolderDelete(folder, true);
            }
        });
    });
    return completed && result;
}

std::string TNLQ_ClientUpdate::RecoverInterrupted(const std::string& local, const std::string& server,
                                                  const std::string& root)
{
    std::string report;
    std::string heading = "Unterbrochene Aktualisierung von " + local + " gefunden:";
    ZTAGuarded(kCtxRecover, [&] {
        FFehlerList.clear();
        if (!RefuseByIdentity(server, local, root).empty())
            return;
        const std::string folder = InstallationFolder(local);
        if (platform::isSymbolicLink(folder))
            return;
        if (localcopy::AsideFolders(folder).empty() && !(platform::folderExists(folder) && hasMarker(folder)))
            return;
        platform::FolderLock lock;
        if (std::string busy = LockInstallation(lock, folder, false); !busy.empty()) {
            // Being worked on, not interrupted: not ours to repair now.
            heading = busy + ";";
            report = " beim Start nichts verändert.";
            return;
        }

        // The local folder and each aside folder, as the evidence shows them.
        const CopyState here = stateOf(folder, server);
        struct Aside {
            std::string path;
            CopyState state;
        };
        std::vector<Aside> asides;
        for (const auto& a : localcopy::AsideFolders(folder)) {
            if (holdsRunningProgram(a) || !RefuseByIdentity(server, a, root).empty()) {
                report += " Ordner " + a + " enthält das laufende Programm, den Server- oder den "
                          "Installationsordner und bleibt unberührt.";
                continue;
            }
            const CopyState st = stateOf(a, server);
            if (st == CopyState::Other)
                report += " Fremder Ordner bleibt unberührt: " + a + ".";
            if (st != CopyState::Other)
                asides.push_back({a, st});
        }
        // The marker may name the aside folder with the previous copy;
        // anything else it names is not the tool's to move.
        std::string named;
        if (here == CopyState::Marked)
            if (const auto content = localcopy::ReadUnfinished(folder); content && !content->empty()) {
                if (localcopy::IsAsideOf(*content, folder))
                    named = platform::lexicallyPlain(*content);
                else
                    report += " Der Vermerk in " + folder + " nennt " + printable(*content)
                        + ", keinen Ordner daneben; nicht beachtet.";
            }

        // With a usable copy at the local path, what is known to be the
        // tool's and no longer needed goes: old complete copies (only with a
        // complete one in place), incomplete ones, remains.
        auto discardBeside = [&](CopyState kept) {
            for (const auto& a : asides) {
                const bool discard = a.state == CopyState::Marked || a.state == CopyState::Remains
                    || (kept == CopyState::Complete && a.state == CopyState::Complete)
                    || (kept == CopyState::Complete && a.state == CopyState::Empty);
                if (discard && platform::folderExists(a.path))
                    report += " Alte Kopie " + DiscardAside(a.path);
                else if (a.state == CopyState::HandCopy || a.state == CopyState::Complete)
                    report += " Frühere Kopie " + a.path + " bleibt unberührt.";
            }
        };

        if (here == CopyState::Complete || here == CopyState::HandCopy) {
            discardBeside(here);
            return;
        }
        if (here != CopyState::Missing && here != CopyState::Empty && here != CopyState::Marked) {
            report += " Der Ordner " + folder + " ist keine vollständige Kopie und trägt keinen Vermerk; "
                      "nichts verändert.";
            return;
        }

        // No usable copy at the local path: one complete copy beside it comes
        // back, chosen only where the evidence is unambiguous.
        std::vector<const Aside*> complete, hand;
        const Aside* chosen = nullptr;
        for (const auto& a : asides) {
            if (a.state == CopyState::Complete)
                complete.push_back(&a);
            if (a.state == CopyState::HandCopy)
                hand.push_back(&a);
            if (!named.empty() && a.path == named && (a.state == CopyState::Complete || a.state == CopyState::HandCopy))
                chosen = &a;
        }
        if (!chosen && complete.size() == 1)
            chosen = complete.front();
        if (!chosen && complete.empty() && hand.size() == 1)
            chosen = hand.front();
        if (!chosen) {
            if (complete.size() + hand.size() > 1)
                report += " Mehrere frühere Kopien, keine davon eindeutig die letzte; keine zurückgeholt.";
            if (here == CopyState::Marked)
                report += " Unvollständige Kopie " + folder + " bleibt, die nächste Aktualisierung ersetzt sie.";
            else
                report += " Keine frühere Kopie gefunden; die nächste Aktualisierung legt " + folder + " neu an.";
            return;
        }
        const CopyState restored = chosen->state;
        const std::string from = chosen->path;
        if (!PutBack(from, folder, &report)) {
            report += " Frühere Kopie " + from + " konnte nicht zurück";
            std::string lines;
            for (const auto& l : FFehlerList)
                lines += (lines.empty() ? ": " : "; ") + l;
            report += lines + ".";
            return;
        }
        std::erase_if(asides, [&](const Aside& a) { return a.path == from; });
        discardBeside(restored);
    });
    if (report.empty())
        return {};
    return heading + report;
}
