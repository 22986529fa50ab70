#pragma once
// What each system provides for the folder questions answered once for both
// in tree_common.cpp.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace platform::detail {

// The identity of the object at path (links followed); ErrorKind::NotFound
// when there is nothing.
Result<FolderId> identityOf(const std::string& path);
// Whether path names the object whose identity is id (links followed), as
// identityOf(path) == id; ErrorKind::NotFound when there is nothing. Where
// the system tells another object by its file index alone, its volume is
// not asked (on wine a round trip to the mount manager each).
Result<bool> isObject(const std::string& path, const FolderId& id);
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

// Runs ask(i) for i in [0, n): on the calling thread, or on up to workers
// threads at once (one for each eight questions at most). Without threads
// to be had, one after the other.
template <class Ask> void askAll(std::size_t n, std::size_t workers, const Ask& ask)
{
    workers = std::min(workers, n / 8);
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;)
            ask(i);
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < workers; ++t)
            threads.emplace_back(run);
    } catch (const std::system_error&) {
        // As many as there are: the calling thread asks the rest.
    }
    run();
    for (auto& t : threads)
        t.join();
}

} // namespace platform::detail
