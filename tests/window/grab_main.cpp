// Saves a picture of the main window at design size, for review:
//   window_grab <file.png> [width height]
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise;
// MRVWIN names the client configuration to show.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "window/clientInstallMainFrm.h"
#include "framework/gui/dialogs.h"

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.png> [width height]\n", argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    InstallDialogSink();
    DialogHook::Scope dialogs;
    TClientInstFrm form;
    if (argc >= 4)
        form.resize(std::atoi(argv[2]), std::atoi(argv[3]));
    form.show();
    QApplication::processEvents();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    return 0;
}
