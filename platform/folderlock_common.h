#pragma once
// What both systems' locks share: the folder lock's name from the parent's
// identity and the folder's name, the count of its holders in this
// process, and the instance lock over each system's own.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/status.h"

namespace platform::folderlock {

// The parent folder and the name of folder, after its spelling is made
// plain ("a//b/./" is "a/b"); "" parts when there is none.
void splitPlace(const std::string& folder, std::string& parent, std::string& name);

// A short name of at most 48 characters: the name itself when it is short
// and plain, else a hash of it.
std::string shortName(const std::string& name);

// Each system's own part: the lock's name from the parent's identity and
// the folder's name, the lock itself (below), its release (also of the
// instance lock, instancelock.h), and the failure for a folder whose parent
// is missing.
std::string lockKey(const FolderId& parent, const std::string& name);
// The lock of the place name in parent: a write lock on a lock file there
// (created when missing), so that only who may write the parent, and so
// update the installation, can hold it. A failure of kind InUse when
// another process holds it, reported as what at path.
Result<std::intptr_t> lockPlace(const std::string& parent, const std::string& name, const std::string& what,
                                const std::string& path);
// The name of that lock file.
std::string lockFileName(const std::string& name);
void closeLock(std::intptr_t handle);
Status parentMissing(const std::string& folder);

// The instance lock (instancelock.h) of program name for a configuration
// file, in instancelock_posix.cpp or instancelock_win32.cpp: a failure of
// kind InUse when another process holds it.
Result<std::intptr_t> takeInstanceLock(const std::string& name, const std::string& file);

} // namespace platform::folderlock
