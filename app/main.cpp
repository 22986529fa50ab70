// velqclientupd: keeps a local copy of the server's program folder.
//
// This part is free of Qt: -check and the everyday unattended start (the
// local installation is current) end here without loading the window's
// libraries, whose loading alone would take longer than the rest of such a
// start. Everything else runs the window (windowMain.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "app/windowMain.h"
#include "check/clientUpdateCheck.h"
#include "framework/log.h"
#include "framework/mrvsettings.h"
#include "framework/ztainfo.h"
#include "framework/ztaprogramm.h"
#include "platform/process.h"
#include "window/clientInstallStart.h"

namespace {

// -check: the update check without a window (and without a display), for
// scripts that survey many clients. The answer goes to standard output,
// errors to standard error, both to the log; the exit status says it all.
int runUpdateCheck()
{
    platform::useParentConsole();
    auto fail = [](const std::string& text, int status) {
        ZTAInfo().WriteTextWithStamp(text);
        std::fprintf(stderr, "%s\n", ztalog::oneLine(text).c_str());
        return status;
    };
    try {
        ZTAProgramm().SetCheckDirectoryIsMRVDir(false);
        // Reading only: no instance lock, so a survey works while the
        // window is open.
        ZTAProgramm().Init("VELQCUPD", 3, 0, 0, true);
        // A survey must not count a mistyped MRVWIN as an up-to-date client.
        if (const std::string problem = ConfigurationProblem(true); !problem.empty())
            return fail(problem, exitstatus::kConfigUnusable);
        const bool needed = CheckUpdateNeeded();
        const std::string text =
            ZTAInfo().GetMeldung_Formatiert(TInfoKoord::Construct("CLIEINST", 1007), {needed ? "" : "nicht "});
        ZTAInfo().WriteTextWithStamp(text);
        std::printf("%s\n", text.c_str());
        return needed ? exitstatus::kUpdateNeeded : exitstatus::kOk;
    } catch (const std::exception& e) {
        return fail(std::string("Die Prüfung auf Aktualisierung ist fehlgeschlagen: ") + e.what(),
                    exitstatus::kOtherError);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (HasCmdLineSwitch(args, "check"))
        return runUpdateCheck();
    // The everyday start: nothing changed, and no window is needed to say so.
    if (HasCmdLineSwitch(args, "autoupdate") && clientinstfrm::startCurrentWithoutWindow(LoadWindowAhead)) {
        ZTAProgramm().ReleaseInstance();
        return ZTAProgramm().ExitStatus;
    }
    return RunWindow(argc, argv);
}
