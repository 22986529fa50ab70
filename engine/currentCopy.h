#pragma once
// Whether a local copy is provably what an update from the server folder
// would make of it now, so that nothing needs to be done. One answer for
// the unattended start, the update check and the window's check: they
// never disagree.
#include <memory>
#include <string>

#include "platform/status.h"

namespace clientupdate {
struct CopyPlan;
}

namespace localcopy {

// "" when the folder local is current: no marker; a valid record that
// names server; every file of server, listed now, carries the stamps the
// record holds for it (size, time, permissions, and identity and change
// time where the file system keeps them trustworthily; where it does not,
// the menu program is also compared as the update check compares it);
// local holds exactly the recorded files, each with the stamps it had when
// written, and nothing else but the tool's own files (subfolders, which
// no update touches, aside). Otherwise why not, in
// German. Fails where local exists but cannot be read, or where server or
// a menu program cannot be read for another reason than being missing.
// Reads only: one listing with stamps of each folder and the record.
// With serverListed, a copy that is not current gets the server folder as
// it was opened and listed for the proof, for an update that follows at
// once (nullptr where it could not be listed).
platform::Result<std::string> CheckCurrent(const std::string& local, const std::string& server,
                                           std::shared_ptr<clientupdate::CopyPlan>* serverListed = nullptr);

// Whether the two menu program files differ as the update check compares
// them: one missing (a folder of that name counts as missing), last-write
// times more than two seconds apart, or size or content different. Fails
// where one cannot be looked at or read, or is not a regular file.
platform::Result<bool> MenuFilesDiffer(const std::string& serverFile, const std::string& localFile);

} // namespace localcopy
