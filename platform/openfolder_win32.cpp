// An open folder on Windows. Opened with openNoFollow or openSub, the folder
// is held through a handle without delete sharing: while it is held, nobody
// can rename it, remove it or put a junction in its place, so its path goes
// on naming the folder that was opened and checked. Entries are deleted
// through handles of their own that never follow a link (deleteFile).
#include "platform/fs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fs_common.h"
#include "platform/path.h"
#include "platform/tree_p.h"
#include "platform/win32_p.h"

namespace platform {

using win32::UniqueHandle;
using win32::winPath;

namespace {

Status linkThere(const char* what, const std::string& path)
{
    return Status::failure(what, path, "ist eine Verknüpfung", ErrorKind::Link);
}

// Whether the object the handle holds is a link, as the handle says (not
// as a look at the path said a moment before).
bool handleIsLink(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& tag)
{
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::isLinkTag(tag.ReparseTag);
}

// The folder at path, held in place; a link or junction there is refused.
Result<UniqueHandle> pinFolder(const std::string& path)
{
    win32::EntryInfo info;
    if (!win32::entryInfo(path, info))
        return win32::lastError("Ordner öffnen", path);
    if (info.isLink())
        return linkThere("Ordner öffnen", path);
    if (!info.isFolder())
        return detail::notAFolder("Ordner öffnen", path);
    // Sharing is enforced only against a handle with access to the
    // folder's content, hence FILE_LIST_DIRECTORY: without FILE_SHARE_DELETE
    // nobody may rename or remove the folder while it is held.
    UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!h.valid())
        return win32::lastError("Ordner öffnen", path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (handleIsLink(h.get(), tag))
        return linkThere("Ordner öffnen", path);
    if (tag.FileAttributes != 0 && !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return detail::notAFolder("Ordner öffnen", path);
    return h;
}

// Renames the entry at path (a link or junction as itself, never what it
// names) to target through a handle of its own: what moves is what was
// opened and checked, whatever is renamed into path's place meanwhile.
// Nothing at target is replaced, and a rename never becomes a copy to
// another drive. folderOnly: a link there is refused, and anything but a
// folder.
Status renameByHandle(const std::string& path, const std::string& target, bool folderOnly, const std::string& what)
{
    UniqueHandle h(::CreateFileW(winPath(path).c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return win32::lastError(what, path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (handleIsLink(h.get(), tag) && folderOnly)
        return linkThere(what.c_str(), path);
    if (folderOnly && tag.FileAttributes != 0 && !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return detail::notAFolder(what.c_str(), path);
    // The full path: the system turns it into its own form (a name relative
    // to a RootDirectory handle would be taken relative to the current
    // folder instead).
    const std::wstring to = winPath(target);
    const DWORD bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = bytes;
    std::memcpy(info->FileName, to.data(), bytes);
    if (!::SetFileInformationByHandle(h.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return win32::lastError(what, path);
    return {};
}

} // namespace

namespace fs {

Status realMoveFolder(const std::string& source, const std::string& target)
{
    return renameByHandle(source, target, true, "Ordner verschieben nach '" + target + "'");
}

} // namespace fs

Status OpenFolder::moveEntry(const std::string& name, const OpenFolder& to, const std::string& newName) const
{
    // Both folders are held in place (openNoFollow), so their paths name
    // them; the entry itself moves through its own handle.
    return renameByHandle(pathOf(name), to.pathOf(newName), false,
                          "Verschieben nach '" + to.pathOf(newName) + "'");
}

// Windows asks every file by its path: open() keeps only the folder's path.
Result<OpenFolder> OpenFolder::open(const std::string& path)
{
    const DWORD attrs = ::GetFileAttributesW(winPath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return win32::lastError("Ordner lesen", path);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return detail::notAFolder("Ordner lesen", path);
    return OpenFolder(path, -1);
}

Result<OpenFolder> OpenFolder::openNoFollow(const std::string& path)
{
    auto h = pinFolder(path);
    if (!h)
        return h.status();
    OpenFolder f(path, -1);
    // Asked once here: on wine every question for a volume's serial is a
    // round trip to its mount manager, and a copy would ask it per file.
    BY_HANDLE_FILE_INFORMATION bh;
    if (::GetFileInformationByHandle(h->get(), &bh)) {
        f.pinKnown_ = true;
        f.pinVolume_ = bh.dwVolumeSerialNumber;
        f.pinIndex_ = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    }
    f.pin_ = h->release();
    return f;
}

std::optional<std::uint64_t> volumeOfFilesIn(const OpenFolder& folder)
{
    if (!folder.pinKnown_)
        return std::nullopt;
    return folder.pinVolume_;
}

Result<OpenFolder> OpenFolder::openSub(const std::string& name) const
{
    return openNoFollow(pathOf(name));
}

OpenFolder::OpenFolder(OpenFolder&& o) noexcept
    : path_(std::move(o.path_)), fd_(-1), pin_(std::exchange(o.pin_, nullptr)),
      pinKnown_(std::exchange(o.pinKnown_, false)), pinVolume_(o.pinVolume_), pinIndex_(o.pinIndex_)
{
}

OpenFolder& OpenFolder::operator=(OpenFolder&& o) noexcept
{
    if (this != &o) {
        UniqueHandle old(static_cast<HANDLE>(std::exchange(pin_, std::exchange(o.pin_, nullptr))));
        path_ = std::move(o.path_);
        pinKnown_ = std::exchange(o.pinKnown_, false);
        pinVolume_ = o.pinVolume_;
        pinIndex_ = o.pinIndex_;
    }
    return *this;
}

OpenFolder::~OpenFolder()
{
    UniqueHandle old(static_cast<HANDLE>(pin_));
}

Result<FolderId> OpenFolder::identity() const
{
    if (!pin_)
        return detail::identityOf(path_);
    if (pinKnown_)
        return FolderId{pinVolume_, pinIndex_};
    BY_HANDLE_FILE_INFORMATION bh;
    if (!::GetFileInformationByHandle(static_cast<HANDLE>(pin_), &bh))
        return win32::lastError("Ordner untersuchen", path_);
    return FolderId{bh.dwVolumeSerialNumber, (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
}

Result<std::vector<FolderEntry>> OpenFolder::entries(bool details) const
{
    return listEntries(path_, details);
}

Result<std::vector<std::string>> OpenFolder::fileNames() const
{
    auto files = listFiles(path_);
    if (!files)
        return files.status();
    for (std::string& f : *files)
        f = extractFileName(f);
    return files;
}

Status OpenFolder::removeFile(const std::string& name) const
{
    return deleteFile(pathOf(name));
}

Status OpenFolder::removeEmptySub(const std::string& name) const
{
    const std::string path = pathOf(name);
    if (win32::EntryInfo info; win32::entryInfo(path, info) && info.isLink())
        return linkThere("Ordner entfernen", path);
    return removeEmptyFolder(path);
}

Result<bool> OpenFolder::holds(const std::string& name) const
{
    return entryExists(pathOf(name));
}

// The folder is held in place (openNoFollow): its path names it.
Status checkDeletableIn(const OpenFolder& folder, const std::string& name)
{
    return checkDeletable(folder.pathOf(name));
}

Status writeFileAtomicIn(const OpenFolder& folder, const std::string& name, const std::string& content)
{
    const std::string path = folder.pathOf(name);
    // writeFileAtomic would write to the file a link names.
    if (win32::EntryInfo info; win32::entryInfo(path, info) && info.isLink())
        return linkThere("Datei schreiben", path);
    return writeFileAtomic(path, content);
}

Result<std::string> readFileIn(const OpenFolder& folder, const std::string& name, std::uint64_t limit)
{
    const std::string path = folder.pathOf(name);
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid())
        return win32::lastError("Datei lesen", path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (handleIsLink(h.get(), tag))
        return linkThere("Datei lesen", path);
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return win32::isAFolder("Datei lesen", path);
    LARGE_INTEGER size{};
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(h.get(), &size))
        return Status::failure("Datei lesen", path, "keine gewöhnliche Datei");
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        return Status::failure("Datei lesen", path, "größer als erwartet");
    std::string content;
    if (!win32::readRest(h.get(), content, static_cast<std::size_t>(limit))) {
        if (::GetLastError() == ERROR_FILE_TOO_LARGE)
            return Status::failure("Datei lesen", path, "größer als erwartet");
        return win32::lastError("Datei lesen", path);
    }
    return content;
}

namespace {

Result<UniqueHandle> openForAppending(const std::string& path)
{
    // FILE_APPEND_DATA alone: every write lands at the end, also when other
    // processes append at the same time.
    UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return win32::lastError("Datei öffnen", path);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (handleIsLink(h.get(), tag))
        return linkThere("Datei öffnen", path);
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Status::failure("Datei öffnen", path, "keine gewöhnliche Datei");
    return h;
}

} // namespace

Status appendToFileIn(const OpenFolder& folder, const std::string& name, const std::string& text,
                      std::uint64_t rotateAt)
{
    const std::string path = folder.pathOf(name);
    auto h = openForAppending(path);
    if (!h)
        return h.status();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h->get(), &size) && static_cast<std::uint64_t>(size.QuadPart) >= rotateAt) {
        h->reset();
        // A failed renaming only lets the file grow.
        (void)replaceFile(path, folder.pathOf(name + ".1"));
        h = openForAppending(path);
        if (!h)
            return h.status();
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        if (!::WriteFile(h->get(), text.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return win32::lastError("Datei schreiben", path);
        done += wrote;
    }
    return {};
}

// The profile's own folders are the user's by their access rules; what is
// checked here is that no junction or link stands in their place.
Result<OpenFolder> openPrivateFolder(const std::string& path)
{
    if (Status s = createFolderWithParents(path); !s)
        return s;
    return OpenFolder::openNoFollow(path);
}

Status linkFile(const OpenFolder& from, const std::string& name, const OpenFolder& to)
{
    return linkFile(from.pathOf(name), to.pathOf(name));
}

// One handle answers all: whether a link is there, and the stamp, with the
// volume the folder's own was asked for once.
Result<FileStamp> fileStampIn(const OpenFolder& folder, const std::string& name)
{
    const std::string path = folder.pathOf(name);
    const std::optional<std::uint64_t> volume = volumeOfFilesIn(folder);
    if (!volume) {
        if (win32::EntryInfo info; win32::entryInfo(path, info) && info.isLink())
            return linkThere("Datei untersuchen", path);
        return fileStamp(path);
    }
    const UniqueHandle h(::CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return win32::lastError("Datei untersuchen", path);
    if (FILE_ATTRIBUTE_TAG_INFO tag{}; handleIsLink(h.get(), tag))
        return linkThere("Datei untersuchen", path);
    FileStamp stamp;
    if (!win32::stampOf(h.get(), *volume, stamp))
        return ::GetLastError() == ERROR_DIRECTORY ? win32::isAFolder("Datei untersuchen", path)
                                                   : win32::lastError("Datei untersuchen", path);
    return stamp;
}

} // namespace platform
