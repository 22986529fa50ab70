#pragma once
// The entries of the client configuration file that make a local
// installation. The code names them only through these constants.
#include <string>

#include "framework/mrvsettings.h"

namespace clientconfig {

// [dir]: the client's folders; mrvroot is the installation root, the key
// named like the program folder holds the program folder in use. The
// framework reads these entries itself, so their names are its own.
inline constexpr const char* kSectionDir = mrvini::kSectionDir;
inline constexpr const char* kKeyRoot = mrvini::kKeyRoot;
// [CURRENTPROFILE] CURRENT: the current profile name.
inline constexpr const char* kSectionCurrentProfile = mrvini::kSectionCurrentProfile;
inline constexpr const char* kKeyCurrentProfile = mrvini::kKeyCurrentProfile;
// [clientinstall] <profile>_<program folder>: the server folder mirrored.
inline constexpr const char* kSectionClientInstall = "clientinstall";
// The program folder name: the framework's folder 9, which the update check
// uses without asking the framework.
inline constexpr const char* kProgramFolder = C_ZTAFolder_Value[C_ZTAFolder_Fertig];
// The menu program compared by the update check and started after an update.
inline constexpr const char* kMenuProgram = "mrvmenu.exe";
// Whether a file name in a folder names the menu program (on Windows in any
// letter case, as the file system finds it).
bool IsMenuProgram(const std::string& fileName);
// The environment variable naming the client configuration file.
inline constexpr const char* kEnvConfigFile = mrvini::kEnvConfigFile;

// Key of the server path: the profile name, "_", the program folder name.
std::string ServerPathKey(const std::string& profile, const std::string& folder);
// The profile's own folder section: "dir." + profile.
std::string ProfileSection(const std::string& profile);

} // namespace clientconfig
