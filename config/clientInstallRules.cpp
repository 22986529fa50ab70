/*
 * Reads, checks, saves and rewrites a local installation's entries, all through the INI object
 * passed in. Every entry is located through the current profile, read anew on each call. Setup and
 * removal touch the same places: the server key in clientinstall, the folder key in dir, and the
 * profile's own section where it exists. BackupEntries captures exactly these, so RestoreEntries
 * can undo either.
 */
#include "config/clientInstallRules.h"

#include "config/clientConfig.h"
#include "platform/path.h"
#include "platform/process.h"

namespace clientconfig {

namespace {

// A missing CURRENT gives "", and ServerPathKey then still builds the key "_" plus the folder
// name.
std::string currentProfile(const TMRVIniFile& ini)
{
    return ini.ReadString(kSectionCurrentProfile, kKeyCurrentProfile, "");
}

// The current profile's own folder section ("dir." + [CURRENTPROFILE]
// CURRENT), or "" when there is no profile or no such section.
std::string existingProfileSection(const TMRVIniFile& ini)
{
    const std::string profile = currentProfile(ini);
    if (profile.empty() || !ini.SectionExists(ProfileSection(profile)))
        return {};
    return ProfileSection(profile);
}

// Only a space or a tab at either end counts. " /a" is refused, while "/a b" passes, since blanks
// inside the path are kept.
bool hasBlankAtEnd(const std::string& s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// A value no configuration line can hold: marks an entry that is missing.
const char* const kMissing = "\n";

} // namespace

TInstallPaths ReadInstallPaths(const TMRVIniFile& ini)
{
    TInstallPaths p;
    p.Server = ini.ReadString(kSectionClientInstall, ServerPathKey(currentProfile(ini), kProgramFolder), "");
    p.Lokal = ini.ReadString(kSectionDir, kProgramFolder, "");
    return p;
}

std::string ReadRoot(const TMRVIniFile& ini)
{
    return ini.ReadString(kSectionDir, kKeyRoot, "");
}

bool NoLocalInstallation(const TInstallPaths& p)
{
    // Equal paths mean the local folder is the server itself. A local value that is just the
    // folder name also counts as no installation.
    return p.Server.empty() || p.Lokal.empty() || p.Server == p.Lokal || p.Lokal == kProgramFolder
        || platform::isRelativePath(p.Lokal) || platform::isRelativePath(p.Server);
}

TPathProblem CheckEnteredPath(const std::string& L)
{
    // Checked first, so " " reports Blanks rather than EmptyOrRelative.
    if (hasBlankAtEnd(L))
        return TPathProblem::Blanks;
    if (L.empty() || platform::isRelativePath(L))
        return TPathProblem::EmptyOrRelative;
    if (platform::workingFolderLength(L) > platform::maxWorkingFolderLength())
        return TPathProblem::TooLong;
    return TPathProblem::None;
}

TEntriesBackup BackupEntries(const TMRVIniFile& ini)
{
    TEntriesBackup b;
    auto keep = [&](const std::string& section, const std::string& key) {
        // Reading with kMissing as the default tells a missing key apart from one set to an empty
        // string, which a "" default could not do.
        const std::string v = ini.ReadString(section, key, kMissing);
        b.entries.push_back({section, key, v == kMissing ? std::nullopt : std::optional<std::string>(v)});
    };
    keep(kSectionClientInstall, ServerPathKey(currentProfile(ini), kProgramFolder));
    keep(kSectionDir, kProgramFolder);
    // The profile section is kept only if it already exists, so a restore never creates it.
    if (const std::string section = existingProfileSection(ini); !section.empty())
        keep(section, kProgramFolder);
    return b;
}

void RestoreEntries(TMRVIniFile& ini, const TEntriesBackup& backup)
{
    for (const auto& e : backup.entries) {
        // A value that was missing is deleted again, so an entry added by a setup leaves no trace.
        if (e.value)
            ini.WriteString(e.section, e.key, *e.value);
        else
            ini.DeleteKey(e.section, e.key);
    }
}

void WriteLocalInstallation(TMRVIniFile& ini, const std::string& L, const std::string& S)
{
    const std::string F = kProgramFolder;
    // An already recorded server path is kept; S is written only when none exists yet.
    if (ReadInstallPaths(ini).Server.empty())
        ini.WriteString(kSectionClientInstall, ServerPathKey(currentProfile(ini), F), S);
    ini.WriteString(kSectionDir, F, L);
    if (const std::string section = existingProfileSection(ini); !section.empty())
        ini.WriteString(section, F, L);
}

void ResetToServer(TMRVIniFile& ini, const std::string& S)
{
    const std::string F = kProgramFolder;
    const std::string root = ReadRoot(ini);
    // R is upper-cased with a trailing delimiter, so the prefix test is blind to case. Root
    // /srv/mrv gives "/SRV/MRV/", which "/srv/mrvx/a" does not match. With no root, R is "" and
    // matches every S, so nothing is written back.
    const std::string R = platform::upperAscii(root.empty() ? root : platform::includeTrailingDelimiter(root));
    // Both folder entries go first. They come back only with S, so afterwards the key holds either
    // S or nothing.
    ini.DeleteKey(kSectionDir, F);
    const std::string section = existingProfileSection(ini);
    if (!section.empty())
        ini.DeleteKey(section, F);
    // S is written back only if it is set, is not the bare folder name, and does not lie under the
    // root.
    const bool writeBack = !S.empty() && !platform::sameTextAscii(S, F) && platform::upperAscii(S.substr(0, R.size())) != R;
    if (writeBack) {
        ini.WriteString(kSectionDir, F, S);
        if (!section.empty())
            ini.WriteString(section, F, S);
    }
    // Read again after the edits above, none of which change CURRENTPROFILE, so this is the same
    // key BackupEntries saved.
    ini.DeleteKey(kSectionClientInstall, ServerPathKey(currentProfile(ini), F));
}

} // namespace clientconfig
