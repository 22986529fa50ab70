#pragma once
// The engine's own helpers, shared by its files and by nothing else: error
// wording, the tally of what a disk could not keep, the stamps of a folder
// listing, aside names, and the policy's checks.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/localCopy.h"
#include "framework/ztainfo.h"
#include "platform/fs.h"
#include "platform/status.h"

namespace clientupdate {

// ---- error wording (errorText.cpp): every line of the error list gets
// its words here

// What a step that failed was doing, for the head of its error line.
enum class Step {
    DeleteFile,   // "Konnte Datei <path> nicht löschen"
    DeleteFolder, // "Konnte Verzeichnis <path> nicht löschen"
    ReadFolder,   // "Konnte Verzeichnis <path> nicht lesen"
    LockFile,     // "Konnte Datei <path> nicht sperren"
    CopyFile,     // "Konnte Datei <path> nicht kopieren"
    CreateFile,   // "Konnte Datei <path> nicht anlegen"
    CreateFolder, // "Konnte Ordner <path> nicht anlegen"
    FinishCopy,   // "Konnte die Kopie in <path> nicht abschließen"
};
// A step on path failed for reason (the error line's part in parentheses;
// none when empty).
platform::Status stepFailed(Step step, const std::string& path, std::string reason,
                            platform::ErrorKind kind = platform::ErrorKind::Other);
// The same for the system's failure cause: its reason (for a file in use,
// by whom).
platform::Status stepFailed(Step step, const std::string& path, const platform::Status& cause);
// A refusal or failure in words of its own: sentence, and reason in
// parentheses after it when there is one.
platform::Status refusal(std::string sentence, std::string reason = {},
                         platform::ErrorKind kind = platform::ErrorKind::Other);

// Why a step failed, in German: the system's reason. A failure at another
// path than the one the line names (the target of a copy) names that path.
std::string reasonOf(const platform::Status& st, const std::string& subject);
// Why a file could not be locked: for a file in use, by whom.
std::string lockReasonOf(const platform::Status& st, const std::string& file);
// Who keeps a file busy, for example "benutzt von mrvmenu.exe, Prozess 1234".
std::string holdersOf(const std::string& file);
// Text read from a file anyone may write, fit for one log line.
std::string printable(const std::string& text);

// ---- what a disk could not keep (notKeptTally.cpp)

// What the target's file system could not hold (mode bits or times on FAT,
// ACLs where there are none), counted over one folder copy and logged once:
// on such a disk every single file would say the same.
class NotKeptTally {
public:
    void add(const platform::CopyNotes& notes);
    void log(const std::string& target) const;

private:
    struct Part {
        const char* what;
        int files = 0;
        std::string reason; // of the first file
    };
    static void count(Part& p, const std::string& reason);
    Part parts_[3] = {{"Rechte", 0, {}}, {"Zeitstempel", 0, {}}, {"Erweiterte Attribute/ACL", 0, {}}};
};

// ---- folder listings and the copy's plan (folderCopy.cpp)

// The files of folder that the operations work on: the tool's own record
// and marker are not among them (never copied, probed or counted; deleted
// last by AllFilesInFolderDelete).
platform::Result<std::vector<std::string>> enumerate(const std::string& folder);

// The stamps of the files of a folder as one listing gave them (where the
// system gives them with the listing), so that no file is looked up by its
// whole path once more.
using Stamps = std::unordered_map<std::string, platform::FileStamp>;
Stamps stampsOf(const std::string& folder);
// The same from a listing made with details.
Stamps stampsOf(const std::vector<platform::FolderEntry>& entries);
// name's stamp from m, or from the file where the listing had none.
std::optional<platform::FileStamp> stampIn(const Stamps& m, const std::string& folder, const std::string& name);

// What a folder copy works from: the server's files with their stamps and
// what the old copy may give instead of the server (its record and the
// stamps its files carry now). Only reads, so an update makes it while it
// probes the old copy: moving that folder aside changes none of it.
struct CopyPlan {
    std::string source;
    // The server folder, opened once: every file is read relative to it,
    // so all of them come from the folder that was listed, whatever is
    // renamed into its place meanwhile (Linux).
    std::shared_ptr<const platform::OpenFolder> sourceFolder;
    std::vector<std::string> files; // as enumerate gives them
    platform::Status listed;        // why source could not be listed
    Stamps sourceStamps;
    std::string from; // where the old copy is when the files are copied ("" for none)
    std::unordered_map<std::string, localcopy::RecordEntry> recorded;
    // Whether the server's file system keeps identities and change times
    // that change with every rewrite (not on FUSE: there size, time and
    // permissions must do).
    bool serverStampsTrusted = false;
    Stamps oldStamps;
};
// oldCopy: the old copy to take unchanged files from, "" for none.
CopyPlan planCopy(const std::string& source, const std::string& oldCopy);
// Its two halves: the server's part (opened and listed once), and what
// the old copy may give.
CopyPlan listSource(const std::string& source);
void addOldCopy(CopyPlan& plan, const std::string& oldCopy);

// ---- names (folderOps.cpp)

// "hhnnsszzz" of the local clock.
std::string timeStamp();
// A free aside name for local: local + "hhnnsszzz" of now, or the next free
// number after it (two moves within one millisecond, or a clock set back).
std::string freshAsideName(const std::string& local);
// Whether anything (a dangling link included) may still be at path after a
// step that should have removed it failed: where even that cannot be looked
// at, it counts as still there, so the step's failure is reported, not lost.
bool mayStillBeThere(const std::string& path);

// ---- policy (installPolicy.cpp)

// Why the folder seen (named as given) is no local installation: it is no
// folder, or not the tool's to empty. Ok for every other state.
platform::Status refuseByContent(const localcopy::Inspection& seen, const std::string& given);

// Whether folder is or holds the folder the running program lies in.
bool holdsRunningProgram(const std::string& folder);
// Why a missing local folder is not created: its parent is missing (a drive
// that is not mounted must not get the copy on another disk); ok when it
// is there.
platform::Status missingParentOf(const std::string& local);
// Why the server folder would give a copy that cannot start: its menu
// program is missing or is no regular file (a folder, a FIFO, a device);
// ok when it is a file.
platform::Status unusableMenuProgram(const std::string& server);

// Runs body, then hide, also when body throws (the exception goes on).
template <typename Hide, typename Body> void runThenHide(const Hide& hide, Body&& body)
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

} // namespace clientupdate
