#pragma once
// The causes of failure the program names in its own German words, one
// table for the error codes of both systems: each system's mapping (errno in
// status.cpp, GetLastError() in status_win32.cpp) only says which cause a
// code is, so the same cause reads the same on Linux and on Windows.
#include "platform/status.h"

namespace platform::causes {

// Causes with words of their own. None: the system's own text says it
// better (or no more).
enum class Words {
    None,
    NoSpace,
    QuotaExceeded,
    AccessDenied,
    ReadOnlyFileSystem,
    WriteProtectedMedium,
    InUse,
    ProgramRunning,
    NotFound,
    NotAFolder,
    IsAFolder,
    NameTooLong,
    IoError,
    Exists,
    FolderNotEmpty,
    OtherFileSystem,
    OtherDrive,
    NotExecutable,
};

// What a system's error code means to the program: how callers treat it
// (kind) and how the user reads it (words).
struct Cause {
    ErrorKind kind = ErrorKind::Other;
    Words words = Words::None;
};

// The German words of a cause; nullptr for Words::None.
const char* german(Words words);

} // namespace platform::causes
