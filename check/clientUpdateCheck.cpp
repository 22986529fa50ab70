#include "check/clientUpdateCheck.h"

#include <memory>

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "engine/clientUpdate.h"
#include "engine/currentCopy.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "framework/mrvini.h"
#include "platform/path.h"

using namespace clientconfig;

namespace {
// Longer values than a path can be count as unset.
constexpr std::size_t kFileNameBuffer = 4096;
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
    TInstallPaths paths;
    {
        // A private reader that sees the file as it is on disk right now.
        // The same reader and the same rules as the window's, so that both
        // take the same paths from every file.
        const auto reader = std::make_unique<const TMRVIniFile>(fileName);
        paths = ReadInstallPaths(*reader);
    }
    if (NoLocalInstallation(paths))
        return false;
    ServerPath = paths.Server;
    LocalPath = paths.Lokal;
    return true;
}

bool TNLQ_ClientUpdateCheck::MenuFilesDiffer(const std::string& ServerPath, const std::string& LocalPath)
{
    return platform::valueOrThrow(localcopy::MenuFilesDiffer(platform::joinPath(ServerPath, kMenuProgram),
                                                             platform::joinPath(LocalPath, kMenuProgram)));
}

bool TNLQ_ClientUpdateCheck::UpdateNeeded()
{
    std::string serverPath, localPath;
    if (!ReadClientPaths(serverPath, localPath))
        return false;
    // A local path that names the server folder (or lies in it) is no copy
    // to compare: its menu program is the server's own.
    const std::string folder = TNLQ_ClientUpdate::InstallationFolder(localPath);
    if (platform::valueOrThrow(platform::folderExists(folder))
        && platform::valueOrThrow(platform::sameOrInside(folder, serverPath)))
        return MenuFilesDiffer(serverPath, localPath);
    // Not current is exactly what the unattended start would update. A
    // folder that cannot be read is no answer at all.
    return !platform::valueOrThrow(localcopy::CheckCurrent(folder, serverPath)).empty();
}

bool CheckUpdateNeeded()
{
    auto check = std::make_unique<TNLQ_ClientUpdateCheck>();
    return check->UpdateNeeded();
}
