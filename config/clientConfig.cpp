#include "config/clientConfig.h"

namespace clientconfig {

std::string ServerPathKey(const std::string& profile, const std::string& folder)
{
    return profile + "_" + folder;
}

std::string ProfileSection(const std::string& profile)
{
    return std::string(kSectionDir) + "." + profile;
}

} // namespace clientconfig
