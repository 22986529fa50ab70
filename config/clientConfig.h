#pragma once
// The entries of the client configuration file that make a local
// installation. Every section and key name is spelled here and nowhere else.
#include <string>

namespace clientconfig {

// [dir]: the client's folders; mrvroot is the installation root, the key
// named like the program folder holds the program folder in use.
inline constexpr const char* kSectionDir = "dir";
inline constexpr const char* kKeyRoot = "mrvroot";
// [CURRENTPROFILE] CURRENT: the current profile name.
inline constexpr const char* kSectionCurrentProfile = "CURRENTPROFILE";
inline constexpr const char* kKeyCurrentProfile = "CURRENT";
// [clientinstall] <profile>_<program folder>: the server folder mirrored.
inline constexpr const char* kSectionClientInstall = "clientinstall";
// The program folder name, as the update check uses it literally.
inline constexpr const char* kProgramFolder = "fertig";
// The menu program compared by the update check and started after an update.
inline constexpr const char* kMenuProgram = "mrvmenu.exe";
// The environment variable naming the client configuration file.
inline constexpr const char* kEnvConfigFile = "MRVWIN";

// Key of the server path: the profile name, "_", the program folder name.
std::string ServerPathKey(const std::string& profile, const std::string& folder);
// The profile's own folder section: "dir." + profile.
std::string ProfileSection(const std::string& profile);

} // namespace clientconfig
