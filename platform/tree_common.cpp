// Folder identity and "is this folder that one or inside it", decided on the
// objects the paths name, the same way on every system over the primitives
// of tree_posix.cpp and tree_win32.cpp.
#include "platform/fs.h"
#include "platform/tree_p.h"

namespace platform {

Result<FolderId> folderIdentity(const std::string& path)
{
    return detail::identityOf(path);
}

Result<bool> sameOrInside(const std::string& inner, const std::string& outer)
{
    const Result<FolderId> target = detail::identityOf(outer);
    if (!target)
        return target.status().kind() == ErrorKind::NotFound ? Result<bool>(false) : Result<bool>(target.status());
    const Result<std::string> resolved = detail::resolveExistingPart(inner);
    if (!resolved)
        return resolved.status();
    for (std::string cur = *resolved, next; !cur.empty(); cur = next == cur ? std::string() : next) {
        next = detail::parentFolder(cur);
        const Result<bool> same = detail::isObject(cur, *target);
        if (!same.ok()) {
            // Gone since it was resolved: its parents still decide.
            if (same.status().kind() == ErrorKind::NotFound)
                continue;
            return same.status();
        }
        if (*same)
            return true;
    }
    return false;
}

Status createFolderWithParents(const std::string& path, std::vector<std::string>* made)
{
    if (path.empty())
        return detail::nothingNamed("Ordner anlegen");
    const Result<bool> there = folderExists(path);
    if (!there.ok())
        return there.status();
    if (*there)
        return {};
    const std::string parent = detail::parentFolder(path);
    if (!parent.empty() && parent != path)
        if (Status s = createFolderWithParents(parent, made); !s)
            return s;
    // Made meanwhile by someone else is as good as made here.
    const Status created = createFolder(path);
    if (!created && created.kind() != ErrorKind::Exists)
        return created;
    if (created && made)
        made->push_back(path);
    const Result<bool> now = folderExists(path);
    if (!now.ok())
        return now.status();
    if (!*now)
        return detail::notAFolder("Ordner anlegen", path);
    return {};
}

} // namespace platform
