#pragma once
// What marks a folder as a local copy made by this tool.
//
// While a copy is being filled, the folder holds the marker file
// kUnfinishedName (written first; it names the aside folder that holds the
// previous copy). When every file is in place and on disk, the record
// kRecordName is written (atomically) with every file's name, size and time,
// and then the marker is removed. A folder is a complete copy only with a
// valid record and no marker; the update check, the update and the recovery
// after an interruption all go by this.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace localcopy {

inline constexpr const char* kRecordName = ".velqclientupd-kopie";
inline constexpr const char* kUnfinishedName = ".velqclientupd-unvollstaendig";

// Whether name is one of the two files above (never copied, deleted last).
bool IsOwnFile(const std::string& name);

struct RecordEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const RecordEntry&) const = default;
};

struct Record {
    std::string server;
    std::vector<RecordEntry> files;
};

// Writes the record of folder's files as they are now (durably: synced and
// renamed into place).
platform::Status WriteRecord(const std::string& folder, const std::string& server);
// The record of folder; nullopt when it is missing or damaged.
std::optional<Record> ReadRecord(const std::string& folder);
// "" when folder is a complete copy: record valid, no marker, and the files
// in the folder are exactly those of the record with their sizes. Otherwise
// a short German reason.
std::string CheckComplete(const std::string& folder);

// Writes the marker of an unfinished copy, naming the aside folder ("" when
// there is none).
platform::Status WriteUnfinished(const std::string& folder, const std::string& aside);
// The marker's content, or nullopt when there is no marker.
std::optional<std::string> ReadUnfinished(const std::string& folder);

enum class Ownership {
    Missing,  // nothing at that path
    Empty,    // an empty folder
    Ours,     // holds the record or the marker
    HandCopy, // only files, each of them also in the server folder
    Foreign,  // anything else: not ours to empty
    NotFolder // a file or something else that is not a folder
};
// How folder relates to this tool; foreignEntry gets the first entry that
// makes it Foreign.
Ownership Classify(const std::string& folder, const std::string& server, std::string* foreignEntry = nullptr);

// The aside folders of local: siblings named local + nine digits.
std::vector<std::string> AsideFolders(const std::string& local);

} // namespace localcopy
