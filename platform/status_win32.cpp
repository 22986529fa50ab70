#include "platform/status.h"

#include <string>

#include "platform/causes_p.h"
#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

namespace {

// Missing from MinGW's headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

using causes::Cause;
using causes::Words;

// The codes an administrator meets again and again get the same words as
// on Linux; the rest keep the system's own text (German on the users'
// clients).
Cause causeOfWin32(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return {ErrorKind::NotFound, Words::NotFound};
    case ERROR_DIRECTORY: // a file where a folder was named
        return {ErrorKind::NotFound, Words::NotAFolder};
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_INVALID_NAME:
        return {ErrorKind::NotFound, Words::None};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return {ErrorKind::InUse, Words::InUse};
    case ERROR_BUSY:
    case ERROR_DELETE_PENDING:
        return {ErrorKind::InUse, Words::None};
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
        return {ErrorKind::AccessDenied, Words::AccessDenied};
    case ERROR_WRITE_PROTECT:
        return {ErrorKind::AccessDenied, Words::WriteProtectedMedium};
    case ERROR_CANT_ACCESS_FILE:
        return {ErrorKind::AccessDenied, Words::None};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return {ErrorKind::Exists, Words::Exists};
    case ERROR_DIR_NOT_EMPTY:
        return {ErrorKind::Exists, Words::FolderNotEmpty};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return {ErrorKind::NoSpace, Words::NoSpace};
    case kErrorDiskQuotaExceeded:
        return {ErrorKind::NoSpace, Words::QuotaExceeded};
    case ERROR_FILENAME_EXCED_RANGE:
        return {ErrorKind::Other, Words::NameTooLong};
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return {ErrorKind::Other, Words::NotExecutable};
    case ERROR_NOT_SAME_DEVICE:
        return {ErrorKind::Other, Words::OtherDrive};
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return {ErrorKind::Other, Words::IoError};
    default:
        return {};
    }
}

// The system's text in the user's language (German on the users' clients),
// without the line break and full stop it ends with. Some texts name the
// file as "%1": it is the file of path.
std::string messageOf(DWORD err, const std::string& path)
{
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf)
        text = win32::narrow(buf, n);
    if (buf)
        ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "Systemfehler " + std::to_string(err);
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
        const std::string name = path.empty() ? std::string("die Datei") : extractFileName(path);
        text.replace(at, 2, name);
        at += name.size();
    }
    return text;
}

} // namespace

Status Status::fromWin32(unsigned long err, std::string what, std::string path)
{
    Status s;
    s.failed_ = true;
    s.code_ = static_cast<int>(err);
    const Cause cause = causeOfWin32(err);
    s.kind_ = cause.kind;
    s.german_ = causes::german(cause.words);
    s.reason_ = messageOf(err, path);
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    return s;
}

} // namespace platform
