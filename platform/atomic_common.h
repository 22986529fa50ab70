#pragma once
// What both systems' atomic writes share: the temporary file's name beside
// the target, and the search for one that is free.
#include <functional>
#include <string>

namespace platform::atomic {

// The start of a temporary name for the file name in the folder whose path,
// with its delimiter, is folderPart ("" for the current folder).
std::string temporaryStart(const std::string& folderPart, const std::string& name);

// One try at creating a file under a name: made, the name taken already, or
// failed for another reason (the try keeps the system's error).
enum class Attempt { Made, Taken, Failed };

// Tries names start + a random part + end with create until one is made or
// create fails for another reason than a taken name; after 100 taken names
// it gives up with Taken. name is the last name tried.
Attempt createUnderFreeName(const std::string& start, const std::string& end, std::string& name,
                            const std::function<Attempt(const std::string&)>& create);

} // namespace platform::atomic
