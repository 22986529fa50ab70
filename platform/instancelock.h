#pragma once
// The instance lock: one process at a time per program and configuration
// file (the folder lock, folderlock.h, is its sibling for a folder place).
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace platform {

// A lock that one process at a time can hold (whichever user runs it), for
// a program code and a configuration file: the same file under any spelling
// gives the same lock (on Windows also in any letter case of its name), and
// another file in the same folder has a lock of its own. It ends with the
// process.
class NamedLock {
public:
    NamedLock() = default;
    ~NamedLock() { release(); }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Ok when taken (or held already); ErrorKind::InUse when another process
    // holds it; ErrorKind::NotFound when the file's folder does not exist;
    // any other failure means locks cannot be used here.
    Status tryTake(const std::string& name, const std::string& file);
    void release();
    bool held() const { return handle_ != -1; }

private:
    // The system's handle of the lock (a descriptor, or a Windows HANDLE).
    std::intptr_t handle_ = -1;
};

} // namespace platform
