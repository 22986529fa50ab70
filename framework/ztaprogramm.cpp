#include "framework/ztaprogramm.h"

#include "framework/messages.h"
#include "platform/env.h"
#include "framework/log.h"
#include "framework/mrvsettings.h"
#include "framework/ztainfo.h"
#include "platform/fs.h"
#include "platform/path.h"

bool HasCmdLineSwitch(const std::vector<std::string>& args, const std::string& name)
{
    for (const std::string& a : args) {
        if (a.size() != name.size() + 1)
            continue;
        if (a[0] != '-' && a[0] != '/' && a[0] != '\\')
            continue;
        if (platform::sameTextAscii(a.substr(1), name))
            return true;
    }
    return false;
}

TZTAProgramm& ZTAProgramm()
{
    static TZTAProgramm p;
    return p;
}

void TZTAProgramm::Init(const std::string& code, int, int instanceRule, int, bool)
{
    // Once per program, however often it is set up (a start without a
    // window, then with one).
    if (code_ != code) {
        ztalog::write("Programm " + code + " gestartet");
        // Whoever reads the log must know that no dialog reached the user.
        if (const auto record = platform::getEnv(DialogHook::kProcessLogVariable); record && !record->empty())
            ztalog::write("Dialoge werden nicht angezeigt, sondern in " + *record + " aufgezeichnet");
    }
    code_ = code;
    if (instanceRule != 5 || instanceLock_.held())
        return;
    const auto config = platform::getEnv(mrvini::kEnvConfigFile);
    if (!config || config->empty())
        return;
    const platform::Status taken = instanceLock_.tryTake(code, *config);
    if (taken.ok())
        return;
    if (taken.kind() == platform::ErrorKind::InUse)
        throw EZTASecondInstance("Das Programm " + code + " läuft bereits für die Konfiguration " + *config
                                 + ".");
    // A configuration whose folder does not exist has no local installation
    // to protect. Anything else: two unlocked runs on one local folder would
    // destroy it, so the program does not run.
    if (taken.kind() == platform::ErrorKind::NotFound)
        return;
    throw EZTAError("Das Programm " + code + " kann die Konfiguration " + *config
                    + " nicht für sich sperren: " + taken.text());
}

void TZTAProgramm::ReleaseInstance()
{
    instanceLock_.release();
}

bool TZTAProgramm::WorkStartTry(const void*, const std::string& context, int)
{
    if (busy_) {
        ztalog::write("Aktion " + context + " abgewiesen: " + context_ + " läuft noch");
        return false;
    }
    busy_ = true;
    context_ = context;
    return true;
}

void TZTAProgramm::WorkDone(const void*)
{
    busy_ = false;
    context_.clear();
}

void TZTAProgramm::ShowException(const std::exception& e, bool)
{
    ztalog::write(std::string("Fehler: ") + e.what());
    ShowErrorDialog(e.what());
}
