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
            return stop(TSetupResult::NotCreated,
                        clientupdate::errorLine(clientupdate::stepFailed(
                            clientupdate::Step::CreateFolder, local,
                            st.germanReason() + (st.path().empty() ? "" : ": " + st.path()))));
    }
    // Whoever else names this folder (another configuration, another user)
    // waits until the setup is done, or is waited for.
    platform::FolderLock lock;
    if (const platform::Status busy = TNLQ_ClientUpdate::LockInstallation(lock, local); !busy) {
        undo.unwind();
        return stop(TSetupResult::Busy, clientupdate::errorLine(busy));
    }

    if (missing) {
        if (const platform::Status why = TNLQ_ClientUpdate::CreateLocalFolder(local); !why) {
            undo.unwind();
            return stop(TSetupResult::NotCreated, clientupdate::errorLine(why));
        }
        undo.push("der angelegte Ordner " + local + " bleibt", [&] {
            return platform::removeEmptyFolder(TNLQ_ClientUpdate::InstallationFolder(local)).ok();
        });
    }
    const auto empty = platform::folderIsEmpty(local);
    if (!empty.ok()) {
        undo.unwind();
        out.Failure = empty.status();
        return stop(TSetupResult::Unreadable);
    }
    if (!*empty) {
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
