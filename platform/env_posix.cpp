#include "platform/env.h"

#include <cstdlib>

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
    return "/tmp";
}

} // namespace platform
