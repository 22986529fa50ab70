// The folder copy: every file of the server folder into the new local
// folder, on a few threads from a share, taking from the old copy what it
// provably holds unchanged (the reuse plan), with one error line per file
// that could not be copied.
#include <memory>
#include <optional>

#include "config/clientConfig.h"
#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "engine/copyInOrder_p.h"
#include "platform/hooks.h"
#include "platform/path.h"

using namespace clientupdate;

namespace {

const char* const kCtxCopy = "TNLQ_ClientUpdate.AllFilesInFolderCopy";

// The old copy's file when it may stand in for the server's file now: the
// server's file is provably the one copied then, and the old copy's file
// provably as written then. The menu program, which the update check
// compares by content, always comes from the server.
std::optional<std::string> reusable(const CopyPlan& plan, const std::string& name, const platform::FileStamp& server)
{
    if (plan.from.empty() || clientconfig::IsMenuProgram(name))
        return std::nullopt;
    const auto r = plan.recorded.find(name);
    if (r == plan.recorded.end() || !r->second.source || !r->second.copy)
        return std::nullopt;
    const platform::FileStamp& then = *r->second.source;
    const bool serverSame = plan.serverStampsTrusted
        ? then == server
        : then.size == server.size && then.mtimeNs == server.mtimeNs && then.mode == server.mode;
    if (!serverSame)
        return std::nullopt;
    const auto now = stampIn(plan.oldStamps, plan.from, name);
    if (!now || *now != *r->second.copy)
        return std::nullopt;
    return platform::joinPath(plan.from, name);
}

// Where one file comes from: the server file's stamp as the plan has it,
// and the old copy's file that may stand in for it. Taken before the copy:
// if the server's file changes after, the next update sees a stamp that no
// longer matches and copies it again.
struct Source {
    std::optional<platform::FileStamp> server;
    std::optional<std::string> from;
};

Source sourceOf(const CopyPlan& plan, const std::string& file)
{
    Source s;
    const std::string name = platform::extractFileName(file);
    s.server = stampIn(plan.sourceStamps, plan.source, name);
    if (s.server)
        s.from = reusable(plan, name, *s.server);
    return s;
}

// Copies one file into the open folder to. A file that the old copy holds
// as it was copied from the server's unchanged file is not read from the
// server again: it gets a second name in the new folder (a hard link: same
// content, mode and time), or a local copy where links are not possible.
// The old copy stays complete either way, so an undo is unaffected.
CopyOutcome copyFile(const std::string& name, const platform::OpenFolder& to, const CopyPlan& plan,
                     const platform::OpenFolder* old, const Source& source, bool& reused, bool& linked)
{
    CopyOutcome o;
    reused = linked = false;
    if (source.from && old) {
        o.status = platform::linkFile(*old, name, to);
        if (o.status || o.status.kind() == platform::ErrorKind::Exists)
            return reused = linked = o.status.ok(), o;
        o.take(platform::copyFileWithNotes(*old, name, to));
        if (o.status || o.status.kind() == platform::ErrorKind::Exists)
            return reused = o.status.ok(), o;
    }
    o.take(platform::copyFileWithNotes(*plan.sourceFolder, name, to));
    return o;
}

CopyOutcome copyOne(const std::string& file, const platform::OpenFolder& to, const CopyPlan& plan,
                    const platform::OpenFolder* oldCopy, const Source& source)
{
    const std::string name = platform::extractFileName(file);
    const std::optional<platform::FileStamp>& server = source.server;
    bool reused = false, linked = false;
    CopyOutcome o = copyFile(name, to, plan, oldCopy, source, reused, linked);
    if (o.status && linked) {
        // A second name of the old copy's file: as that was. Its change
        // time moved with the link; the record gets the new one once the
        // old copy is gone.
        const auto old = plan.oldStamps.find(name);
        if (old != plan.oldStamps.end()) {
            o.written = localcopy::RecordEntry{name, old->second.size, old->second.mtimeNs, server, old->second};
            o.reused = o.linked = true;
            return o;
        }
    }
    if (o.status) {
        // Where the copy told its target's stamp, the file is not asked again.
        const auto stamp = o.notes.target ? platform::Result<platform::FileStamp>(*o.notes.target)
                                          : platform::fileStampIn(to, name);
        if (stamp)
            o.written = localcopy::RecordEntry{name, stamp->size, stamp->mtimeNs, server, *stamp};
        else
            o.status = platform::Status::failure("Datei kopieren", to.pathOf(name), "nach dem Kopieren nicht vorhanden");
        o.reused = reused;
    }
    return o;
}

// Tells the new folder the names it will hold while it is still empty,
// which makes creating them quicker (see expectNewFiles).
void announceNames(const platform::OpenFolder& target, const std::vector<std::string>& files)
{
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const std::string& f : files)
        names.push_back(platform::extractFileName(f));
    platform::expectNewFiles(target, names);
}

} // namespace

namespace clientupdate {

platform::Result<std::vector<std::string>> enumerate(const std::string& folder)
{
    auto listed = platform::listFiles(folder);
    if (listed)
        std::erase_if(*listed,
                      [](const std::string& f) { return localcopy::IsOwnFile(platform::extractFileName(f)); });
    return listed;
}

Stamps stampsOf(const std::vector<platform::FolderEntry>& entries)
{
    Stamps m;
    m.reserve(entries.size());
    for (const auto& e : entries)
        if (e.stamp)
            m.emplace(e.name, *e.stamp);
    return m;
}

Stamps stampsOf(const std::string& folder)
{
    auto entries = platform::listEntries(folder);
    return entries ? stampsOf(*entries) : Stamps();
}

std::optional<platform::FileStamp> stampIn(const Stamps& m, const std::string& folder, const std::string& name)
{
    if (const auto it = m.find(name); it != m.end())
        return it->second;
    // Not in the listing (a link to a file, or Windows): ask the file.
    auto st = platform::fileStamp(platform::joinPath(folder, name));
    return st ? std::optional<platform::FileStamp>(*st) : std::nullopt;
}

CopyPlan planCopy(const std::string& source, const std::string& oldCopy)
{
    CopyPlan plan = listSource(source);
    if (plan.listed)
        addOldCopy(plan, oldCopy);
    return plan;
}

CopyPlan listSource(const std::string& source)
{
    CopyPlan plan;
    plan.source = source;
    auto opened = platform::OpenFolder::open(source);
    if (!opened) {
        plan.listed = opened.status();
        return plan;
    }
    plan.sourceFolder = std::make_shared<const platform::OpenFolder>(std::move(*opened));
    // One listing gives the files and their stamps: on a share every
    // further question per file would be a round trip of its own.
    auto entries = plan.sourceFolder->entries();
    if (!entries) {
        plan.listed = entries.status();
        return plan;
    }
    plan.files.reserve(entries->size());
    plan.sourceStamps.reserve(entries->size());
    for (const auto& e : *entries) {
        if (localcopy::IsOwnFile(e.name))
            continue;
        std::optional<platform::FileStamp> stamp = e.stamp;
        // A link to a file is that file, as a Windows listing shows it.
        if (!stamp && e.kind == platform::EntryKind::Link)
            if (auto st = platform::fileStamp(platform::joinPath(source, e.name)))
                stamp = *st;
        if (e.kind != platform::EntryKind::File && !stamp)
            continue;
        plan.files.push_back(platform::joinPath(source, e.name));
        if (stamp)
            plan.sourceStamps.emplace(e.name, *stamp);
    }
    return plan;
}

void addOldCopy(CopyPlan& plan, const std::string& oldCopy)
{
    const std::string& source = plan.source;
    // Only what this tool copied itself and what is still as it copied it
    // (its record says so) may stand in for the server's file.
    if (!oldCopy.empty())
        if (auto record = localcopy::ReadRecord(oldCopy)) {
            plan.from = oldCopy;
            // Where that cannot be asked, every stamp must match: the
            // stricter comparison, which at worst copies more.
            const auto trusted = platform::changeStampsTrusted(source);
            plan.serverStampsTrusted = !trusted.ok() || *trusted;
            plan.oldStamps = stampsOf(oldCopy);
            plan.recorded.reserve(record->files.size());
            for (auto& f : record->files) {
                std::string name = f.name;
                plan.recorded.emplace(std::move(name), std::move(f));
            }
        }
}

} // namespace clientupdate

bool TNLQ_ClientUpdate::AllFilesInFolderCopy(const std::string& source, const std::string& target)
{
    return CopyFolderFiles(target, planCopy(source, {}));
}

bool TNLQ_ClientUpdate::CopyFolderFiles(const std::string& target, const CopyPlan& plan)
{
    bool result = false;
    const bool completed = Guarded(kCtxCopy, [&] {
        if (!plan.listed) {
            Failed(kCtxCopy, plan.listed);
            return;
        }
        const std::vector<std::string>& files = plan.files;
        // Every file goes into the folder opened here, never through a link
        // or into a folder that another user renamed into its place.
        // A target that cannot be opened fails every file with its own line.
        std::optional<platform::OpenFolder> opened;
        platform::Status targetFailed;
        const platform::OpenFolder* to = FNewCopy && FNewCopy->path() == target ? &*FNewCopy : nullptr;
        if (!to) {
            if (auto o = platform::OpenFolder::openNoFollow(target))
                to = &opened.emplace(std::move(*o));
            else
                targetFailed = o.status();
        }
        // The old copy likewise; where it cannot be opened, everything comes
        // from the server.
        std::optional<platform::OpenFolder> oldCopy;
        if (!plan.from.empty())
            if (auto o = platform::OpenFolder::openNoFollow(plan.from))
                oldCopy.emplace(std::move(*o));
        const platform::OpenFolder* old = oldCopy ? &*oldCopy : nullptr;
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "Kopieren");
        result = true;
        FCopied.clear();
        FCopied.reserve(files.size());
        FLinked.clear();
        FReusedAny = false;
        NotKeptTally notKept;
        std::size_t reported = 0;
        // Where the files are sorted first, each one's source is decided
        // there, once (on Windows that reads the stamps of both its files).
        std::vector<Source> decided;
        auto copyFile = [&](std::size_t i) {
            if (!to) {
                CopyOutcome o;
                o.status = platform::Status::failure("Datei anlegen",
                                                     platform::joinPath(target, platform::extractFileName(files[i])),
                                                     targetFailed.germanReason(), targetFailed.kind());
                return o;
            }
            if (!decided.empty())
                return copyOne(files[i], *to, plan, old, decided[i]);
            return copyOne(files[i], *to, plan, old, sourceOf(plan, files[i]));
        };
        auto reportFile = [&](std::size_t i, CopyOutcome o) {
            const std::string& file = files[i];
            if (!o.status) {
                // A file that changed while it was copied: the line names it already.
                AppendError(o.status.kind() == platform::ErrorKind::Changed
                                ? stepFailed(Step::CopyFile, file, o.status.germanReason())
                                : stepFailed(Step::CopyFile, file, o.status));
                result = false;
                return;
            }
            if (o.linked)
                FLinked.push_back(o.written->name);
            FCopied.push_back(std::move(*o.written));
            FReusedAny = FReusedAny || o.reused;
            notKept.add(o.notes);
            if (const platform::Status why = ReportDone(reported++ == 0 ? "kopieren-anfang" : "kopieren", i, file);
                !why) {
                AppendError(stepFailed(Step::CopyFile, file, why));
                result = false;
            }
        };
        // Unknown counts as local: both ways copy every file.
        const auto remote = platform::isRemoteFolder(plan.source);
        if (remote.ok() && *remote) {
            copyInOrder(files.size(), kShareWorkers, copyFile, reportFile);
        } else {
            // Before the first file: once a file is there, the folder grows.
            if (to)
                announceNames(*to, files);
            if (!plan.from.empty()) {
                decided.reserve(files.size());
                for (const std::string& f : files)
                    decided.push_back(sourceOf(plan, f));
                copyBesideQuick(
                    files.size(), [&](std::size_t i) { return decided[i].from.has_value(); }, copyFile, reportFile);
            } else
                copyInOrder(files.size(), localWorkers(), copyFile, reportFile);
        }
        notKept.log(target);
        // The server path should still name the folder that was read.
        const auto then = plan.sourceFolder->identity();
        const auto now = platform::folderIdentity(plan.source);
        if (then.ok() && (!now.ok() || *now != *then))
            ZTAInfo().WriteTextWithStamp("Der Serverordner " + plan.source
                                         + " wurde während der Aktualisierung umbenannt oder ersetzt");
    });
    return completed && result;
}
