#pragma once
// Windows helpers shared by the platform's own files (not for callers outside
// platform/). Paths cross the layer as UTF-8 and are handed to the wide
// Windows calls as UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/status.h"

namespace platform::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* utf16, std::size_t length);
inline std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

// The form of path that the wide calls take: '/' turned into '\', and a path
// too long for the classic limit of 260 characters made absolute and given
// the "\\?\" prefix, which lifts that limit.
std::wstring winPath(const std::string& path);

// The reverse for paths that Windows hands back: "\\?\C:\x" -> "C:\x",
// "\\?\UNC\server\share" -> "\\server\share".
std::string fromWinPath(const std::wstring& path);

// Length of the root of an absolute path: 3 for "C:\", the part up to and
// including the share's name for "\\server\share"; 0 for anything else.
std::size_t rootLength(const std::string& path);

// Failed call's error, taken from GetLastError() at once.
Status lastError(const std::string& what, const std::string& path);
// A folder where a file was expected. (Windows says ERROR_ACCESS_DENIED or
// ERROR_DIRECTORY, which mean other things as well.)
Status isAFolder(const std::string& what, const std::string& path);

// Nanoseconds since 1970 of a FILETIME (100 ns ticks since 1601) and back.
std::int64_t fileTimeToNs(const FILETIME& ft);
FILETIME nsToFileTime(std::int64_t ns);

// Whether a reparse point with this tag is a link (symbolic link or
// junction); other reparse points (cloud files, deduplication) are ordinary
// files and folders to us.
bool isLinkTag(DWORD tag);

// What the file system says of path itself (links not followed).
struct EntryInfo {
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    std::uint64_t size = 0;
    FILETIME lastWrite{};
    bool isLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag); }
    // A link that only wine shows (a Linux link, tag 0): wine opens the
    // folder behind it for every call, so deleting "it" would delete that
    // folder instead. It is left alone.
    bool isForeignLink() const { return isLink() && reparseTag == 0; }
    bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
bool entryInfo(const std::string& path, EntryInfo& info);
// The refusal for a link that isForeignLink().
Status foreignLink(const std::string& what, const std::string& path);

// What the file system says of the object path names, links followed.
// volume and index identify the object.
struct ObjectInfo {
    DWORD attributes = 0;
    std::uint64_t size = 0;
    FILETIME lastWrite{};
    std::uint64_t volume = 0, index = 0;
    bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
// False with the error in GetLastError() when it cannot be looked at.
bool objectInfo(const std::string& path, ObjectInfo& info);

// Owner of a kernel handle: closes it exactly once.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept
    {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void reset()
    {
        if (valid()) {
            const DWORD saved = ::GetLastError(); // keep the error of whatever failed before
            ::CloseHandle(h_);
            ::SetLastError(saved);
        }
        h_ = INVALID_HANDLE_VALUE;
    }
    // Closes now; false when CloseHandle reports an error.
    [[nodiscard]] bool close()
    {
        const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return h == INVALID_HANDLE_VALUE || h == nullptr || ::CloseHandle(h);
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The stamp of the regular file h holds (opened with FILE_READ_ATTRIBUTES
// at least), on the volume whose serial is given, and its attributes: all
// from the handle, no question about the volume (on wine a round trip to
// its mount manager each). False (GetLastError() set) when it cannot be
// asked; ERROR_DIRECTORY for a folder.
bool stampOf(HANDLE h, std::uint64_t volume, FileStamp& stamp, DWORD* attributes = nullptr);

// The file index of what h holds (FILE_READ_ATTRIBUTES at least), without
// asking its volume; false (GetLastError() set) when it cannot be asked.
bool fileIndexOf(HANDLE h, std::uint64_t& index);

// Whether a listed name is "." or "..".
bool isDotOrDotDot(const wchar_t* name);

// Appends what is left to read from h to out; false (GetLastError() set)
// when a read fails, or (with ERROR_FILE_TOO_LARGE) once out would pass
// limit.
bool readRest(HANDLE h, std::string& out, std::size_t limit = std::string::npos);

// Calls each() for every entry of folder except "." and "..", in the order
// the file system lists them; stops early when each() returns false. The
// Status names folder when it cannot be listed.
Status forEachEntry(const std::string& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& each);

} // namespace platform::win32

namespace platform {
// The volume serial of every file directly inside folder, when it is held
// in place (openNoFollow) and was asked then; nullopt otherwise.
std::optional<std::uint64_t> volumeOfFilesIn(const OpenFolder& folder);
} // namespace platform
