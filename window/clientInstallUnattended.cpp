// The unattended update at start (switch autoupdate), the switches, and
// what happens when the window closes.
#include <algorithm>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <utility>

#include "config/clientConfig.h"
#include "config/clientInstallRules.h"
#include "engine/currentCopy.h"
#include "framework/gui/qtstring.h"
#include "framework/messages.h"
#include "framework/mrvsettings.h"
#include "framework/ztaprogramm.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/process.h"
#include "window/clientInstallMainFrm.h"
#include "window/clientInstallMainFrm_p.h"

using namespace clientconfig;
using namespace clientinstfrm;
using ztaqt::s;

namespace {

const char* const kWaitCaption = "Bitte warten ...";
const char* const kWaitText = "Das Hauptmenü ist aktiv";
constexpr int kWaitPauseMs = 500;
constexpr int kWaitLimitSeconds = 100;
constexpr int kCloseRetryMs = 100;

// The menu program's processes in this user's own session (the name after
// its last path delimiter or drive colon, in any letter case), each once.
// Other users' sessions on the same machine are not waited for.
std::vector<platform::ProcessEntry> menuProcesses()
{
    std::vector<platform::ProcessEntry> found;
    const auto processes = platform::listSessionProcesses();
    if (!processes)
        return found;
    for (const platform::ProcessEntry& p : *processes) {
        const std::size_t cut = p.name.find_last_of("/\\:");
        const std::string base = cut == std::string::npos ? p.name : p.name.substr(cut + 1);
        const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.pid == p.pid; });
        if (platform::sameTextAscii(base, kMenuProgram) && !seen)
            found.push_back({p.pid, base});
    }
    return found;
}

} // namespace

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    std::vector<std::string> a;
    for (const QString& arg : args)
        a.push_back(s(arg));
    return HasCmdLineSwitch(a, s(name));
}

QStringList& TClientInstFrm::CommandLine()
{
    static QStringList args = [] {
        QStringList a = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        if (!a.isEmpty())
            a.removeFirst();
        return a;
    }();
    return args;
}

bool TClientInstFrm::event(QEvent* e)
{
    if (e->type() == static_cast<QEvent::Type>(WM_OWN_MESSAGE_START)) {
        HandleownMessageStart();
        return true;
    }
    return TZTAForm::event(e);
}

void TClientInstFrm::HandleownMessageStart()
{
    const char* const context = "TClientInstFrm.HandleownMessageStart";
    bool closeAfterwards = false;
    actionGuarded(context, 1018, {}, [&] {
        if (!ZTAProgramm().WorkStartTry(this, context, 5))
            return;
        WorkDoneOnExit done(this);
        const platform::TimePoint start = platform::now();
        auto secondsWaited = [&] {
            return std::chrono::duration_cast<std::chrono::seconds>(platform::now() - start).count();
        };
        // Nothing to wait for and nothing to do: the menu program starts
        // at once, also while others work from the installation.
        const Proof proven = takeProofAtStart();
        if (proven == Proof::None)
            ZTAInfo().WriteTextWithStamp(kUnattendedStart);
        if (proven == Proof::Current || (proven == Proof::None && LokaleInstallationAktuell())) {
            ZTAProgramm().SilentMode = true;
            FUpdateNotOK = false;
            closeAfterwards = true;
            return;
        }
        // The first test keeps what it found: the log names it.
        std::vector<platform::ProcessEntry> menus;
        ZTAGuarded("TClientInstFrm.MRVMenuIsRunning", [&] { menus = menuProcesses(); });
        if (!menus.empty()) {
            // After the wait the server may hold another release.
            ListedByProof().reset();
            std::string which;
            for (const platform::ProcessEntry& p : menus)
                which += (which.empty() ? "" : "; ") + p.name + ", Prozess " + std::to_string(p.pid);
            ZTAInfo().WriteTextWithStamp("Warte auf das Ende des Hauptmenüs (" + std::string(kMenuProgram)
                                         + "), höchstens " + std::to_string(kWaitLimitSeconds)
                                         + " Sekunden; es läuft in dieser Sitzung als " + which);
            // Closing the wait's window is closing the program, as closing
            // the main window is: the wait ends, nothing is updated.
            SetProgressCloseHandler([this] { close(); });
            ProgressShow(kWaitCaption, kWaitText, false, nullptr, true);
            waitingForMenu_ = true;
            struct HideOnExit {
                TClientInstFrm* f;
                ~HideOnExit()
                {
                    f->waitingForMenu_ = false;
                    f->ProgressHide();
                    f->SetProgressCloseHandler(nullptr);
                }
            } hide{this};
            bool running = true;
            for (;;) {
                running = MRVMenuIsRunning();
                if (running) {
                    platform::sleepMs(kWaitPauseMs);
                    ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
                }
                if (!running || closeRequested_)
                    break;
                if (secondsWaited() >= kWaitLimitSeconds)
                    break;
            }
            const std::string after = "Warten beendet nach " + std::to_string(secondsWaited()) + " Sekunden: ";
            if (closeRequested_)
                ZTAInfo().WriteTextWithStamp(after + (ZTAProgramm().EndRequested
                                                          ? "das Beenden des Programms wurde angefordert"
                                                          : "das Fenster wurde geschlossen"));
            else if (!running)
                ZTAInfo().WriteTextWithStamp(after + "das Hauptmenü wurde beendet");
            else
                ZTAInfo().WriteTextWithStamp(after + "das Hauptmenü läuft nach " + std::to_string(kWaitLimitSeconds)
                                             + " Sekunden noch; die Aktualisierung beginnt trotzdem");
        } else {
            ZTAInfo().WriteTextWithStamp("Das Hauptmenü läuft nicht in dieser Sitzung; die Aktualisierung beginnt sofort");
        }
        // Closed by the user while waiting: the program is ending, and an
        // update behind a closed window could report its failure nowhere.
        if (closeRequested_) {
            ZTAInfo().WriteTextWithStamp(std::string("Unbeaufsichtigte Aktualisierung entfällt: ")
                                         + (ZTAProgramm().EndRequested ? "Beenden wurde angefordert"
                                                                       : "Fenster wurde geschlossen"));
            if (ZTAProgramm().ExitStatus == exitstatus::kOk)
                ZTAProgramm().ExitStatus = exitstatus::kUnattendedFailed;
            return;
        }
        ZTAProgramm().SilentMode = true;
        LokaleInstallationAktualisieren_Do();
        // A request to end that came during the last moments of the update
        // (the progress handles events only a few times a second) is seen
        // now, before the menu program would be started.
        ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
        closeAfterwards = true;
    });
    // Closing comes after the busy guard is released.
    if (closeAfterwards)
        CloseFromWithin();
}

void TClientInstFrm::CloseFromWithin()
{
    // Delivered here and now: close() asks the window system, and Qt's
    // offscreen platform on Windows drops that request, which left the
    // program running after its unattended update.
    QCloseEvent e;
    QCoreApplication::sendEvent(this, &e);
    if (!e.isAccepted())
        return;
    hide();
    QCoreApplication::exit(0);
}

std::shared_ptr<clientupdate::CopyPlan>& TClientInstFrm::ListedByProof()
{
    return listedByProof();
}

bool TClientInstFrm::LokaleInstallationAktuell()
{
    return installationCurrent();
}

bool TClientInstFrm::MRVMenuIsRunning()
{
    bool found = false;
    ZTAGuarded("TClientInstFrm.MRVMenuIsRunning", [&] { found = !menuProcesses().empty(); });
    return found;
}

void TClientInstFrm::FormClose(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormClose", [&] { StartMenuAtClose(); });
    // Once the menu program runs: what the update left to delete.
    ZTAGuarded("TClientInstFrm.FormClose", [&] {
        if (FClientUpdate)
            FClientUpdate->DeletePendingAside();
    });
}

void TClientInstFrm::StartMenuAtClose()
{
    ZTAGuarded("TClientInstFrm.FormClose", [&] {
        const QStringList& args = CommandLine();
        if (!FindCmdLineSwitch(args, QStringLiteral("autoupdate")) &&
            !FindCmdLineSwitch(args, QStringLiteral("startmenu")))
            return;
        if (FUpdateNotOK && ZTAProgramm().SilentMode) {
            ZTAProgramm().ExitStatus =
                FKonfigUnbrauchbar ? exitstatus::kConfigUnusable : exitstatus::kUnattendedFailed;
            showInfo(1012);
            return;
        }
        // Asked to end (the session ends, say): starting a program now
        // would be the opposite.
        if (ZTAProgramm().EndRequested) {
            ZTAInfo().WriteTextWithStamp(std::string("Das Hauptmenü (") + kMenuProgram
                                         + ") wird nicht gestartet: das Beenden des Programms wurde angefordert");
            return;
        }
        // Tried once: a start without the window that failed is not repeated.
        std::string why = takeMenuNotStartedAtStart();
        if (why.empty())
            why = startMenuProgram();
        if (!why.empty()) {
            // The window is about to go: without this the user is left with
            // nothing at all. A dialog also after an unattended run.
            ZTAProgramm().ExitStatus = exitstatus::kMenuNotStarted;
            ShowErrorDialog(meldungText(1019, {kMenuProgram, why}));
        }
    });
}

void TClientInstFrm::closeEvent(QCloseEvent* e)
{
    // While an action runs, the close waits for it: closing in the middle of
    // a swap would start the menu program from a half-built folder. The
    // unattended wait for the menu program ends on the request.
    if (!closing_ && ZTAProgramm().Working()) {
        // Said once, so whoever reads the log knows why the program ended
        // after the action.
        if (!closeRequested_ && !waitingForMenu_)
            ZTAInfo().WriteTextWithStamp("Schließen angefordert, während " + ZTAProgramm().WorkContext()
                                         + " läuft: das Programm endet, sobald es fertig ist");
        closeRequested_ = true;
        e->ignore();
        QTimer::singleShot(kCloseRetryMs, this, [this] { close(); });
        return;
    }
    // The close handler runs once, however often a close is requested.
    if (!closing_) {
        closing_ = true;
        FormClose(this);
    }
    e->accept();
}
