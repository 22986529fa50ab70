#pragma once
// What both systems' folder locks share: the lock's name from the parent's
// identity and the folder's name, and the count of holders in this process.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace platform::folderlock {

// The parent folder and the name of folder, after its spelling is made
// plain ("a//b/./" is "a/b"); "" parts when there is none.
void splitPlace(const std::string& folder, std::string& parent, std::string& name);

// A short name of at most 48 characters: the name itself when it is short
// and plain, else a hash of it.
std::string shortName(const std::string& name);

// Takes the lock key for this process: counted when the process holds it
// already, else created with create (which returns the system's handle, or
// a failure). Thread-safe.
Status acquire(const std::string& key, const std::function<Result<std::intptr_t>()>& create);
// Gives back one count; the last one closes the handle with close.
void releaseKey(const std::string& key, const std::function<void(std::intptr_t)>& close);

} // namespace platform::folderlock
