#pragma once
// Small POSIX helpers shared by the platform's own files (not for callers
// outside platform/).
#include <cstddef>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/status.h"

namespace platform::posix {

// "." and "..", which every folder listing holds.
bool isDotOrDotDot(const char* name);
// A name of digits only, as the process entries in /proc.
bool isDecimal(const char* name);

// Appends what is left to read from fd to out, up to limit bytes; retries
// after signals. False with errno set when a read fails.
bool readAll(int fd, std::string& out, std::size_t limit = std::string::npos);
// Reads a whole (small) file such as those in /proc. False when it cannot
// be opened or read.
bool readFileAt(int folderFd, const char* name, std::string& out, std::size_t limit);
// A listing of the folder open at folderFd, on a descriptor of its own (one
// made by dup() would share the reading position). nullptr with errno set
// when it cannot be had.
DIR* openListing(int folderFd);

// What a listing hands over for each entry: the entry, and the descriptor
// of the folder listed, for calls relative to it. False stops the listing.
using EachEntry = std::function<bool(const dirent& entry, int folderFd)>;
// Calls each for the entries of the listing d in directory order, "." and
// ".." left out, until it returns false; d stays open. 0, or the errno of
// the read that failed.
int readEntries(DIR* d, const EachEntry& each);
// The same for the folder at path, opened and closed here; a folder that
// cannot be opened or read fails as "Ordner lesen".
Status forEachEntry(const std::string& folder, const EachEntry& each);
// The same for the folder open at folderFd, on a listing of its own (see
// openListing), so that folderFd may be listed again; failures name folder.
Status forEachEntry(int folderFd, const std::string& folder, const EachEntry& each);

// Writes all of data, at the file's position or, from at on, at that
// offset (pwrite); retries after signals and short writes. False with errno
// set when a write fails.
bool writeAll(int fd, const char* data, std::size_t len, off_t at = -1);

} // namespace platform::posix
