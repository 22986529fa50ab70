// Atomic replacement of a file on Windows: the new content goes to a
// temporary file in the same folder, is flushed, and is renamed over the old
// file in one step, so a reader (or a crash, or a full disk) sees either the
// old file or the new one.
#include "platform/fs.h"
#include "platform/hooks.h"

#include <random>

#include "platform/path.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

std::string randomSuffix()
{
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof(chars) - 2);
    std::string s(6, ' ');
    for (char& c : s)
        c = chars[pick(gen)];
    return s;
}

// A link is followed to the file it names, so that the link stays a link.
std::string resolveLink(const std::string& path)
{
    win32::EntryInfo info;
    if (!win32::entryInfo(path, info) || !info.isLink())
        return path;
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (!h.valid())
        return path; // dangling: the link itself is replaced
    wchar_t buf[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= 32768)
        return path;
    return win32::fromWinPath(std::wstring(buf, n));
}

} // namespace

Status writeFileAtomic(const std::string& path, const std::string& content)
{
    const std::string target = resolveLink(path);
    const std::string name = extractFileName(target);
    if (name.empty())
        return win32::isAFolder("Datei schreiben", target);
    win32::EntryInfo orig;
    const bool haveOrig = win32::entryInfo(target, orig);
    if (haveOrig && orig.isFolder())
        return win32::isAFolder("Datei schreiben", target);
    // Windows refuses to replace a write-protected file (wine does not):
    // refused here, so that it is refused everywhere, before anything is
    // written.
    if (haveOrig && (orig.attributes & FILE_ATTRIBUTE_READONLY))
        return Status::fromWin32(ERROR_ACCESS_DENIED, "Datei schreiben", target);

    // Hidden name beside the file; the file's own name is shortened so the
    // temporary name stays within the name length limit of 255.
    const std::string folder = extractFileDir(target);
    const std::string prefix = (folder.empty() ? std::string() : includeTrailingDelimiter(folder)) + "."
        + name.substr(0, 200) + ".";
    std::string tmp;
    UniqueHandle h;
    for (int attempt = 0; attempt < 100 && !h.valid(); ++attempt) {
        tmp = prefix + randomSuffix();
        h = UniqueHandle(::CreateFileW(winPath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!h.valid() && ::GetLastError() != ERROR_FILE_EXISTS)
            return win32::lastError("Temporäre Datei anlegen für", target);
    }
    if (!h.valid())
        return Status::fromWin32(ERROR_FILE_EXISTS, "Temporäre Datei anlegen für", target);

    const std::wstring wtmp = winPath(tmp), wtarget = winPath(target);
    auto fail = [&](Status s) {
        h.reset();
        ::DeleteFileW(wtmp.c_str());
        return s;
    };

    std::size_t done = 0;
    while (done < content.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!::WriteFile(h.get(), content.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return fail(win32::lastError("Datei schreiben", target));
        done += wrote;
    }
    if (!::FlushFileBuffers(h.get()))
        return fail(win32::lastError("Datei synchronisieren", target));
    if (!h.close())
        return fail(win32::lastError("Datei schließen", target));

    // The old file's attributes (hidden, say) stay.
    ::SetFileAttributesW(wtmp.c_str(), haveOrig ? (orig.attributes & ~FILE_ATTRIBUTE_REPARSE_POINT)
                                                  : FILE_ATTRIBUTE_NORMAL);
    // One rename on the same volume: the name points to the old file or to
    // the new one, never to neither. (ReplaceFileW would also keep the old
    // file's permissions, but it is no single step, and on failure it can
    // leave temporary files of its own behind.)
    reachedPhase("vor-ersetzen");
    if (!::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(win32::lastError("Datei ersetzen", target));
    return {};
}

Status checkWritable(const std::string& path)
{
    const std::string target = resolveLink(path);
    win32::EntryInfo orig;
    if (win32::entryInfo(target, orig)) {
        if (orig.isFolder())
            return win32::isAFolder("Datei schreiben", target);
        if (orig.attributes & FILE_ATTRIBUTE_READONLY)
            return Status::fromWin32(ERROR_ACCESS_DENIED, "Datei schreiben", target);
        const UniqueHandle h(::CreateFileW(winPath(target).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid())
            return win32::lastError("Datei schreiben", target);
    }
    const std::string folder = extractFileDir(target);
    const std::string prefix = (folder.empty() ? std::string() : includeTrailingDelimiter(folder)) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string tmp = prefix + randomSuffix() + ".probe";
        UniqueHandle h(::CreateFileW(winPath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (h.valid())
            return {};
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return win32::lastError("Temporäre Datei anlegen für", target);
    }
    return Status::fromWin32(ERROR_FILE_EXISTS, "Temporäre Datei anlegen für", target);
}

} // namespace platform
