#pragma once
// Setting up a local installation ("Übernehmen") without a window, all or
// nothing: the lock, a missing folder created where its parent exists, the
// configuration written, the first filling; if that fails, the entries are
// put back and the folder it created goes again. The caller has checked the
// typed path and that the folder may be a local installation, and asked
// whether a missing one is to be created; it turns the outcome into its
// messages.
#include <functional>
#include <string>

#include "platform/status.h"

// The steps that are the caller's: it knows the configuration file, and
// the first filling shows its own progress and messages.
struct TSetupSteps {
    // Records the local installation in the configuration; throws with the
    // reason when it cannot.
    std::function<void()> WriteConfiguration;
    // Puts the entries back as they were before; throws with the reason.
    std::function<void()> RestoreConfiguration;
    // Fills the local installation for the first time; true when it did.
    std::function<bool()> Update;
};

enum class TSetupResult {
    Done,
    NotCreated,   // the missing folder was not created (Why)
    Busy,         // another program works on the folder, or it cannot be locked (Why)
    NotEmpty,     // the folder holds something, so it is not taken
    Unreadable,   // whether it holds anything cannot be told (Failure)
    UpdateFailed, // the first filling failed; what the setup did is undone
};

struct TSetupOutcome {
    TSetupResult Result = TSetupResult::Done;
    std::string Why;
    // Why the entries could not be put back after a failed filling (they
    // still name the folder); "" when they were.
    std::string NotRestored;
    // Why the folder could not be looked into (Unreadable).
    platform::Status Failure;
};

// A throwing step (the configuration cannot be written) undoes what was done
// before it, and the exception goes on.
TSetupOutcome SetUpLocalInstallation(const std::string& local, const TSetupSteps& steps);
