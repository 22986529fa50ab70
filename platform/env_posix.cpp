#include "platform/env.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/path.h"

namespace platform {

std::optional<std::string> getEnv(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::string userStateFolder()
{
    if (auto v = getEnv("XDG_STATE_HOME"); v && !v->empty())
        return *v;
    if (auto h = getEnv("HOME"); h && !h->empty())
        return joinPath(*h, ".local/state");
    // Without HOME, the home folder the system knows for this user; never a
    // folder that every user may write, such as /tmp.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return joinPath(found->pw_dir, ".local/state");
    return {};
}

} // namespace platform
