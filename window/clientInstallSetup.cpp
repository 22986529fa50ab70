// The window's two actions on the local installation itself: setting it up
// ("Übernehmen") and removing it ("Lokale Installation löschen").
#include <QLineEdit>
#include <string>

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "engine/localSetup.h"
#include "framework/gui/qtstring.h"
#include "framework/messages.h"
#include "framework/mrvsettings.h"
#include "framework/ztaprogramm.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "window/clientInstallMainFrm.h"
#include "window/clientInstallMainFrm_p.h"

using namespace clientconfig;
using ztaqt::s;

using namespace clientinstfrm;

namespace {

// Runs the changes of an action on the configuration object and writes them
// with UpdateFile; a failure names the file and says why.
template <class F> void writeConfiguration(F&& changes)
{
    try {
        changes();
        GetMRVWinINI().UpdateFile();
    } catch (const platform::OsError& e) {
        throw EZTAError(meldungText(1022, {glb_mrvini, e.status().germanReason()}));
    } catch (const TMRVIniError& e) {
        throw EZTAError(meldungText(1022, {glb_mrvini, e.reason()}));
    }
}

} // namespace

void TClientInstFrm::btnUebernehmenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnUebernehmenClick", "Übernehmen", [&] {
        // One trailing delimiter goes, but the root keeps its own.
        const std::string typed = s(edtLokalPfad->text());
        const std::string L = typed.size() > 1 ? platform::excludeTrailingDelimiter(typed) : typed;
        switch (CheckEnteredPath(L)) {
        case TPathProblem::Blanks:
            showInfo(1015, L);
            return;
        case TPathProblem::EmptyOrRelative:
            showInfo(1010, L);
            return;
        case TPathProblem::TooLong:
            showInfo(1024, L, std::to_string(platform::maxWorkingFolderLength()));
            return;
        case TPathProblem::None:
            break;
        }
        std::string S, unused;
        PfadeAusWinIniLaden(S, unused);
        KonfigurationPruefen();
        // The folder the client uses now is where the copy will come from.
        const std::string source = S.empty() ? GetDirMrvByName(C_ZTAFolder_Fertig, "", true) : S;
        if (std::string refused = RefuseAsLocalFolder(source, L, true); !refused.empty()) {
            showInfo(1013, L, refused);
            return;
        }
        if (!platform::valueOrThrow(platform::folderExists(L))) {
            // Something that is not a folder is there: offering to create
            // the folder would only fail.
            if (platform::valueOrThrow(platform::pathExists(L)))
                throw EZTAError(meldungText(1020, {L}));
            if (platform::valueOrThrow(platform::isSymbolicLink(L)))
                throw EZTAError(meldungText(1021, {L}));
            if (ZTAInfo().ShowMeldung(kMeldungJaNein, koord(1008), TMeldungArgs{L}, "", 0, 0, "", false) != mrYes)
                return;
        }
        const TEntriesBackup before = BackupEntries(GetMRVWinINI());
        TSetupSteps steps;
        steps.WriteConfiguration = [&] { writeConfiguration([&] { WriteLocalInstallation(GetMRVWinINI(), L, source); }); };
        steps.RestoreConfiguration = [&] {
            RefreshMRVIni();
            writeConfiguration([&] { RestoreEntries(GetMRVWinINI(), before); });
        };
        steps.Update = [&] {
            LokaleInstallationAktualisieren_Do();
            return !FUpdateNotOK;
        };
        TSetupOutcome outcome;
        try {
            outcome = SetUpLocalInstallation(L, steps);
        } catch (...) {
            // Show what the configuration holds, not the path that was
            // not taken.
            MaskeAktualisieren();
            throw;
        }
        switch (outcome.Result) {
        case TSetupResult::NotCreated:
            ZTAInfo().WriteTextWithStamp(outcome.Why);
            showInfo(1009, L);
            return;
        case TSetupResult::Busy:
            showInfo(1013, L, outcome.Why);
            return;
        case TSetupResult::NotEmpty:
            showInfo(1011, L);
            return;
        case TSetupResult::Unreadable:
            MaskeAktualisieren();
            throw platform::OsError(outcome.Failure);
        case TSetupResult::UpdateFailed:
            if (!outcome.NotRestored.empty())
                throw EZTAError(outcome.NotRestored);
            showInfo(1014, L);
            break;
        case TSetupResult::Done:
            break;
        }
        MaskeAktualisieren();
    });
}

void TClientInstFrm::btnEntfernenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnEntfernenClick", "Lokale Installation löschen", [&] {
        std::string S, L;
        PfadeAusWinIniLaden(S, L);
        KonfigurationPruefen();
        if (const int refused = LocalActionRefused(S, L, 1004)) {
            showInfo(refused);
            return;
        }
        // All or nothing: the configuration must be writable before the
        // folder goes, or the client would be left naming a deleted folder.
        writeConfiguration([] { GetMRVWinINI().CheckWritable(); });
        if (platform::valueOrThrow(platform::folderExists(L)) || platform::valueOrThrow(platform::isSymbolicLink(L))) {
            ClientUpdate_CiN();
            if (!FClientUpdate)
                return;
            ZTAInfo().WriteTextWithStamp("Lösche lokale Installation " + L);
            const std::string refused = RefuseAsLocalFolder(S, L);
            if (!refused.empty() || !FClientUpdate->Remove({L}, S, installationRoot())) {
                showInfo(1006, !refused.empty() ? refused + "\r\n" : EngineFehlerText());
                return;
            }
        }
        try {
            writeConfiguration([&] { ResetToServer(GetMRVWinINI(), S); });
        } catch (...) {
            MaskeAktualisieren();
            throw;
        }
        MaskeAktualisieren();
        announceChange(false);
        showInfo(1005);
    });
}
