/*
 * Splits, joins and tidies path text without touching the file system: per-platform delimiter
 * tests, folder and name extraction, a relative-path test, lexical tidying and a-z case folding.
 * extractFileDir and extractFileName scan back to the same last delimiter, so together they split
 * a path at one point.
 */
#include "platform/path.h"

namespace platform {

bool isPathDelimiter(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

bool endsWithDelimiter(std::string_view path)
{
    return !path.empty() && isPathDelimiter(path.back());
}

std::string includeTrailingDelimiter(std::string path)
{
    if (!endsWithDelimiter(path))
        path += kPathDelim;
    return path;
}

std::string excludeTrailingDelimiter(std::string path)
{
    if (endsWithDelimiter(path))
        path.pop_back();
    return path;
}

// For "/a/b" the scan stops at i = 2, just past the second '/', and the folder is "/a". For "/a"
// it stops at i = 1, which gives "/". For "a" it reaches 0, which gives "".
std::string extractFileDir(std::string_view path)
{
    std::size_t i = path.size();
    while (i > 0 && !isPathDelimiter(path[i - 1]))
        --i;
    if (i == 0)
        return {};
    if (i == 1)
        return std::string(path.substr(0, 1)); // the root itself
#ifdef _WIN32
    // The root of a drive keeps its delimiter: "C:" alone would be the
    // current folder of drive C.
    if (i == 3 && path[1] == ':')
        return std::string(path.substr(0, 3));
#endif
    return std::string(path.substr(0, i - 1));
}

// A path ending in a delimiter, such as "a/b/", yields "".
std::string extractFileName(std::string_view path)
{
    std::size_t i = path.size();
    while (i > 0 && !isPathDelimiter(path[i - 1]))
        --i;
    return std::string(path.substr(i));
}

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string r(folder);
    if (!endsWithDelimiter(r))
        r += kPathDelim;
    r += name;
    return r;
}

// On Windows only "C:\..." and a leading pair of delimiters count as absolute, so "\x" and "C:x"
// count as relative. On Linux the empty path counts as relative.
bool isRelativePath(std::string_view path)
{
#ifdef _WIN32
    if (path.size() >= 3 && path[1] == ':' && isPathDelimiter(path[2]))
        return false;
    return !(path.size() >= 2 && isPathDelimiter(path[0]) && isPathDelimiter(path[1]));
#else
    return path.empty() || path[0] != '/';
#endif
}

// "/a//./b/" keeps the prefix "/" and the parts "a" and "b", giving "/a/b". On Windows, for "C:\a"
// the delimiter after the drive joins the prefix and the part loop skips it as an empty part.
std::string lexicallyPlain(std::string_view path)
{
    // What no part may absorb: the root, a drive with its root, a share's "\\".
    std::string prefix;
    std::size_t i = 0;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') {
        prefix = std::string(path.substr(0, 2));
        i = 2;
        if (i < path.size() && isPathDelimiter(path[i]))
            prefix += kPathDelim;
    } else if (path.size() >= 2 && isPathDelimiter(path[0]) && isPathDelimiter(path[1])) {
        prefix = std::string(2, kPathDelim);
    } else if (!path.empty() && isPathDelimiter(path[0])) {
        prefix = std::string(1, kPathDelim);
    }
#else
    if (!path.empty() && path[0] == '/')
        prefix = "/";
#endif
    std::string out;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !isPathDelimiter(path[j]))
            ++j;
        const std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += kPathDelim;
            out += part;
        }
        i = j + 1;
    }
    // Text made only of "." parts and delimiters, with no root, gives "." so that non-empty input
    // never comes back empty.
    if (out.empty() && prefix.empty() && !path.empty())
        return ".";
    return prefix + out;
}

std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool sameTextAscii(std::string_view a, std::string_view b)
{
    // Folding only a-z keeps byte lengths, so the size check holds after folding, and bytes of
    // multibyte UTF-8 characters compare exactly.
    return a.size() == b.size() && upperAscii(a) == upperAscii(b);
}

bool sameFileName(std::string_view a, std::string_view b)
{
#ifdef _WIN32
    return sameTextAscii(a, b);
#else
    return a == b;
#endif
}

} // namespace platform
