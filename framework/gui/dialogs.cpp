/*
 * Provides a message sink that uses Qt message boxes, and a folder picker that uses Qt's directory
 * dialog. InstallDialogSink registers one static TDialogSink through SetMessageSink. Without a
 * QApplication, messages return the default answers, errors are dropped and the picker cancels.
 * Event processing needs only a core application.
 */
#include "framework/gui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "framework/gui/qtstring.h"

using ztaqt::q;

namespace {

bool canShowWindows()
{
    // qobject_cast yields null for a plain QCoreApplication, which cannot show widgets.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// A message box has a title and a close button, nothing to minimise or
// maximise.
constexpr Qt::WindowFlags kMessageFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
    | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

} // namespace

int TDialogSink::ShowMessage(int kind, const std::string& text)
{
    const bool question = kind == kMeldungJaNein;
    if (!canShowWindows())
        return question ? mrNo : 1;
    QMessageBox box(question ? QMessageBox::Question : QMessageBox::Information,
                    QApplication::applicationName(), q(text),
                    question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    QApplication::activeWindow(), kMessageFlags);
    if (question) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
        box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
        box.setDefaultButton(QMessageBox::Yes);
    }
    box.setTextFormat(Qt::PlainText);
    const int r = box.exec();
    if (question)
        return r == QMessageBox::Yes ? mrYes : mrNo;
    return 1;
}

void TDialogSink::ShowError(const std::string& text)
{
    if (!canShowWindows())
        return;
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), q(text), QMessageBox::Ok,
                    QApplication::activeWindow(), kMessageFlags);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TDialogSink::ProcessMessages(int maxMilliseconds)
{
    if (!QCoreApplication::instance())
        return;
    // Handles pending events for at most maxMilliseconds and then returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMilliseconds);
}

void InstallDialogSink()
{
    // The static sink lives until the program ends, so the pointer given to SetMessageSink stays
    // valid, and repeated calls register the same object.
    static TDialogSink sink;
    SetMessageSink(&sink);
}

std::optional<std::string> SelectDirectory(const std::string& caption, const std::string& root,
                                           const std::string& initial, QWidget* parent)
{
    // While the hook is active, the answer comes from DialogHook::TakeFolder and no window opens.
    if (DialogHook::Active())
        return DialogHook::TakeFolder(caption);
    if (!canShowWindows())
        return std::nullopt;
    QString start = q(initial.empty() ? root : initial);
    QString dir = QFileDialog::getExistingDirectory(parent, q(caption), start,
                                                    QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return std::nullopt;
    return ztaqt::s(dir);
}
