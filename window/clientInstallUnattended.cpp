// The unattended update at start (switch autoupdate), the switches, and
// what happens when the window closes.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <memory>

#include "config/clientConfig.h"
#include "framework/gui/qtstring.h"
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

} // namespace

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    for (const QString& a : args) {
        if (a.size() != name.size() + 1)
            continue;
        const QChar c = a.at(0);
        if (c != QLatin1Char('-') && c != QLatin1Char('/') && c != QLatin1Char('\\'))
            continue;
        if (platform::sameTextAscii(s(a.mid(1)), s(name)))
            return true;
    }
    return false;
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
    ZTAGuarded(context, [&] {
        if (!ZTAProgramm().WorkStartTry(this, context, 5))
            return;
        WorkDoneOnExit done(this);
        const platform::TimePoint start = platform::now();
        if (MRVMenuIsRunning()) {
            ProgressShow(kWaitCaption, kWaitText, false, nullptr, true);
            struct HideOnExit {
                TClientInstFrm* f;
                ~HideOnExit() { f->ProgressHide(); }
            } hide{this};
            for (;;) {
                const bool running = MRVMenuIsRunning();
                if (running) {
                    platform::sleepMs(kWaitPauseMs);
                    ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
                }
                if (!running || closeRequested_)
                    break;
                const auto waited =
                    std::chrono::duration_cast<std::chrono::seconds>(platform::now() - start).count();
                if (waited >= kWaitLimitSeconds)
                    break;
            }
        }
        // Closed by the user while waiting: the program is ending, and an
        // update behind a closed window could report its failure nowhere.
        if (closeRequested_) {
            ZTAInfo().WriteTextWithStamp("Unbeaufsichtigte Aktualisierung entfällt: Fenster wurde geschlossen");
            return;
        }
        ZTAProgramm().SilentMode = true;
        LokaleInstallationAktualisieren_Do();
        closeAfterwards = true;
    });
    // Closing comes after the busy guard is released.
    if (closeAfterwards)
        close();
}

bool TClientInstFrm::MRVMenuIsRunning()
{
    bool found = false;
    ZTAGuarded("TClientInstFrm.MRVMenuIsRunning", [&] {
        std::vector<std::string> names;
        if (!platform::listProcessNames(names))
            return;
        for (const std::string& name : names) {
            std::size_t cut = name.find_last_of("/\\:");
            const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
            if (platform::sameTextAscii(base, kMenuProgram))
                found = true;
        }
    });
    return found;
}

void TClientInstFrm::FormClose(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormClose", [&] {
        const QStringList& args = CommandLine();
        if (!FindCmdLineSwitch(args, QStringLiteral("autoupdate")) &&
            !FindCmdLineSwitch(args, QStringLiteral("startmenu")))
            return;
        if (FUpdateNotOK && ZTAProgramm().SilentMode) {
            showInfo(1012);
            return;
        }
        auto exec = std::make_unique<TAppExec>(nullptr);
        exec->FileName = kMenuProgram;
        exec->SetExePath(GetDirMrvByName(C_ZTAFolder_Fertig, "", true));
        exec->Warten = false;
        exec->Execute();
    });
}

void TClientInstFrm::closeEvent(QCloseEvent* e)
{
    // While an action runs, the close waits for it: closing in the middle of
    // a swap would start the menu program from a half-built folder. The
    // unattended wait for the menu program ends on the request.
    if (!closing_ && ZTAProgramm().Working()) {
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
