#pragma once
// What "Übernehmen" and "Lokale Installation löschen" decide, without a
// window: which entries are read, written, deleted and put back, the rule of
// the installation root, and which typed paths are accepted. Everything they
// use comes from the configuration text itself or from their arguments (no
// framework state), so the window and the update check derive the same
// paths from the same file. Tested directly on configuration texts.
#include <optional>
#include <string>
#include <vector>

#include "framework/mrvini.h"

namespace clientconfig {

struct TInstallPaths {
    std::string Server; // [clientinstall] <profile>_fertig
    std::string Lokal;  // [dir] fertig
};

// The two paths, for the profile that the configuration names as current.
TInstallPaths ReadInstallPaths(const TMRVIniFile& ini);
// The installation root ([dir] mrvroot), "" when none.
std::string ReadRoot(const TMRVIniFile& ini);

// No local installation is in effect. A relative path counts as none: it
// would name whatever folder the current folder happens to hold.
bool NoLocalInstallation(const TInstallPaths& p);

enum class TPathProblem { None, EmptyOrRelative, Blanks, TooLong };
// Whether a typed local path can be taken as it stands. Leading or trailing
// blanks are refused: the configuration file could not keep them, so the
// folder checked would not be the folder stored. A path longer than a
// program's working folder may be (platform::maxWorkingFolderLength) is
// refused: the menu program could never be started from it.
TPathProblem CheckEnteredPath(const std::string& L);

// The entries a setup or a removal may change, as they are now, so that they
// can be put back exactly (a missing entry stays missing).
struct TEntriesBackup {
    struct Entry {
        std::string section, key;
        std::optional<std::string> value;
    };
    std::vector<Entry> entries;
};
TEntriesBackup BackupEntries(const TMRVIniFile& ini);
void RestoreEntries(TMRVIniFile& ini, const TEntriesBackup& backup);

// Setup: the server path S (only when none is recorded yet; the caller
// passes the program folder as the configuration resolves it before the
// change), [dir] fertig and the current profile's own section where it
// exists.
void WriteLocalInstallation(TMRVIniFile& ini, const std::string& L, const std::string& S);

// Removal: the local path goes; the server path S is written back in its
// place unless it lies under the installation root (or is the bare folder
// name); the recorded server path goes.
void ResetToServer(TMRVIniFile& ini, const std::string& S);

} // namespace clientconfig
