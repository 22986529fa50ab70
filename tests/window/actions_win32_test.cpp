// Windows: the four actions of the window on Windows paths, as the client's
// users meet them: a configuration in a folder where they may make no file,
// a write-protected configuration, a file of the copy held by a program.
#include <QLineEdit>
#include <QPushButton>

#include "framework/gui/dialogs.h"
#include "framework/ztaprogramm.h"
#include "tests/support/messagetext.h"
#include "tests/support/testsupport.h"
#include "tests/support/testsupport_win32.h"
#include "tests/window/windowfixture.h"

using namespace testsupport;

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string r;
    for (const auto& l : lines)
        r += l + "\n";
    return r;
}

} // namespace

class ActionsWinTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        local = *tmp / "lokal\\fertig";
    }
    void setLocalPath(const std::string& path)
    {
        window().findChild<QLineEdit*>("edtLokalPfad")->setText(QString::fromUtf8(path.c_str()));
    }
    std::string local;
};

// Set-up, update, check and removal one after another, with the
// configuration in a folder where no file may be made (it is written in
// place): each action does its work and the configuration says so.
TEST_F(ActionsWinTest, TheFourActionsWithAConfigurationThatIsWrittenInPlace)
{
    FrozenFolder frozen(*tmp / "client");
    if (!frozen.made())
        std::cout << "[ NOTE     ] cannot deny making files in a folder here: the configuration is replaced\n";
    makeDirs(local);
    setLocalPath(local);
    click("btnUebernehmen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1002}) << joined(DialogHook::Exceptions());
    EXPECT_NE(config().find("fertig=" + local + "\r\n"), std::string::npos) << config();
    EXPECT_NE(config().find("Standard_fertig=" + server + "\r\n"), std::string::npos) << config();
    EXPECT_EQ(copySnapshot(local), snapshot(server));

    writeFile(server + "\\mrvbase.dll", "neue Bibliothek");
    setMTime(server + "\\mrvmenu.exe", 2000000000);
    DialogHook::ClearShown();
    click("btnPruefen");
    EXPECT_EQ(DialogHook::Shown().back().Text, "Eine Aktualisierung der lokalen Installation ist notwendig.");
    click("btnAktualisieren");
    EXPECT_EQ(DialogHook::Shown().back().Nummer, 1002) << joined(DialogHook::Exceptions());
    EXPECT_EQ(copySnapshot(local), snapshot(server));
    click("btnPruefen");
    EXPECT_EQ(DialogHook::Shown().back().Args, TMeldungArgs{"nicht "});

    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(shownNumbers(), std::vector<int>{1005}) << joined(DialogHook::Exceptions());
    EXPECT_FALSE(exists(local));
    EXPECT_EQ(config().find(local), std::string::npos) << config();
    EXPECT_EQ(names(*tmp / "client"), std::vector<std::string>{"mrvwin.ini"});
}

// A write-protected configuration (read-only attribute) stops a removal
// before anything is deleted, and says which file; a file of the copy that
// a program holds stops it too, naming the file. Nothing changes either
// time.
TEST_F(ActionsWinTest, RemovalRefusedBeforeAnythingIsDeleted)
{
    makeDirs(local);
    setLocalPath(local);
    click("btnUebernehmen");
    ASSERT_EQ(shownNumbers(), std::vector<int>{1002}) << joined(DialogHook::Exceptions());
    const std::string withCopy = config();
    const auto copy = snapshot(local);

    setMode(clientIni, 0444);
    DialogHook::ClearShown();
    click("btnEntfernen");
    EXPECT_EQ(snapshot(local), copy);
    EXPECT_EQ(config(), withCopy);
    ASSERT_EQ(DialogHook::Exceptions().size(), 1u);
    EXPECT_NE(DialogHook::Exceptions()[0].find("Die Client-Konfiguration " + clientIni + " konnte nicht geschrieben werden"),
              std::string::npos)
        << DialogHook::Exceptions()[0];
    setMode(clientIni, 0644);

    {
        FileHolder holder(local + "\\mrvbase.dll");
        DialogHook::ClearShown();
        click("btnEntfernen");
    }
    EXPECT_EQ(snapshot(local), copy);
    EXPECT_EQ(config(), withCopy);
    ASSERT_FALSE(DialogHook::Shown().empty());
    EXPECT_NE(DialogHook::Shown().back().Text.find(local + "\\mrvbase.dll"), std::string::npos)
        << DialogHook::Shown().back().Text;
}

// A local path longer than a working folder may be (258 characters) is
// refused with the limit, before anything is made or written: the menu
// program could never be started from it.
TEST_F(ActionsWinTest, ALocalPathTooLongForAWorkingFolderIsRefused)
{
    const std::string before = config();
    const std::string typed = "C:\\" + std::string(100, 'x') + "\\" + std::string(100, 'y') + "\\"
        + std::string(54, 'z'); // 259 characters
    setLocalPath(typed);

    click("btnUebernehmen");

    EXPECT_EQ(shownNumbers(), std::vector<int>{1024}) << joined(DialogHook::Exceptions());
    ASSERT_FALSE(DialogHook::Shown().empty());
    EXPECT_EQ(DialogHook::Shown().back().Args, (TMeldungArgs{typed, "258"}));
    EXPECT_EQ(config(), before);
    EXPECT_FALSE(exists("C:\\" + std::string(100, 'x')));
}

// A configuration that cannot be read is named as soon as the window
// opens, not only when an action fails.
TEST_F(ActionsWinTest, AConfigurationInUtf16IsNamedWhenTheWindowOpens)
{
    writeConfig(std::string("\xFF\xFE[\0d\0i\0r\0]\0", 12));

    window();

    EXPECT_EQ(shownNumbers(), std::vector<int>{1025});
    ASSERT_FALSE(DialogHook::Shown().empty());
    EXPECT_EQ(DialogHook::Shown()[0].Args,
              TMeldungArgs{"Die Client-Konfiguration " + clientIni
                           + " kann nicht gelesen werden: UTF-16-Text wird nicht unterstützt"});
}
