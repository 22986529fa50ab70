#pragma once
// What the user is told: message dialogs, error dialogs and the processing of
// pending window events while an action runs.
//
// The core decides what is said; a sink decides how. The program installs
// the dialog sink of the GUI part at start-up. Without one (tests, the
// command-line check) messages are answered headless: OK to information,
// "no" to questions; the log has them all either way.
//
// The dialog hook stands in front of every sink: while it is active no
// window opens; every message is recorded (module, number, arguments, kind,
// text) and answered from a queue; an empty queue answers "no" to questions
// (7) and OK (1) to information. The folder picker takes its answer from its
// own queue; an empty queue cancels. Setting the environment variable
// VELQCUPD_DIALOG_LOG to a file activates the hook for a whole process and
// appends one line per message to that file, so unattended runs of the real
// program can be checked.
#include <optional>
#include <string>
#include <vector>

#include "framework/ztainfo.h"

struct TShownMessage {
    std::string Modul;
    int Nummer = 0;
    TMeldungArgs Args;
    int Kind = 0;
    std::string Text;
};

class TMessageSink {
public:
    virtual ~TMessageSink() = default;
    // Returns the dialog's result: 1 for information, mrYes/mrNo for questions.
    virtual int ShowMessage(int kind, const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;
    // Processes pending window events for at most the given time.
    virtual void ProcessMessages(int maxMilliseconds) = 0;
};

// Installs the sink (nullptr: headless). The sink must outlive its use.
void SetMessageSink(TMessageSink* sink);

namespace DialogHook {
void Install();
void Uninstall();
// Installs the hook for its lifetime and removes it again at the end.
class Scope {
public:
    Scope() { Install(); }
    ~Scope() { Uninstall(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};
bool Active();
// The variable that makes a whole process record its dialogs (see above).
inline constexpr const char* kProcessLogVariable = "VELQCUPD_DIALOG_LOG";
void QueueAnswer(int result);
void QueueFolder(std::optional<std::string> folder);
// The next queued folder answer for a picker with this caption (recorded);
// nullopt when the queue is empty (the picker was cancelled).
std::optional<std::string> TakeFolder(const std::string& caption);
// What was shown since Install (messages, then exception texts, then the
// captions of folder pickers).
const std::vector<TShownMessage>& Shown();
const std::vector<std::string>& Exceptions();
const std::vector<std::string>& FolderCaptions();
void ClearShown();
} // namespace DialogHook

// A message dialog: kind kMeldungInfo (returns 1) or kMeldungJaNein (6/7).
int ShowMessageDialog(const TInfoKoord& koord, const TMeldungArgs& args, int kind,
                      const std::string& text);
// An error dialog for an exception shown by the program object.
void ShowErrorDialog(const std::string& text);
// Lets the sink process pending window events for at most the given time.
void ProcessPendingMessages(int maxMilliseconds);
