#pragma once
// Message service: catalogue, dialogs, log, exception registration.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Coordinate of a catalogue message: module code and number.
struct TInfoKoord {
    std::string Modul;
    int Nummer = 0;
    static TInfoKoord Construct(const std::string& modul, int nummer) { return {modul, nummer}; }
};

using TMeldungArgs = std::vector<std::string>;

// Raised by the framework's own check-points.
class EZTAError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dialog kinds of ShowMeldung.
inline constexpr int kMeldungInfo = 0;
inline constexpr int kMeldungJaNein = 4;
// Dialog results of kind 4 (yes/no).
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

class TZTAInfo {
public:
    // Shows the catalogue text in a dialog and returns the dialog's result.
    // Kind 0: information; kind 4: yes/no question (6 yes, 7 no).
    int ShowMeldung(int kind, const TInfoKoord& koord, const TMeldungArgs& args,
                    const std::string& text1, int n1, int n2, const std::string& text2, bool flag);
    // The form without arguments, for texts without placeholders.
    int ShowMeldung(int kind, const TInfoKoord& koord, const std::string& text1, int n1, int n2,
                    const std::string& text2, bool flag);

    std::string GetMeldung_Formatiert(const TInfoKoord& koord, const TMeldungArgs& args) const;

    // Appends one line with a time stamp to the log; never fails.
    void WriteTextWithStamp(const std::string& text);

    // Records an exception caught by a guard: context and error text go to
    // the log. flag false: caught while freeing; such errors stay pending
    // until the next check-point (FehlerRaise) of the same object's code.
    void RegisterException(const std::string& context, const std::exception& e, bool flag);
    void RegisterException(const std::string& context, const std::exception_ptr& e, bool flag);

    // Check-point: raises an EZTAError when errors registered with flag false
    // are pending (they are cleared by raising).
    void FehlerRaise(const std::string& context, int n, const std::string& t1, const std::string& t2,
                     int n2, int n3);
    // End of a guarded block: drops whatever is still pending.
    void FehlerTerminate(const std::string& context, int n, const std::string& t1,
                         const std::string& t2, int n2, int n3);

    // Processes pending window events for at most the given milliseconds.
    void ZTAInfoProcessMessages(int maxMilliseconds);

    // Path of the log file in use ("" when the log goes to stderr).
    std::string LogFilePath() const;

    std::size_t PendingErrorCount() const { return pending_.size(); }

private:
    void Register(const std::string& context, const std::string& text, bool flag);

    std::vector<std::string> pending_;
};

TZTAInfo& ZTAInfo();

// Inside a catch block: registers the exception being handled; whatever the
// registration itself might throw stays here.
void RegisterCurrentException(const std::string& context, bool flag) noexcept;

// The outer guard of an operation: runs body; an exception that escapes it
// is registered under context (flag true) and goes no further. Returns
// false when that happened.
template <class F> bool ZTAGuarded(const std::string& context, F&& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        RegisterCurrentException(context, true);
        return false;
    }
}

// Text of an exception for the log (handles non-standard exceptions too).
std::string ExceptionText(const std::exception_ptr& e);

// Progress events of the engine: bound callbacks, unset when empty.
using TNLQ_CallBack_Progress_Start = std::function<void(const std::string& caption, const std::string& text, bool flag)>;
using TNLQ_CallBack_Progress_SetMax = std::function<void(int max, const std::string& caption)>;
using TNLQ_CallBack_Progress_SetPos = std::function<void(int pos, const std::string& text)>;
using TNLQ_CallBack_Progress_Hide = std::function<void()>;
