/*
 * Turns errno values and the program's own failures into Status values that carry a kind that is
 * the same on every system, the system's text, and short German words for common causes. fromErrno
 * maps the code through causeOfErrno to an ErrorKind and Words, then keeps the German string that
 * causes::german returns. germanReason prefers those words over the stored reason, and text builds
 * the whole error line from what, path and that reason.
 */
#include "platform/status.h"

#include "platform/causes_p.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace causes {

// Returns string literals, so Status can keep the bare pointer. Words::None returns nullptr, and
// germanReason then falls back to the system's text.
const char* german(Words words)
{
    switch (words) {
    case Words::None:
        break;
    case Words::NoSpace:
        return "kein Speicherplatz frei";
    case Words::QuotaExceeded:
        return "Speicherkontingent erschöpft";
    case Words::AccessDenied:
        return "Zugriff verweigert";
    case Words::ReadOnlyFileSystem:
        return "Dateisystem schreibgeschützt";
    case Words::WriteProtectedMedium:
        return "Datenträger schreibgeschützt";
    case Words::InUse:
        return "belegt";
    case Words::ProgramRunning:
        return "Programm läuft";
    case Words::NotFound:
        return "nicht gefunden";
    case Words::NotAFolder:
        return "kein Ordner";
    case Words::IsAFolder:
        return "ist ein Ordner";
    case Words::NameTooLong:
        return "Name zu lang";
    case Words::IoError:
        return "Ein-/Ausgabefehler";
    case Words::Exists:
        return "existiert bereits";
    case Words::FolderNotEmpty:
        return "Ordner ist nicht leer";
    case Words::OtherFileSystem:
        return "liegt auf einem anderen Dateisystem";
    case Words::OtherDrive:
        return "liegt auf einem anderen Laufwerk";
    case Words::NotExecutable:
        return "nicht ausführbar";
    }
    return nullptr;
}

} // namespace causes

namespace {

using causes::Cause;
using causes::Words;

// The errno values an administrator meets again and again get the program's
// own words; the rest keep the system's text.
Cause causeOfErrno(int err)
{
    switch (err) {
    case ENOENT:
        return {ErrorKind::NotFound, Words::NotFound};
    case ENOTDIR:
        return {ErrorKind::NotFound, Words::NotAFolder};
    case EBUSY:
        return {ErrorKind::InUse, Words::InUse};
    case ETXTBSY:
        return {ErrorKind::InUse, Words::ProgramRunning};
    case EAGAIN:
        // EAGAIN counts as InUse but has no German words, so the strerror text is shown.
        return {ErrorKind::InUse, Words::None};
    case EACCES:
    case EPERM:
        return {ErrorKind::AccessDenied, Words::AccessDenied};
    case EROFS:
        return {ErrorKind::AccessDenied, Words::ReadOnlyFileSystem};
    case EEXIST:
        return {ErrorKind::Exists, Words::Exists};
    case ENOTEMPTY:
        return {ErrorKind::Exists, Words::FolderNotEmpty};
    case ENOSPC:
        return {ErrorKind::NoSpace, Words::NoSpace};
#ifdef EDQUOT // not in the Windows C runtime
    case EDQUOT:
        return {ErrorKind::NoSpace, Words::QuotaExceeded};
#endif
    case EISDIR:
        return {ErrorKind::Other, Words::IsAFolder};
    case ENAMETOOLONG:
        return {ErrorKind::Other, Words::NameTooLong};
    case EIO:
        return {ErrorKind::Other, Words::IoError};
    case EXDEV:
        return {ErrorKind::Other, Words::OtherFileSystem};
    default:
        return {};
    }
}

} // namespace

Status Status::fromErrno(int err, std::string what, std::string path)
{
    Status s;
    s.failed_ = true;
    s.code_ = err;
    const Cause cause = causeOfErrno(err);
    s.kind_ = cause.kind;
    s.german_ = causes::german(cause.words);
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    // The strerror text is kept even when German words exist, so reason() still gives the system's
    // own wording.
    s.reason_ = std::strerror(err);
    return s;
}

// code_ stays 0 and german_ stays null here, so germanReason returns the caller's reason
// unchanged.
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
    return german_ ? std::string(german_) : reason_;
}

std::string Status::text() const
{
    if (ok())
        return {};
    std::string t = what_;
    // Example: what "Datei löschen", path "/tmp/a" and ENOENT give "Datei löschen '/tmp/a': nicht
    // gefunden". An empty path drops the quoted part.
    if (!path_.empty())
        t += " '" + path_ + "'";
    // An empty reason leaves off the colon, so the line ends after the path or after what.
    if (const std::string why = germanReason(); !why.empty())
        t += ": " + why;
    return t;
}

} // namespace platform
