/*
 * Keeps one system lock per folder place in each process. placeOf turns a folder into its parent,
 * its name and a key built from the parent's identity. FolderLock::tryTake looks that key up in a
 * process-wide map guarded by a mutex and calls lockPlace only for the first holder, while release
 * closes the system lock once the holder count falls to zero. shortName keeps the names that go
 * into lock keys and lock files short and free of slashes. NamedLock wraps takeInstanceLock, with
 * -1 meaning not held.
 */
#include "platform/folderlock_common.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/folderlock.h"
#include "platform/instancelock.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace platform::folderlock {

namespace {

// The locks this process holds, by name, with their number of holders.
struct Held {
    // The value lockPlace returned; closeLock gives it back when count reaches zero.
    std::intptr_t handle;
    int count;
};

// Guards the map and every count, so threads taking or releasing the same key see one consistent
// count.
std::mutex heldMutex;
std::map<std::string, Held>& heldLocks()
{
    // A function-local static, built on first use and not before.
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
    // Plain means at most 48 bytes of printable ASCII, with no space and no slash of either kind;
    // anything else is hashed.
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
    // '#' and 16 hex digits make 17 characters, well inside buf and inside the 48-character bound.
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace platform::folderlock

namespace platform {

namespace {

// The place of folder (its parent and name) and the lock's name there;
// fails when the parent does not exist.
Status placeOf(const std::string& folder, std::string& parent, std::string& name, std::string& key)
{
    folderlock::splitPlace(folder, parent, name);
    // A folder whose spelling yields no parent or no name part has no place to lock, and is
    // reported as a missing parent.
    if (parent.empty() || name.empty())
        return folderlock::parentMissing(folder);
    const Result<bool> there = folderExists(parent);
    if (!there.ok())
        return there.status();
    if (!*there)
        return folderlock::parentMissing(folder);
    // The key rests on the parent's identity, not its spelling, so two spellings of the same
    // parent share one lock.
    const Result<FolderId> id = folderIdentity(parent);
    // A parent that vanished after folderExists answered is reported as missing, like one that was
    // never there.
    if (!id)
        return id.status().kind() == ErrorKind::NotFound ? folderlock::parentMissing(folder) : id.status();
    key = folderlock::lockKey(*id, name);
    return {};
}

} // namespace

Result<std::string> folderLockName(const std::string& folder)
{
    std::string parent, name, key;
    if (Status s = placeOf(folder, parent, name, key); !s)
        return s;
    return key;
}

Status FolderLock::tryTake(const std::string& folder)
{
    if (held())
        return {};
    std::string parent, name, key;
    if (Status s = placeOf(folder, parent, name, key); !s)
        return s;
    // The mutex is held across lockPlace, so two threads taking a new key cannot both open a
    // system lock for it.
    std::lock_guard<std::mutex> l(folderlock::heldMutex);
    auto& m = folderlock::heldLocks();
    if (auto it = m.find(key); it != m.end()) {
        // Another FolderLock in this process holds the place already: only the count grows, and no
        // second system lock is taken.
        ++it->second.count;
    } else {
        Result<std::intptr_t> h = folderlock::lockPlace(parent, name, "Ordner sperren", folder);
        if (!h)
            return h.status();
        m.emplace(key, folderlock::Held{*h, 1});
    }
    // key_ is set only on success, so after any failure held() stays false and release does
    // nothing.
    key_ = key;
    return {};
}

void FolderLock::release()
{
    if (!held())
        return;
    std::lock_guard<std::mutex> l(folderlock::heldMutex);
    auto& m = folderlock::heldLocks();
    // A key no longer in the map only clears key_; the system lock closes when the last holder
    // goes.
    if (auto it = m.find(key_); it != m.end() && --it->second.count == 0) {
        folderlock::closeLock(it->second.handle);
        m.erase(it);
    }
    key_.clear();
}

Status NamedLock::tryTake(const std::string& name, const std::string& file)
{
    // -1 marks not held; a second call while held succeeds without taking anything.
    if (handle_ != -1)
        return {};
    Result<std::intptr_t> h = folderlock::takeInstanceLock(name, file);
    if (!h)
        return h.status();
    handle_ = *h;
    return {};
}

void NamedLock::release()
{
    if (handle_ != -1) {
        folderlock::closeLock(handle_);
        handle_ = -1;
    }
}

} // namespace platform
