#pragma once
// The program object: registration, busy guard, silent mode.
#include <exception>
#include <string>

#include "platform/process.h"

class TZTAProgramm {
public:
    void SetCheckDirectoryIsMRVDir(bool check) { checkDirectory_ = check; }
    bool CheckDirectoryIsMRVDir() const { return checkDirectory_; }

    // Registers the program. With instance rule 5 a second process for the
    // same client configuration (MRVWIN), of any user, is refused with an
    // EZTAError: two processes updating one local folder at once would
    // destroy it. So is a process that cannot take the lock at all.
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
