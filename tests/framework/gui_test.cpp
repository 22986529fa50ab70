// The GUI part of the framework: event processing through the dialog sink.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <functional>

#include "framework/gui/dialogs.h"
#include "framework/ztainfo.h"

// ------------------------------------------------------------ message processing

TEST(ProcessMessages, WithoutAnApplicationNothingHappens)
{
    InstallDialogSink();
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ZTAInfo().ZTAInfoProcessMessages(300);
}

TEST(ProcessMessages, PendingEventsAreProcessedAndAnEndlessStreamDoesNotHoldIt)
{
    static int argc = 1;
    static char name[] = "framework_tests";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    InstallDialogSink();

    int ran = 0;
    QMetaObject::invokeMethod(&app, [&] { ++ran; }, Qt::QueuedConnection);
    ZTAInfo().ZTAInfoProcessMessages(300);
    EXPECT_EQ(ran, 1);

    // An event that keeps posting itself: the call still returns.
    bool stop = false;
    std::function<void()> again = [&] {
        ++ran;
        if (!stop)
            QMetaObject::invokeMethod(&app, again, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&app, again, Qt::QueuedConnection);
    ZTAInfo().ZTAInfoProcessMessages(50);
    EXPECT_GT(ran, 2);
    stop = true;
    QCoreApplication::processEvents();
}

