#pragma once
// Shared pieces of the engine tests: access to the private folder
// operations, a recorder of the progress events, a reader of what the
// framework log gained, and a fixture with a fresh temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "platform/hooks.h"
#include "platform/path.h"
#include "tests/support/testsupport.h"

// name in folder, joined as the engine joins paths (and names them in its
// lines): with the system's delimiter.
inline std::string in(const std::string& folder, const std::string& name)
{
    return platform::joinPath(folder, name);
}

class TNLQ_ClientUpdateTestAccess {
public:
    static bool Copy(TNLQ_ClientUpdate& e, const std::string& source, const std::string& target)
    {
        return e.AllFilesInFolderCopy(source, target);
    }
    static bool CopyReusing(TNLQ_ClientUpdate& e, const std::string& source, const std::string& target,
                            const std::string& old)
    {
        return e.CopyFolderFiles(target, clientupdate::planCopy(source, old));
    }
    static bool Delete(TNLQ_ClientUpdate& e, const std::string& folder)
    {
        return e.AllFilesInFolderDelete(folder);
    }
    static bool Lock(TNLQ_ClientUpdate& e, const std::string& folder)
    {
        return e.AllFilesInFolderLock(folder);
    }
    static bool Rename(TNLQ_ClientUpdate& e, const std::string& source, std::string& target)
    {
        return e.FolderRename(source, target);
    }
};
using Access = TNLQ_ClientUpdateTestAccess;

// Records every progress event as one text: "start|caption|text|1",
// "max|n|caption", "pos|i|name", "hide". The optional reactions run after
// recording and may throw or change files, as a window handler could.
struct EventLog {
    std::vector<std::string> events;
    std::function<void(int, const std::string&)> onMax;
    std::function<void(int, const std::string&)> onPos;

    void attach(TNLQ_ClientUpdate& e);
    // Only the events of one kind ("max", "pos", ...).
    std::vector<std::string> only(const std::string& kind) const;
};

// What the framework log gained since construction.
class LogWatch {
public:
    LogWatch();
    std::string added() const;
    bool contains(const std::string& text) const { return added().find(text) != std::string::npos; }

private:
    std::string path_;
    std::size_t start_ = 0;
};

class EngineTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return tmp / name; }
    // Creates folder and the given files (name -> content) in it.
    std::string makeFolder(const std::string& name, const std::map<std::string, std::string>& files);
    // The same, marked as a copy that this tool made (its record inside).
    std::string makeLocalCopy(const std::string& name, const std::map<std::string, std::string>& files);

    platform::HooksScope hooks;
    testsupport::TempDir tmp;
    TNLQ_ClientUpdate engine;
    EventLog ev;
};

// The file names of a listing in enumeration order, as the engine sees them
// (without the tool's own record).
std::vector<std::string> enumerationOrder(const std::string& folder);
// Whether chattr +i works on this file system (tried on a scratch file in dir).
bool immutableSupported(const std::string& dir);
// Content, mode and time of a folder's files, subfolders and the tool's
// own record left out.
std::map<std::string, testsupport::Entry> filesOnly(const std::string& folder);
