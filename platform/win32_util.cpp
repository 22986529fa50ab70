#include "platform/win32_p.h"

#include <winternl.h>

#include <vector>

#include "platform/path.h"

namespace platform::win32 {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        // Not UTF-8 (a Windows-1252 name from an old configuration, say):
        // taken byte for byte as Latin-1 rather than dropped.
        std::wstring w;
        for (unsigned char c : utf8)
            w += static_cast<wchar_t>(c);
        return w;
    }
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* utf16, std::size_t length)
{
    if (length == 0)
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring winPath(const std::string& path)
{
    std::wstring w = widen(path);
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    // Below the limit of the classic calls (folders: 248, files: 260) the
    // path goes as it is; "\\?\" paths and device paths too.
    if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
        return w;
    // A "\\?\" path is taken literally: "." and ".." must be resolved first,
    // and it must be absolute.
    const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string fromWinPath(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + narrow(path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return narrow(path.substr(4));
    return narrow(path);
}

std::size_t rootLength(const std::string& path)
{
    if (path.size() >= 3 && path[1] == ':' && isPathDelimiter(path[2]))
        return 3;
    if (path.size() >= 2 && isPathDelimiter(path[0]) && isPathDelimiter(path[1])) {
        // \\server\share
        const std::size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos || server == 2)
            return 0;
        const std::size_t share = path.find_first_of("\\/", server + 1);
        return share == std::string::npos ? path.size() : share;
    }
    return 0;
}

Status lastError(const std::string& what, const std::string& path)
{
    return Status::fromWin32(::GetLastError(), what, path);
}

Status isAFolder(const std::string& what, const std::string& path)
{
    return Status::failure(what, path, "ist ein Ordner");
}

namespace {
// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;
} // namespace

std::int64_t fileTimeToNs(const FILETIME& ft)
{
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (ticks - kEpochDelta) * 100;
}

FILETIME nsToFileTime(std::int64_t ns)
{
    // Rounded down to the 100 ns tick, also before 1970.
    std::int64_t ticks = ns / 100;
    if (ns % 100 < 0)
        --ticks;
    const auto t = static_cast<std::uint64_t>(ticks + kEpochDelta);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

// Tag 0 is reserved on Windows; wine reports it for the Unix links to
// folders that it shows as reparse points. Taken as a link, such a folder
// is never entered to delete what is behind it.
bool isLinkTag(DWORD tag)
{
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

bool entryInfo(const std::string& path, EntryInfo& info)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (path.empty() || !::GetFileAttributesExW(winPath(path).c_str(), GetFileExInfoStandard, &a))
        return false;
    info = {};
    info.attributes = a.dwFileAttributes;
    info.size = (static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    info.lastWrite = a.ftLastWriteTime;
    if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Only a listing tells the kind of reparse point without opening it.
        WIN32_FIND_DATAW fd;
        const HANDLE h = ::FindFirstFileW(winPath(path).c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            info.reparseTag = fd.dwReserved0;
            ::FindClose(h);
        }
    }
    return true;
}

Status foreignLink(const std::string& what, const std::string& path)
{
    return Status::failure(what, path, "Verknüpfung, die dieses System nicht selbst löschen kann",
                           ErrorKind::AccessDenied);
}

bool objectInfo(const std::string& path, ObjectInfo& info)
{
    if (path.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // No access to the data is asked for, so neither a running program nor
    // a file opened without sharing stands in the way; BACKUP_SEMANTICS lets
    // folders be opened too.
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return false;
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(h.get(), &bh))
        return false;
    info.attributes = bh.dwFileAttributes;
    info.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    info.lastWrite = bh.ftLastWriteTime;
    info.volume = bh.dwVolumeSerialNumber;
    info.index = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    return true;
}

// The file index as GetFileInformationByHandle tells it, which asks the
// volume for its serial as well.
bool fileIndexOf(HANDLE h, std::uint64_t& index)
{
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK io{};
    if (const NTSTATUS st = ::NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation);
        st < 0) {
        ::SetLastError(::RtlNtStatusToDosError(st));
        return false;
    }
    index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
    return true;
}

bool stampOf(HANDLE h, std::uint64_t volume, FileStamp& stamp, DWORD* attributes)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
        || !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    if (standard.Directory) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    std::uint64_t index = 0;
    if (!fileIndexOf(h, index))
        return false;
    auto ns = [](const LARGE_INTEGER& t) {
        FILETIME ft;
        ft.dwLowDateTime = t.LowPart;
        ft.dwHighDateTime = static_cast<DWORD>(t.HighPart);
        return fileTimeToNs(ft);
    };
    stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp.mtimeNs = ns(basic.LastWriteTime);
    stamp.device = volume;
    stamp.inode = index;
    stamp.ctimeNs = ns(basic.ChangeTime);
    stamp.mode = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (attributes)
        *attributes = basic.FileAttributes;
    return true;
}

bool isDotOrDotDot(const wchar_t* n)
{
    return n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'));
}

bool readRest(HANDLE h, std::string& out, std::size_t limit)
{
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        out.append(buf, got);
        if (out.size() > limit) {
            ::SetLastError(ERROR_FILE_TOO_LARGE);
            return false;
        }
    }
}

Status forEachEntry(const std::string& folder, const std::function<bool(const WIN32_FIND_DATAW&)>& each)
{
    if (folder.empty())
        return Status::fromWin32(ERROR_PATH_NOT_FOUND, "Ordner lesen", folder);
    std::wstring pattern = winPath(folder);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // Only the root of a drive lists no "." and "..": empty, not missing.
        EntryInfo info;
        if (err == ERROR_FILE_NOT_FOUND && entryInfo(folder, info) && info.isFolder())
            return {};
        // A file where a folder was named reads as "not found", as on Linux.
        return Status::fromWin32(err == ERROR_INVALID_NAME ? ERROR_DIRECTORY : err, "Ordner lesen", folder);
    }
    bool more = true;
    DWORD err = ERROR_NO_MORE_FILES;
    while (more) {
        if (!isDotOrDotDot(data.cFileName) && !each(data))
            break;
        if (!::FindNextFileW(h, &data)) {
            err = ::GetLastError();
            more = false;
        }
    }
    ::FindClose(h);
    if (!more && err != ERROR_NO_MORE_FILES)
        return Status::fromWin32(err, "Ordner lesen", folder);
    return {};
}

} // namespace platform::win32
