#pragma once
#include <optional>
#include <string>

namespace platform {

// Value of an environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);

// The folder where a program keeps its per-user state, such as its log:
// $XDG_STATE_HOME, else ~/.local/state of $HOME or of the user's home
// folder on Linux; %LOCALAPPDATA% on Windows. "" when none is known: never
// a folder that every user may write.
std::string userStateFolder();

} // namespace platform
