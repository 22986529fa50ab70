#include "engine/clientUpdate.h"

#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/path.h"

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

std::vector<std::string> enumerate(const std::string& folder)
{
    std::vector<std::string> files;
    platform::throwIfFailed(platform::listFiles(folder, files));
    return files;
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

bool TNLQ_ClientUpdate::AllFilesInFolderCopy(const std::string& source, const std::string& target)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxCopy, [&] {
        const std::vector<std::string> files = enumerate(source);
        if (OnProgressSetMax)
            OnProgressSetMax(static_cast<int>(files.size()), "Kopieren");
        result = true;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            try {
                const std::string name = platform::extractFileName(file);
                platform::throwIfFailed(
                    platform::copyFileNoOverwrite(file, platform::joinPath(target, name)));
                if (OnProgressSetPos)
                    OnProgressSetPos(static_cast<int>(i), name);
            } catch (...) {
                FFehlerList.push_back("Konnte Datei " + file + " nicht kopieren");
                result = false;
            }
        }
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::AllFilesInFolderDelete(const std::string& folder)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxDelete, [&] {
        // A link to a folder is removed as the link. Deleting through it would
        // empty a folder somewhere else, for example the server's.
        if (platform::isSymbolicLink(folder) && platform::folderExists(folder)) {
            if (OnProgressSetMax)
                OnProgressSetMax(0, "");
            result = true;
            if (!platform::deleteFile(folder)) {
                FFehlerList.push_back("Konnte Verzeichnis " + folder + " nicht löschen");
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
                if (OnProgressSetPos)
                    OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
            } catch (...) {
                // A file that is gone all the same is no failure.
                if (platform::pathExists(file) || platform::isSymbolicLink(file)) {
                    FFehlerList.push_back("Konnte Datei " + file + " nicht löschen");
                    result = false;
                }
            }
        }

        if (result) {
            if (!platform::valueOrThrow(platform::folderIsEmpty(folder))) {
                FFehlerList.push_back("Verzeichnis " + folder + " ist nicht leer");
                result = false;
            } else if (!platform::removeEmptyFolder(folder)) {
                FFehlerList.push_back("Konnte Verzeichnis " + folder + " nicht löschen");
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
                if (OnProgressSetPos)
                    OnProgressSetPos(static_cast<int>(i), platform::extractFileName(file));
            } catch (...) {
                FFehlerList.push_back("Konnte Datei " + file + " nicht sperren");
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
                FFehlerList.push_back("Ordner " + target + " schon da und nicht leer.");
                result = false;
            } else {
                result = AllFilesInFolderCopy(source, target);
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
                FFehlerList.push_back("Konnte Ordner " + source + " nicht in " + target
                                      + " umbenennen.");
                result = false;
            }
        }
    });
    return completed && result;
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

            result = AllFilesInFolderLock(local);
            if (!result)
                return;
            result = FolderRename(local, aside);
            if (!result)
                return;

            if (!platform::folderExists(local)) {
                const platform::Status created = platform::createFolder(local);
                if (!created) {
                    // Put the old installation back where the configuration
                    // expects it, rather than leave it under the aside name.
                    if (!platform::pathExists(local) && !platform::isSymbolicLink(local)) {
                        std::string back = local;
                        FolderRename(aside, back);
                    }
                    platform::throwIfFailed(created);
                }
            }

            result = AllFilesInFolderCopy(APfade.Key, local);
            if (result) {
                AllFilesInFolderDelete(aside);
            } else {
                AllFilesInFolderDelete(local);
                std::string back = local;
                FolderRename(aside, back);
            }
        });
    });
    return completed && result;
}

bool TNLQ_ClientUpdate::Remove(const std::vector<std::string>& APfade)
{
    bool result = false;
    const bool completed = ZTAGuarded(kCtxRemove, [&] {
        if (OnProgressStart)
            OnProgressStart("Lösche Verzeichnisse", "", true);
        runThenHide(OnProgressHide, [&] {
            result = true;
            for (const std::string& folder : APfade) {
                if (!result)
                    break;
                result = AllFilesInFolderLock(folder);
            }
            for (const std::string& folder : APfade) {
                if (!result)
                    break;
                result = AllFilesInFolderDelete(folder);
            }
        });
    });
    return completed && result;
}
