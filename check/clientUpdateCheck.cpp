#include "check/clientUpdateCheck.h"

#include <chrono>
#include <memory>

#include "config/clientConfig.h"
#include "engine/localCopy.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "framework/mrvini.h"
#include "platform/path.h"

using namespace clientconfig;

namespace {
// Longer values than a path can be count as unset.
constexpr std::size_t kFileNameBuffer = 4096;
constexpr auto kTolerance = std::chrono::seconds(2);
} // namespace

void TNLQ_ClientUpdateCheck::ReadConfigFileName(std::string& FileName)
{
    const auto v = platform::getEnv(kEnvConfigFile);
    if (!v || v->empty() || v->size() >= kFileNameBuffer)
        return;
    FileName = *v;
}

bool TNLQ_ClientUpdateCheck::ReadClientPaths(std::string& ServerPath, std::string& LocalPath)
{
    ServerPath.clear();
    LocalPath.clear();
    std::string fileName;
    ReadConfigFileName(fileName);
    if (fileName.empty())
        return false;

    std::string root, localValue, profile, serverValue;
    {
        // A private reader that sees the file as it is on disk right now.
        // The same reader as the window's, so that both read every file alike.
        const auto reader = std::make_unique<const TMRVIniFile>(fileName);
        root = reader->ReadString(kSectionDir, kKeyRoot, "");
        localValue = reader->ReadString(kSectionDir, kProgramFolder, kProgramFolder);
        profile = reader->ReadString(kSectionCurrentProfile, kKeyCurrentProfile, "");
        serverValue = reader->ReadString(kSectionClientInstall, ServerPathKey(profile, kProgramFolder), "");
    }
    if (serverValue.empty())
        return false;
    if (!platform::sameTextAscii(serverValue, kProgramFolder))
        ServerPath = serverValue;
    if (!localValue.empty() && localValue != kProgramFolder)
        LocalPath = localValue;
    else if (!root.empty())
        LocalPath = platform::joinPath(root, kProgramFolder);
    return !ServerPath.empty() && !LocalPath.empty();
}

bool TNLQ_ClientUpdateCheck::MenuFilesDiffer(const std::string& ServerPath, const std::string& LocalPath)
{
    const std::string serverFile = platform::joinPath(ServerPath, kMenuProgram);
    const std::string localFile = platform::joinPath(LocalPath, kMenuProgram);
    if (!platform::fileExists(serverFile))
        return true;
    if (!platform::fileExists(localFile))
        return true;

    platform::TimePoint serverTime, localTime;
    platform::throwIfFailed(platform::lastWriteTime(serverFile, serverTime));
    platform::throwIfFailed(platform::lastWriteTime(localFile, localTime));
    const auto diff = serverTime > localTime ? serverTime - localTime : localTime - serverTime;
    if (diff > kTolerance)
        return true;

    std::string serverBytes, localBytes;
    platform::throwIfFailed(platform::readWholeFile(serverFile, serverBytes));
    platform::throwIfFailed(platform::readWholeFile(localFile, localBytes));
    if (serverBytes.size() != localBytes.size())
        return true;
    return serverBytes != localBytes;
}

bool TNLQ_ClientUpdateCheck::UpdateNeeded()
{
    std::string serverPath, localPath;
    if (!ReadClientPaths(serverPath, localPath))
        return false;
    // A copy that never completed (interrupted, or changed since) needs an
    // update whatever its menu program looks like.
    if (platform::folderExists(localPath) && !platform::sameOrInside(localPath, serverPath)
        && !localcopy::CheckComplete(localPath).empty())
        return true;
    return MenuFilesDiffer(serverPath, localPath);
}

bool CheckUpdateNeeded()
{
    auto check = std::make_unique<TNLQ_ClientUpdateCheck>();
    return check->UpdateNeeded();
}
