// The refusal and ownership policy: which folder may be the local
// installation (decided on the folders themselves, not their spelling), the
// folder behind a link, the lock of an installation, and creating a
// missing local folder only where its parent exists.
#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "config/clientConfig.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/process.h"

using namespace clientupdate;

namespace {

// LockInstallation tries the lock every 250 ms and gives up once the wait reaches 5000 ms. With
// waiting on, a lock that stays in use gets 21 tries and 20 pauses, about five seconds, before the
// refusal.
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 250;

} // namespace

// True when the running program's folder is the given folder or lies inside it. If the program's
// path yields no folder, nothing counts as holding it.
bool clientupdate::holdsRunningProgram(const std::string& folder)
{
    const std::string programFolder = platform::extractFileDir(platform::runningProgramPath());
    if (programFolder.empty())
        return false;
    // Where that cannot be told, it may: such a folder is never emptied.
    const auto inside = platform::sameOrInside(programFolder, folder);
    return !inside.ok() || *inside;
}

platform::Status clientupdate::missingParentOf(const std::string& local)
{
    const std::string parent = platform::extractFileDir(platform::lexicallyPlain(local));
    // An empty parent counts as missing, as with a name that has no folder part. So such a path is
    // refused with NotFound, and no folder is created for it.
    const auto there = parent.empty() ? platform::Result<bool>(false) : platform::folderExists(parent);
    if (!there.ok())
        return refusal("Der Ordner " + parent + " für die lokale Installation " + local + " ist nicht lesbar ("
                           + there.status().germanReason() + "); er wird nicht angelegt",
                       {}, there.status().kind());
    if (!*there)
        return refusal("Der Ordner " + parent + " für die lokale Installation " + local
                           + " fehlt (ist das Laufwerk verbunden?); er wird nicht angelegt",
                       {}, platform::ErrorKind::NotFound);
    return {};
}

// Returns a refusal unless the server's menu program is a regular file. The one exception is a
// server folder that is plainly absent, which passes.
platform::Status clientupdate::unusableMenuProgram(const std::string& server)
{
    const std::string file = platform::joinPath(server, clientconfig::kMenuProgram);
    // Its kind only, never opened: a FIFO would wait for a writer, a device
    // would be read without end.
    const auto info = platform::fileInfo(file);
    std::string why;
    if (!info && info.status().kind() == platform::ErrorKind::NotFound) {
        // A server folder that is not there at all fails the copy's own
        // listing, which says so.
        const auto serverThere = platform::folderExists(server);
        // If the server folder's own existence cannot be read, this is not taken as absent. The
        // menu program is then reported as missing.
        if (serverThere.ok() && !*serverThere)
            return {};
        why = "fehlt";
    } else if (!info) {
        why = "ist nicht lesbar (" + info.status().germanReason() + ")";
    } else if (info->kind == platform::EntryKind::Folder) {
        why = "ist ein Ordner";
    } else if (info->kind != platform::EntryKind::File) {
        why = "ist keine gewöhnliche Datei";
    } else {
        return {};
    }
    return refusal("Das Hauptmenü " + file + " auf dem Server " + why
                   + "; eine Kopie ohne Hauptmenü wäre unbrauchbar, die lokale Installation bleibt, wie sie ist");
}

// Resolves the path only when it is a link that leads to an existing folder. Otherwise the plain
// spelling comes back, and the link checks in RefuseLocalFolder catch it.
std::string TNLQ_ClientUpdate::InstallationFolder(const std::string& local)
{
    const std::string plain = platform::lexicallyPlain(local);
    // A link that cannot be followed stays as given: the checks on it then
    // refuse it with their reason.
    const auto link = platform::isSymbolicLink(plain);
    const auto folder = platform::folderExists(plain);
    if (link.ok() && *link && folder.ok() && *folder)
        if (auto real = platform::resolveFolder(plain))
            return *real;
    return plain;
}

platform::Status TNLQ_ClientUpdate::RefuseLocalFolder(const std::string& server, const std::string& local,
                                                      const std::string& root)
{
    // The checks on place run on the path as given, before any link is followed. After that,
    // ownership is judged on the folder behind the link.
    if (platform::Status refused = RefuseByIdentity(server, local, root); !refused)
        return refused;
    const std::string folder = InstallationFolder(local);
    const auto link = platform::isSymbolicLink(folder);
    if (!link.ok())
        return refusal("Pfad " + local + " ist nicht lesbar", link.status().germanReason(), link.status().kind());
    // InstallationFolder still returning a link means the link could not be resolved to a folder.
    if (*link)
        return refusal("Pfad " + local + " ist eine Verknüpfung ohne Ziel", {}, platform::ErrorKind::Link);
    return refuseByContent(localcopy::Inspect(folder, server), local);
}

// Only a foreign folder or a path that is not a folder is refused. Empty, own, hand-made and
// missing folders all pass.
platform::Status clientupdate::refuseByContent(const localcopy::Inspection& seen, const std::string& given)
{
    switch (seen.owner) {
    case localcopy::Ownership::Foreign:
        return refusal("Ordner " + given + " ist keine lokale Installation, er enthält " + seen.foreign);
    case localcopy::Ownership::NotFolder:
        return refusal("Pfad " + given + " ist kein Ordner");
    default:
        return {};
    }
}

platform::Status TNLQ_ClientUpdate::RefuseByIdentity(const std::string& server, const std::string& local,
                                                     const std::string& root)
{
    const std::string plain = platform::lexicallyPlain(local);
    const std::string name = platform::extractFileName(plain);
    // Rejects an empty or relative path, and one whose last part is empty or "..". Such a path
    // names no folder of its own to install into.
    if (plain.empty() || platform::isRelativePath(plain) || name.empty() || name == "..")
        return refusal("Ordner " + local + " kann keine lokale Installation sein");
    // A place that cannot be told is refused: it might be any of these.
    platform::Status unknown;
    auto inside = [&](const std::string& inner, const std::string& outer) {
        const auto r = platform::sameOrInside(inner, outer);
        // A default Status means success, so only the first check that cannot be decided is kept.
        // A check that does give an answer still decides first, because each definite match
        // returns before unknown is looked at.
        if (!r.ok() && unknown)
            unknown = refusal("Ordner " + local + " kann nicht geprüft werden", r.status().text(), r.status().kind());
        return r.ok() && *r;
    };
    if (!server.empty() && inside(local, server))
        return refusal("Ordner " + local + " ist der Serverordner " + server + " oder liegt darin");
    if (!server.empty() && inside(server, local))
        return refusal("Ordner " + local + " enthält den Serverordner " + server);
    // A root of one character is compared as given. A longer root is made lexically plain first.
    const std::string bareRoot = root.size() > 1 ? platform::lexicallyPlain(root) : root;
    if (!bareRoot.empty() && inside(bareRoot, local))
        return refusal("Ordner " + local + " enthält das Installationsverzeichnis " + bareRoot);
    // An undecidable check refuses only after none of the decidable ones matched.
    if (!unknown)
        return unknown;
    // The running-program test comes last. Where containment cannot be told it refuses too,
    // through holdsRunningProgram.
    if (holdsRunningProgram(local))
        return refusal("Ordner " + local + " enthält das laufende Programm",
                       platform::extractFileDir(platform::runningProgramPath()));
    return {};
}

// The lock is taken on the resolved folder, so two spellings or links of one installation share a
// single lock.
platform::Status TNLQ_ClientUpdate::LockInstallation(platform::FolderLock& lock, const std::string& local, bool wait)
{
    const std::string folder = InstallationFolder(local);
    for (int waited = 0;; waited += kLockPollMs) {
        const platform::Status s = lock.tryTake(folder);
        if (s)
            return {};
        // NotFound from the lock is reported as a missing parent folder, since the message names
        // the folder above the installation.
        if (s.kind() == platform::ErrorKind::NotFound)
            return refusal("Der Ordner " + platform::extractFileDir(folder) + " für die lokale Installation " + local
                               + " fehlt (ist das Laufwerk verbunden?)",
                           {}, s.kind());
        if (s.kind() != platform::ErrorKind::InUse)
            return refusal("Die lokale Installation " + local + " kann nicht gesperrt werden", s.germanReason(),
                           s.kind());
        // Without waiting, a lock in use is refused after the first try.
        if (!wait || waited >= kLockWaitMs)
            return refusal("Die lokale Installation " + local
                               + " wird gerade von einem anderen Programm bearbeitet (einer anderen Konfiguration "
                                 "oder einem anderen Benutzer); bitte später noch einmal versuchen",
                           {}, s.kind());
        platform::sleepMs(kLockPollMs);
    }
}

platform::Status TNLQ_ClientUpdate::CreateLocalFolder(const std::string& local)
{
    // The parent must already exist, so only the last level of the path is ever created. A drive
    // or share that is not connected therefore gets no folders made on the local disk.
    if (platform::Status why = missingParentOf(local); !why)
        return why;
    const std::string folder = platform::lexicallyPlain(local);
    if (const platform::Status st = platform::createFolder(folder); !st) {
        // Made meanwhile by someone else is as good as made here.
        const auto there = platform::folderExists(folder);
        if (!there.ok() || !*there)
            return stepFailed(Step::CreateFolder, local, st.germanReason(), st.kind());
    }
    return {};
}
