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
    else if (!platform::pathExists(glb_mrvini))
        ztalog::write("Konfigurationsdatei " + glb_mrvini + " (MRVWIN) nicht gefunden; sie gilt als leer");
    sharedIni().Load(glb_mrvini);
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

void TTERMMani::LokaleInstallationGeaendert(bool updated)
{
    ztalog::write(updated ? "Lokale Installation wurde aktualisiert"
                          : "Lokale Installation wurde entfernt");
}

bool TAppExec::Execute()
{
    const std::string program = platform::joinPath(exePath_, FileName);
    int exitCode = 0;
    const platform::Status s = Warten ? platform::runAndWait(program, {}, exePath_, exitCode)
                                      : platform::startDetached(program, {}, exePath_);
    if (!s.ok()) {
        ztalog::write("Programmstart fehlgeschlagen: " + s.text());
        return false;
    }
    ztalog::write("Programm gestartet: " + program);
    return true;
}
