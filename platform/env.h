#pragma once
#include <optional>
#include <string>

namespace platform {

// Value of an environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);

} // namespace platform
