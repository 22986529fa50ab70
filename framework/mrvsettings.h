#pragma once
// Client configuration, folder names, change notification and launcher.
#include <array>
#include <string>

#include "framework/mrvini.h"

// Entries of the client configuration that the framework itself reads:
// [dir] holds the folders by name and the installation root, and
// [CURRENTPROFILE] CURRENT the current profile.
namespace mrvini {
inline constexpr const char* kSectionDir = "dir";
inline constexpr const char* kKeyRoot = "mrvroot";
inline constexpr const char* kSectionCurrentProfile = "CURRENTPROFILE";
inline constexpr const char* kKeyCurrentProfile = "CURRENT";
inline constexpr const char* kEnvConfigFile = "MRVWIN";
} // namespace mrvini

// The shared object for the client configuration file named by MRVWIN.
TMRVIniFile& GetMRVWinINI();
// Reads MRVWIN again and reloads the object from disk. Throws
// platform::OsError when the file exists but cannot be read.
void RefreshMRVIni();
// Full path of the client configuration file ("" when MRVWIN is unset).
extern std::string glb_mrvini;
// Why the client configuration cannot be used, as a sentence for the user
// ("" when it can): MRVWIN is not set, or the file it names exists but
// cannot be read or decoded. Reads the file anew. A missing file reads as
// empty (the window starts on it); with missingIsProblem it is a problem too.
std::string ConfigurationProblem(bool missingIsProblem = false);
// The current profile: [CURRENTPROFILE] CURRENT.
std::string GetCurrentMRVProfile();

// Folder names by folder number; entry 9 is the program folder.
inline constexpr int C_ZTAFolder_Fertig = 9;
inline constexpr std::array<const char*, 12> C_ZTAFolder_Value = {
    "",       "daten", "listen", "formulare", "export", "import",
    "temp",   "log",   "hilfe",  "fertig",    "update", "sicherung"};

// Full path of folder number `folder`: [dir] <name> of the configuration;
// a relative value (or none) is taken below the installation root. A
// non-empty sub is appended as a subfolder.
std::string GetDirMrvByName(int folder, const std::string& sub, bool full);
// The installation root: [dir] mrvroot, ending in a path delimiter ("" when unset).
std::string GetMRVRoot(bool full);

// Announces a changed local installation (written to the log).
class TTERMMani {
public:
    explicit TTERMMani(void* owner = nullptr) { (void)owner; }
    void LokaleInstallationGeaendert(bool updated);
};

// Starts a program in its folder. A start that fails is logged, never fatal.
class TAppExec {
public:
    explicit TAppExec(void* owner = nullptr) { (void)owner; }
    std::string FileName;
    // Wait for the program to end before Execute returns.
    bool Warten = true;
    void SetExePath(const std::string& folder) { exePath_ = folder; }
    const std::string& ExePath() const { return exePath_; }
    bool Execute();
    // Why the last Execute failed ("" after a start).
    const std::string& ErrorText() const { return error_; }

private:
    std::string exePath_;
    std::string error_;
};
