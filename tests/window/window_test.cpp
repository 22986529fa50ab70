// The main window itself: layout, display of the configuration, folder
// picker, closing, and the engine it owns.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "framework/mrvsettings.h"
#include "tests/window/windowfixture.h"
#include "framework/ztaprogramm.h"

using namespace testsupport;

namespace {

// Finds any widget by object name. A missing one fails the test through EXPECT_NE but still
// returns an empty QRect, so a table loop goes on to check the other rows.
QRect geometryOf(QWidget& w, const char* name)
{
    QWidget* c = w.findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c ? c->geometry() : QRect();
}

// Tries QLabel, then QLineEdit, then QPushButton under the name, and the first match wins. If none
// matches, the test fails and gets an empty string.
QString textOf(QWidget& w, const char* name)
{
    if (auto* l = w.findChild<QLabel*>(QString::fromLatin1(name)))
        return l->text();
    if (auto* e = w.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return e->text();
    if (auto* b = w.findChild<QPushButton*>(QString::fromLatin1(name)))
        return b->text();
    ADD_FAILURE() << "no control " << name;
    return {};
}

// Turns a UTF-8 std::string into a QString, so paths with umlauts such as "gewählt" compare equal
// to the widget text.
QString q(const std::string& s)
{
    return QString::fromUtf8(s.c_str());
}

} // namespace

using WindowTest = WindowFixture;

TEST_F(WindowTest, DesignSizeLayout)
{
    TClientInstFrm& w = window();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Konfiguration Client"));
    EXPECT_EQ(w.objectName(), QStringLiteral("ClientInstFrm"));
    // The client size at design: 602 by 590.
    EXPECT_EQ(w.size(), QSize(602, 590));

    struct Row {
        const char* name;
        QRect rect;
    };
    // Positions inside the parent, as designed.
    const Row rows[] = {
        {"pnlHintergrund", {4, 4, 594, 582}},
        {"pnlUeberschrift", {5, 5, 584, 49}},
        {"pnlUeberschriftText", {4, 4, 576, 41}},
        {"pnlButtons", {5, 528, 584, 49}},
        {"btnZurueck", {0, 0, 144, 41}},
        {"pnlInhalt", {5, 58, 584, 466}},
        {"GrpDesc", {4, 4, 576, 146}},
        {"grpKonfig", {4, 153, 576, 166}},
        {"grpPruefen", {1, 322, 582, 143}},
        {"alblMRVWIN", {11, 25, 173, 16}},
        {"alblServerPfad", {110, 52, 74, 16}},
        {"alblLokalesVerzeichnis", {117, 83, 67, 16}},
        {"edtLokalPfad", {195, 80, 344, 24}},
        {"btnSelectPath", {549, 80, 24, 24}},
        {"btnUebernehmen", {11, 122, 212, 27}},
        {"btnEntfernen", {361, 121, 212, 27}},
        {"btnPruefen", {14, 83, 212, 27}},
        {"btnAktualisieren", {364, 83, 212, 27}},
    };
    // Each rect is relative to the widget's parent, so btnZurueck at 0,0 means the top left corner
    // of pnlButtons.
    for (const Row& r : rows)
        EXPECT_EQ(geometryOf(w, r.name), r.rect) << r.name;
    // Only the top left corner is fixed for these two labels, because their width follows the text
    // they show (see the ampersand check below).
    EXPECT_EQ(geometryOf(w, "lblMRVWIN").topLeft(), QPoint(195, 25));
    EXPECT_EQ(geometryOf(w, "lblPfadServer").topLeft(), QPoint(195, 52));
}

TEST_F(WindowTest, EnlargingStretchesTheEditAndKeepsRightButtonsAtTheEdge)
{
    TClientInstFrm& w = window();
    // The window grows by 200 by 100. The edit widens from 344 to 544, and the right-hand buttons
    // move from 549, 361 and 364 to 749, 561 and 564. The left-hand buttons stay put, grpPruefen
    // grows from 582x143 to 782x243, and pnlButtons moves down from 528 to 628.
    w.resize(802, 690);
    QApplication::processEvents();
    EXPECT_EQ(geometryOf(w, "edtLokalPfad"), QRect(195, 80, 544, 24));
    EXPECT_EQ(geometryOf(w, "btnSelectPath"), QRect(749, 80, 24, 24));
    EXPECT_EQ(geometryOf(w, "btnEntfernen"), QRect(561, 121, 212, 27));
    EXPECT_EQ(geometryOf(w, "btnUebernehmen"), QRect(11, 122, 212, 27));
    EXPECT_EQ(geometryOf(w, "btnAktualisieren"), QRect(564, 83, 212, 27));
    EXPECT_EQ(geometryOf(w, "btnPruefen"), QRect(14, 83, 212, 27));
    // The description and settings keep their height; the check group takes
    // the extra height.
    EXPECT_EQ(geometryOf(w, "GrpDesc").height(), 146);
    EXPECT_EQ(geometryOf(w, "grpKonfig").height(), 166);
    EXPECT_EQ(geometryOf(w, "grpPruefen").size(), QSize(782, 243));
    EXPECT_EQ(geometryOf(w, "pnlButtons").top(), 628);
}

TEST_F(WindowTest, CannotBeMadeSmallerThan600x600Outside)
{
    TClientInstFrm& w = window();
    w.resize(100, 100);
    QApplication::processEvents();
    // The frame is the difference between frameGeometry and the client size. It can be zero on a
    // platform that draws no frame, such as offscreen.
    const int frameW = w.frameGeometry().width() - w.width();
    const int frameH = w.frameGeometry().height() - w.height();
    // Where the platform draws no frame, the design's frame is assumed.
    const int fw = frameW > 0 ? frameW : 16;
    const int fh = frameH > 0 ? frameH : 39;
    // Thin frames never push the window above its design size.
    EXPECT_GE(w.width() + fw, std::min(600, 602 + fw));
    EXPECT_GE(w.height() + fh, std::min(600, 590 + fh));
    // The minimum stays at or below the design size and above 500 in each direction.
    EXPECT_LE(w.minimumWidth(), 602);
    EXPECT_LE(w.minimumHeight(), 590);
    EXPECT_GT(w.minimumWidth(), 500);
    EXPECT_GT(w.minimumHeight(), 500);
}

TEST_F(WindowTest, TextsIconsAndInputLimits)
{
    TClientInstFrm& w = window();
    EXPECT_EQ(textOf(w, "pnlUeberschriftText"), QStringLiteral("Lokale Installation"));
    EXPECT_EQ(textOf(w, "btnZurueck"), QStringLiteral("&Beenden"));
    EXPECT_EQ(textOf(w, "btnUebernehmen"), QStringLiteral("Übernehmen"));
    EXPECT_EQ(textOf(w, "btnEntfernen"), QStringLiteral("Lokale Installation löschen"));
    EXPECT_EQ(textOf(w, "btnPruefen"), QStringLiteral("Auf Aktualisierung prüfen"));
    EXPECT_EQ(textOf(w, "btnAktualisieren"), QStringLiteral("Jetzt aktualisieren"));
    EXPECT_EQ(textOf(w, "alblMRVWIN"), QStringLiteral("Umgebungsvariable mrvwin:"));
    EXPECT_TRUE(textOf(w, "lblDescr").startsWith(QStringLiteral("Das ERP-System kann")));
    EXPECT_TRUE(w.findChild<QLabel*>("lblDescr")->wordWrap());
    EXPECT_TRUE(w.findChild<QLabel*>("lblAktualisierung")->wordWrap());
    EXPECT_EQ(w.findChild<QGroupBox*>("grpPruefen")->title(), QStringLiteral("Lokale Installation aktualsieren"));
    for (const char* name : {"btnZurueck", "btnSelectPath", "btnUebernehmen", "btnEntfernen", "btnPruefen",
                             "btnAktualisieren"})
        EXPECT_FALSE(button(name)->icon().isNull()) << name;
    auto* edit = w.findChild<QLineEdit*>("edtLokalPfad");
    edit->clear();
    // A configured path of any length the system takes is shown whole (no
    // cut that the next setup would store); typing stops at that length.
    const QString longPath = QStringLiteral("/") + QString(300, QLatin1Char('x'));
    edit->setText(longPath);
    EXPECT_EQ(edit->text(), longPath);
    edit->clear();
    // Of the 4100 typed keys, the edit keeps 4095. The 301-character path set above stays well
    // under that limit and is shown whole.
    QTest::keyClicks(edit, QString(4100, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), 4095);
    auto* heading = w.findChild<QLabel*>("pnlUeberschriftText");
    EXPECT_TRUE(heading->font().bold());
    // The heading font and the window font are both checked in pixels (21 bold and 11), not in
    // points.
    EXPECT_EQ(heading->font().pixelSize(), 21);
    EXPECT_EQ(w.font().pixelSize(), 11);
}

TEST_F(WindowTest, TabOrder)
{
    TClientInstFrm& w = window();
    const char* order[] = {"btnZurueck",   "btnEntfernen",     "btnSelectPath", "btnUebernehmen",
                           "edtLokalPfad", "btnAktualisieren", "btnPruefen"};
    QWidget* current = w.findChild<QWidget*>(order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // Walks the focus chain and skips widgets with Qt::NoFocus, such as labels and panels, so
        // only controls that take focus are compared with the list.
        QWidget* next = current->nextInFocusChain();
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        // A null means the chain ended before the list did.
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->objectName(), QString::fromLatin1(order[i])) << "after " << order[i - 1];
        current = next;
    }
}

TEST_F(WindowTest, ShowsPathsOfTheConfiguration)
{
    struct Case {
        const char* what;
        std::string ini;
        QString server, edit;
    };
    // The local path holds a blank and an "&", so display and escaping are both tested.
    const std::string local = *tmp / "lokal & neu/fertig";
    // The edit shows the local path only when a server path is found. The first and last cases
    // have fertig set, yet they expect an empty edit and "<nicht gesetzt>". Without CURRENTPROFILE
    // the key is "_fertig", and with CURRENT=A only A_fertig counts.
    const Case cases[] = {
        {"no server path, local path set",
         "[dir]\nfertig=" + local + "\n", QStringLiteral("<nicht gesetzt>"), QString()},
        {"both set, with & in the paths",
         "[CURRENTPROFILE]\nCURRENT=Kasse\n[clientinstall]\nKasse_fertig=" + server + "&x\n[dir]\nfertig=" +
             local + "\n",
         q(server + "&x"), q(local)},
        {"empty profile reads _fertig",
         "[clientinstall]\n_fertig=" + server + "\n[dir]\nfertig=" + local + "\n", q(server), q(local)},
        {"other profile's key is not used",
         "[CURRENTPROFILE]\nCURRENT=A\n[clientinstall]\nB_fertig=" + server + "\n[dir]\nfertig=" + local + "\n",
         QStringLiteral("<nicht gesetzt>"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.ini);
        // The same window is reused across cases. MaskeAktualisieren must therefore reread the
        // file each time.
        TClientInstFrm& w = window();
        // "vorher" is put in first, so each case proves that the edit is overwritten, even with an
        // empty text.
        w.findChild<QLineEdit*>("edtLokalPfad")->setText(QStringLiteral("vorher"));
        w.MaskeAktualisieren();
        EXPECT_EQ(textOf(w, "lblMRVWIN"), q(clientIni));
        EXPECT_EQ(textOf(w, "lblPfadServer"), c.server);
        EXPECT_EQ(textOf(w, "edtLokalPfad"), c.edit);
    }
    // "&" is shown, not taken as an accelerator: the label is as wide as
    // its text with the ampersand.
    auto* label = window().findChild<QLabel*>("lblPfadServer");
    writeConfig(cases[1].ini);
    window().MaskeAktualisieren();
    // As plain text the "&" is drawn, not taken as a mnemonic. The label's width must then hold
    // the whole text with the ampersand.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(q(server + "&x")));
}

TEST_F(WindowTest, WithoutMrvwinTheFileLabelIsEmpty)
{
    // Replaces the fixture's guard with one that unsets MRVWIN. The label naming the file is then
    // empty, and both paths read as not set.
    envMrvwin = std::make_unique<EnvGuard>("MRVWIN", std::nullopt);
    TClientInstFrm& w = window();
    EXPECT_EQ(textOf(w, "lblMRVWIN"), QString());
    EXPECT_EQ(textOf(w, "lblPfadServer"), QStringLiteral("<nicht gesetzt>"));
    EXPECT_EQ(textOf(w, "edtLokalPfad"), QString());
}

TEST_F(WindowTest, UnreadableConfigurationIsLoggedAndShownAsNotSet)
{
    // A folder where the file should be cannot be read as a file.
    std::remove(clientIni.c_str());
    makeDirs(clientIni);
    TClientInstFrm& w = window();
    EXPECT_EQ(textOf(w, "lblPfadServer"), QStringLiteral("<nicht gesetzt>"));
    // The log names the method where reading failed.
    EXPECT_NE(logText().find("TClientInstFrm.PfadeAusWinIniLaden"), std::string::npos) << logText();
}

TEST_F(WindowTest, FolderPickerConfirmedAndCancelled)
{
    TClientInstFrm& w = window();
    auto* edit = w.findChild<QLineEdit*>("edtLokalPfad");
    edit->setText(QStringLiteral("/alt"));
    const std::string before = config();

    // A queued nullopt answers the picker as cancelled, so the edit keeps "/alt".
    DialogHook::QueueFolder(std::nullopt);
    click("btnSelectPath");
    EXPECT_EQ(edit->text(), QStringLiteral("/alt"));

    DialogHook::QueueFolder(*tmp / "gewählt");
    click("btnSelectPath");
    EXPECT_EQ(edit->text(), q(*tmp / "gewählt"));

    // One caption is recorded per click, two in all.
    ASSERT_EQ(DialogHook::FolderCaptions().size(), 2u);
    EXPECT_EQ(DialogHook::FolderCaptions()[0], "Ordner auswählen");
    // Picking a folder only fills the edit; the configuration file stays as it was.
    EXPECT_EQ(config(), before);
    // The picker releases the busy guard it took, so later actions can start.
    EXPECT_FALSE(ZTAProgramm().Working());
}

TEST_F(WindowTest, BusyGuardRefusesThePicker)
{
    TClientInstFrm& w = window();
    // The test itself holds the busy guard, so the picker must refuse to open. No caption is
    // recorded, and the queued folder never reaches the edit.
    ASSERT_TRUE(ZTAProgramm().WorkStartTry(this, "Test", 5));
    DialogHook::QueueFolder(std::string("/neu"));
    click("btnSelectPath");
    EXPECT_TRUE(DialogHook::FolderCaptions().empty());
    EXPECT_EQ(w.findChild<QLineEdit*>("edtLokalPfad")->text(), QString());
    // Releases the guard, so it is not left held after the test.
    ZTAProgramm().WorkDone(this);
}

TEST_F(WindowTest, EscapeAndBeendenClose)
{
    TClientInstFrm& w = window();
    // The window is made active so that the Escape key press is delivered to it.
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(w.isVisible());

    // A closed window is dropped and a new one is built, to test the button on its own.
    form.reset();
    TClientInstFrm& w2 = window();
    ASSERT_TRUE(w2.isVisible());
    // Alt+B goes with the "&Beenden" text checked above.
    EXPECT_EQ(button("btnZurueck")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_B));
    click("btnZurueck");
    QApplication::processEvents();
    EXPECT_FALSE(w2.isVisible());
}

TEST_F(WindowTest, ProgressHandlersDriveTheProgressWindow)
{
    TClientInstFrm& w = window();
    w.ClientUpdateProgressStart("Aktualisiere lokale Installation", "", true);
    ASSERT_NE(w.Progress(), nullptr);
    EXPECT_TRUE(w.Progress()->isVisible());
    EXPECT_EQ(w.Progress()->caption(), QStringLiteral("Aktualisiere lokale Installation"));
    w.ClientUpdateProgressSetMax(3, "Kopieren");
    EXPECT_EQ(w.Progress()->max(), 3);
    EXPECT_EQ(w.Progress()->text(), QStringLiteral("Kopieren"));
    w.ClientUpdateProgressSetPos(1, "mrvmenu.exe");
    // Position 1 shows as 2: the displayed position is one past the index given.
    EXPECT_EQ(w.Progress()->pos(), 2);
    EXPECT_EQ(w.Progress()->text(), QStringLiteral("mrvmenu.exe"));
    // A burst of positions: the display follows with the last one.
    w.ClientUpdateProgressSetMax(1000, "Kopieren");
    // 500 calls with indexes 0 to 499 set pos to 500 at once. The drawn position and text may lag,
    // and after a short wait they must show the last call, 500 and "datei499".
    for (int i = 0; i < 500; ++i)
        w.ClientUpdateProgressSetPos(i, "datei" + std::to_string(i));
    EXPECT_EQ(w.Progress()->pos(), 500);
    QTest::qWait(150);
    EXPECT_EQ(w.Progress()->shownPos(), 500);
    EXPECT_EQ(w.Progress()->shownText(), QStringLiteral("datei499"));
    w.ClientUpdateProgressHide();
    EXPECT_FALSE(w.Progress()->isVisible());
}

TEST_F(WindowTest, OneEngineForAllActionsAndNoneWithoutAction)
{
    TClientInstFrm& w = window();
    // No engine exists until an action asks for one.
    EXPECT_EQ(w.ClientUpdate(), nullptr);
    w.ClientUpdate_CiN();
    TNLQ_ClientUpdate* first = w.ClientUpdate();
    ASSERT_NE(first, nullptr);
    // A second call keeps the first engine, so every action shares one instance.
    w.ClientUpdate_CiN();
    EXPECT_EQ(w.ClientUpdate(), first);
    // The window's handlers are wired: the engine's events reach the
    // progress window.
    ASSERT_TRUE(first->OnProgressStart);
    // Calling the engine's handler directly must create the progress window and set its caption,
    // which shows that the window wired its handlers when it created the engine.
    first->OnProgressStart("Lösche Verzeichnisse", "", true);
    ASSERT_NE(w.Progress(), nullptr);
    EXPECT_EQ(w.Progress()->caption(), QStringLiteral("Lösche Verzeichnisse"));
    first->OnProgressHide();
    EXPECT_FALSE(w.Progress()->isVisible());
}
