// Error wording: the error line of a failure (its head by the step that
// failed, the German reason in parentheses), and who holds a file that is
// in use.
#include <algorithm>
#include <iterator>

#include "engine/clientUpdate_p.h"
#include "platform/process.h"

namespace clientupdate {

namespace {

// The words around the path, by Step.
constexpr const char* kHeads[][2] = {
    {"Konnte Datei ", " nicht löschen"},     {"Konnte Verzeichnis ", " nicht löschen"},
    {"Konnte Verzeichnis ", " nicht lesen"}, {"Konnte Datei ", " nicht sperren"},
    {"Konnte Datei ", " nicht kopieren"},    {"Konnte Datei ", " nicht anlegen"},
    {"Konnte Ordner ", " nicht anlegen"},    {"Konnte die Kopie in ", " nicht abschließen"},
};

static_assert(std::size(kHeads) == static_cast<std::size_t>(Step::FinishCopy) + 1, "a head for every Step");

std::string headOf(Step step, const std::string& path)
{
    const auto& words = kHeads[static_cast<int>(step)];
    return words[0] + path + words[1];
}

} // namespace

platform::Status refusal(std::string sentence, std::string reason, platform::ErrorKind kind)
{
    // The head of the line is the Status's "what"; no path of its own, so
    // that its text reads as the line.
    return platform::Status::failure(std::move(sentence), {}, std::move(reason), kind);
}

platform::Status stepFailed(Step step, const std::string& path, std::string reason, platform::ErrorKind kind)
{
    return refusal(headOf(step, path), std::move(reason), kind);
}

platform::Status stepFailed(Step step, const std::string& path, const platform::Status& cause)
{
    return stepFailed(step, path, step == Step::LockFile ? lockReasonOf(cause, path) : reasonOf(cause, path),
                      cause.kind());
}

std::string errorLine(const platform::Status& failure)
{
    if (failure.ok())
        return {};
    const std::string reason = failure.germanReason();
    return reason.empty() ? failure.what() : failure.what() + " (" + reason + ")";
}

std::string reasonOf(const platform::Status& st, const std::string& subject)
{
    if (!st.path().empty() && st.path() != subject)
        return st.path() + ": " + st.germanReason();
    return st.germanReason();
}

// Naming every holder of a library that half the system has mapped would
// drown the line, so only the first few are named.
std::string holdersOf(const std::string& file)
{
    constexpr std::size_t kNamed = 5;
    std::vector<platform::ProcessUsingFile> holders = platform::processesUsingFile(file);
    if (holders.empty())
        return "benutzt von einem anderen Programm";
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::string text = "benutzt von ";
    for (std::size_t i = 0; i < holders.size() && i < kNamed; ++i) {
        if (i > 0)
            text += "; ";
        text += (holders[i].name.empty() ? "unbekanntes Programm" : holders[i].name) + ", Prozess "
            + std::to_string(holders[i].pid) + (holders[i].owner.empty() ? "" : ", " + holders[i].owner);
    }
    if (holders.size() > kNamed)
        text += " und " + std::to_string(holders.size() - kNamed) + " weitere Prozesse";
    return text;
}

std::string lockReasonOf(const platform::Status& st, const std::string& file)
{
    if (st.kind() == platform::ErrorKind::InUse)
        return holdersOf(file);
    return reasonOf(st, file);
}

std::string printable(const std::string& text)
{
    std::string r;
    for (unsigned char c : text.substr(0, 300))
        r += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return text.size() > 300 ? r + "..." : r;
}

} // namespace clientupdate
