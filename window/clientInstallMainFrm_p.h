#pragma once
// Helpers shared by the window's own files (layout, actions, set-up and
// removal, unattended).
#include <chrono>
#include <exception>
#include <string>

#include "framework/messages.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"
#include "window/clientInstallMainFrm.h"
#include "window/clientInstallStart.h"

namespace clientinstfrm {

inline constexpr const char* kNichtGesetzt = "<nicht gesetzt>";
// Argument of ZTAInfoProcessMessages while an action runs.
inline constexpr int kProcessMessagesMs = 300;
// How often events are handled at most while an action reports progress.
inline constexpr std::chrono::milliseconds kProgressInterval{40};
// The longest path the file system takes (PATH_MAX, without its null).
inline constexpr int kMaxPathLength = 4095;

// Information messages: the form without arguments, and the one with a
// single string argument.
inline void showInfo(int nummer)
{
    ZTAInfo().ShowMeldung(kMeldungInfo, koord(nummer), "", 0, 0, "", false);
}

inline void showInfo(int nummer, const std::string& argument)
{
    ZTAInfo().ShowMeldung(kMeldungInfo, koord(nummer), TMeldungArgs{argument}, "", 0, 0, "", false);
}

inline void showInfo(int nummer, const std::string& first, const std::string& second)
{
    ZTAInfo().ShowMeldung(kMeldungInfo, koord(nummer), TMeldungArgs{first, second}, "", 0, 0, "", false);
}

// Tells the framework that the local installation changed.
void announceChange(bool updated);

// Releases the busy guard on every way out of an action.
class WorkDoneOnExit {
public:
    explicit WorkDoneOnExit(const void* sender) : sender_(sender) {}
    ~WorkDoneOnExit() { ZTAProgramm().WorkDone(sender_); }
    WorkDoneOnExit(const WorkDoneOnExit&) = delete;
    WorkDoneOnExit& operator=(const WorkDoneOnExit&) = delete;

private:
    const void* sender_;
};

// The outer guard of what the user set going: an error that escapes is
// registered (so it is in the log) and shown in an error dialog after the
// lead (catalogue message leadNummer), with its reason; while the program
// runs unattended the log is all.
template <class F>
bool actionGuarded(const char* context, int leadNummer, const TMeldungArgs& leadArgs, F&& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        const std::exception_ptr e = std::current_exception();
        RegisterCurrentException(context, true);
        try {
            if (!ZTAProgramm().SilentMode)
                ShowErrorDialog(meldungText(leadNummer, leadArgs) + "\r\n" + ExceptionText(e));
        } catch (...) {
            RegisterCurrentException(context, true);
        }
        return false;
    }
}

} // namespace clientinstfrm

// A button's action under the busy guard; the guard is released before an
// error dialog shows.
template <class F> void TClientInstFrm::BusyGuarded(const char* context, const char* action, F&& body)
{
    clientinstfrm::actionGuarded(context, 1016, {action}, [&] {
        if (!ZTAProgramm().WorkStartTry(this, context, 5))
            return;
        clientinstfrm::WorkDoneOnExit done(this);
        body();
    });
}
