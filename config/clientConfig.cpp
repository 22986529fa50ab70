/*
 * Builds the configuration's derived names, the profile_folder key and the dir.profile section,
 * and matches file names against the menu program.
 */
#include "config/clientConfig.h"

#include "platform/path.h"

namespace clientconfig {

std::string ServerPathKey(const std::string& profile, const std::string& folder)
{
    return profile + "_" + folder;
}

std::string ProfileSection(const std::string& profile)
{
    return std::string(kSectionDir) + "." + profile;
}

bool IsMenuProgram(const std::string& fileName)
{
    return platform::sameFileName(fileName, kMenuProgram);
}

} // namespace clientconfig
