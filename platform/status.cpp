#include "platform/status.h"

#include <cstring>

namespace platform {

Status Status::fromErrno(int err, std::string what, std::string path)
{
    Status s;
    s.failed_ = true;
    s.code_ = err;
    s.what_ = std::move(what);
    s.path_ = std::move(path);
    s.reason_ = std::strerror(err);
    return s;
}

Status Status::failure(std::string what, std::string path, std::string reason)
{
    Status s;
    s.failed_ = true;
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
