#pragma once
// A lock on one folder place (a parent folder and a name in it), shared by
// every process, configuration and user that works on the folder there. It
// is a write lock on a lock file in the parent (see lockPlace), not on the
// folder itself, so it holds while the folder is moved aside and another
// takes its place; and only who may write the parent, which every user who
// may update the folder must, can hold it. It ends with the process,
// however that ends.
//
// Taken again by the same process, the lock is shared: it is released when
// the last holder in the process releases it.
#include <string>

#include "platform/status.h"

namespace platform {

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Ok when taken (or held already by this object). ErrorKind::InUse when
    // another process holds it; ErrorKind::NotFound when the folder's parent
    // does not exist (nothing to protect there yet); anything else means the
    // lock cannot be used here.
    Status tryTake(const std::string& folder);
    void release();
    bool held() const { return !key_.empty(); }

private:
    std::string key_;
};

// The name under which the system knows the lock of folder, for messages
// and tests; fails when the parent does not exist.
Result<std::string> folderLockName(const std::string& folder);

} // namespace platform
