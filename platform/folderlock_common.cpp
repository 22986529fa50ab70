#include "platform/folderlock_common.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/folderlock.h"
#include "platform/path.h"

namespace platform::folderlock {

namespace {

struct Held {
    std::intptr_t handle;
    int count;
};

std::mutex heldMutex;
std::map<std::string, Held>& heldLocks()
{
    static std::map<std::string, Held> m;
    return m;
}

} // namespace

void splitPlace(const std::string& folder, std::string& parent, std::string& name)
{
    const std::string plain = lexicallyPlain(folder);
    parent = extractFileDir(plain);
    name = extractFileName(plain);
}

std::string shortName(const std::string& name)
{
    bool plain = name.size() <= 48;
    for (unsigned char c : name)
        plain = plain && c > 0x20 && c < 0x7f && c != '\\' && c != '/';
    if (plain)
        return name;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
    return buf;
}

Status acquire(const std::string& key, const std::function<Result<std::intptr_t>()>& create)
{
    std::lock_guard<std::mutex> l(heldMutex);
    auto& m = heldLocks();
    if (auto it = m.find(key); it != m.end()) {
        ++it->second.count;
        return {};
    }
    Result<std::intptr_t> h = create();
    if (!h)
        return h.status();
    m.emplace(key, Held{*h, 1});
    return {};
}

void releaseKey(const std::string& key, const std::function<void(std::intptr_t)>& close)
{
    std::lock_guard<std::mutex> l(heldMutex);
    auto& m = heldLocks();
    auto it = m.find(key);
    if (it == m.end() || --it->second.count > 0)
        return;
    close(it->second.handle);
    m.erase(it);
}

} // namespace platform::folderlock
