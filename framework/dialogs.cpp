/*
 * Shows message, error and folder dialogs through Qt or, while a test hook is active, records them
 * and answers them from queues. All hook state sits in one function-local HookState: Install
 * resets and activates it, and Uninstall resets it. A non-empty VELQCUPD_DIALOG_LOG variable also
 * selects the recording path, and every dialog is then appended as one line to that file. Without
 * a QApplication no window opens, and the default answers are returned.
 */
#include "dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <deque>

#include "env.h"
#include "fs.h"
#include "qtstring.h"

using ztaqt::q;

namespace {

// answers and folders are used from the front in the order they were queued; shown, exceptions and
// folderCaptions only grow until ClearShown or a reset.
struct HookState {
    bool active = false;
    std::deque<int> answers;
    std::deque<std::optional<std::string>> folders;
    std::vector<TShownMessage> shown;
    std::vector<std::string> exceptions;
    std::vector<std::string> folderCaptions;
};

HookState& hook()
{
    static HookState s;
    return s;
}

std::string processLogFile()
{
    // The environment is read on every call, so a change to the variable applies from the next
    // dialog on.
    auto v = platform::getEnv("VELQCUPD_DIALOG_LOG");
    return v ? *v : std::string();
}

bool hookActive()
{
    // A set variable keeps the hook active even after Uninstall, which only clears active.
    return hook().active || !processLogFile().empty();
}

void appendProcessLog(const std::string& line)
{
    const std::string file = processLogFile();
    if (file.empty())
        return;
    std::string l = line;
    // Line breaks become spaces so that every dialog stays one line of the log file.
    for (char& c : l)
        if (c == '\r' || c == '\n')
            c = ' ';
    // A record that cannot be written must not stop the dialog's caller.
    platform::appendToFile(file, l + '\n');
}
bool canShowWindows()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

namespace DialogHook {
void Install()
{
    // Assigning a fresh HookState drops the queues and records left from an earlier installation.
    hook() = HookState{};
    hook().active = true;
}
void Uninstall()
{
    hook() = HookState{};
}
bool Active()
{
    return hookActive();
}
void QueueAnswer(int result)
{
    hook().answers.push_back(result);
}
void QueueFolder(std::optional<std::string> folder)
{
    hook().folders.push_back(std::move(folder));
}
const std::vector<TShownMessage>& Shown()
{
    return hook().shown;
}
const std::vector<std::string>& Exceptions()
{
    return hook().exceptions;
}
const std::vector<std::string>& FolderCaptions()
{
    return hook().folderCaptions;
}
void ClearShown()
{
    hook().shown.clear();
    hook().exceptions.clear();
    hook().folderCaptions.clear();
}
} // namespace DialogHook

int ShowMessageDialog(const TInfoKoord& koord, const TMeldungArgs& args, int kind,
                      const std::string& text)
{
    const bool question = kind == 4;
    if (hookActive()) {
        HookState& h = hook();
        h.shown.push_back({koord.Modul, koord.Nummer, args, kind, text});
        // Without a queued answer, questions get mrNo and everything else gets 1. A queued answer
        // is returned unchanged, whatever its value and kind.
        int answer = question ? mrNo : 1;
        if (!h.answers.empty()) {
            answer = h.answers.front();
            h.answers.pop_front();
        }
        std::string line = koord.Modul + " " + std::to_string(koord.Nummer) + " kind " +
                           std::to_string(kind) + " answer " + std::to_string(answer) + ": " + text;
        appendProcessLog(line);
        return answer;
    }
    if (!canShowWindows())
        return question ? mrNo : 1;
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information,
                    QApplication::applicationName(), q(text),
                    question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    QApplication::activeWindow());
    if (question) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
        box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
        // Yes is the default button, so pressing Enter answers yes.
        box.setDefaultButton(QMessageBox::Yes);
    }
    // Plain text makes markup in the message show literally instead of being rendered.
    box.setTextFormat(Qt::PlainText);
    const int r = box.exec();
    if (question)
        return r == QMessageBox::Yes ? mrYes : mrNo;
    return 1;
}

void ShowErrorDialog(const std::string& text)
{
    if (hookActive()) {
        hook().exceptions.push_back(text);
        appendProcessLog("Fehler: " + text);
        return;
    }
    if (!canShowWindows())
        return;
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), q(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<std::string> SelectDirectory(const std::string& caption, const std::string& root,
                                           const std::string& initial, QWidget* parent)
{
    if (hookActive()) {
        HookState& h = hook();
        h.folderCaptions.push_back(caption);
        appendProcessLog("Ordnerauswahl: " + caption);
        // An empty queue means cancel, and a queued nullopt cancels as well.
        if (h.folders.empty())
            return std::nullopt;
        auto r = h.folders.front();
        h.folders.pop_front();
        return r;
    }
    if (!canShowWindows())
        return std::nullopt;
    // The dialog starts in initial, or in root when initial is empty.
    QString start = q(initial.empty() ? root : initial);
    QString dir = QFileDialog::getExistingDirectory(parent, q(caption), start,
                                                    QFileDialog::ShowDirsOnly);
    // Qt returns an empty string when the dialog is cancelled.
    if (dir.isEmpty())
        return std::nullopt;
    return ztaqt::s(dir);
}
