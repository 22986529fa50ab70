// Prints the running program's path as the platform layer sees it; the
// tests start it in different ways.
#include <cstdio>

#include "platform/process.h"

int main()
{
    std::printf("%s\n", platform::runningProgramPath().c_str());
    return 0;
}
