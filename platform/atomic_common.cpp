#include "platform/atomic_common.h"

#include <random>

namespace platform::atomic {

namespace {

// Names on Windows do not differ by letter case alone.
#ifdef _WIN32
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
#else
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
#endif

std::string randomSuffix()
{
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(kNameChars) - 2);
    std::string s(6, ' ');
    for (char& c : s)
        c = kNameChars[pick(gen)];
    return s;
}

} // namespace

std::string temporaryStart(const std::string& folderPart, const std::string& name)
{
    // Hidden, beside the file; the file's own name is shortened so the
    // temporary name stays within the name length limit of 255.
    return folderPart + "." + name.substr(0, 200) + ".";
}

Attempt createUnderFreeName(const std::string& start, const std::string& end, std::string& name,
                            const std::function<Attempt(const std::string&)>& create)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = start + randomSuffix() + end;
        if (const Attempt a = create(name); a != Attempt::Taken)
            return a;
    }
    return Attempt::Taken;
}

} // namespace platform::atomic
