// velqclientupd: keeps a local copy of the server's program folder.
#include <QApplication>
#include <memory>

#include "clientInstallMainFrm.h"
#include "ztainfo.h"
#include "ztaprogramm.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::unique_ptr<TClientInstFrm> mainForm;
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
