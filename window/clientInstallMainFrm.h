#pragma once
// The program's one window: shows the client configuration of the local
// installation and runs its four actions.
#include <chrono>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "engine/clientUpdate.h"
#include "framework/gui/ztaform.h"
#include "framework/ztainfo.h"

class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Window message that starts the unattended update (user messages + 2000).
inline constexpr int WM_OWN_MESSAGE_START = 3024;

// Shows a message of the update run as a dialog, or writes it to the log
// while the program runs silently.
void ShowOrLogMessage(const TInfoKoord& koord, const TMeldungArgs& args);

// True when some argument is a switch character ("-", "/" or "\") followed
// by name, compared without regard to case.
bool FindCmdLineSwitch(const QStringList& args, const QString& name);

class TClientInstFrm : public TZTAForm {
public:
    explicit TClientInstFrm(QWidget* parent = nullptr);
    ~TClientInstFrm() override;

    // Arguments of the command line without the program name; tests set
    // their own.
    static QStringList& CommandLine();

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void FormClose(QObject* Sender);
    // FormClose's first part: the menu program's start (or message 1012).
    void StartMenuAtClose();

    static void PfadeAusWinIniLaden(std::string& ServerPfad, std::string& LokalPfad);
    void MaskeAktualisieren();
    void ClientUpdate_CiN();
    static void RecoverInterruptedUpdate();

    void ClientUpdateProgressStart(const std::string& caption, const std::string& text, bool flag);
    void ClientUpdateProgressSetMax(int max, const std::string& text);
    void ClientUpdateProgressSetPos(int pos, const std::string& text);
    void ClientUpdateProgressHide();

    void btnSelectPathClick(QObject* Sender);
    void btnZurueckClick(QObject* Sender);
    void btnAktualisierenClick(QObject* Sender);
    void btnPruefenClick(QObject* Sender);
    void btnUebernehmenClick(QObject* Sender);
    void btnEntfernenClick(QObject* Sender);

    void LokaleInstallationAktualisieren_Do();
    void Fehler4Meldung(const std::vector<std::string>& list, std::string& text);
    static bool BinIchAusVerzeichnisGestartet(const std::string& folder);
    // The gate before an update or a removal of the local installation L
    // (server folder S): the message that stops it, 0 when it may go on.
    // noLocal when there is no local installation, 1001 when the program
    // was not started from the server folder, 1000 when from the local one.
    static int LocalActionRefused(const std::string& S, const std::string& L, int noLocal);

    void HandleownMessageStart();
    bool MRVMenuIsRunning();
    // Whether the local installation provably equals the server folder, so
    // that an unattended start leaves it alone; says so in the log.
    static bool LokaleInstallationAktuell();
    // The server folder as the last proof listed it when the copy was not
    // current, for the update that follows at once; nullptr for none.
    static std::shared_ptr<clientupdate::CopyPlan>& ListedByProof();

    TNLQ_ClientUpdate* ClientUpdate() const { return FClientUpdate; }
    bool UpdateNotOK() const { return FUpdateNotOK; }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    // Closes the window at the end of the unattended run, without a round
    // trip through the window system.
    void CloseFromWithin();
    void ApplyMinimumSize();
    template <class F> void BusyGuarded(const char* context, const char* action, F&& body);
    void KonfigurationPruefen();
    void KonfigurationMelden();
    std::string EngineFehlerText();

    TNLQ_ClientUpdate* FClientUpdate = nullptr;
    bool FUpdateNotOK = false;
    // The last update run stopped because the configuration is unusable.
    bool FKonfigUnbrauchbar = false;

    QFrame* pnlHintergrund = nullptr;
    QFrame* pnlUeberschrift = nullptr;
    QLabel* pnlUeberschriftText = nullptr;
    QFrame* pnlButtons = nullptr;
    QFrame* pnlButtonsWrapper = nullptr;
    QPushButton* btnZurueck = nullptr;
    QFrame* pnlInhalt = nullptr;
    QGroupBox* GrpDesc = nullptr;
    QLabel* lblDescr = nullptr;
    QGroupBox* grpKonfig = nullptr;
    QLabel* alblMRVWIN = nullptr;
    QLabel* lblMRVWIN = nullptr;
    QLabel* alblServerPfad = nullptr;
    QLabel* lblPfadServer = nullptr;
    QLabel* alblLokalesVerzeichnis = nullptr;
    QLineEdit* edtLokalPfad = nullptr;
    QPushButton* btnSelectPath = nullptr;
    QPushButton* btnUebernehmen = nullptr;
    QPushButton* btnEntfernen = nullptr;
    QGroupBox* grpPruefen = nullptr;
    QLabel* lblAktualisierung = nullptr;
    QPushButton* btnPruefen = nullptr;
    QPushButton* btnAktualisieren = nullptr;

    bool frameMeasured_ = false;
    bool closing_ = false;
    bool closeRequested_ = false; // a close waits for the running action
    bool waitingForMenu_ = false; // the unattended wait for the menu program runs
    // When events were last handled during an action.
    std::chrono::steady_clock::time_point progressShown_{};
};
