// velqclientupd: keeps a local copy of the server's program folder.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>

#include "framework/gui/dialogs.h"
#include "window/clientInstallMainFrm.h"
#include "platform/process.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"

namespace {

// SIGTERM (a session ending, a service manager, kill) and SIGINT close the
// window the ordinary way instead of killing the process, so the close
// handler runs and the program ends with 0. An action in progress is let
// finish first: killing it could leave the local folder half swapped.
class CloseOnTermination {
public:
    explicit CloseOnTermination(std::function<QWidget*()> window) : window_(std::move(window))
    {
        const int fd = platform::watchCloseRequests();
        if (fd < 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this, fd] {
            platform::drainCloseRequests(fd);
            closeWhenIdle();
        });
    }

    ~CloseOnTermination()
    {
        notifier_.reset();
        platform::stopWatchingCloseRequests();
    }

    CloseOnTermination(const CloseOnTermination&) = delete;
    CloseOnTermination& operator=(const CloseOnTermination&) = delete;

private:
    void closeWhenIdle()
    {
        QWidget* w = window_();
        if (!w || !w->isVisible())
            return;
        if (ZTAProgramm().Working()) {
            if (!retryPending_) {
                retryPending_ = true;
                QTimer::singleShot(200, notifier_.get(), [this] {
                    retryPending_ = false;
                    closeWhenIdle();
                });
            }
            return;
        }
        w->close();
    }

    std::function<QWidget*()> window_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool retryPending_ = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    InstallDialogSink();
    std::unique_ptr<TClientInstFrm> mainForm;
    // Before registration, so a request that arrives during start-up is
    // served once the loop runs rather than killing the process.
    CloseOnTermination closer([&]() -> QWidget* { return mainForm.get(); });
    try {
        ZTAProgramm().SetCheckDirectoryIsMRVDir(false);
        ZTAProgramm().Init("VELQCUPD", 3, 5, 0, true);
        QApplication::setApplicationName(QStringLiteral("Client Update"));
        mainForm = std::make_unique<TClientInstFrm>();
        mainForm->show();
        ZTAInfo().FehlerRaise("VELQCUPD", 0, "", "", 0, 0);
    } catch (const std::exception& e) {
        ZTAProgramm().ShowException(e, false);
    }
    int rc = 0;
    // Without a main window there is nothing to wait for.
    if (mainForm && mainForm->isVisible())
        rc = app.exec();
    mainForm.reset();
    ZTAProgramm().ReleaseInstance();
    return rc;
}
