#pragma once
// The program object: registration, busy guard, silent mode.
#include <exception>
#include <string>
#include <vector>

#include "framework/ztainfo.h"
#include "platform/instancelock.h"

// Exit statuses of the program, for scripts (listed in the README).
namespace exitstatus {
inline constexpr int kOk = 0;                 // done; -check: no update needed
inline constexpr int kUpdateNeeded = 1;       // -check: an update is needed
inline constexpr int kUnattendedFailed = 2;   // -autoupdate: update failed, refused or not run
inline constexpr int kSecondInstance = 3;     // another instance works on this configuration
inline constexpr int kConfigUnusable = 4;     // MRVWIN unset, configuration unreadable or undecodable
inline constexpr int kMenuNotStarted = 5;     // the menu program could not be started
inline constexpr int kOtherError = 6;         // anything else; the log says what
} // namespace exitstatus

// Init's refusal of a second instance for the same client configuration.
class EZTASecondInstance : public EZTAError {
public:
    using EZTAError::EZTAError;
};

// True when some argument is a switch character ("-", "/" or "\")
// followed by name, compared without regard to case (a-z).
bool HasCmdLineSwitch(const std::vector<std::string>& args, const std::string& name);

class TZTAProgramm {
public:
    void SetCheckDirectoryIsMRVDir(bool check) { checkDirectory_ = check; }
    bool CheckDirectoryIsMRVDir() const { return checkDirectory_; }

    // Registers the program. With instance rule 5 a second process for the
    // same client configuration (MRVWIN), of any user, is refused with an
    // EZTASecondInstance: two processes updating one local folder at once
    // would destroy it. A process that cannot take the lock at all is
    // refused with an EZTAError.
    void Init(const std::string& code, int processType, int instanceRule, int number, bool flag);
    const std::string& ProgramCode() const { return code_; }

    // Busy guard: True lets the caller's action run (pair it with exactly one
    // WorkDone); False while another action runs.
    bool WorkStartTry(const void* sender, const std::string& context, int mode);
    void WorkDone(const void* sender);
    bool Working() const { return busy_; }
    const std::string& WorkContext() const { return context_; }

    // Shows an exception in an error dialog and logs it.
    void ShowException(const std::exception& e, bool flag);

    bool SilentMode = false;

    // The process was asked to end (a signal, the console closing): no
    // dialog waits for an answer any more (each gets its default at once),
    // and no program is started when the window closes.
    bool EndRequested = false;

    // What the process returns when it ends (exitstatus above).
    int ExitStatus = exitstatus::kOk;

    // Releases the instance lock (tests, and the end of the program).
    void ReleaseInstance();

private:
    bool checkDirectory_ = true;
    std::string code_;
    bool busy_ = false;
    std::string context_;
    platform::NamedLock instanceLock_;
};

TZTAProgramm& ZTAProgramm();
