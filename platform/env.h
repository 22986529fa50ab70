#pragma once
#include <optional>
#include <string>

namespace platform {

// Value of an environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);

// The folder where a program keeps its per-user state, such as its log:
// $XDG_STATE_HOME, else ~/.local/state on Linux; %LOCALAPPDATA% on Windows;
// the temporary folder when none of them is known.
std::string userStateFolder();

} // namespace platform
