/*
 * Runs the window tests under a QApplication, on Qt's offscreen platform unless QT_QPA_PLATFORM is
 * already set.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "framework/gui/dialogs.h"

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallDialogSink();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
