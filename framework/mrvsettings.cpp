#include "framework/mrvsettings.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "framework/log.h"
#include "platform/path.h"
#include "platform/process.h"

std::string glb_mrvini;

namespace {
TMRVIniFile& sharedIni()
{
    static TMRVIniFile ini;
    return ini;
}
bool& loadedOnce()
{
    static bool b = false;
    return b;
}
} // namespace

TMRVIniFile& GetMRVWinINI()
{
    if (!loadedOnce()) {
        try {
            RefreshMRVIni();
        } catch (const std::exception& e) {
            ztalog::write(std::string("Konfiguration nicht lesbar: ") + e.what());
        }
    }
    return sharedIni();
}

void RefreshMRVIni()
{
    loadedOnce() = true;
    const auto v = platform::getEnv(mrvini::kEnvConfigFile);
    glb_mrvini = v ? *v : std::string();
    if (glb_mrvini.empty())
        ztalog::write("Umgebungsvariable MRVWIN ist nicht gesetzt");
    else if (const auto there = platform::pathExists(glb_mrvini); !there.ok())
        ztalog::write("Konfigurationsdatei " + glb_mrvini + " (MRVWIN): " + there.status().germanReason());
    else if (!*there)
        ztalog::write("Konfigurationsdatei " + glb_mrvini + " (MRVWIN) nicht gefunden; sie gilt als leer");
    sharedIni().Load(glb_mrvini);
}

std::string ConfigurationProblem(bool missingIsProblem)
{
    const auto v = platform::getEnv(mrvini::kEnvConfigFile);
    if (!v || v->empty())
        return "Die Umgebungsvariable MRVWIN ist nicht gesetzt; es gibt keine Client-Konfiguration.";
    std::string why;
    try {
        if (missingIsProblem) {
            // fileInfo follows links: a link to nothing is a missing file too.
            const platform::Result<platform::FolderEntry> info = platform::fileInfo(*v);
            if (!info && info.status().kind() == platform::ErrorKind::NotFound)
                return "Die Client-Konfiguration " + *v + " kann nicht gelesen werden: "
                    + info.status().germanReason();
        }
        TMRVIniFile::CheckReadable(*v);
        return {};
    } catch (const platform::OsError& e) {
        why = e.status().germanReason();
        // The file is named already; another path (a folder of it) is not.
        if (!e.status().path().empty() && e.status().path() != *v)
            why += " (" + e.status().path() + ")";
    } catch (const TMRVIniError& e) {
        why = e.reason();
    } catch (const std::exception& e) {
        why = e.what();
    }
    return "Die Client-Konfiguration " + *v + " kann nicht gelesen werden: " + why;
}

std::string GetCurrentMRVProfile()
{
    return GetMRVWinINI().ReadString(mrvini::kSectionCurrentProfile, mrvini::kKeyCurrentProfile, "");
}

std::string GetMRVRoot(bool)
{
    // With its trailing delimiter, so that testing whether a path begins with
    // the root matches whole folder names (/srv/erp2 is not below /srv/erp).
    const std::string root = GetMRVWinINI().ReadString(mrvini::kSectionDir, mrvini::kKeyRoot, "");
    return root.empty() ? root : platform::includeTrailingDelimiter(root);
}

std::string GetDirMrvByName(int folder, const std::string& sub, bool)
{
    if (folder < 0 || folder >= static_cast<int>(C_ZTAFolder_Value.size()))
        return {};
    const std::string name = C_ZTAFolder_Value[static_cast<std::size_t>(folder)];
    std::string dir = GetMRVWinINI().ReadString(mrvini::kSectionDir, name, "");
    if (dir.empty())
        dir = name;
    if (platform::isRelativePath(dir)) {
        const std::string root = GetMRVRoot(true);
        if (!root.empty())
            dir = platform::joinPath(root, dir);
    }
    if (!sub.empty())
        dir = platform::joinPath(dir, sub);
    return dir;
}

namespace {
// A file of folder whose name equals name apart from letter case (a-z).
std::string sameNameInOtherCase(const std::string& folder, const std::string& name)
{
    // Only a hint in a message: a folder that cannot be listed gives none.
    const auto files = platform::listFiles(folder);
    if (!files)
        return {};
    for (const std::string& f : *files) {
        const std::string n = platform::extractFileName(f);
        if (n != name && platform::sameTextAscii(n, name))
            return n;
    }
    return {};
}
} // namespace

void TTERMMani::LokaleInstallationGeaendert(bool updated)
{
    ztalog::write(updated ? "Lokale Installation wurde aktualisiert"
                          : "Lokale Installation wurde entfernt");
}

bool TAppExec::Execute()
{
    const std::string program = platform::joinPath(exePath_, FileName);
    const platform::Status s = Warten ? platform::runAndWait(program, {}, exePath_).status()
                                      : platform::startDetached(program, {}, exePath_);
    if (!s.ok()) {
        error_ = s.text();
        // A Windows file system finds the program in any letter case; here
        // only the exact name is found, which leaves users puzzled.
        if (s.kind() == platform::ErrorKind::NotFound)
            if (const std::string other = sameNameInOtherCase(exePath_, FileName); !other.empty())
                error_ += " (im Ordner liegt " + other + "; Groß- und Kleinschreibung zählt hier)";
        ztalog::write("Programmstart fehlgeschlagen: " + error_);
        return false;
    }
    error_.clear();
    ztalog::write("Programm gestartet: " + program);
    return true;
}
