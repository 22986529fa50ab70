#pragma once
// The local installation engine: all file work of the local installation.
#include <string>
#include <utility>
#include <vector>

#include "framework/ztainfo.h"

// Key: server path (source), Value: local path (target).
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

    // Replaces the local folder by a fresh copy of the server folder.
    bool UpdateFolders(const TPair& APfade);
    // Deletes the folders with everything inside (links are removed, never
    // followed), after checking that no file in any of them is in use and
    // that all of it can be deleted: either all goes, or nothing. Only a
    // local installation is deleted: a folder with the tool's record, an
    // empty one, or (given the server folder) a copy of it made by hand.
    bool Remove(const std::vector<std::string>& APfade, const std::string& server = {});

    // Why local may not be used as the local installation for server ("" when
    // it may): it is or holds the server folder or the running program, or it
    // holds files that are not a copy of the server folder. Decided on the
    // folders themselves, not their spelling.
    static std::string RefuseLocalFolder(const std::string& server, const std::string& local);
    // The part of that decided by the folders' places alone: local is, lies
    // in or holds the server folder, or holds the running program.
    static std::string RefuseByIdentity(const std::string& server, const std::string& local);

    // Finishes or undoes an update of local that was interrupted (a crash, a
    // kill, a power loss): a complete new copy keeps its place and the old
    // one is deleted; an incomplete one is deleted and the old one put back.
    // Returns one line for the log ("" when nothing was found).
    std::string RecoverInterrupted(const std::string& local);

    // The error list: one German line per failure, oldest first.
    const std::vector<std::string>& Fehler() const { return FFehlerList; }

    TNLQ_CallBack_Progress_Start OnProgressStart;
    TNLQ_CallBack_Progress_SetMax OnProgressSetMax;
    TNLQ_CallBack_Progress_SetPos OnProgressSetPos;
    TNLQ_CallBack_Progress_Hide OnProgressHide;

private:
    bool AllFilesInFolderCopy(const std::string& source, const std::string& target);
    // The same, taking files that reuseFrom (the old copy) holds unchanged
    // from there instead of from source.
    bool CopyFolderFiles(const std::string& source, const std::string& target, const std::string& reuseFrom);
    // withSubfolders: subfolders go too (removal); otherwise they stay and
    // the folder with them.
    bool AllFilesInFolderDelete(const std::string& folder, bool withSubfolders = false);
    bool AllFilesInFolderLock(const std::string& folder);
    bool FolderRename(const std::string& source, std::string& target);
    // Makes the filled copy durable and writes its record.
    bool SealCopy(const std::string& server, const std::string& local);
    bool CheckTreeRemovable(const std::string& folder, bool probeFiles);
    bool DeleteTree(const std::string& folder, bool& ok);
    // Appends a line to the error list and writes it to the log; a reason
    // goes at its end in parentheses.
    void AppendError(const std::string& line, const std::string& reason = {});

    std::vector<std::string> FFehlerList;

    friend class TNLQ_ClientUpdateTestAccess; // tests reach the private operations
};
