// Setting up a local installation: each step that succeeds pushes its undo,
// and a failure unwinds them (see localSetup.h).
#include "engine/localSetup.h"

#include <exception>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "engine/undoStack.h"
#include "platform/folderlock.h"
#include "platform/path.h"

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
    UndoStack undo;
    // The user agreed to have the folder made, so the folders above it that
    // are missing are made too (the lock needs the one it lies in, and
    // keeps its file there). They stay, also when the setup does not
    // complete; the log names them.
    if (missing) {
        std::vector<std::string> made;
        const std::string parent = platform::extractFileDir(platform::lexicallyPlain(local));
        const platform::Status st = parent.empty() ? platform::Status()
                                                   : platform::createFolderWithParents(parent, &made);
        for (const std::string& folder : made)
            ZTAInfo().WriteTextWithStamp("Ordner " + folder + " angelegt");
        if (!st)
            return stop(TSetupResult::NotCreated, "Konnte Ordner " + local + " nicht anlegen (" + st.germanReason()
                                                      + (st.path().empty() ? "" : ": " + st.path()) + ")");
    }
    // Whoever else names this folder (another configuration, another user)
    // waits until the setup is done, or is waited for.
    platform::FolderLock lock;
    if (std::string busy = TNLQ_ClientUpdate::LockInstallation(lock, local); !busy.empty()) {
        undo.unwind();
        return stop(TSetupResult::Busy, busy);
    }

    if (missing) {
        if (std::string why = TNLQ_ClientUpdate::CreateLocalFolder(local); !why.empty()) {
            undo.unwind();
            return stop(TSetupResult::NotCreated, why);
        }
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
