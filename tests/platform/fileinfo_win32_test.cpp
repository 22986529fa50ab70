// Windows only: devices are no files.
#include <gtest/gtest.h>

#include "platform/fs.h"

namespace {

// NUL reads as empty and never ends up as a configuration; CON would wait
// for the keyboard. Both are refused before anything is read.
TEST(FileInfo, ReadWholeFileRefusesDevices)
{
    for (const std::string& device : {std::string("NUL"), std::string("CON")}) {
        EXPECT_FALSE(platform::readWholeFile(device).ok()) << device;
    }
}

} // namespace
