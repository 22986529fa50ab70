#pragma once
// The local installation engine: all file work of the local installation.
// Its parts, one file each: clientUpdate.cpp (the update transaction),
// copySeal.cpp (sealing the new copy, discarding the old one),
// folderCopy.cpp and folderOps.cpp (the folder operations),
// installPolicy.cpp (which folder may be used, the lock), removal.cpp,
// recovery.cpp; errorText.cpp (every error line's words), notKeptTally.cpp
// and the helpers in clientUpdate_p.h and copyInOrder_p.h. Setting up:
// localSetup.h; whether a copy is current: currentCopy.h; what a folder
// holds of a copy: localCopy.h.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/localCopy.h"
#include "framework/ztainfo.h"
#include "platform/folderlock.h"
#include "platform/status.h"

// Key: server path (source), Value: local path (target).
namespace clientupdate {
struct CopyPlan;
// A failure or refusal the engine answers with, as the German line of the
// error list and of messages ("Konnte Datei … nicht löschen (…)"): the one
// place where such a Status becomes words. "" for success.
std::string errorLine(const platform::Status& failure);
}

struct TPair {
    std::string Key;
    std::string Value;
};

class TNLQ_ClientUpdate {
public:
    TNLQ_ClientUpdate();
    virtual ~TNLQ_ClientUpdate();
    TNLQ_ClientUpdate(const TNLQ_ClientUpdate&) = delete;
    TNLQ_ClientUpdate& operator=(const TNLQ_ClientUpdate&) = delete;

    // Replaces the local folder by a fresh copy of the server folder. root
    // is the installation root, which is never touched either. A local path
    // that is a link: the installation behind it is updated, the link stays.
    bool UpdateFolders(const TPair& APfade, const std::string& root = {});
    // Deletes the folders with everything inside (links are removed, never
    // followed), after checking that no file in any of them is in use and
    // that all of it can be deleted: either all goes, or nothing. Only a
    // local installation is deleted (see localcopy::Inspect), never the
    // server folder, the root, or a folder the program runs from.
    bool Remove(const std::vector<std::string>& APfade, const std::string& server = {},
                const std::string& root = {});

    // Why local may not be used as the local installation for server (ok
    // when it may): it is or holds the server folder, the root or the
    // running program, or it is not a local installation. Decided on the
    // folders themselves, not their spelling. clientupdate::errorLine
    // gives the refusal's words.
    static platform::Status RefuseLocalFolder(const std::string& server, const std::string& local,
                                              const std::string& root = {});
    // The part of that decided by the folders' places alone.
    static platform::Status RefuseByIdentity(const std::string& server, const std::string& local,
                                             const std::string& root = {});
    // The folder that an action on the local path works on: the path spelt
    // plainly, and for a link to a folder the folder behind it.
    static std::string InstallationFolder(const std::string& local);
    // Takes the lock of the local installation at local (whichever
    // configuration or user names it), waiting briefly while another
    // program holds it. Ok when taken, else why not (InUse: another
    // program has it).
    static platform::Status LockInstallation(platform::FolderLock& lock, const std::string& local, bool wait = true);
    // Creates a missing local folder, but only where its parent exists: a
    // drive that is not mounted must not get a copy on another disk. Ok
    // when done, else why not.
    static platform::Status CreateLocalFolder(const std::string& local);

    // Finishes or undoes an update of local that was interrupted (a crash, a
    // kill, a power loss), on evidence the tool wrote and can check: a
    // complete copy stays or is put back, and an incomplete one is deleted
    // only once a complete one is in place. What it cannot tell, it leaves.
    // Returns one line for the log ("" when nothing was found).
    std::string RecoverInterrupted(const std::string& local, const std::string& server = {},
                                                const std::string& root = {});

    // With this set, a successful update leaves the old copy (moved aside)
    // for DeletePendingAside: it is no longer needed once the new copy is
    // sealed, and its deletion need not hold up the start of the menu
    // program. An interruption before then leaves it to the next start.
    bool DeferAsideDeletion = false;
    // Deletes the old copy a successful update left (nothing when none),
    // without progress events.
    void DeletePendingAside();
    // The server folder as the proof that the copy is not current opened
    // and listed it moments ago: the next update of that server folder
    // copies from it instead of asking the server again (on a share,
    // thousands of round trips). Used once.
    void UseServerListing(std::shared_ptr<clientupdate::CopyPlan> listed) { FServerListed = std::move(listed); }

    // The error list: one German line per failure, oldest first.
    const std::vector<std::string>& Fehler() const { return FFehlerList; }

    TNLQ_CallBack_Progress_Start OnProgressStart;
    TNLQ_CallBack_Progress_SetMax OnProgressSetMax;
    TNLQ_CallBack_Progress_SetPos OnProgressSetPos;
    TNLQ_CallBack_Progress_Hide OnProgressHide;

private:
    bool AllFilesInFolderCopy(const std::string& source, const std::string& target);
    // The same after a plan, which may take files that the old copy holds
    // unchanged from there instead of from the server.
    bool CopyFolderFiles(const std::string& target, const clientupdate::CopyPlan& plan);
    // withSubfolders: subfolders go too (removal); otherwise they stay and
    // the folder with them.
    bool AllFilesInFolderDelete(const std::string& folder, bool withSubfolders = false);
    // probed, when given, gets the identity of the folder that was probed.
    bool AllFilesInFolderLock(const std::string& folder, platform::FolderId* probed = nullptr);
    bool FolderRename(const std::string& source, std::string& target);
    // Makes the filled copy durable and writes its record of what the copy
    // wrote, once the folder holds every file of it.
    bool SealCopy(const std::string& server, const std::string& local);
    // Deletes the old copy the last update left, and restamps the record.
    void FinishPendingAside();
    // Writes the record anew with the copies' stamps as they are now.
    void RestampRecord(const std::string& server, const std::string& local);
    // After an undo: the old copy's record gets the change times that
    // removing the second names of its files (FLinked) gave them, and
    // nothing else.
    void RestampLinked(const std::string& folder);
    // Puts the complete copy in aside back at local; an incomplete copy at
    // local is moved out of the way first (under a new aside name, marked)
    // and deleted only once the complete one is back.
    bool PutBack(const std::string& aside, const std::string& local, std::string* report);
    // The first half of that: clears local for the copy in aside (an empty
    // folder is removed, any other moved to incomplete, marked).
    bool MakeWayFor(const std::string& aside, const std::string& local, std::string& incomplete);
    // Moves each subfolder of from (a link there as the link) into to, one
    // rename each, so that what the menu program keeps there (its logs)
    // goes with the installation. A name that to holds already stays in
    // from, and the log says so; so does a subfolder that cannot be moved.
    void CarrySubfolders(const platform::OpenFolder& from, const platform::OpenFolder& to);
    // Deletes an aside folder that is no longer needed: its files, the
    // tool's own files last; subfolders stay, and with them the folder
    // (logged). The marker goes in first, so that an interruption leaves a
    // folder that is known to be discardable.
    // Returns what became of it, for the log.
    std::string DiscardAside(const std::string& aside);
    // Empties the open folder (its files, with withSubfolders everything),
    // the tool's own files last; the folder itself stays. False when a file
    // stayed (its line is in the error list); the failure when the folder
    // could not even be listed.
    platform::Result<bool> DeleteFilesIn(const platform::OpenFolder& open, bool withSubfolders);
    // Deletes the tool's own files in the open folder (marker first, record
    // last).
    bool DeleteOwnFiles(const platform::OpenFolder& open);
    // Whether everything in the open folder could be deleted now (and, with
    // probeFiles, none of its files is in use); subfolders are opened
    // relative to it, never through a link.
    bool CheckTreeRemovable(const platform::OpenFolder& folder, bool probeFiles);
    // Deletes the subfolder name of parent with everything in it; a link
    // there goes as the link.
    bool DeleteTree(const platform::OpenFolder& parent, const std::string& name, bool& ok);
    // Tells the progress handler that file i of a loop is done. The one
    // place where a per-file loop meets an exception: a handler may throw
    // anything, and then this answers it as a failure (ok when it did not).
    platform::Status ReportDone(const char* phase, std::size_t i, const std::string& file);
    // Appends a line to the error list and writes it to the log; a reason
    // goes at its end in parentheses.
    void AppendError(const std::string& line, const std::string& reason = {});
    // The same for a failure or refusal (see clientupdate::errorLine).
    void AppendError(const platform::Status& failure);
    // Runs a step whose failure may come as an exception (a progress
    // handler that throws, memory that runs out): false when one came,
    // which is then logged with context and, like every other failure, is a
    // line of the error list.
    bool Guarded(const std::string& context, const std::function<void()>& body);
    // A failure the platform answered with: logged with context and made a
    // line of the error list, as Guarded does with one that was thrown.
    // Always false.
    bool Failed(const std::string& context, const platform::Status& failure);

    std::vector<std::string> FFehlerList;
    // What the last folder copy wrote, for its record, and whether it took
    // any file from the old copy.
    std::vector<localcopy::RecordEntry> FCopied;
    bool FReusedAny = false;
    // The old copy's files that got a second name in the new folder.
    std::vector<std::string> FLinked;
    // The old copy left by the last update, and its pair of folders.
    std::string FPendingAside;
    TPair FPendingPair;
    // The server's listing to use once (UseServerListing).
    std::shared_ptr<clientupdate::CopyPlan> FServerListed;
    // The new folder an update fills, opened once right after it was made.
    std::optional<platform::OpenFolder> FNewCopy;

    friend class TNLQ_ClientUpdateTestAccess; // tests reach the private operations
};
