#include "platform/fs_common.h"

#include "platform/hooks.h"
#include "platform/path.h"

namespace platform {

namespace {

Status copyAttempt(const fs::FileAt& source, const fs::FileAt& target, CopyNotes& notes)
{
    notes = CopyNotes{};
    bool created = false;
    const Status s = fs::copyOnce(source, target, notes, created);
    // Never leave a file behind that looks complete but is not.
    if (!s.ok() && created)
        fs::discardUnfinished(target);
    return s;
}

Result<CopyNotes> copyWithRetry(const fs::FileAt& source, const fs::FileAt& target)
{
    CopyNotes notes;
    Status s = copyAttempt(source, target, notes);
    // Once more: a file that was being replaced is usually complete a moment
    // later.
    if (s.kind() == ErrorKind::Changed)
        s = copyAttempt(source, target, notes);
    if (!s)
        return s;
    return notes;
}

} // namespace

Result<CopyNotes> copyFileWithNotes(const std::string& source, const std::string& target)
{
    return copyWithRetry({nullptr, source}, {nullptr, target});
}

Result<CopyNotes> copyFileWithNotes(const OpenFolder& from, const std::string& name, const OpenFolder& to)
{
    return copyWithRetry({&from, name}, {&to, name});
}

Status copyFileNoOverwrite(const std::string& source, const std::string& target)
{
    return copyFileWithNotes(source, target).status();
}

Status moveFolder(const std::string& source, const std::string& target)
{
    if (auto& hook = hooks().moveFolder)
        return hook(source, target);
    return fs::realMoveFolder(source, target);
}

std::string OpenFolder::pathOf(const std::string& name) const
{
    return joinPath(path_, name);
}

} // namespace platform
