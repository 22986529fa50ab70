#pragma once
// What marks a folder as a local copy made by this tool, and one look at a
// folder that tells what those marks say of it (Inspect, inspection.cpp).
//
// While a copy is being filled, the folder holds the marker file
// kUnfinishedName (written first; it names the aside folder that holds the
// previous copy). When every file is in place and on disk, the record
// kRecordName is written (atomically) with the name, size and time of every
// file the copy wrote, and then the marker is removed. A folder is a
// complete copy only with a valid record, no marker, and every recorded
// file present with its size; the update check, the update and the
// recovery after an interruption all go by this.
//
// Both files are input like any other: anyone who may write the folder may
// write them, and a crash may leave them half written. The marker's
// temporary file counts as the marker, and what the marker names is used
// only when it is one of the folder's own aside folders.
#include <cstdint>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/status.h"

namespace localcopy {

inline constexpr const char* kRecordName = ".velqclientupd-kopie";
inline constexpr const char* kUnfinishedName = ".velqclientupd-unvollstaendig";

// Whether name is one of the two files above or a temporary file of theirs
// (never copied, deleted last).
bool IsOwnFile(const std::string& name);
// Whether name is the marker or its temporary file: either says that the
// folder was being filled, whatever it holds.
bool IsMarkerName(const std::string& name);

struct RecordEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    // The server's file as it was copied, and the copy as written: an
    // update takes the file from the old copy only while both still carry
    // these stamps. Missing in records of earlier versions.
    std::optional<platform::FileStamp> source;
    std::optional<platform::FileStamp> copy;
    bool operator==(const RecordEntry&) const = default;
};

struct Record {
    std::string server;
    std::vector<RecordEntry> files;
};

// Writes the record of the files a copy wrote (durably: synced and renamed
// into place).
platform::Status WriteRecord(const std::string& folder, const std::string& server,
                             const std::vector<RecordEntry>& files);
platform::Status WriteRecord(const platform::OpenFolder& folder, const std::string& server,
                             const std::vector<RecordEntry>& files);
// The record entry of a file in folder as it is now (its stamp as the
// copy's); nullopt when it is not a regular file there.
std::optional<RecordEntry> EntryOf(const std::string& folder, const std::string& name);
// The record of folder; nullopt when it is missing or damaged.
std::optional<Record> ReadRecord(const std::string& folder);
// Ok when folder is a complete copy (Inspection::complete).
platform::Status CheckComplete(const std::string& folder);

// Writes the marker of an unfinished copy, naming the aside folder ("" when
// there is none).
platform::Status WriteUnfinished(const std::string& folder, const std::string& aside);
platform::Status WriteUnfinished(const platform::OpenFolder& folder, const std::string& aside);
// The marker's content, or nullopt when there is no marker.
std::optional<std::string> ReadUnfinished(const std::string& folder);

// Whose a folder is. This one rule decides for update, removal, set-up and
// the recovery at start.
enum class Ownership {
    Missing,  // nothing at that path
    Empty,    // an empty folder
    Ours,     // holds the record or the marker
    HandCopy, // a copy made by hand or by a version without the record: its
              // files include the menu program (or are all files the server
              // folder holds too), whatever else it holds
    Foreign,  // anything else: not ours to empty
    NotFolder // a file or something else that is not a folder
};

// What the tool's evidence says of a folder at the local path or beside it,
// for the recovery at start.
enum class CopyState {
    Missing,  // nothing there
    Empty,    // an empty folder
    Complete, // record valid, no marker, every recorded file present
    Marked,   // the marker (or its temporary file): being filled or discarded
    Remains,  // the tool's, but neither: what deleting an old copy left
    HandCopy, // no record or marker, but the menu program: made by hand or an earlier version
    Other     // not the tool's, or not a folder
};

// One look at a folder, listed once: whose it is, whether it is marked,
// whether it is a complete copy, and which entry makes it foreign. The
// update, the removal, the set-up, the recovery and the check all go by it.
class Inspection {
public:
    Ownership owner = Ownership::Missing;
    // The names of the marker and its temporary files there, as listed.
    std::vector<std::string> markers;
    bool marked() const { return !markers.empty(); }
    // For Foreign: the first entry that makes it so, or why the folder could
    // not be looked at.
    std::string foreign;
    // Ok when it is a complete copy: record valid, no marker, and every
    // recorded file present with its recorded size (files added later do
    // not count). Otherwise a failure whose reason says why, in a few German
    // words. Reads the record, and the files' sizes where the inspection
    // listed names only.
    platform::Status complete() const;
    // The recovery's view of it.
    CopyState state() const;

private:
    friend Inspection Inspect(const std::string&, const std::string&);
    friend Inspection InspectListing(const std::string&, const platform::Result<std::vector<platform::FolderEntry>>&,
                                     const std::string&);
    std::string folder_;
    bool listed_ = false;   // the listing worked
    bool recorded_ = false; // the record's name is there
    bool sized_ = true;     // files_ holds sizes (the listing had details)
    std::unordered_map<std::string, std::uint64_t> files_; // its regular files and their sizes
};
// folder as it is now; server's files tell a copy made by hand without the
// menu program from a foreign folder ("" for none).
Inspection Inspect(const std::string& folder, const std::string& server = {});
// The same from a listing with details already made of the folder, which
// must be there and be a folder (an open one).
Inspection InspectListing(const std::string& folder, const platform::Result<std::vector<platform::FolderEntry>>& entries,
                          const std::string& server = {});
// The names of the marker and its temporary files in a listing, as an
// inspection of it lists them: for those who need nothing else of it (the
// proof, the seal), without filing every name of the folder.
std::vector<std::string> MarkersIn(const platform::Result<std::vector<platform::FolderEntry>>& entries);

// The aside folders of local: siblings named local + nine digits (folders,
// not links to folders).
std::vector<std::string> AsideFolders(const std::string& local);
// Whether path names one of local's aside folders (the same text, spelt
// plainly).
bool IsAsideOf(const std::string& path, const std::string& local);

} // namespace localcopy
