// The start before any window: paths, recovery, the proof that the local
// installation is current, and the menu program's start.
#include "window/clientInstallStart.h"

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "engine/currentCopy.h"
#include "engine/localCopy.h"
#include "framework/mrvsettings.h"
#include "framework/ztaprogramm.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

#include <utility>

using namespace clientconfig;

namespace clientinstfrm {

namespace {

Proof provenAtStart = Proof::None;
std::string menuNotStartedAtStart;

} // namespace

std::string installationRoot()
{
    return GetMRVRoot(true);
}

std::string RefuseAsLocalFolder(const std::string& S, const std::string& L, bool forSetup)
{
    return clientupdate::errorLine(forSetup ? TNLQ_ClientUpdate::RefuseByIdentity(S, L, installationRoot())
                                            : TNLQ_ClientUpdate::RefuseLocalFolder(S, L, installationRoot()));
}

void loadInstallPaths(std::string& server, std::string& local)
{
    ZTAGuarded("TClientInstFrm.PfadeAusWinIniLaden", [&] {
        server.clear();
        local.clear();
        RefreshMRVIni();
        const TInstallPaths p = ReadInstallPaths(GetMRVWinINI());
        server = p.Server;
        local = p.Lokal;
    });
}

bool startedFrom(const std::string& folder)
{
    bool result = false;
    ZTAGuarded("TClientInstFrm.BinIchAusVerzeichnisGestartet", [&] {
        // The folders themselves, not their spelling (links, letter case on
        // Windows, a trailing delimiter). A folder that cannot be reached
        // (the share gone) can only be compared by its name.
        const std::string programFolder = platform::extractFileDir(platform::runningProgramPath());
        const auto mine = platform::folderIdentity(programFolder);
        const auto other = platform::folderIdentity(folder);
        if (mine && other)
            result = *mine == *other;
        else
            result = !folder.empty()
                && platform::sameTextAscii(platform::lexicallyPlain(folder), platform::lexicallyPlain(programFolder));
    });
    return result;
}

namespace {

void recoverInterruptedUpdate(const std::string& S, const std::string& L)
{
    ZTAGuarded("TClientInstFrm.RecoverInterruptedUpdate", [&] {
        // A configured local path that names the server folder (or holds
        // it) is no local installation: its neighbours are not the tool's.
        if (NoLocalInstallation({S, L}) || !RefuseAsLocalFolder(S, L, true).empty())
            return;
        TNLQ_ClientUpdate engine;
        if (const std::string report = engine.RecoverInterrupted(L, S, installationRoot()); !report.empty())
            ZTAInfo().WriteTextWithStamp(report);
    });
}

// Whether a folder named like the local installation's plus nine digits
// lies beside it (any, whether the recovery would take it or not).
bool foldersBesideLocal(const std::string& L)
{
    bool found = true;
    ZTAGuarded("TClientInstFrm.RecoverInterruptedUpdate", [&] {
        found = !L.empty() && !localcopy::AsideFolders(TNLQ_ClientUpdate::InstallationFolder(L)).empty();
    });
    return found;
}

// Whether the local installation's folder holds a copy's record (or
// cannot be asked): without one it cannot be current.
bool copyRecorded(const std::string& L)
{
    bool recorded = true;
    ZTAGuarded("TClientInstFrm.LokaleInstallationAktuell", [&] {
        if (L.empty())
            return;
        const auto record = platform::fileInfo(
            platform::joinPath(TNLQ_ClientUpdate::InstallationFolder(L), localcopy::kRecordName));
        recorded = record.ok() || record.status().kind() != platform::ErrorKind::NotFound;
    });
    return recorded;
}

bool installationCurrent(const std::string& S, const std::string& L)
{
    bool current = false;
    ZTAGuarded("TClientInstFrm.LokaleInstallationAktuell", [&] {
        // Only where the update run would go ahead at all: its refusals
        // stay as they are.
        if (!ConfigurationProblem().empty() || NoLocalInstallation({S, L}) || !startedFrom(S) || startedFrom(L)
            || !RefuseAsLocalFolder(S, L, true).empty())
            return;
        const auto why = localcopy::CheckCurrent(TNLQ_ClientUpdate::InstallationFolder(L), S, &listedByProof());
        if (!why.ok()) {
            ZTAInfo().WriteTextWithStamp("Ob die lokale Installation " + L + " aktuell ist, ist nicht festzustellen: "
                                         + why.status().text());
            return;
        }
        current = why->empty();
        ZTAInfo().WriteTextWithStamp(current ? "Die lokale Installation " + L + " ist aktuell (wie " + S
                                                   + "); sie bleibt, wie sie ist"
                                             : "Die lokale Installation " + L + " ist nicht aktuell: " + *why);
    });
    return current;
}

} // namespace

void recoverInterruptedUpdate()
{
    std::string S, L;
    loadInstallPaths(S, L);
    recoverInterruptedUpdate(S, L);
}

std::shared_ptr<clientupdate::CopyPlan>& listedByProof()
{
    static std::shared_ptr<clientupdate::CopyPlan> listed;
    return listed;
}

bool installationCurrent()
{
    std::string S, L;
    loadInstallPaths(S, L);
    return installationCurrent(S, L);
}

std::string startMenuProgram()
{
    const std::string folder = GetDirMrvByName(C_ZTAFolder_Fertig, "", true);
    // A configuration made before such paths were refused (or by hand)
    // may name one: the system could not start the program there.
    if (platform::workingFolderLength(folder) > platform::maxWorkingFolderLength()) {
        const std::string why = meldungText(1024, {folder, std::to_string(platform::maxWorkingFolderLength())});
        ZTAInfo().WriteTextWithStamp(why);
        return why;
    }
    TAppExec exec(nullptr);
    exec.FileName = kMenuProgram;
    exec.SetExePath(folder);
    exec.Warten = false;
    return exec.Execute() ? std::string() : exec.ErrorText();
}

bool startCurrentWithoutWindow(const std::function<void()>& windowNeeded)
{
    try {
        ZTAProgramm().SetCheckDirectoryIsMRVDir(false);
        ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true);
    } catch (const std::exception&) {
        return false; // the window says why (a second instance, a lock refused)
    }
    // What an interrupted update leaves is a folder beside the local one or
    // a marker in it. The recovery looks for the marker by reading the
    // whole folder, which the proof reads anyway, and a marker makes the
    // copy not current: then the window, which recovers first, takes over.
    // The configuration is read once for all of it: nothing here changes it.
    std::string S, L;
    loadInstallPaths(S, L);
    if (foldersBesideLocal(L))
        recoverInterruptedUpdate(S, L);
    if (windowNeeded && !copyRecorded(L))
        windowNeeded();
    ZTAInfo().WriteTextWithStamp(kUnattendedStart);
    if (!installationCurrent(S, L)) {
        provenAtStart = Proof::NotCurrent;
        return false;
    }
    provenAtStart = Proof::Current;
    ZTAProgramm().SilentMode = true;
    // A start that fails is said in a dialog as always: the window shows it.
    menuNotStartedAtStart = startMenuProgram();
    return menuNotStartedAtStart.empty();
}

Proof takeProofAtStart()
{
    return std::exchange(provenAtStart, Proof::None);
}

std::string takeMenuNotStartedAtStart()
{
    return std::exchange(menuNotStartedAtStart, std::string());
}

} // namespace clientinstfrm
