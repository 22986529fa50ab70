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
    case EDQUOT:
        return ErrorKind::NoSpace;
    default:
        return ErrorKind::Other;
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

std::string Status::text() const
{
    if (ok())
        return {};
    std::string t = what_;
    if (!path_.empty())
        t += " '" + path_ + "'";
    if (!reason_.empty())
        t += ": " + reason_;
    return t;
}

} // namespace platform
