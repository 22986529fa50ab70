#pragma once
// File and folder operations. Every failure comes back as a Status with the
// path and the OS error text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"

namespace platform {

// Line ending of the system's text files, for files written new.
#ifdef _WIN32
inline constexpr const char* kNativeLineEnd = "\r\n";
#else
inline constexpr const char* kNativeLineEnd = "\n";
#endif

// Regular files directly inside folder (no subfolders), as full paths built
// with joinPath(folder, name), in the order the file system lists them.
Result<std::vector<std::string>> listFiles(const std::string& folder);

// An entry of a folder that listFiles leaves out, with what it is in German
// ("Unterordner", "Verknüpfung auf einen Ordner", "FIFO", ...).
struct OtherEntry {
    std::string name;
    std::string kind;
};
// Everything directly inside folder that is not a file in the sense of
// listFiles, in the order the file system lists it.
Result<std::vector<OtherEntry>> listOtherEntries(const std::string& folder);

// What the file system says of a file that changes whenever the file is
// rewritten or replaced: its identity (device and inode; volume serial and
// file index on Windows) and its change time (the status change time; on
// Windows the change time of the file's basic information), beside size,
// last-write time and permission bits.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t device = 0, inode = 0;
    std::int64_t ctimeNs = 0;
    std::uint32_t mode = 0; // permission bits; 0444 or 0666 on Windows
    bool operator==(const FileStamp&) const = default;
};
// What a copy could not carry over because the target's file system does
// not support it (mode bits or times on FAT, extended attributes and ACLs on
// file systems without them). The copy itself is complete; each text is the
// system's reason, empty when that part was kept. Beside them, where known,
// the stamp the copy left on its target.
struct CopyNotes {
    std::string modeNotSet;
    std::string timeNotSet;
    std::string attributesNotSet;
    // The target as the copy left it, told by the handle it was written
    // through, where the system can tell it so (Windows, into an open
    // folder); nullopt otherwise: ask fileStampIn. Its change time may
    // still move when the file is closed.
    std::optional<FileStamp> target;
    bool any() const { return !modeNotSet.empty() || !timeNotSet.empty() || !attributesNotSet.empty(); }
};

// Copies content (holes stay holes), permission bits, extended attributes
// (the access ACL among them) and last-write time. Set-user-ID and
// set-group-ID bits are dropped; the copy belongs to the running user.
// Where the ACL cannot be carried over, the permission bits are the
// permissions the ACL actually granted, never wider.
// Fails when target already exists, and with ErrorKind::Changed when the
// source changed while it was read (after one more attempt). A target that
// this call created and could not finish is removed again, so no
// half-written file is ever left behind.
// The copy, with what the target's file system could not keep.
Result<CopyNotes> copyFileWithNotes(const std::string& source, const std::string& target);
// The same copy for callers that need not know what could not be kept.
Status copyFileNoOverwrite(const std::string& source, const std::string& target);

Status deleteFile(const std::string& path);

// Whether the file could be opened exclusively right now: fails when another
// process holds it open (a running program included) or it is write-protected.
// Nothing stays open afterwards.
Status probeExclusive(const std::string& path);

// A folder opened once for many questions about the files directly inside
// it. On Linux each question is then asked relative to the open folder,
// without walking the folder's whole path again for every file; on Windows
// only the path is kept. The folder stays open until this object goes.
//
// Opened with openNoFollow or openSub, it is the folder that was there when
// it was opened, whatever another user renames or links in its place
// afterwards: on Linux every member works relative to the open descriptor;
// on Windows the folder is held open without delete sharing, so it can be
// neither renamed nor replaced (by a junction, say) while this object
// lives, and its path keeps naming it. Such a folder is closed before it is
// itself removed or moved.
struct FolderId;
struct FolderEntry;
class OpenFolder {
public:
    static Result<OpenFolder> open(const std::string& path);
    // The folder at path itself: a link or junction there is refused with
    // ErrorKind::Link, never followed (the folders above it are taken as
    // they are named).
    static Result<OpenFolder> openNoFollow(const std::string& path);
    // The subfolder name of this folder, the same way.
    Result<OpenFolder> openSub(const std::string& name) const;
    // The identity of the folder that is open, not of whatever its path
    // names by now.
    Result<FolderId> identity() const;
    // Its entries, as listEntries gives them.
    Result<std::vector<FolderEntry>> entries(bool details = true) const;
    // The names of its files in the sense of listFiles (links to files
    // among them), in listing order.
    Result<std::vector<std::string>> fileNames() const;
    // Deletes the entry name: a file, or a link of any kind as the link
    // itself. Never a folder.
    Status removeFile(const std::string& name) const;
    // Removes the empty subfolder name; a link there is refused.
    Status removeEmptySub(const std::string& name) const;
    // Whether anything (a dangling link included) is at name.
    Result<bool> holds(const std::string& name) const;
    // Moves the entry name (a subfolder, or a link as the link itself,
    // never what it names) into the folder to under newName, in one rename
    // on one volume. Nothing at newName is replaced (ErrorKind::Exists).
    Status moveEntry(const std::string& name, const OpenFolder& to, const std::string& newName) const;

    OpenFolder(OpenFolder&& o) noexcept;
    OpenFolder& operator=(OpenFolder&& o) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    const std::string& path() const { return path_; }
    // The full path of the entry name inside the folder, for messages.
    std::string pathOf(const std::string& name) const;
    // The system's handle of the open folder (-1 on Windows).
    int handle() const { return fd_; }

private:
    OpenFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    void* pin_ = nullptr; // Windows: the handle that holds the folder in place
    // Windows: the identity of the folder pin_ holds, asked once when it was
    // pinned (what a handle holds does not change); its volume is that of
    // every file directly inside it.
    bool pinKnown_ = false;
    std::uint64_t pinVolume_ = 0, pinIndex_ = 0;
    friend std::optional<std::uint64_t> volumeOfFilesIn(const OpenFolder& folder);
};
// writeFileAtomic for the file name directly in folder: never through a
// link at name (on Linux a link there is replaced, on Windows refused).
Status writeFileAtomicIn(const OpenFolder& folder, const std::string& name, const std::string& content);
// The file name in folder read whole, never through a link, up to limit
// bytes: anything but a regular file (a link, a FIFO, a device) and a file
// larger than limit fail without being read.
Result<std::string> readFileIn(const OpenFolder& folder, const std::string& name, std::uint64_t limit);
// Appends text to the file name in folder, creating it (mode 0600) when
// missing, never through a link; anything but a regular file fails. A file
// that holds rotateAt bytes or more is first renamed to name + ".1"
// (replacing an older one) and a new one begun; a failed renaming only
// lets the file grow.
Status appendToFileIn(const OpenFolder& folder, const std::string& name, const std::string& text,
                      std::uint64_t rotateAt = UINT64_MAX);
// copyFileWithNotes between open folders: the file name of from (a link to
// a file followed, as listFiles takes it) into to under the same name,
// never through a link there.
Result<CopyNotes> copyFileWithNotes(const OpenFolder& from, const std::string& name, const OpenFolder& to);
// linkFile between open folders: a second name in to for the file name of
// from (a link there is not followed).
Status linkFile(const OpenFolder& from, const std::string& name, const OpenFolder& to);
// The stamp of the regular file name in folder, not followed when a link.
Result<FileStamp> fileStampIn(const OpenFolder& folder, const std::string& name);
// A folder for this user's own files, such as the log: created private
// (mode 0700) with any missing parents, opened without following a link at
// its place, and taken only when it belongs to this user and no one else
// may write it. On Windows (the user's own profile folders) a junction or
// link there is refused.
Result<OpenFolder> openPrivateFolder(const std::string& path);
// checkDeletable for the entry name directly inside folder (not followed
// when a link).
Status checkDeletableIn(const OpenFolder& folder, const std::string& name);
// probeExclusive for the file name directly inside folder.
Status probeExclusive(const OpenFolder& folder, const std::string& name);
// Before many files are created under these names in a folder that is still
// empty. On Linux each name is looked up now, while that is quick: the
// kernel then remembers it as missing, and creating it later needs no
// search through a folder that grows with every file (5,000 hard links into
// a new folder take about a sixth less time). Nothing is created, and no
// answer is needed: a name that exists after all is only looked up twice.
// Does nothing on a share, where each lookup would be a round trip of its
// own, and on Windows.
void expectNewFiles(const OpenFolder& folder, const std::vector<std::string>& names);

// Moves (renames) a folder; nothing at target is replaced. What moves is
// the folder at source itself: a link there is refused (ErrorKind::Link),
// and a folder another user swaps in at source meanwhile is put back and
// fails with ErrorKind::Changed (on Linux; on Windows the folder is moved
// through the handle that was opened and checked).
Status moveFolder(const std::string& source, const std::string& target);
// Creates one folder (its parent must exist).
Status createFolder(const std::string& path);
// Creates a folder with all missing parents; made, when given, gets each
// folder this call created, outermost first (not those another program made
// meanwhile), also when a later one fails.
Status createFolderWithParents(const std::string& path, std::vector<std::string>* made = nullptr);
// Removes an empty folder, never recursively.
Status removeEmptyFolder(const std::string& path);
// Whether path itself is a symbolic link (not followed); false when nothing
// is there.
Result<bool> isSymbolicLink(const std::string& path);

// Whether anything at all is at path, not followed: a link counts, also one
// that leads nowhere.
Result<bool> entryExists(const std::string& path);

// Symbolic links are followed by all three tests, and a link that leads
// nowhere is nothing. Nothing there is an answer (false), not a failure; a
// failure is a path that cannot be looked at (a folder on the way that may
// not be read, a disk that reports an error).
Result<bool> folderExists(const std::string& path);
Result<bool> fileExists(const std::string& path); // anything but a folder
Result<bool> pathExists(const std::string& path);
// True when the folder holds no entry at all; error when it cannot be read.
Result<bool> folderIsEmpty(const std::string& path);

Result<TimePoint> lastWriteTime(const std::string& path);
Result<std::string> readWholeFile(const std::string& path);
// Whether two regular files hold the same bytes, read block by block side by
// side: memory does not grow with their size, and the first difference ends
// the reading.
Result<bool> sameContent(const std::string& a, const std::string& b);
// Appends text to the file, creating it (mode 0644) when missing.
Status appendToFile(const std::string& path, const std::string& text);
Result<std::uint64_t> fileSize(const std::string& path);
// Renames a file, replacing whatever file has the new name.
Status replaceFile(const std::string& from, const std::string& to);

// ---- folders as file system objects

// The identity of a folder (device and inode, links followed); fails with
// ErrorKind::NotFound when there is no folder at path.
struct FolderId {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FolderId&) const = default;
};
Result<FolderId> folderIdentity(const std::string& path);
// The real path of an existing folder: every link and junction on the way
// resolved. Fails when path is no folder.
Result<std::string> resolveFolder(const std::string& path);
// Whether inner is the folder outer itself or lies anywhere below it, judged
// on the objects (links resolved), never on the spelling. inner need not
// exist yet: then its nearest existing parent decides. False when outer does
// not exist; fails when a folder on the way cannot be looked at.
Result<bool> sameOrInside(const std::string& inner, const std::string& outer);

enum class EntryKind { File, Folder, Link, Other };
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0; // last write, nanoseconds since the epoch
    // A regular file's stamp, where the listing was asked for details and
    // the file system gives it with the listing (on Windows the folder's
    // handle tells it for every entry in one pass; FAT has no file IDs to
    // tell). nullopt otherwise: ask fileStamp.
    std::optional<FileStamp> stamp;
};
// Every entry directly inside folder (links not followed), in listing order.
// Without details only names and kinds are filled (where the system tells
// the kind with the name, nothing else is asked per entry). With details,
// on a share the entries are asked about on several threads at once, each
// question being a round trip there.
Result<std::vector<FolderEntry>> listEntries(const std::string& folder, bool details = true);
// Whether the entry could be deleted now (not followed when a link): fails
// for an immutable or append-only entry and where its folder may not be
// changed. A missing entry passes.
Status checkDeletable(const std::string& path);
// Size and last-write time of a file (links followed).
Result<FolderEntry> fileInfo(const std::string& path);
// The stamp of a regular file (links followed); fails for anything else.
Result<FileStamp> fileStamp(const std::string& path);
// Whether the file system holding folder keeps identities and change times
// that can be trusted to change with the file. False for FUSE file systems
// (sshfs and the like), which make them up.
Result<bool> changeStampsTrusted(const std::string& folder);

// A second name for an existing file (a hard link): same content, mode and
// time at no cost. Fails when link exists, and where the file system has no
// hard links (then ErrorKind::Other with the system's reason).
Status linkFile(const std::string& existing, const std::string& link);
// Whether folder lies on a network or user-space file system (a share),
// where each file costs round trips and several files at once pay off.
Result<bool> isRemoteFolder(const std::string& folder);

// Writes everything of the file system that holds folder to the disk (on
// Windows, where that needs administrator rights, at least every file
// directly in folder).
Status syncFileSystemOf(const std::string& folder);
// Makes what a copy wrote into folder durable: the files named (written
// there, not second names of files that were on the disk already) and the
// folder's own entries, the new names among them. On Linux the whole file
// system at once (one call). On Windows the volume where that is allowed
// (administrator rights), else each file named and then the folder.
Status syncWritten(const std::string& folder, const std::vector<std::string>& written);
// Whether syncFileSystemOf and syncWritten leave every file's stamp as it was, so that the
// folder may be read while it runs. Not on Windows, where a file may be
// flushed through a handle opened for writing, which can change a
// write-protected file's attributes.
#ifdef _WIN32
inline constexpr bool kSyncKeepsStamps = false;
#else
inline constexpr bool kSyncKeepsStamps = true;
#endif

// Writes a temporary file beside path, syncs it and renames it over path:
// the old file stays whole when anything fails. The file keeps its
// permissions (on Windows its access rules, attributes and streams); a link
// stays a link to the file it names. On Windows, where no file may be
// created or replaced in the folder but the file itself may be written, it
// is written in place.
Status writeFileAtomic(const std::string& path, const std::string& content);
// Whether writeFileAtomic could write the file at path now, asked before an
// action changes anything else, so that it can refuse while all is still as
// it was; nothing is left behind. Fails for a write-protected file (the
// read-only attribute on Windows, an immutable file on Linux), one this
// user may not write, one another program holds without sharing, and on
// Linux where the folder takes no new file (on Windows the file is then
// written in place).
Status checkWritable(const std::string& path);

} // namespace platform
