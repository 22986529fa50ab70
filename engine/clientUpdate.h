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
    // Deletes the folders, after probing that no file in any of them is in use.
    bool Remove(const std::vector<std::string>& APfade);

    // The error list: one German line per failure, oldest first.
    const std::vector<std::string>& Fehler() const { return FFehlerList; }

    TNLQ_CallBack_Progress_Start OnProgressStart;
    TNLQ_CallBack_Progress_SetMax OnProgressSetMax;
    TNLQ_CallBack_Progress_SetPos OnProgressSetPos;
    TNLQ_CallBack_Progress_Hide OnProgressHide;

private:
    bool AllFilesInFolderCopy(const std::string& source, const std::string& target);
    bool AllFilesInFolderDelete(const std::string& folder);
    bool AllFilesInFolderLock(const std::string& folder);
    bool FolderRename(const std::string& source, std::string& target);

    std::vector<std::string> FFehlerList;

    friend class TNLQ_ClientUpdateTestAccess; // tests reach the private operations
};
