#pragma once
// Path text helpers. Paths are UTF-8 byte strings; the delimiter is the
// native one. Letter-case folding touches only a-z, never other bytes.
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
#else
inline constexpr char kPathDelim = '/';
#endif

bool isPathDelimiter(char c);
bool endsWithDelimiter(std::string_view path);
std::string includeTrailingDelimiter(std::string path);
// Removes exactly one trailing delimiter, if there is one.
std::string excludeTrailingDelimiter(std::string path);
// Folder part of a file path, without the trailing delimiter ("" if none);
// a root keeps it ("/", "C:\").
std::string extractFileDir(std::string_view path);
// Part after the last delimiter (the whole text when there is none).
std::string extractFileName(std::string_view path);
// folder + delimiter (unless folder already ends in one) + name
std::string joinPath(std::string_view folder, std::string_view name);
bool isRelativePath(std::string_view path);
// The same path spelt plainly: doubled delimiters and "." parts go, and so
// does a trailing delimiter (a root keeps its own, as does a share's leading
// pair on Windows). ".." stays: only the file system knows where it leads.
std::string lexicallyPlain(std::string_view path);

std::string upperAscii(std::string_view s);
bool sameTextAscii(std::string_view a, std::string_view b);
// Whether two names of entries in one folder name the same entry: letter
// case a-z folded on Windows, where the file system does so; exact on Linux.
bool sameFileName(std::string_view a, std::string_view b);

} // namespace platform
