// Setting up a local installation: each step that succeeds pushes its undo,
// and a failure unwinds them (see localSetup.h).
#include "engine/localSetup.h"

#include <exception>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "engine/undoStack.h"
#include "platform/folderlock.h"

TSetupOutcome SetUpLocalInstallation(const std::string& local, const TSetupSteps& steps)
{
    TSetupOutcome out;
    auto stop = [&](TSetupResult r, const std::string& why = {}) {
        out.Result = r;
        out.Why = why;
        return out;
    };
    // A folder that cannot be looked at is not created; the lock and the
    // checks below then say why it cannot be used.
    const auto there = platform::folderExists(local);
    const bool missing = there.ok() && !*there;
    // Where the parent is missing there is nothing to lock, and nothing is
    // created (a drive that is not mounted).
    if (missing)
        if (std::string why = clientupdate::missingParentOf(local); !why.empty())
            return stop(TSetupResult::NotCreated, why);
    // Whoever else names this folder (another configuration, another user)
    // waits until the setup is done, or is waited for.
    platform::FolderLock lock;
    if (std::string busy = TNLQ_ClientUpdate::LockInstallation(lock, local); !busy.empty())
        return stop(TSetupResult::Busy, busy);

    UndoStack undo;
    if (missing) {
        if (std::string why = TNLQ_ClientUpdate::CreateLocalFolder(local); !why.empty())
            return stop(TSetupResult::NotCreated, why);
        undo.push("der angelegte Ordner " + local + " bleibt", [&] {
            return platform::removeEmptyFolder(TNLQ_ClientUpdate::InstallationFolder(local)).ok();
        });
    }
    if (!platform::valueOrThrow(platform::folderIsEmpty(local))) {
        undo.unwind();
        return stop(TSetupResult::NotEmpty);
    }
    try {
        steps.WriteConfiguration();
        // A client must not be left pointing at an empty folder.
        undo.push("die Client-Konfiguration nennt weiter " + local, [&] {
            try {
                steps.RestoreConfiguration();
            } catch (...) {
                out.NotRestored = ExceptionText(std::current_exception());
                throw;
            }
            return true;
        });
        if (!steps.Update()) {
            undo.unwind();
            return stop(TSetupResult::UpdateFailed);
        }
    } catch (...) {
        undo.unwind();
        throw;
    }
    undo.dismiss();
    return out;
}
