/*
 * Copies a file without overwriting, tries once more when the source changed during the copy, and
 * removes a target that a failed attempt created. It also sends folder moves through a hook when
 * one is set, and compares two files block by block. Both copy entry points build FileAt values
 * and hand them to copyWithRetry, which calls copyAttempt at most twice.
 */
#include "platform/fs_common.h"

#include <cstring>
#include <vector>

#include "platform/hooks.h"
#include "platform/path.h"

namespace platform {

namespace {

Status copyAttempt(const fs::FileAt& source, const fs::FileAt& target, CopyNotes& notes)
{
    // Resetting here means a retried copy reports only the second attempt's notes.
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
    // A set hook replaces the system move entirely.
    if (auto& hook = hooks().moveFolder)
        return hook(source, target);
    return fs::realMoveFolder(source, target);
}

Result<bool> sameContent(const std::string& a, const std::string& b)
{
    auto ra = fs::openFileReader(a);
    if (!ra)
        return ra.status();
    auto rb = fs::openFileReader(b);
    if (!rb)
        return rb.status();
    constexpr std::size_t kBlock = 256 * 1024;
    std::vector<char> ba(kBlock), bb(kBlock);
    for (;;) {
        const Result<std::size_t> na = (*ra)->read(ba.data(), kBlock);
        if (!na)
            return na.status();
        const Result<std::size_t> nb = (*rb)->read(bb.data(), kBlock);
        if (!nb)
            return nb.status();
        // The readers return fewer bytes only at the end of a file, so a size difference shows up
        // as unequal counts. For example, with 300 KiB against 256 KiB, the first reads give
        // 262144 bytes each, then 45056 against 0, and the result is false.
        if (*na != *nb || std::memcmp(ba.data(), bb.data(), *na) != 0)
            return false;
        // This is checked after the comparison, so a short final block is still compared before
        // both ends count as equal.
        if (*na == 0)
            return true;
    }
}

std::string OpenFolder::pathOf(const std::string& name) const
{
    return joinPath(path_, name);
}

} // namespace platform
