#pragma once
// Results of operating-system calls: either ok, or the failed call's
// errno with the path it concerned, so callers decide whether a failure
// becomes an error line or an exception.
#include <stdexcept>
#include <string>

namespace platform {

class Status {
public:
    Status() = default;
    static Status fromErrno(int err, std::string what, std::string path);
    static Status failure(std::string what, std::string path, std::string reason);

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    int code() const { return code_; }
    const std::string& path() const { return path_; }
    // "<what> '<path>': <OS error text>"
    std::string text() const;

private:
    bool failed_ = false;
    int code_ = 0;
    std::string what_, path_, reason_;
};

// An operating-system failure turned into an exception, for callers whose
// outer guard should see it.
class OsError : public std::runtime_error {
public:
    explicit OsError(const Status& s) : std::runtime_error(s.text()), status_(s) {}
    const Status& status() const { return status_; }

private:
    Status status_;
};

inline void throwIfFailed(const Status& s)
{
    if (!s.ok())
        throw OsError(s);
}

} // namespace platform
