/*
 * Builds a test installation under a temporary folder, points the program at it through two
 * environment variables and a process hook, and opens the window on demand. SetUp creates the
 * server program folder with three files, writes the standard configuration and resets
 * program-wide state. TearDown resets the same state, dropping the window first and the folder
 * last. window() creates the form lazily, so a test writes any other configuration and calls
 * runFrom before its first call to window(), button() or click().
 */
#include "tests/window/windowfixture.h"

#include <QApplication>
#include <QPushButton>

#include "platform/hooks.h"
#include "platform/clock.h"
#include "framework/log.h"
#include "framework/mrvsettings.h"
#include "platform/process.h"
#include "framework/ztaprogramm.h"

using namespace testsupport;

void WindowFixture::SetUp()
{
    // Every path the fixture uses lies under this temporary folder, so resetting it in TearDown
    // removes the whole installation at once.
    tmp = std::make_unique<TempDir>();
    root = *tmp / "server";
    server = root + "/fertig";
    clientIni = *tmp / "client/mrvwin.ini";
    logFile = *tmp / "velqclientupd.log";
    makeDirs(server);
    makeDirs(*tmp / "client");
    writeFile(server + "/mrvmenu.exe", "#!/bin/sh\nexit 0\n");
    writeFile(server + "/mrvbase.dll", "base");
    writeFile(server + "/formulare.dat", std::string(3000, 'f'));
    // Both variables name files inside the temporary folder, pointing the program at the client
    // configuration and at the log that logText() reads back.
    envMrvwin = std::make_unique<EnvGuard>("MRVWIN", clientIni);
    envLog = std::make_unique<EnvGuard>("VELQCUPD_LOG", logFile);
    ztalog::reset();
    ZTAProgramm().SilentMode = false;
    ZTAProgramm().ExitStatus = exitstatus::kOk;
    TClientInstFrm::CommandLine().clear();
    runFrom(server);
    writeConfig(standardConfig());
}

void WindowFixture::TearDown()
{
    // The window goes first, so its destructor runs while the environment variables and the
    // temporary folder still exist.
    form.reset();
    ZTAProgramm().SilentMode = false;
    ZTAProgramm().ExitStatus = exitstatus::kOk;
    TClientInstFrm::CommandLine().clear();
    envLog.reset();
    envMrvwin.reset();
    ztalog::reset();
    tmp.reset();
}

void WindowFixture::writeConfig(const std::string& content)
{
    writeFile(clientIni, content);
}

std::string WindowFixture::standardConfig() const
{
    return "; Client-Konfiguration\r\n"
           "[dir]\r\n"
           "mrvroot=" + root + "\r\n"
           "fertig=" + server + "\r\n"
           "daten=" + root + "/daten\r\n"
           "\r\n"
           "[CURRENTPROFILE]\r\n"
           "CURRENT=Standard\r\n"
           "\r\n"
           "[dir.Standard]\r\n"
           "fertig=" + server + "\r\n"
           "\r\n"
           "[Datenbank]\r\n"
           "Server=erp-db01\r\n";
}

std::string WindowFixture::config() const
{
    return readFile(clientIni);
}

void WindowFixture::runFrom(const std::string& folder)
{
    const std::string exe = folder + "/velqclientupd";
    // The lambda keeps its own copy of the path, so the hook stays valid after the caller's string
    // is gone.
    platform::hooks().runningProgramPath = [exe] { return exe; };
}

TClientInstFrm& WindowFixture::window()
{
    if (!form) {
        form = std::make_unique<TClientInstFrm>();
        form->show();
        // Lets the work queued while the form was created run before a test looks at the window.
        QApplication::processEvents();
    }
    return *form;
}

QPushButton* WindowFixture::button(const char* name)
{
    auto* b = window().findChild<QPushButton*>(QString::fromLatin1(name));
    // A missing button fails the test but still returns null, which click() checks before
    // clicking.
    EXPECT_NE(b, nullptr) << name;
    return b;
}

void WindowFixture::click(const char* name)
{
    if (QPushButton* b = button(name))
        b->click();
}

std::vector<int> WindowFixture::shownNumbers() const
{
    std::vector<int> r;
    for (const auto& m : DialogHook::Shown())
        r.push_back(m.Nummer);
    return r;
}

std::string WindowFixture::logText() const
{
    // A run that never wrote a log gives an empty string instead of a failed read.
    return exists(logFile) ? readFile(logFile) : std::string();
}
