#pragma once
// What each system provides for the folder questions answered once for both
// in tree_common.cpp.
#include <string>

#include "platform/fs.h"

namespace platform::detail {

// The identity of the object at path (links followed); ErrorKind::NotFound
// when there is nothing.
Result<FolderId> identityOf(const std::string& path);
// The deepest folder of path that exists, with links resolved; "" when no
// part of it can be resolved. A missing tail cannot be a link, so whatever
// the full path will name lies below this folder. Fails where a part that
// exists cannot be resolved.
Result<std::string> resolveExistingPart(const std::string& path);
// The folder above path; "" above the top (the root of a drive or share on
// Windows) and for a relative path without a folder part.
std::string parentFolder(const std::string& path);
// The system's own failure for "path names something that is no folder".
Status notAFolder(const std::string& what, const std::string& path);
// The system's own failure for "nothing is named" (an empty path).
Status nothingNamed(const std::string& what);

} // namespace platform::detail
