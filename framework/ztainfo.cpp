/*
 * Message and error service behind one shared TZTAInfo. Messages are formatted from the catalogue,
 * logged, then shown in a dialog. Every registered exception is logged; those registered with flag
 * false also collect in a pending list. FehlerRaise turns that list into one EZTAError and clears
 * it, and FehlerTerminate clears it without raising. The list belongs to the single object that
 * ZTAInfo returns, so all callers share it.
 */
#include "framework/ztainfo.h"

#include <algorithm>

#include "framework/catalogue.h"
#include "framework/messages.h"
#include "framework/log.h"


TZTAInfo& ZTAInfo()
{
    // A function-local static is built on first use, so the pending list exists before any guard
    // registers into it.
    static TZTAInfo info;
    return info;
}

std::string ExceptionText(const std::exception_ptr& e)
{
    // A null pointer gives the same text as an exception not derived from std::exception.
    if (!e)
        return "unbekannter Fehler";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unbekannter Fehler";
    }
}

std::string TZTAInfo::GetMeldung_Formatiert(const TInfoKoord& koord, const TMeldungArgs& args) const
{
    std::string text = CatalogueText(koord);
    if (text.empty()) {
        // An unknown number still says what was meant, with its arguments.
        text = "Meldung " + koord.Modul + " " + std::to_string(koord.Nummer);
        for (const auto& a : args)
            text += " " + a;
        return text;
    }
    return FormatCatalogueText(text, args);
}

int TZTAInfo::ShowMeldung(int kind, const TInfoKoord& koord, const TMeldungArgs& args,
                          const std::string&, int, int, const std::string&, bool)
{
    const std::string text = GetMeldung_Formatiert(koord, args);
    // What the user was told belongs in the log too, for whoever helps later.
    ztalog::write("Meldung " + koord.Modul + " " + std::to_string(koord.Nummer) + ": " + text);
    return ShowMessageDialog(koord, args, kind, text);
}

int TZTAInfo::ShowMeldung(int kind, const TInfoKoord& koord, const std::string& text1, int n1,
                          int n2, const std::string& text2, bool flag)
{
    // Forwards with an empty argument list to the full overload.
    return ShowMeldung(kind, koord, TMeldungArgs{}, text1, n1, n2, text2, flag);
}

void TZTAInfo::WriteTextWithStamp(const std::string& text)
{
    ztalog::write(text);
}

void TZTAInfo::RegisterException(const std::string& context, const std::exception& e, bool flag)
{
    Register(context, e.what(), flag);
}

void TZTAInfo::RegisterException(const std::string& context, const std::exception_ptr& e, bool flag)
{
    Register(context, ExceptionText(e), flag);
}

void TZTAInfo::Register(const std::string& context, const std::string& text, bool flag)
{
    ztalog::write("Fehler in " + context + ": " + text);
    // With flag true the error is only logged and never reaches a check-point.
    if (!flag)
        pending_.push_back(context + ": " + text);
}

void RegisterCurrentException(const std::string& context, bool flag) noexcept
{
    try {
        // current_exception is only meaningful inside a catch block, which is why callers invoke
        // this from one.
        ZTAInfo().RegisterException(context, std::current_exception(), flag);
    } catch (...) {
        // Registering must never let anything escape a guard.
    }
}

void TZTAInfo::FehlerRaise(const std::string& context, int, const std::string&, const std::string&,
                           int, int)
{
    if (pending_.empty())
        return;
    // Two pending errors under context "X" give "X: 2 Fehler beim Freigeben; a: …; b: …".
    std::string text = context + ": " + std::to_string(pending_.size()) + " Fehler beim Freigeben";
    for (const auto& p : pending_)
        text += "; " + p;
    // Cleared before throwing, so the next check-point does not raise the same errors again.
    pending_.clear();
    throw EZTAError(text);
}

void TZTAInfo::FehlerTerminate(const std::string&, int, const std::string&, const std::string&, int,
                               int)
{
    pending_.clear();
}

void TZTAInfo::ZTAInfoProcessMessages(int maxMilliseconds)
{
    ProcessPendingMessages(maxMilliseconds);
}

std::string TZTAInfo::LogFilePath() const
{
    return ztalog::filePath();
}
