// Saves a picture of the main window at design size, for review:
//   window_grab [--frame] <file.png> [width height] [-platform <name>]
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM or -platform says
// otherwise (wine passes no QT_ variables on);
// MRVWIN names the client configuration to show. --frame takes the picture
// from the screen, with the title bar and border the system draws (on a
// real display only).
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "window/clientInstallMainFrm.h"
#include "framework/gui/dialogs.h"

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // takes its own arguments (-platform) out
    const bool frame = argc >= 2 && std::strcmp(argv[1], "--frame") == 0;
    const int first = frame ? 2 : 1;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: %s [--frame] <file.png> [width height] [-platform <name>]\n", argv[0]);
        return 2;
    }
    InstallDialogSink();
    DialogHook::Scope dialogs;
    TClientInstFrm form;
    if (argc >= first + 3)
        form.resize(std::atoi(argv[first + 1]), std::atoi(argv[first + 2]));
    form.move(40, 40);
    form.show();
    // Long enough for the system to draw the frame and the window itself.
    QElapsedTimer shown;
    shown.start();
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (frame && shown.elapsed() < 1500);
    QPixmap picture;
    if (frame) {
        const QRect r = form.frameGeometry();
        picture = form.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    } else {
        picture = form.grab();
    }
    const QString file = QString::fromLocal8Bit(argv[first]);
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", argv[first]);
        return 1;
    }
    std::printf("%s\n", argv[first]);
    return 0;
}
