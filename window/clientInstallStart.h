#pragma once
// What the program does before it knows whether it needs a window at all:
// reading the configured paths, finishing an interrupted update, proving
// the local installation current and starting the menu program from it.
// Free of Qt, so that the everyday start (nothing changed) never loads the
// window's libraries; the window builds on the same functions.
#include <functional>
#include <memory>
#include <string>

#include "engine/clientUpdate.h"
#include "framework/ztainfo.h"

namespace clientinstfrm {

inline constexpr const char* kModul = "CLIEINST";

inline TInfoKoord koord(int nummer)
{
    return TInfoKoord::Construct(kModul, nummer);
}

// A catalogue text with its arguments, for texts that are not shown as a
// message of their own (an error dialog's lead, a part of a message).
inline std::string meldungText(int nummer, const TMeldungArgs& args = {})
{
    return ZTAInfo().GetMeldung_Formatiert(koord(nummer), args);
}

// The installation root, which no local installation may hold.
std::string installationRoot();

// Why L cannot be the local installation for the server folder S ("" when
// it can): the engine's one rule. For a setup only the places count (the
// folder's content is checked after).
std::string RefuseAsLocalFolder(const std::string& S, const std::string& L, bool forSetup = false);

// The server and local paths of the client configuration (both "" when
// it names none).
void loadInstallPaths(std::string& server, std::string& local);

// Whether the program runs from the folder (the folder itself, not its
// spelling).
bool startedFrom(const std::string& folder);

// Finishes or undoes an update that a crash, a kill or a power loss
// interrupted, so the client has a complete copy.
void recoverInterruptedUpdate();

// Whether the local installation provably equals the server folder, so
// that an unattended start leaves it alone; says so in the log.
bool installationCurrent();

// The server folder as the last proof listed it when the copy was not
// current, for the update that follows at once; nullptr for none.
std::shared_ptr<clientupdate::CopyPlan>& listedByProof();

// Starts the menu program from the local installation's folder: "" when it
// runs, otherwise why not (in the log too).
std::string startMenuProgram();

// What a start without a window proved, for the window that takes over.
enum class Proof { None, Current, NotCurrent };

// An unattended start (switch autoupdate) whose local installation is
// current needs no window: this finishes what an interrupted update left,
// proves the installation current and starts the menu program. False when
// the window must run the start (not current, or anything that calls for a
// dialog); the window then takes what was proved and why the menu program
// did not start (each once) instead of trying again.
// windowNeeded is called as soon as a window is sure to be needed (no copy
// recorded at the local path), while the start goes on with its work.
bool startCurrentWithoutWindow(const std::function<void()>& windowNeeded = {});
Proof takeProofAtStart();
std::string takeMenuNotStartedAtStart();

inline constexpr const char* kUnattendedStart = "Unbeaufsichtigte Aktualisierung beginnt";

} // namespace clientinstfrm
