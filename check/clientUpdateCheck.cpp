#include "check/clientUpdateCheck.h"

#include <chrono>
#include <memory>

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "engine/clientUpdate.h"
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

namespace {

// The file's facts; nullopt when there is no file of that name (a folder of
// that name does not count). Anything else that is not a regular file, or
// cannot be looked at, is a failure: the answer would be a guess.
std::optional<platform::FolderEntry> menuFile(const std::string& path)
{
    auto info = platform::fileInfo(path);
    if (!info) {
        if (info.status().kind() == platform::ErrorKind::NotFound)
            return std::nullopt;
        platform::throwIfFailed(info.status());
    }
    if (info->kind == platform::EntryKind::Folder)
        return std::nullopt;
    if (info->kind != platform::EntryKind::File)
        platform::throwIfFailed(platform::Status::failure("Datei lesen", path, "keine gewöhnliche Datei"));
    return *info;
}

} // namespace

bool TNLQ_ClientUpdateCheck::MenuFilesDiffer(const std::string& ServerPath, const std::string& LocalPath)
{
    const std::string serverFile = platform::joinPath(ServerPath, kMenuProgram);
    const std::string localFile = platform::joinPath(LocalPath, kMenuProgram);
    const auto server = menuFile(serverFile);
    if (!server)
        return true;
    const auto local = menuFile(localFile);
    if (!local)
        return true;

    const auto diff = std::chrono::nanoseconds(server->mtimeNs > local->mtimeNs ? server->mtimeNs - local->mtimeNs
                                                                                 : local->mtimeNs - server->mtimeNs);
    if (diff > kTolerance)
        return true;
    if (server->size != local->size)
        return true;
    return !platform::valueOrThrow(platform::sameContent(serverFile, localFile));
}

bool TNLQ_ClientUpdateCheck::UpdateNeeded()
{
    std::string serverPath, localPath;
    if (!ReadClientPaths(serverPath, localPath))
        return false;
    // A copy that never completed (interrupted, or a recorded file gone
    // since) needs an update whatever its menu program looks like. A folder
    // that cannot be read is no answer at all.
    const std::string folder = TNLQ_ClientUpdate::InstallationFolder(localPath);
    if (platform::valueOrThrow(platform::folderExists(folder))
        && !platform::valueOrThrow(platform::sameOrInside(folder, serverPath))) {
        platform::throwIfFailed(platform::listEntries(folder).status());
        if (!localcopy::CheckComplete(folder).empty())
            return true;
    }
    return MenuFilesDiffer(serverPath, localPath);
}

bool CheckUpdateNeeded()
{
    auto check = std::make_unique<TNLQ_ClientUpdateCheck>();
    return check->UpdateNeeded();
}
