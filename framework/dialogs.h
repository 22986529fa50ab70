#pragma once
// Dialogs of the framework and the hook through which tests answer them.
//
// While the hook is active no window opens: every message is recorded
// (module, number, arguments, kind, text) and answered from a queue; an
// empty queue answers "no" to questions (7) and OK (1) to information.
// The folder picker takes its answer from its own queue; an empty queue
// cancels. Setting the environment variable VELQCUPD_DIALOG_LOG to a file
// activates the hook for a whole process and appends one line per message
// to that file, so unattended runs of the real program can be checked.
#include <optional>
#include <string>
#include <vector>

#include "ztainfo.h"

class QWidget;

struct TShownMessage {
    std::string Modul;
    int Nummer = 0;
    TMeldungArgs Args;
    int Kind = 0;
    std::string Text;
};

namespace DialogHook {
void Install();
void Uninstall();
bool Active();
void QueueAnswer(int result);
void QueueFolder(std::optional<std::string> folder);
// What was shown since Install (messages, then exception texts, then the
// captions of folder pickers).
const std::vector<TShownMessage>& Shown();
const std::vector<std::string>& Exceptions();
const std::vector<std::string>& FolderCaptions();
void ClearShown();
} // namespace DialogHook

// A message dialog: kind 0 information (returns 1), kind 4 yes/no (6/7).
int ShowMessageDialog(const TInfoKoord& koord, const TMeldungArgs& args, int kind,
                      const std::string& text);
// An error dialog for an exception shown by the program object.
void ShowErrorDialog(const std::string& text);
// The desktop's folder dialog; nullopt when cancelled.
std::optional<std::string> SelectDirectory(const std::string& caption, const std::string& root,
                                           const std::string& initial, QWidget* parent);
