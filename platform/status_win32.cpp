#include "platform/status.h"

#include <string>

#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

namespace {

// Missing from MinGW's headers.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

ErrorKind kindOfWin32(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY: // a file where a folder was named
    case ERROR_INVALID_NAME:
        return ErrorKind::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY:
    case ERROR_DELETE_PENDING:
        return ErrorKind::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANT_ACCESS_FILE:
        return ErrorKind::AccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
        return ErrorKind::Exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
        return ErrorKind::NoSpace;
    default:
        return ErrorKind::Other;
    }
}

// The causes an administrator meets again and again, in the same words as
// on Linux. Everything else keeps the system's own text (German on the
// users' clients).
const char* germanTextWin32(DWORD err)
{
    switch (err) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "kein Speicherplatz frei";
    case kErrorDiskQuotaExceeded:
        return "Speicherkontingent erschöpft";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
        return "Zugriff verweigert";
    case ERROR_WRITE_PROTECT:
        return "Datenträger schreibgeschützt";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return "belegt";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return "nicht gefunden";
    case ERROR_DIRECTORY:
        return "kein Ordner";
    case ERROR_FILENAME_EXCED_RANGE:
        return "Name zu lang";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "existiert bereits";
    case ERROR_DIR_NOT_EMPTY:
        return "Ordner ist nicht leer";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return "nicht ausführbar";
    case ERROR_NOT_SAME_DEVICE:
        return "liegt auf einem anderen Laufwerk";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE:
        return "Ein-/Ausgabefehler";
    default:
        return nullptr;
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
    s.kind_ = kindOfWin32(err);
    s.reason_ = messageOf(err, path);
    s.win32_ = true;
    if (const char* german = germanTextWin32(err))
        s.germanWin32_ = german;
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    return s;
}

} // namespace platform
