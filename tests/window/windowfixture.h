#pragma once
// A test installation on real files, and a window on it:
//   <tmp>/server/          installation root ([dir] mrvroot)
//   <tmp>/server/fertig/   the server's program folder (mrvmenu.exe, files)
//   <tmp>/client/mrvwin.ini
// The program pretends to run from the server folder (process hook);
// dialogs are answered through the framework's hook; the log is a file.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "window/clientInstallMainFrm.h"
#include "framework/gui/dialogs.h"
#include "framework/messages.h"
#include "platform/hooks.h"
#include "tests/support/testsupport.h"

class QPushButton;

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the configuration file (exact bytes).
    void writeConfig(const std::string& content);
    // A consistent configuration without local installation:
    // [dir] mrvroot, fertig = server folder; profile "Standard" with its
    // own section; an unrelated section.
    std::string standardConfig() const;
    std::string config() const;
    // Pretends the program runs from folder (its file inside it).
    void runFrom(const std::string& folder);
    // Creates the window (after the configuration is in place).
    TClientInstFrm& window();
    QPushButton* button(const char* name);
    void click(const char* name);
    // Numbers of the messages shown so far.
    std::vector<int> shownNumbers() const;
    std::string logText() const;

    platform::HooksScope hooks;
    DialogHook::Scope dialogs;
    std::unique_ptr<testsupport::TempDir> tmp;
    std::string root, server, clientIni, logFile;
    std::unique_ptr<testsupport::EnvGuard> envMrvwin, envLog;
    std::unique_ptr<TClientInstFrm> form;
};
