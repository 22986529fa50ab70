#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// Identifier of this process, as the log shows it.
long currentProcessId();

// Full path of the running program file.
std::string runningProgramPath();

// A process as the process list shows it: its id and the name of the
// program it runs (possibly with a folder). A process may be listed under
// more than one name (Linux: as it was started and as the kernel names it).
struct ProcessEntry {
    long pid = 0;
    std::string name;
    bool operator==(const ProcessEntry&) const = default;
};

// The processes of this user's own session, which other users' sessions
// on the same machine (a terminal server) are not: on Linux those of the
// same user and, where the system tells login sessions apart (the audit
// session), of the same login session; on Windows those of the same
// session. A failure when the list cannot be read at all.
Result<std::vector<ProcessEntry>> listSessionProcesses();

// A process that holds a file: its program name and process id.
struct ProcessUsingFile {
    long pid = 0;
    std::string name;
    // Whose it is where that is not this user's own session, for messages:
    // "Benutzer anna" (Linux), "Sitzung 2" (Windows); "" otherwise.
    std::string owner;
};

// The processes that hold the file open or mapped right now (this one
// included), in no particular order. Processes this user may not look into
// (another user's, without privileges) are not seen, so an empty list means
// "none that can be named", not "none".
std::vector<ProcessUsingFile> processesUsingFile(const std::string& path);

// The longest folder path (without a trailing delimiter) that a program can
// be started in, counted as workingFolderLength counts. Windows keeps a
// working folder with its trailing backslash and a null in MAX_PATH (260)
// characters, so 258; Linux takes PATH_MAX less its null.
std::size_t maxWorkingFolderLength();
// The length of folder as the system counts it for that limit: UTF-16 units
// of the absolute path on Windows, bytes on Linux; a trailing delimiter
// does not count.
std::size_t workingFolderLength(const std::string& folder);

// Starts a program detached from this process, with the given folder as its
// working folder. Fails when the program cannot be started.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder);

// Starts a program in the given folder, waits until it ends and answers its
// exit code (on Linux 128 + the signal that ended it).
Result<int> runAndWait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workingFolder);

// A window program on Windows has no standard output of its own unless it
// was redirected: this lets it write to the console it was started from.
// Nothing to do on Linux.
void useParentConsole();

// Calls onRequest, on a thread of its own, whenever the process is asked to
// end the ordinary way (Linux: SIGTERM, SIGINT; Windows: Ctrl+C, Ctrl+Break,
// its console closing), so that the program can close its window instead of
// dying. The argument names the request for the log ("SIGTERM",
// "Strg+C", ...). False when it cannot be set up.
bool watchCloseRequests(std::function<void(const std::string& what)> onRequest);
// Gives those requests their default meaning again.
void stopWatchingCloseRequests();

} // namespace platform
