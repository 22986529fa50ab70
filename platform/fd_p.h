#pragma once
// Owner of a POSIX file descriptor (platform/ only): closes it exactly once.
// Where a late write error matters (a copy target, an atomic write), close()
// is called explicitly and its result looked at.
#include <cerrno>
#include <unistd.h>
#include <utility>

namespace platform::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0) {
            const int saved = errno; // keep the error of whatever failed before
            ::close(fd_);
            errno = saved;
        }
    }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) {
            UniqueFd old(std::exchange(fd_, std::exchange(o.fd_, -1)));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over to a holder of its own.
    int release() { return std::exchange(fd_, -1); }
    bool valid() const { return fd_ >= 0; }
    // Closes now. False with errno set when close reports an error (delayed
    // write errors on NFS, say); on Linux the descriptor is gone either way.
    [[nodiscard]] bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

} // namespace platform::posix
