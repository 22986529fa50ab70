#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

ErrorKind kindOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ErrorKind::NotFound;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return ErrorKind::InUse;
    case EACCES:
    case EPERM:
    case EROFS:
        return ErrorKind::AccessDenied;
    case EEXIST:
    case ENOTEMPTY:
        return ErrorKind::Exists;
    case ENOSPC:
#ifdef EDQUOT // not in the Windows C runtime
    case EDQUOT:
#endif
        return ErrorKind::NoSpace;
    default:
        return ErrorKind::Other;
    }
}

// The causes an administrator meets again and again, in the words the rest
// of the program speaks. Everything else keeps the system's own text.
const char* germanText(int err)
{
    switch (err) {
    case ENOSPC:
        return "kein Speicherplatz frei";
#ifdef EDQUOT // not in the Windows C runtime
    case EDQUOT:
        return "Speicherkontingent erschöpft";
#endif
    case EACCES:
    case EPERM:
        return "Zugriff verweigert";
    case EROFS:
        return "Dateisystem schreibgeschützt";
    case EBUSY:
        return "belegt";
    case ETXTBSY:
        return "Programm läuft";
    case ENOENT:
        return "nicht gefunden";
    case ENOTDIR:
        return "kein Ordner";
    case EISDIR:
        return "ist ein Ordner";
    case ENAMETOOLONG:
        return "Name zu lang";
    case EIO:
        return "Ein-/Ausgabefehler";
    case EEXIST:
        return "existiert bereits";
    case ENOTEMPTY:
        return "Ordner ist nicht leer";
    case EXDEV:
        return "liegt auf einem anderen Dateisystem";
    default:
        return nullptr;
    }
}

} // namespace

Status Status::fromErrno(int err, std::string what, std::string path)
{
    Status s;
    s.failed_ = true;
    s.code_ = err;
    s.kind_ = kindOf(err);
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    s.reason_ = std::strerror(err);
    return s;
}

Status Status::failure(std::string what, std::string path, std::string reason, ErrorKind kind)
{
    Status s;
    s.failed_ = true;
    s.kind_ = kind;
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    s.reason_ = std::move(reason);
    return s;
}

std::string Status::germanReason() const
{
    if (ok())
        return {};
    if (win32_)
        return germanWin32_.empty() ? reason_ : germanWin32_;
    if (code_ != 0)
        if (const char* t = germanText(code_))
            return t;
    return reason_;
}

std::string Status::text() const
{
    if (ok())
        return {};
    std::string t = what_;
    if (!path_.empty())
        t += " '" + path_ + "'";
    if (const std::string why = germanReason(); !why.empty())
        t += ": " + why;
    return t;
}

} // namespace platform
