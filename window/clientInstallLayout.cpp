// The window's controls: their names, texts, fonts, places and anchors.
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "window/clientInstallMainFrm.h"
#include "window/clientInstallMainFrm_p.h"
#include "window/docklayout.h"

using namespace clientinstfrm;

namespace {

// Uses the desktop theme's icon of that name when there is one, otherwise the style's standard
// pixmap, so a button gets an icon even where no theme is installed.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

// Tahoma at 11 pixels, or else the first installed of four substitutes; a pixel size keeps the
// text in proportion to the fixed pixel coordinates used below.
QFont windowFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        // Close substitutes first; the style hint picks any sans-serif else.
        for (const char* alt : {"DejaVu Sans", "Liberation Sans", "Verdana", "Arial"}) {
            if (QFontDatabase::families().contains(QString::fromLatin1(alt))) {
                f.setFamily(QString::fromLatin1(alt));
                break;
            }
        }
    }
    f.setPixelSize(11);
    return f;
}

// A Plain bevel gives a frameless panel; Sunken or Raised draw a one-pixel panel border, which is
// why the layouts inside such panels keep one-pixel margins.
QFrame* panel(QWidget* parent, const char* name, QFrame::Shadow bevel)
{
    auto* p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    if (bevel == QFrame::Plain) {
        p->setFrameShape(QFrame::NoFrame);
    } else {
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(bevel);
        p->setLineWidth(1);
    }
    return p;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, bool wrap = false)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // Plain text: paths with "&" or "<" are shown as they are.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(wrap);
    if (wrap)
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// autoDefault is off, so a focused button does not become the one the Return key presses.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QIcon& icon)
{
    auto* b = new QPushButton(icon, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

void TClientInstFrm::BuildControls()
{
    setWindowTitle(QStringLiteral("Konfiguration Client"));
    setFont(windowFont());
    QPalette pal = palette();
    // The form's background takes the button face colour.
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    // 602 x 590 is the design size; each DockLayout below gets the size its area had in that
    // design, and the fixed places are given relative to it.
    resize(602, 590);

    auto* root = new DockLayout(this, {}, {602, 590});
    pnlHintergrund = panel(this, "pnlHintergrund", QFrame::Sunken);
    // The 4-pixel margin on all sides leaves 594 x 582 for the background panel, the design size
    // handed to its layout.
    root->dock(pnlHintergrund, Dock::Client, 0, {4, 4, 4, 4});

    // Panels with a bevel keep one pixel of it free of children.
    auto* back = new DockLayout(pnlHintergrund, {1, 1, 1, 1}, {594, 582});

    pnlUeberschrift = panel(pnlHintergrund, "pnlUeberschrift", QFrame::Raised);
    // Header and button bar are docked before the content panel, so Client gets what remains: 582
    // less the two bevel pixels is 580, less 57 for each bar (49 plus two 4-pixel margins) gives
    // 466.
    back->dock(pnlUeberschrift, Dock::Top, 49, {4, 4, 4, 4});
    // 584 is 594 less the two bevel pixels and the two 4-pixel margins.
    auto* head = new DockLayout(pnlUeberschrift, {1, 1, 1, 1}, {584, 49});
    pnlUeberschriftText = label(pnlUeberschrift, "pnlUeberschriftText", QStringLiteral("Lokale Installation"));
    pnlUeberschriftText->setAlignment(Qt::AlignCenter);
    {
        QFont f(QStringLiteral("Arial"));
        f.setStyleHint(QFont::SansSerif);
        f.setBold(true);
        f.setPixelSize(21);
        pnlUeberschriftText->setFont(f);
        pnlUeberschriftText->setAutoFillBackground(true);
        // The style sheet paints the header as a grey band with white text.
        pnlUeberschriftText->setStyleSheet(QStringLiteral("QLabel { background-color: gray; color: white; }"));
    }
    head->dock(pnlUeberschriftText, Dock::Client, 0, {3, 3, 3, 3});

    pnlButtons = panel(pnlHintergrund, "pnlButtons", QFrame::Raised);
    back->dock(pnlButtons, Dock::Bottom, 49, {4, 4, 4, 4});
    auto* buttons = new DockLayout(pnlButtons, {1, 1, 1, 1}, {584, 49});
    pnlButtonsWrapper = panel(pnlButtons, "pnlButtonsWrapper", QFrame::Plain);
    pnlButtonsWrapper->setAutoFillBackground(true);
    pnlButtonsWrapper->setStyleSheet(QStringLiteral("QFrame#pnlButtonsWrapper { background-color: gray; }"));
    buttons->dock(pnlButtonsWrapper, Dock::Client, 0, {3, 3, 3, 3});
    // Inside the bevel and the 3-pixel margins the wrapper is 576 x 41: 584 - 2 - 6 and 49 - 2 -
    // 6.
    auto* wrapper = new DockLayout(pnlButtonsWrapper, {}, {576, 41});
    btnZurueck = button(pnlButtonsWrapper, "btnZurueck", QStringLiteral("&Beenden"),
                        themeIcon("application-exit", QStyle::SP_DialogCloseButton));
    // The exit button is the only control in the bar, docked at its left edge and 144 pixels wide.
    wrapper->dock(btnZurueck, Dock::Left, 144);

    pnlInhalt = panel(pnlHintergrund, "pnlInhalt", QFrame::Raised);
    back->dock(pnlInhalt, Dock::Client, 0, {4, 0, 4, 0});
    auto* content = new DockLayout(pnlInhalt, {1, 1, 1, 1}, {584, 466});

    // Group boxes draw their title in their top edge; one font line plus 2, and another 4 on top,
    // keep docked content below the title whatever font windowFont() chose.
    const int caption = QFontMetrics(font()).height() + 2;
    const QMargins groupInner(4, caption + 4, 4, 2);

    GrpDesc = new QGroupBox(QStringLiteral("Beschreibung"), pnlInhalt);
    GrpDesc->setObjectName(QStringLiteral("GrpDesc"));
    content->dock(GrpDesc, Dock::Top, 146, {3, 3, 3, 3});
    // 576 is 582 inside the content bevel less the two 3-pixel margins.
    auto* desc = new DockLayout(GrpDesc, groupInner, {576, 146});
    lblDescr = label(GrpDesc, "lblDescr",
                     QStringLiteral(
                         "Das ERP-System kann in einem Netzwerk betrieben werden. Jeder Client im "
                         "Netzwerk muss dazu auf den Server zugreifen. Dieser Zugriff erfolgt "
                         "entweder über eine Remote-Verbindung, oder über eine Netzwerkfreigabe. "
                         "Sofern der Zugriff über eine Netzwerkfreigabe erfolgt, müssen beim Start "
                         "eines Programms diverse Dateien über das Netzwerk kopiert werden. Dieses "
                         "Kopieren dauert einige Sekunden. Daher ist es sinnvoll, dass diese Dateien "
                         "lokal auf dem Clienten zwischengespeichert werden. Hier können Sie dieses "
                         "Zwischenspeichern verwalten."),
                     true);
    desc->dock(lblDescr, Dock::Client);

    grpKonfig = new QGroupBox(QStringLiteral("Einstellungen und Konfiguration"), pnlInhalt);
    grpKonfig->setObjectName(QStringLiteral("grpKonfig"));
    content->dock(grpKonfig, Dock::Top, 166, {3, 0, 3, 3});
    auto* konfig = new DockLayout(grpKonfig, groupInner, {576, 166});
    alblMRVWIN = label(grpKonfig, "alblMRVWIN", QStringLiteral("Umgebungsvariable mrvwin:"));
    alblMRVWIN->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    konfig->place(alblMRVWIN, {11, 25, 173, 16});
    lblMRVWIN = label(grpKonfig, "lblMRVWIN", QString::fromLatin1(kNichtGesetzt));
    // The width follows the placeholder text; MaskeAktualisieren calls adjustSize after setting
    // the real value, so a longer path is not cut off.
    konfig->place(lblMRVWIN, {195, 25, lblMRVWIN->sizeHint().width(), 16});
    alblServerPfad = label(grpKonfig, "alblServerPfad", QStringLiteral("Pfad Server:"));
    alblServerPfad->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    konfig->place(alblServerPfad, {110, 52, 74, 16});
    lblPfadServer = label(grpKonfig, "lblPfadServer", QString::fromLatin1(kNichtGesetzt));
    konfig->place(lblPfadServer, {195, 52, lblPfadServer->sizeHint().width(), 16});
    alblLokalesVerzeichnis = label(grpKonfig, "alblLokalesVerzeichnis", QStringLiteral("Pfad Client:"));
    alblLokalesVerzeichnis->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    konfig->place(alblLokalesVerzeichnis, {117, 83, 67, 16});
    edtLokalPfad = new QLineEdit(grpKonfig);
    edtLokalPfad->setObjectName(QStringLiteral("edtLokalPfad"));
    // Long enough for any path the system accepts: a configured value is
    // shown whole, and typing stops only where no folder could be named.
    edtLokalPfad->setMaxLength(kMaxPathLength);
    // Anchored left, top and right, the edit widens with the group, while the folder button next
    // to it is anchored top-right and keeps its place at the right edge.
    konfig->place(edtLokalPfad, {195, 80, 344, 24}, akLeft | akTop | akRight);
    btnSelectPath = button(grpKonfig, "btnSelectPath", QString(),
                           themeIcon("edit-find", QStyle::SP_FileDialogContentsView));
    btnSelectPath->setToolTip(QStringLiteral("Ordner auswählen"));
    konfig->place(btnSelectPath, {549, 80, 24, 24}, akTop | akRight);
    btnUebernehmen = button(grpKonfig, "btnUebernehmen", QStringLiteral("Übernehmen"),
                            themeIcon("document-save", QStyle::SP_DialogSaveButton));
    konfig->place(btnUebernehmen, {11, 122, 212, 27});
    btnEntfernen = button(grpKonfig, "btnEntfernen", QStringLiteral("Lokale Installation löschen"),
                          themeIcon("edit-delete", QStyle::SP_DialogDiscardButton));
    konfig->place(btnEntfernen, {361, 121, 212, 27}, akTop | akRight);

    grpPruefen = new QGroupBox(QStringLiteral("Lokale Installation aktualsieren"), pnlInhalt);
    grpPruefen->setObjectName(QStringLiteral("grpPruefen"));
    content->dock(grpPruefen, Dock::Client);
    // The group takes what is left: 584 - 2 = 582 wide, and 466 - 2 - 152 - 169 = 143 high after
    // the two groups above with their margins.
    auto* pruefen = new DockLayout(grpPruefen, groupInner, {582, 143});
    lblAktualisierung = label(grpPruefen, "lblAktualisierung",
                              QStringLiteral(
                                  "Sofern eine lokale Installation eingerichtet ist, wird bei jedem "
                                  "Start des Menü geprüft, ob die diese aktualisiert werden muss. "
                                  "Falls erforderlich, wird die lokale Installation automatisch "
                                  "geupdatet. Hier können Sie die Aktualisierung manuell starten."),
                              true);
    pruefen->dock(lblAktualisierung, Dock::Client);
    btnPruefen = button(grpPruefen, "btnPruefen", QStringLiteral("Auf Aktualisierung prüfen"),
                        themeIcon("view-refresh", QStyle::SP_BrowserReload));
    pruefen->place(btnPruefen, {14, 83, 212, 27});
    btnAktualisieren = button(grpPruefen, "btnAktualisieren", QStringLiteral("Jetzt aktualisieren"),
                              themeIcon("dialog-ok-apply", QStyle::SP_DialogApplyButton));
    pruefen->place(btnAktualisieren, {364, 83, 212, 27}, akTop | akRight);

    // The buttons lie on the text that fills their group.
    btnPruefen->raise();
    btnAktualisieren->raise();

    // Tab order runs from Beenden through the configuration controls to the update group, ending
    // at btnPruefen.
    QWidget::setTabOrder(btnZurueck, btnEntfernen);
    QWidget::setTabOrder(btnEntfernen, btnSelectPath);
    QWidget::setTabOrder(btnSelectPath, btnUebernehmen);
    QWidget::setTabOrder(btnUebernehmen, edtLokalPfad);
    QWidget::setTabOrder(edtLokalPfad, btnAktualisieren);
    QWidget::setTabOrder(btnAktualisieren, btnPruefen);

    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setObjectName(QStringLiteral("scEscape"));
    // Escape clicks Beenden instead of closing directly, so it takes the same guarded path as the
    // button.
    connect(esc, &QShortcut::activated, btnZurueck, &QPushButton::click);

    // Each handler receives its own button as the sender argument its click method takes.
    connect(btnZurueck, &QPushButton::clicked, this, [this] { btnZurueckClick(btnZurueck); });
    connect(btnSelectPath, &QPushButton::clicked, this, [this] { btnSelectPathClick(btnSelectPath); });
    connect(btnUebernehmen, &QPushButton::clicked, this, [this] { btnUebernehmenClick(btnUebernehmen); });
    connect(btnEntfernen, &QPushButton::clicked, this, [this] { btnEntfernenClick(btnEntfernen); });
    connect(btnPruefen, &QPushButton::clicked, this, [this] { btnPruefenClick(btnPruefen); });
    connect(btnAktualisieren, &QPushButton::clicked, this,
            [this] { btnAktualisierenClick(btnAktualisieren); });

    // Applied once, after every control is docked or placed; ApplyMinimumSize then sets the lower
    // size limit from the window frame.
    root->apply();
    ApplyMinimumSize();
}

// The outer size may not go below 600 x 600. Until the frame can be
// measured, the frame the window was designed with (16 x 39) is assumed.
void TClientInstFrm::ApplyMinimumSize()
{
    // With the assumed 16 x 39 frame the minimum is 584 x 561; a frameless platform would get 600
    // x 600, held to 600 x 590 so it never exceeds the 602 x 590 start size.
    int fw = 16, fh = 39;
    if (isVisible()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        // While the window has no frame yet the two rects are equal; the assumed frame then stays
        // and frameMeasured_ remains false, so a later show or resize measures again.
        if (outer.width() > inner.width() || outer.height() > inner.height()) {
            fw = outer.width() - inner.width();
            fh = outer.height() - inner.height();
            frameMeasured_ = true;
        }
    }
    // A platform with thin frames must not push the window above its
    // design size at start.
    setMinimumSize(std::min(600 - fw, 602), std::min(600 - fh, 590));
}

void TClientInstFrm::showEvent(QShowEvent* e)
{
    TZTAForm::showEvent(e);
    // Measuring stops once a real frame has been seen.
    if (!frameMeasured_)
        ApplyMinimumSize();
}

void TClientInstFrm::resizeEvent(QResizeEvent* e)
{
    TZTAForm::resizeEvent(e);
    // A hidden window has no frame to measure, so resizes before it is shown are skipped.
    if (!frameMeasured_ && isVisible())
        ApplyMinimumSize();
}
