#include "window/clientInstallMainFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "config/clientConfig.h"
#include "check/clientUpdateCheck.h"
#include "framework/gui/dialogs.h"
#include "window/docklayout.h"
#include "platform/fs.h"
#include "framework/mrvsettings.h"
#include "platform/path.h"
#include "platform/process.h"
#include "framework/gui/qtstring.h"
#include "framework/ztaprogramm.h"

using namespace clientconfig;
using ztaqt::q;
using ztaqt::s;

namespace {

const char* const kModul = "CLIEINST";
const char* const kNichtGesetzt = "<nicht gesetzt>";
const char* const kWaitCaption = "Bitte warten ...";
const char* const kWaitText = "Das Hauptmenü ist aktiv";
const char* const kMenuProcessName = "MRVMENU.EXE";
constexpr int kWaitPauseMs = 500;
constexpr int kWaitLimitSeconds = 100;
constexpr int kProcessMessagesMs = 300;
constexpr int kMaxErrorLines = 5;

// The program folder name F, entry 9 of the folder-name table.
std::string programFolderName()
{
    return C_ZTAFolder_Value[9];
}

TInfoKoord koord(int nummer)
{
    return TInfoKoord::Construct(kModul, nummer);
}

// Information messages: the form without arguments, and the one with a
// single string argument.
void showInfo(int nummer)
{
    ZTAInfo().ShowMeldung(0, koord(nummer), "", 0, 0, "", false);
}

void showInfo(int nummer, const std::string& argument)
{
    ZTAInfo().ShowMeldung(0, koord(nummer), TMeldungArgs{argument}, "", 0, 0, "", false);
}

// No local installation is in effect. A relative local path counts as none:
// it would name whatever folder the current folder happens to hold, and
// both the update and the removal act on that folder.
bool noLocalInstallation(const std::string& S, const std::string& L)
{
    return S.empty() || L.empty() || S == L || L == programFolderName() || platform::isRelativePath(L);
}

// The current profile's own folder section ("dir." + [CURRENTPROFILE]
// CURRENT), or "" when there is no profile or no such section.
std::string existingProfileSection(const TMRVIniFile& ini)
{
    const std::string profile = ini.ReadString(kSectionCurrentProfile, kKeyCurrentProfile, "");
    if (profile.empty() || !ini.SectionExists(ProfileSection(profile)))
        return {};
    return ProfileSection(profile);
}

// Tells the framework that the local installation changed.
void announceChange(bool updated)
{
    auto mani = std::make_unique<TTERMMani>(nullptr);
    mani->LokaleInstallationGeaendert(updated);
}

// Releases the busy guard on every way out of an action.
class WorkDoneOnExit {
public:
    explicit WorkDoneOnExit(const void* sender) : sender_(sender) {}
    ~WorkDoneOnExit() { ZTAProgramm().WorkDone(sender_); }
    WorkDoneOnExit(const WorkDoneOnExit&) = delete;
    WorkDoneOnExit& operator=(const WorkDoneOnExit&) = delete;

private:
    const void* sender_;
};

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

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

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QIcon& icon)
{
    auto* b = new QPushButton(icon, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

bool FindCmdLineSwitch(const QStringList& args, const QString& name)
{
    for (const QString& a : args) {
        if (a.size() != name.size() + 1)
            continue;
        const QChar c = a.at(0);
        if (c != QLatin1Char('-') && c != QLatin1Char('/') && c != QLatin1Char('\\'))
            continue;
        if (platform::sameTextAscii(s(a.mid(1)), s(name)))
            return true;
    }
    return false;
}

void ShowOrLogMessage(const TInfoKoord& k, const TMeldungArgs& args)
{
    if (ZTAProgramm().SilentMode) {
        const std::string text = ZTAInfo().GetMeldung_Formatiert(k, args);
        ZTAInfo().WriteTextWithStamp(text);
        return;
    }
    ZTAInfo().ShowMeldung(0, k, args, "", 0, 0, "", false);
}

QStringList& TClientInstFrm::CommandLine()
{
    static QStringList args = [] {
        QStringList a = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        if (!a.isEmpty())
            a.removeFirst();
        return a;
    }();
    return args;
}

template <class F> void TClientInstFrm::BusyGuarded(const char* context, F&& body)
{
    ZTAGuarded(context, [&] {
        if (!ZTAProgramm().WorkStartTry(this, context, 5))
            return;
        WorkDoneOnExit done(this);
        body();
    });
}

TClientInstFrm::TClientInstFrm(QWidget* parent) : TZTAForm(parent)
{
    BuildControls();
    FormCreate(this);
}

TClientInstFrm::~TClientInstFrm()
{
    FormDestroy(this);
}

void TClientInstFrm::BuildControls()
{
    setWindowTitle(QStringLiteral("Konfiguration Client"));
    setFont(windowFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(602, 590);

    auto* root = new DockLayout(this, {}, {602, 590});
    pnlHintergrund = panel(this, "pnlHintergrund", QFrame::Sunken);
    root->dock(pnlHintergrund, Dock::Client, 0, {4, 4, 4, 4});

    // Panels with a bevel keep one pixel of it free of children.
    auto* back = new DockLayout(pnlHintergrund, {1, 1, 1, 1}, {594, 582});

    pnlUeberschrift = panel(pnlHintergrund, "pnlUeberschrift", QFrame::Raised);
    back->dock(pnlUeberschrift, Dock::Top, 49, {4, 4, 4, 4});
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
    auto* wrapper = new DockLayout(pnlButtonsWrapper, {}, {576, 41});
    btnZurueck = button(pnlButtonsWrapper, "btnZurueck", QStringLiteral("&Beenden"),
                        themeIcon("application-exit", QStyle::SP_DialogCloseButton));
    wrapper->dock(btnZurueck, Dock::Left, 144);

    pnlInhalt = panel(pnlHintergrund, "pnlInhalt", QFrame::Raised);
    back->dock(pnlInhalt, Dock::Client, 0, {4, 0, 4, 0});
    auto* content = new DockLayout(pnlInhalt, {1, 1, 1, 1}, {584, 466});

    const int caption = QFontMetrics(font()).height() + 2;
    const QMargins groupInner(4, caption + 4, 4, 2);

    GrpDesc = new QGroupBox(QStringLiteral("Beschreibung"), pnlInhalt);
    GrpDesc->setObjectName(QStringLiteral("GrpDesc"));
    content->dock(GrpDesc, Dock::Top, 146, {3, 3, 3, 3});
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
    edtLokalPfad->setMaxLength(255);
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

    QWidget::setTabOrder(btnZurueck, btnEntfernen);
    QWidget::setTabOrder(btnEntfernen, btnSelectPath);
    QWidget::setTabOrder(btnSelectPath, btnUebernehmen);
    QWidget::setTabOrder(btnUebernehmen, edtLokalPfad);
    QWidget::setTabOrder(edtLokalPfad, btnAktualisieren);
    QWidget::setTabOrder(btnAktualisieren, btnPruefen);

    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setObjectName(QStringLiteral("scEscape"));
    connect(esc, &QShortcut::activated, btnZurueck, &QPushButton::click);

    connect(btnZurueck, &QPushButton::clicked, this, [this] { btnZurueckClick(btnZurueck); });
    connect(btnSelectPath, &QPushButton::clicked, this, [this] { btnSelectPathClick(btnSelectPath); });
    connect(btnUebernehmen, &QPushButton::clicked, this, [this] { btnUebernehmenClick(btnUebernehmen); });
    connect(btnEntfernen, &QPushButton::clicked, this, [this] { btnEntfernenClick(btnEntfernen); });
    connect(btnPruefen, &QPushButton::clicked, this, [this] { btnPruefenClick(btnPruefen); });
    connect(btnAktualisieren, &QPushButton::clicked, this,
            [this] { btnAktualisierenClick(btnAktualisieren); });

    root->apply();
    ApplyMinimumSize();
}

// The outer size may not go below 600 x 600. Until the frame can be
// measured, the frame the window was designed with (16 x 39) is assumed.
void TClientInstFrm::ApplyMinimumSize()
{
    int fw = 16, fh = 39;
    if (isVisible()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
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
    if (!frameMeasured_)
        ApplyMinimumSize();
}

void TClientInstFrm::resizeEvent(QResizeEvent* e)
{
    TZTAForm::resizeEvent(e);
    if (!frameMeasured_ && isVisible())
        ApplyMinimumSize();
}

void TClientInstFrm::FormCreate(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormCreate", [&] {
        if (Designing_InComponentState())
            return;
        SetZTAFormPosStoreMode(2);
        ZTAFormInit("ClientInstFrm", true);
        FUpdateNotOK = false;
        MaskeAktualisieren();
        if (FindCmdLineSwitch(CommandLine(), QStringLiteral("autoupdate")))
            QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(WM_OWN_MESSAGE_START)));
    });
}

void TClientInstFrm::FormDestroy(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormDestroy", [&] {
        delete FClientUpdate;
        FClientUpdate = nullptr;
    });
}

void TClientInstFrm::PfadeAusWinIniLaden(std::string& ServerPfad, std::string& LokalPfad)
{
    ZTAGuarded("TClientInstFrm.PfadeAusWinIniLaden", [&] {
        ServerPfad.clear();
        LokalPfad.clear();
        RefreshMRVIni();
        const std::string p = GetCurrentMRVProfile();
        const std::string f = programFolderName();
        ServerPfad = GetMRVWinINI().ReadString(kSectionClientInstall, ServerPathKey(p, f), "");
        LokalPfad = GetMRVWinINI().ReadString(kSectionDir, f, "");
    });
}

void TClientInstFrm::MaskeAktualisieren()
{
    ZTAGuarded("TClientInstFrm.MaskeAktualisieren", [&] {
        std::string server, local;
        PfadeAusWinIniLaden(server, local);
        lblMRVWIN->setText(q(glb_mrvini));
        lblMRVWIN->adjustSize();
        if (server.empty()) {
            lblPfadServer->setText(QString::fromLatin1(kNichtGesetzt));
            edtLokalPfad->clear();
        } else {
            lblPfadServer->setText(q(server));
            edtLokalPfad->setText(q(local));
        }
        lblPfadServer->adjustSize();
    });
}

void TClientInstFrm::ClientUpdate_CiN()
{
    ZTAGuarded("TClientInstFrm.ClientUpdate_CiN", [&] {
        if (FClientUpdate)
            return;
        FClientUpdate = new TNLQ_ClientUpdate();
        FClientUpdate->OnProgressStart = [this](const std::string& c, const std::string& t, bool f) {
            ClientUpdateProgressStart(c, t, f);
        };
        FClientUpdate->OnProgressSetMax = [this](int m, const std::string& t) { ClientUpdateProgressSetMax(m, t); };
        FClientUpdate->OnProgressSetPos = [this](int p, const std::string& t) { ClientUpdateProgressSetPos(p, t); };
        FClientUpdate->OnProgressHide = [this] { ClientUpdateProgressHide(); };
    });
}

void TClientInstFrm::ClientUpdateProgressStart(const std::string& caption, const std::string& text, bool flag)
{
    ProgressShow(caption, text, flag, nullptr, true);
}

void TClientInstFrm::ClientUpdateProgressSetMax(int max, const std::string& text)
{
    ProgressSetMax(max, text);
}

void TClientInstFrm::ClientUpdateProgressSetPos(int pos, const std::string& text)
{
    ProgressSetPos(pos, text);
    ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
}

void TClientInstFrm::ClientUpdateProgressHide()
{
    ProgressHide();
}

void TClientInstFrm::btnSelectPathClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnSelectPathClick", [&] {
        const auto chosen = SelectDirectory("Ordner auswählen", "", "", nullptr);
        if (chosen)
            edtLokalPfad->setText(q(*chosen));
    });
}

void TClientInstFrm::btnZurueckClick(QObject*)
{
    ZTAGuarded("TClientInstFrm.btnZurueckClick", [&] { close(); });
}

void TClientInstFrm::btnAktualisierenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnAktualisierenClick", [&] { LokaleInstallationAktualisieren_Do(); });
}

void TClientInstFrm::btnPruefenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnPruefenClick", [&] {
        const bool needed = CheckUpdateNeeded();
        showInfo(1007, needed ? "" : "nicht ");
    });
}

void TClientInstFrm::LokaleInstallationAktualisieren_Do()
{
    ZTAGuarded("TClientInstFrm.LokaleInstallationAktualisieren_Do", [&] {
        FUpdateNotOK = true;
        std::string S, L;
        PfadeAusWinIniLaden(S, L);
        if (noLocalInstallation(S, L)) {
            ShowOrLogMessage(koord(1000), {});
            return;
        }
        if (!BinIchAusVerzeichnisGestartet(S)) {
            ShowOrLogMessage(koord(1001), {});
            return;
        }
        if (BinIchAusVerzeichnisGestartet(L)) {
            ShowOrLogMessage(koord(1000), {});
            return;
        }
        const TPair APfade{S, L};
        ClientUpdate_CiN();
        if (!FClientUpdate)
            return;
        ZTAInfo().WriteTextWithStamp("Aktualisiere lokale Installation " + L + " aus " + S);
        const bool ok = FClientUpdate->UpdateFolders(APfade);
        FUpdateNotOK = !ok;
        if (ok) {
            announceChange(true);
            ShowOrLogMessage(koord(1002), {});
        } else {
            std::string text;
            Fehler4Meldung(FClientUpdate->Fehler(), text);
            ShowOrLogMessage(koord(1003), {text});
        }
    });
}

void TClientInstFrm::Fehler4Meldung(const std::vector<std::string>& list, std::string& text)
{
    ZTAGuarded("TClientInstFrm.Fehler4Meldung", [&] {
        text.clear();
        if (list.empty())
            return;
        const std::size_t n = std::min<std::size_t>(kMaxErrorLines, list.size());
        for (std::size_t i = 0; i < n; ++i)
            text += list[i] + "\r\n";
        if (list.size() > kMaxErrorLines)
            text += std::string("... und weitere Fehler ...") + "\r\n";
    });
}

bool TClientInstFrm::BinIchAusVerzeichnisGestartet(const std::string& folder)
{
    bool result = false;
    ZTAGuarded("TClientInstFrm.BinIchAusVerzeichnisGestartet", [&] {
        const std::string a = platform::includeTrailingDelimiter(folder);
        const std::string b =
            platform::includeTrailingDelimiter(platform::extractFileDir(platform::runningProgramPath()));
        result = platform::sameTextAscii(a, b);
    });
    return result;
}

void TClientInstFrm::btnUebernehmenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnUebernehmenClick", [&] {
        const std::string L = platform::excludeTrailingDelimiter(s(edtLokalPfad->text()));
        if (L.empty() || platform::isRelativePath(L)) {
            showInfo(1010, L);
            return;
        }
        if (!platform::folderExists(L)) {
            if (ZTAInfo().ShowMeldung(4, koord(1008), TMeldungArgs{L}, "", 0, 0, "", false) != mrYes)
                return;
            const platform::Status created = platform::createFolderWithParents(L);
            if (!created.ok())
                ZTAInfo().WriteTextWithStamp(created.text());
            if (!platform::folderExists(L)) {
                showInfo(1009, L);
                return;
            }
        }
        if (!platform::valueOrThrow(platform::folderIsEmpty(L))) {
            showInfo(1011, L);
            return;
        }
        std::string S, unused;
        PfadeAusWinIniLaden(S, unused);
        const std::string F = programFolderName();
        TMRVIniFile& ini = GetMRVWinINI();
        if (S.empty()) {
            const std::string value = GetDirMrvByName(9, "", true);
            const std::string key = ServerPathKey(GetCurrentMRVProfile(), F);
            ini.WriteString(kSectionClientInstall, key, value);
        }
        ini.WriteString(kSectionDir, F, platform::excludeTrailingDelimiter(s(edtLokalPfad->text())));
        if (const std::string profileSection = existingProfileSection(ini); !profileSection.empty())
            ini.WriteString(profileSection, F, L);
        ini.UpdateFile();
        LokaleInstallationAktualisieren_Do();
        MaskeAktualisieren();
    });
}

void TClientInstFrm::btnEntfernenClick(QObject*)
{
    BusyGuarded("TClientInstFrm.btnEntfernenClick", [&] {
        std::string S, L;
        PfadeAusWinIniLaden(S, L);
        const std::string F = programFolderName();
        if (noLocalInstallation(S, L)) {
            showInfo(1004);
            return;
        }
        if (!BinIchAusVerzeichnisGestartet(S)) {
            showInfo(1001);
            return;
        }
        if (BinIchAusVerzeichnisGestartet(L)) {
            showInfo(1000);
            return;
        }
        if (platform::folderExists(L)) {
            ClientUpdate_CiN();
            if (!FClientUpdate)
                return;
            ZTAInfo().WriteTextWithStamp("Lösche lokale Installation " + L);
            if (!FClientUpdate->Remove({L})) {
                std::string text;
                Fehler4Meldung(FClientUpdate->Fehler(), text);
                showInfo(1006, text);
                return;
            }
        }
        const std::string R = platform::upperAscii(GetMRVRoot(true));
        TMRVIniFile& ini = GetMRVWinINI();
        ini.DeleteKey(kSectionDir, F);
        const std::string profileSection = existingProfileSection(ini);
        if (!profileSection.empty())
            ini.DeleteKey(profileSection, F);
        const bool writeBack = !S.empty() && !platform::sameTextAscii(S, F) &&
                               platform::upperAscii(S.substr(0, R.size())) != R;
        if (writeBack) {
            ini.WriteString(kSectionDir, F, S);
            if (!profileSection.empty())
                ini.WriteString(profileSection, F, S);
        }
        ini.DeleteKey(kSectionClientInstall, ServerPathKey(GetCurrentMRVProfile(), F));
        ini.UpdateFile();
        MaskeAktualisieren();
        announceChange(false);
        showInfo(1005);
    });
}

bool TClientInstFrm::event(QEvent* e)
{
    if (e->type() == static_cast<QEvent::Type>(WM_OWN_MESSAGE_START)) {
        HandleownMessageStart();
        return true;
    }
    return TZTAForm::event(e);
}

void TClientInstFrm::HandleownMessageStart()
{
    const char* const context = "TClientInstFrm.HandleownMessageStart";
    bool closeAfterwards = false;
    ZTAGuarded(context, [&] {
        if (!ZTAProgramm().WorkStartTry(this, context, 5))
            return;
        WorkDoneOnExit done(this);
        const platform::TimePoint start = platform::now();
        if (MRVMenuIsRunning()) {
            ProgressShow(kWaitCaption, kWaitText, false, nullptr, true);
            struct HideOnExit {
                TClientInstFrm* f;
                ~HideOnExit() { f->ProgressHide(); }
            } hide{this};
            for (;;) {
                const bool running = MRVMenuIsRunning();
                if (running) {
                    platform::sleepMs(kWaitPauseMs);
                    ZTAInfo().ZTAInfoProcessMessages(kProcessMessagesMs);
                }
                if (!running || closing_)
                    break;
                const auto waited =
                    std::chrono::duration_cast<std::chrono::seconds>(platform::now() - start).count();
                if (waited >= kWaitLimitSeconds)
                    break;
            }
        }
        // Closed by the user while waiting: the program is ending, and an
        // update behind a closed window could report its failure nowhere.
        if (closing_) {
            ZTAInfo().WriteTextWithStamp("Unbeaufsichtigte Aktualisierung entfällt: Fenster wurde geschlossen");
            return;
        }
        ZTAProgramm().SilentMode = true;
        LokaleInstallationAktualisieren_Do();
        closeAfterwards = true;
    });
    // Closing comes after the busy guard is released.
    if (closeAfterwards)
        close();
}

bool TClientInstFrm::MRVMenuIsRunning()
{
    bool found = false;
    ZTAGuarded("TClientInstFrm.MRVMenuIsRunning", [&] {
        std::vector<std::string> names;
        if (!platform::listProcessNames(names))
            return;
        for (const std::string& name : names) {
            std::size_t cut = name.find_last_of("/\\:");
            const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
            if (platform::upperAscii(base) == kMenuProcessName)
                found = true;
        }
    });
    return found;
}

void TClientInstFrm::FormClose(QObject*)
{
    ZTAGuarded("TClientInstFrm.FormClose", [&] {
        const QStringList& args = CommandLine();
        if (!FindCmdLineSwitch(args, QStringLiteral("autoupdate")) &&
            !FindCmdLineSwitch(args, QStringLiteral("startmenu")))
            return;
        if (FUpdateNotOK && ZTAProgramm().SilentMode) {
            showInfo(1012);
            return;
        }
        auto exec = std::make_unique<TAppExec>(nullptr);
        exec->FileName = kMenuProgram;
        exec->SetExePath(GetDirMrvByName(9, "", true));
        exec->Warten = false;
        exec->Execute();
    });
}

void TClientInstFrm::closeEvent(QCloseEvent* e)
{
    // The close handler runs once, however often a close is requested.
    if (!closing_) {
        closing_ = true;
        FormClose(this);
    }
    e->accept();
}
