// Windows only: a cause reads the same whichever system's code names it,
// so an administrator with clients on both finds one wording in the logs.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>

#include "platform/status.h"

namespace {

using platform::ErrorKind;
using platform::Status;

TEST(Reasons, TheSameCauseReadsAlikeFromEitherSystemsCode)
{
    struct Case {
        DWORD win32;
        int err;
        ErrorKind kind;
    };
    const Case cases[] = {
        {ERROR_DISK_FULL, ENOSPC, ErrorKind::NoSpace},
        {ERROR_ACCESS_DENIED, EACCES, ErrorKind::AccessDenied},
        {ERROR_SHARING_VIOLATION, EBUSY, ErrorKind::InUse},
        {ERROR_FILE_NOT_FOUND, ENOENT, ErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, ENOENT, ErrorKind::NotFound},
        {ERROR_DIRECTORY, ENOTDIR, ErrorKind::NotFound},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, ErrorKind::Other},
        {ERROR_ALREADY_EXISTS, EEXIST, ErrorKind::Exists},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, ErrorKind::Exists},
        {ERROR_WRITE_FAULT, EIO, ErrorKind::Other},
    };
    for (const Case& c : cases) {
        const Status fromWindows = Status::fromWin32(c.win32, "Kopieren", "C:\\lokal\\a.dll");
        const Status fromErrno = Status::fromErrno(c.err, "Kopieren", "C:\\lokal\\a.dll");
        SCOPED_TRACE(fromWindows.reason());
        EXPECT_EQ(fromWindows.germanReason(), fromErrno.germanReason());
        EXPECT_EQ(fromWindows.text(), fromErrno.text());
        EXPECT_EQ(fromWindows.kind(), c.kind);
        EXPECT_EQ(fromErrno.kind(), c.kind);
        EXPECT_EQ(fromWindows.code(), static_cast<int>(c.win32));
    }
}

// A code without words of its own keeps the system's text, never an empty
// reason.
TEST(Reasons, ACodeWithoutOwnWordsKeepsTheSystemsText)
{
    const Status s = Status::fromWin32(ERROR_INVALID_DRIVE, "Öffnen", "Q:\\fertig");
    EXPECT_EQ(s.kind(), ErrorKind::NotFound);
    EXPECT_FALSE(s.germanReason().empty());
    EXPECT_EQ(s.germanReason(), s.reason());
}

} // namespace
