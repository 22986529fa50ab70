#pragma once
// What both systems' file operations share: the copy's second attempt with
// the removal of what a failed attempt made, the test hook in front of a
// folder move, and the comparison of two files' content. Each system
// supplies the primitives below.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace platform::fs {

// A file named by its whole path (folder null), or by its name in an open
// folder.
struct FileAt {
    const OpenFolder* folder = nullptr;
    std::string name;
    std::string path() const { return folder ? folder->pathOf(name) : name; }
};
// One attempt at copyFileNoOverwrite. created tells whether this attempt
// made the target, so that a failure after that point can remove it.
Status copyOnce(const FileAt& source, const FileAt& target, CopyNotes& notes, bool& created);
// Removes a target that copyOnce made but could not finish.
void discardUnfinished(const FileAt& target);
// The system's own rename of a folder; nothing at target is ever replaced.
Status realMoveFolder(const std::string& source, const std::string& target);

// A regular file open for reading, on the system's own handle.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Up to size bytes, fewer only at the end of the file.
    virtual Result<std::size_t> read(char* buf, std::size_t size) = 0;
};
// Opens the file at path for reading; anything but a regular file (a
// folder, a FIFO, a device) is refused, without waiting on it.
Result<std::unique_ptr<FileReader>> openFileReader(const std::string& path);

// The answer to "is there such a thing at path" from what the system found
// there (nullopt: nothing): nothing is false, a failure to look stays a
// failure.
template <class Found, class Test> Result<bool> holds(const Result<std::optional<Found>>& found, Test test)
{
    if (!found)
        return found.status();
    return found->has_value() && test(**found);
}

} // namespace platform::fs
