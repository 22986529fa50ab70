#pragma once
// Linux only: who holds a file open, found by walking /proc. The in-use probe
// falls back to this where the file system grants no leases.
#include <sys/types.h>

namespace platform::posix {

// True when any process has the file (device dev, inode ino) open through a
// descriptor or a memory mapping. The descriptor ownFd of this process is not
// counted (pass -1 to count all). Processes whose /proc entries cannot be
// read (another user's, without privileges) are not seen.
bool heldOpenElsewhere(dev_t dev, ino_t ino, int ownFd);

} // namespace platform::posix
