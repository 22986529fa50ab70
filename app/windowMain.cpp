// The program's window part: the Qt application around the one window,
// and how it ends on a request to end.
#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <functional>
#include <memory>
#include <string>

#include "app/windowMain.h"
#include "framework/gui/dialogs.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"
#include "platform/process.h"
#include "window/clientInstallMainFrm.h"

namespace {

// A request to end (SIGTERM from a session ending or a service manager,
// SIGINT; Ctrl+C or the console closing on Windows) closes the window the
// ordinary way instead of killing the process, so the close handler runs and
// the program ends with its usual exit status. A dialog on screen is
// dismissed (a question as "Nein"), later ones are not shown, and no program
// is started at the end. The unattended wait for the menu program ends; an
// action in progress is let finish first: killing it could leave the local
// folder half swapped.
class CloseOnTermination {
public:
    explicit CloseOnTermination(std::function<QWidget*()> window) : window_(std::move(window))
    {
        // The request comes on a thread of the platform layer; it is served
        // on the GUI thread, by whichever event loop runs (a dialog's too).
        platform::watchCloseRequests([this](const std::string& what) {
            QMetaObject::invokeMethod(&context_, [this, what] { serve(what); }, Qt::QueuedConnection);
        });
    }

    ~CloseOnTermination() { platform::stopWatchingCloseRequests(); }

    CloseOnTermination(const CloseOnTermination&) = delete;
    CloseOnTermination& operator=(const CloseOnTermination&) = delete;

private:
    void serve(const std::string& what)
    {
        ZTAInfo().WriteTextWithStamp("Beenden angefordert (" + what + ")");
        ZTAProgramm().EndRequested = true;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (dialog && dialog->isVisible() && dialog->isModal())
                dialog->done(QDialog::Rejected);
        }
        // The window waits for a running action by itself.
        if (QWidget* w = window_(); w && w->isVisible())
            w->close();
    }

    std::function<QWidget*()> window_;
    QObject context_;
};

} // namespace

int velqclientupd_window_main(int* argcPointer, char** argv)
{
    int& argc = *argcPointer;
    QApplication app(argc, argv);
    // Before anything can show a dialog (a refused second instance): the
    // name is every dialog's title.
    QApplication::setApplicationName(QStringLiteral("Client Update"));
    InstallDialogSink();
    std::unique_ptr<TClientInstFrm> mainForm;
    // Before registration, so a request that arrives during start-up is
    // served once the loop runs rather than killing the process.
    CloseOnTermination closer([&]() -> QWidget* { return mainForm.get(); });
    try {
        ZTAProgramm().SetCheckDirectoryIsMRVDir(false);
        ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true);
        mainForm = std::make_unique<TClientInstFrm>();
        mainForm->show();
        ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0);
    } catch (const EZTASecondInstance& e) {
        ZTAProgramm().ExitStatus = exitstatus::kSecondInstance;
        ZTAProgramm().ShowException(e, false);
    } catch (const std::exception& e) {
        ZTAProgramm().ExitStatus = exitstatus::kOtherError;
        ZTAProgramm().ShowException(e, false);
    }
    int rc = 0;
    // Without a main window there is nothing to wait for.
    if (mainForm && mainForm->isVisible())
        rc = app.exec();
    mainForm.reset();
    ZTAProgramm().ReleaseInstance();
    if (rc == 0)
        rc = ZTAProgramm().ExitStatus;
    if (rc != 0)
        ZTAInfo().WriteTextWithStamp("Programmende mit Status " + std::to_string(rc));
    return rc;
}
