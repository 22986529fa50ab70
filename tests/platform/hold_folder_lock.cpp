// Takes the folder lock of its argument, writes "1" (taken) or "0" to
// standard output and holds the lock until it is killed:
// the second process of the folder lock tests.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/folderlock.h"

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    platform::FolderLock lock;
    const bool taken = lock.tryTake(argv[1]).ok();
    std::fputs(taken ? "1" : "0", stdout);
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
