#pragma once
// Small POSIX helpers shared by the platform's own files (not for callers
// outside platform/).
#include <cstddef>
#include <dirent.h>
#include <string>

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
// Writes all of data; retries after signals and short writes. False with
// errno set when a write fails.
bool writeAll(int fd, const char* data, std::size_t len);

} // namespace platform::posix
