#pragma once
// Results of operating-system calls: either ok, or the failed call's error
// with the path it concerned, so callers decide whether a failure becomes an
// error line or an exception. A Status must be looked at ([[nodiscard]]).
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

// What kind of failure, the same on every system, so that no caller compares
// errno or GetLastError values.
// Changed: a file was changed by someone else while it was being read.
// Link: a link or junction where a folder or file was to be opened, which
// is never followed.
enum class ErrorKind { None, NotFound, InUse, AccessDenied, Exists, NoSpace, Changed, Link, Other };

class [[nodiscard]] Status {
public:
    Status() = default;
    static Status fromErrno(int err, std::string what, std::string path);
    // From a GetLastError() value (Windows only).
    static Status fromWin32(unsigned long err, std::string what, std::string path);
    static Status failure(std::string what, std::string path, std::string reason,
                          ErrorKind kind = ErrorKind::Other);

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // The system's own error code (errno, or GetLastError() for a Status made
    // by fromWin32); 0 for failures of our own.
    int code() const { return code_; }
    ErrorKind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    // What was being done ("Datei löschen"; the engine's failures keep the
    // head of their error line here).
    const std::string& what() const { return what_; }
    // The system's own error text (or our own reason for failures that
    // have no system code).
    const std::string& reason() const { return reason_; }
    // The reason in German, for error lines and messages: short words for
    // the usual causes, the system's text for the rest.
    std::string germanReason() const;
    // "<what> '<path>': <German reason>"
    std::string text() const;

private:
    bool failed_ = false;
    int code_ = 0;
    ErrorKind kind_ = ErrorKind::None;
    // The program's own words for the cause, where it has some (taken when
    // the Status is made, as the code alone does not say which system's
    // code it is).
    const char* german_ = nullptr;
    std::string what_, path_, reason_;
};

// A value, or the Status of the failure that kept it from being made.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : status_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    // Not for Result<bool>: "if (exists(p))" would ask whether the question
    // could be answered, not what the answer is.
    explicit operator bool() const
        requires(!std::is_same_v<T, bool>)
    {
        return ok();
    }
    const Status& status() const { return status_; }
    // The value; a failed Result throws its Status as OsError rather than
    // hand out a value that was never made.
    T& value() { return checked(), *value_; }
    const T& value() const { return checked(), *value_; }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    void checked() const;

    std::optional<T> value_;
    Status status_;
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

template <class T> void Result<T>::checked() const
{
    if (!value_)
        throw OsError(status_);
}

template <class T> T valueOrThrow(Result<T> r)
{
    if (!r.ok())
        throw OsError(r.status());
    return std::move(r.value());
}

} // namespace platform
