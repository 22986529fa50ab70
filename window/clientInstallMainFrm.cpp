#include "window/clientInstallMainFrm.h"

#include <QCoreApplication>
#include <QTimer>
#include <QLineEdit>
#include <QLabel>
#include <memory>
#include <utility>

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "check/clientUpdateCheck.h"
#include "framework/gui/dialogs.h"
#include "framework/messages.h"
#include "platform/fs.h"
#include "framework/mrvsettings.h"
#include "platform/path.h"
#include "platform/process.h"
#include "framework/gui/qtstring.h"
#include "framework/ztaprogramm.h"
#include "window/clientInstallMainFrm_p.h"

using namespace clientconfig;
using ztaqt::q;

using namespace clientinstfrm;

namespace {

constexpr int kMaxErrorLines = 5;

// Logs once per update which entries of the server folder stay behind: the
// copy takes files only, and an administrator who misses a subfolder on the
// client should find out why here.
void logNotCopied(const std::string& server)
{
    // A server folder that cannot be listed fails the copy itself, which
    // says why.
    const auto listed = platform::listOtherEntries(server);
    if (!listed || listed->empty())
        return;
    const std::vector<platform::OtherEntry>& other = *listed;
    std::string text = "Nicht kopiert werden aus " + server + ": ";
    for (std::size_t i = 0; i < other.size(); ++i)
        text += (i ? ", " : "") + other[i].name + " (" + other[i].kind + ")";
    ZTAInfo().WriteTextWithStamp(text);
}

} // namespace

namespace clientinstfrm {

void announceChange(bool updated)
{
    auto mani = std::make_unique<TTERMMani>(nullptr);
    mani->LokaleInstallationGeaendert(updated);
}

} // namespace clientinstfrm

void ShowOrLogMessage(const TInfoKoord& k, const TMeldungArgs& args)
{
    if (ZTAProgramm().SilentMode) {
        const std::string text = ZTAInfo().GetMeldung_Formatiert(k, args);
        ZTAInfo().WriteTextWithStamp(text);
        return;
    }
    ZTAInfo().ShowMeldung(kMeldungInfo, k, args, "", 0, 0, "", false);
}

// Stops an action whose configuration cannot be used, saying why, instead
// of reading it as "no local installation".
void TClientInstFrm::KonfigurationPruefen()
{
    const std::string problem = ConfigurationProblem();
    if (problem.empty())
        return;
    FKonfigUnbrauchbar = true;
    throw EZTAError(problem);
}

// The engine's error lines for a message (every failure of the engine is
// one of them, a folder it could not read at all included).
std::string TClientInstFrm::EngineFehlerText()
{
    std::string text;
    Fehler4Meldung(FClientUpdate->Fehler(), text);
    return text;
}

TClientInstFrm::TClientInstFrm(QWidget* parent) : TZTAForm(parent)
{
    BuildControls();
    FormCreate(this);
}

TClientInstFrm::~TClientInstFrm()
{
    FormDestroy(this);
}

void TClientInstFrm::FormCreate(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormCreate", [&] {
        if (Designing_InComponentState())
            return;
        SetZTAFormPosStoreMode(2);
        ZTAFormInit("ClientInstFrm", true);
        FUpdateNotOK = false;
        RecoverInterruptedUpdate();
        MaskeAktualisieren();
        if (FindCmdLineSwitch(CommandLine(), QStringLiteral("autoupdate")))
            QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_OWN_MESSAGE_START)));
        else
            QTimer::singleShot(0, this, [this] { KonfigurationMelden(); });
    });
}

// Once the window is on screen: a configuration that cannot be used would
// otherwise show as empty paths, and only an action would say why. (The
// unattended run says it in its log and its exit status.)
void TClientInstFrm::KonfigurationMelden()
{
    ZTAGuarded("TClientInstFrm.KonfigurationMelden", [&] {
        if (const std::string problem = ConfigurationProblem(); !problem.empty())
            showInfo(1025, problem);
    });
}

// Before anything else: an update that a crash, a kill or a power loss
// interrupted is finished or undone, so the client has a complete copy.
void TClientInstFrm::RecoverInterruptedUpdate()
{
    recoverInterruptedUpdate();
}

void TClientInstFrm::FormDestroy(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormDestroy", [&] {
        if (FClientUpdate)
            FClientUpdate->DeletePendingAside();
        delete FClientUpdate;
        FClientUpdate = nullptr;
    });
}

void TClientInstFrm::PfadeAusWinIniLaden(std::string& ServerPfad, std::string& LokalPfad)
{
    loadInstallPaths(ServerPfad, LokalPfad);
}

void TClientInstFrm::MaskeAktualisieren()
{
    ZTAGuarded("TClientInstFrm.MaskeAktualisieren", [&] {
        std::string server, local;
        PfadeAusWinIniLaden(server, local);
        lblMRVWIN->setText(q(glb_mrvini));
        lblMRVWIN->adjustSize();
        if (server.empty()) {
            lblPfadServer->setText(QString::fromLatin1(kNichtGesetzt));
            edtLokalPfad->clear();
        } else {
            lblPfadServer->setText(q(server));
            edtLokalPfad->setText(q(local));
        }
        lblPfadServer->adjustSize();
    });
}

void TClientInstFrm::ClientUpdate_CiN()
{
    ZTAGuarded("TClientInstFrm.ClientUpdate_CiN", [&] {
        if (FClientUpdate)
            return;
        FClientUpdate = new TNLQ_ClientUpdate();
        FClientUpdate->OnProgressStart = [this](const std::string& c, const std::string& t, bool f) {
            ClientUpdateProgressStart(c, t, f);
        };
        FClientUpdate->OnProgressSetMax = [this](int m, const std::string& t) { ClientUpdateProgressSetMax(m, t); };
        FClientUpdate->OnProgressSetPos = [this](int p, const std::string& t) { ClientUpdateProgressSetPos(p, t); };
        FClientUpdate->OnProgressHide = [this] { ClientUpdateProgressHide(); };
    });
}

void TClientInstFrm::ClientUpdateProgressStart(const std::string& caption, const std::string& text, bool flag)
{
    ProgressShow(caption, text, flag, nullptr, true);
}

void TClientInstFrm::ClientUpdateProgressSetMax(int max, const std::string& text)
{
    ProgressSetMax(max, text);
}

void TClientInstFrm::ClientUpdateProgressSetPos(int pos, const std::string& text)
{
    ProgressSetPos(pos, text);
    // Events a few times a second keep the window answering; handling them
    // after every one of thousands of small files costs more than the files.
    const auto now = std::chrono::steady_clock::now();
    if (now - progressShown_ < kProgressInterval)
        return;
    progressShown_ = now;
    ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
}

void TClientInstFrm::ClientUpdateProgressHide()
{
    ProgressHide();
}

void TClientInstFrm::btnSelectPathClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnSelectPathClick", "Ordner auswählen", [&] {
        const auto chosen = SelectDirectory(meldungText(1026), "", "", nullptr);
        if (chosen)
            edtLokalPfad->setText(q(*chosen));
    });
}

void TClientInstFrm::btnZurueckClick(QObject*)
{
    ZTAGuarded("TClientInstFrm.btnZurueckClick", [&] { close(); });
}

void TClientInstFrm::btnAktualisierenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnAktualisierenClick", "Jetzt aktualisieren",
                [&] { LokaleInstallationAktualisieren_Do(); });
}

void TClientInstFrm::btnPruefenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnPruefenClick", "Auf Aktualisierung prüfen", [&] {
        KonfigurationPruefen();
        const bool needed = CheckUpdateNeeded();
        showInfo(1007, needed ? "" : "nicht ");
    });
}

void TClientInstFrm::LokaleInstallationAktualisieren_Do()
{
    actionGuarded("TClientInstFrm.LokaleInstallationAktualisieren_Do", 1017, {}, [&] {
        FUpdateNotOK = true;
        FKonfigUnbrauchbar = false;
        // Taken whether this update runs or not: it is for this one only.
        std::shared_ptr<clientupdate::CopyPlan> listed = std::exchange(ListedByProof(), nullptr);
        std::string S, L;
        PfadeAusWinIniLaden(S, L);
        KonfigurationPruefen();
        if (const int refused = LocalActionRefused(S, L, 1000)) {
            ShowOrLogMessage(koord(refused), {});
            return;
        }
        const TPair APfade{S, L};
        ClientUpdate_CiN();
        if (!FClientUpdate)
            return;
        // Unattended, the menu program waits for nothing but the new copy:
        // the old one is deleted once it runs (FormClose).
        FClientUpdate->DeferAsideDeletion = ZTAProgramm().SilentMode;
        FClientUpdate->UseServerListing(std::move(listed));
        ZTAInfo().WriteTextWithStamp("Aktualisiere lokale Installation " + L + " aus " + S);
        logNotCopied(S);
        const bool ok = FClientUpdate->UpdateFolders(APfade, installationRoot());
        FUpdateNotOK = !ok;
        if (ok) {
            announceChange(true);
            ShowOrLogMessage(koord(1002), {});
        } else {
            ShowOrLogMessage(koord(1003), {EngineFehlerText()});
        }
    });
}

void TClientInstFrm::Fehler4Meldung(const std::vector<std::string>& list, std::string& text)
{
    ZTAGuarded("TClientInstFrm.Fehler4Meldung", [&] {
        text.clear();
        if (list.empty())
            return;
        const std::size_t n = std::min<std::size_t>(kMaxErrorLines, list.size());
        for (std::size_t i = 0; i < n; ++i)
            text += list[i] + "\r\n";
        if (list.size() > kMaxErrorLines)
            text += meldungText(1023) + "\r\n";
    });
}

int TClientInstFrm::LocalActionRefused(const std::string& S, const std::string& L, int noLocal)
{
    if (NoLocalInstallation({S, L}))
        return noLocal;
    if (!BinIchAusVerzeichnisGestartet(S))
        return 1001;
    if (BinIchAusVerzeichnisGestartet(L))
        return 1000;
    return 0;
}

bool TClientInstFrm::BinIchAusVerzeichnisGestartet(const std::string& folder)
{
    return startedFrom(folder);
}
