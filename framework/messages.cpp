/*
 * Sends messages and error texts either to a recording hook or to the installed sink. The hook is
 * active after Install, or whenever the process-log variable names a file. While it is active,
 * each message is recorded, answered from a queue and written as one line to that file. Otherwise,
 * once the program has asked to end, questions get mrNo and information gets 1 without any window;
 * if it has not, the sink shows the message. Folder pickers use their own queue in the same state.
 */
#include "framework/messages.h"

#include <deque>

#include "framework/log.h"
#include "framework/ztaprogramm.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

// Both queues are read front first; the recorded lists grow until ClearShown, Install or
// Uninstall.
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
    // Built on first use; Install and Uninstall replace the whole state, so answers queued earlier
    // are dropped.
    static HookState s;
    return s;
}

// Answers as a dialog would whose user pressed Enter on "OK" / Escape on a
// question; the log already has the message.
class HeadlessSink : public TMessageSink {
public:
    int ShowMessage(int kind, const std::string&) override { return kind == kMeldungJaNein ? mrNo : 1; }
    void ShowError(const std::string&) override {}
    void ProcessMessages(int) override {}
};

HeadlessSink g_headless;
// Never null: SetMessageSink(nullptr) falls back to the headless sink.
TMessageSink* g_sink = &g_headless;

std::string processLogFile()
{
    // Read on every call, so setting or clearing the variable during a run takes effect at once;
    // an empty value counts as unset.
    auto v = platform::getEnv(DialogHook::kProcessLogVariable);
    return v ? *v : std::string();
}

bool hookActive()
{
    return hook().active || !processLogFile().empty();
}

void appendProcessLog(const std::string& line)
{
    const std::string file = processLogFile();
    if (file.empty())
        return;
    // A record that cannot be written must not stop the dialog's caller.
    (void)platform::appendToFile(file, ztalog::oneLine(line) + '\n');
}

} // namespace

void SetMessageSink(TMessageSink* sink)
{
    g_sink = sink ? sink : &g_headless;
}

namespace DialogHook {
void Install()
{
    hook() = HookState{};
    hook().active = true;
}
void Uninstall()
{
    // This clears active, but a set process-log variable keeps the hook active.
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
std::optional<std::string> TakeFolder(const std::string& caption)
{
    HookState& h = hook();
    // Recorded before the queue is checked, so cancelled pickers are in the list too.
    h.folderCaptions.push_back(caption);
    appendProcessLog("Ordnerauswahl: " + caption);
    if (h.folders.empty())
        return std::nullopt;
    auto r = h.folders.front();
    h.folders.pop_front();
    return r;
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
    if (hookActive()) {
        HookState& h = hook();
        h.shown.push_back({koord.Modul, koord.Nummer, args, kind, text});
        // Without a queued answer, the default answers an empty queue gives.
        int answer = kind == kMeldungJaNein ? mrNo : 1;
        if (!h.answers.empty()) {
            answer = h.answers.front();
            h.answers.pop_front();
        }
        std::string line = koord.Modul + " " + std::to_string(koord.Nummer) + " kind " +
                           std::to_string(kind) + " answer " + std::to_string(answer) + ": " + text;
        appendProcessLog(line);
        return answer;
    }
    // Nobody is going to answer: the program is ending. The log has the
    // message already.
    if (ZTAProgramm().EndRequested)
        return kind == kMeldungJaNein ? mrNo : 1;
    return g_sink->ShowMessage(kind, text);
}

void ShowErrorDialog(const std::string& text)
{
    if (hookActive()) {
        hook().exceptions.push_back(text);
        appendProcessLog("Fehler: " + text);
        return;
    }
    if (ZTAProgramm().EndRequested) {
        ztalog::write("Nicht angezeigt, das Programm endet: " + text);
        return;
    }
    g_sink->ShowError(text);
}

void ProcessPendingMessages(int maxMilliseconds)
{
    g_sink->ProcessMessages(maxMilliseconds);
}
