// Recovery at start: finishing or undoing an update that a crash, a kill or
// a power loss interrupted, by what the tool's evidence says of the local
// folder and its aside folders (localcopy::Inspect).
#include <algorithm>
#include <vector>

#include "engine/clientUpdate.h"
#include "engine/clientUpdate_p.h"
#include "platform/path.h"

using namespace clientupdate;

namespace {

const char* const kCtxRecover = "TNLQ_ClientUpdate.RecoverInterrupted";

using localcopy::CopyState;

// An aside folder that deleting an old copy left on purpose: marked as the
// tool's, with nothing in it but the tool's own files and what the tool
// never deletes (subfolders, links to folders). The log named it when it
// was left; it is no unfinished work, and no start reports it again.
bool leftOnPurpose(const std::string& folder)
{
    auto open = platform::OpenFolder::openNoFollow(folder);
    if (!open)
        return false;
    auto entries = open->entries(false);
    if (!entries)
        return false;
    bool marked = false, kept = false, links = false;
    for (const auto& e : *entries) {
        if (localcopy::IsMarkerName(e.name))
            marked = true;
        else if (localcopy::IsOwnFile(e.name))
            continue;
        else if (e.kind == platform::EntryKind::File)
            return false;
        else
            kept = true;
        links = links || e.kind == platform::EntryKind::Link;
    }
    if (!marked || !kept)
        return false;
    // A link to a file is a file that deleting would have taken.
    if (links) {
        auto files = open->fileNames();
        return files && std::none_of(files->begin(), files->end(),
                                     [](const std::string& f) { return !localcopy::IsOwnFile(f); });
    }
    return true;
}

// The aside folders of local that may hold unfinished work.
std::vector<std::string> asidesToLookAt(const std::string& local)
{
    std::vector<std::string> found = localcopy::AsideFolders(local);
    std::erase_if(found, leftOnPurpose);
    return found;
}

} // namespace

std::string TNLQ_ClientUpdate::RecoverInterrupted(const std::string& local, const std::string& server,
                                                  const std::string& root)
{
    std::string report;
    std::string heading = "Unterbrochene Aktualisierung von " + local + " gefunden:";
    Guarded(kCtxRecover, [&] {
        FFehlerList.clear();
        if (!RefuseByIdentity(server, local, root).ok())
            return;
        const std::string folder = InstallationFolder(local);
        const auto link = platform::isSymbolicLink(folder);
        if (!link.ok()) {
            Failed(kCtxRecover, link.status());
            return;
        }
        if (*link)
            return;
        if (asidesToLookAt(folder).empty()) {
            const auto exists = platform::folderExists(folder);
            if (!exists.ok()) {
                Failed(kCtxRecover, exists.status());
                return;
            }
            if (!*exists || !localcopy::Inspect(folder).marked())
                return;
        }
        platform::FolderLock lock;
        if (const platform::Status busy = LockInstallation(lock, folder, false); !busy) {
            // Being worked on, not interrupted: not ours to repair now.
            heading = errorLine(busy) + ";";
            report = " beim Start nichts verändert.";
            return;
        }

        // The local folder and each aside folder, as the evidence shows them.
        const CopyState here = localcopy::Inspect(folder, server).state();
        struct Aside {
            std::string path;
            CopyState state;
        };
        std::vector<Aside> asides;
        for (const auto& a : asidesToLookAt(folder)) {
            if (holdsRunningProgram(a) || !RefuseByIdentity(server, a, root).ok()) {
                report += " Ordner " + a + " enthält das laufende Programm, den Server- oder den "
                          "Installationsordner und bleibt unberührt.";
                continue;
            }
            const CopyState st = localcopy::Inspect(a, server).state();
            if (st == CopyState::Other)
                report += " Fremder Ordner bleibt unberührt: " + a + ".";
            if (st != CopyState::Other)
                asides.push_back({a, st});
        }
        // The marker may name the aside folder with the previous copy;
        // anything else it names is not the tool's to move.
        std::string named;
        if (here == CopyState::Marked)
            if (const auto content = localcopy::ReadUnfinished(folder); content && !content->empty()) {
                if (localcopy::IsAsideOf(*content, folder))
                    named = platform::lexicallyPlain(*content);
                else
                    report += " Der Vermerk in " + folder + " nennt " + printable(*content)
                        + ", keinen Ordner daneben; nicht beachtet.";
            }

        // With a usable copy at the local path, what is known to be the
        // tool's and no longer needed goes: old complete copies (only with a
        // complete one in place), incomplete ones, remains.
        auto discardBeside = [&](CopyState kept) {
            for (const auto& a : asides) {
                const bool discard = a.state == CopyState::Marked || a.state == CopyState::Remains
                    || (kept == CopyState::Complete && a.state == CopyState::Complete)
                    || (kept == CopyState::Complete && a.state == CopyState::Empty);
                const auto present = platform::folderExists(a.path);
                if (!present.ok())
                    report += " Alte Kopie " + a.path + " nicht lesbar (" + present.status().germanReason()
                        + "); bleibt unberührt.";
                else if (discard && *present)
                    report += " Alte Kopie " + DiscardAside(a.path);
                else if (a.state == CopyState::HandCopy || a.state == CopyState::Complete)
                    report += " Frühere Kopie " + a.path + " bleibt unberührt.";
            }
        };

        if (here == CopyState::Complete || here == CopyState::HandCopy) {
            discardBeside(here);
            return;
        }
        if (here != CopyState::Missing && here != CopyState::Empty && here != CopyState::Marked) {
            report += " Der Ordner " + folder + " ist keine vollständige Kopie und trägt keinen Vermerk; "
                      "nichts verändert.";
            return;
        }

        // No usable copy at the local path: one complete copy beside it comes
        // back, chosen only where the evidence is unambiguous.
        std::vector<const Aside*> complete, hand;
        const Aside* chosen = nullptr;
        for (const auto& a : asides) {
            if (a.state == CopyState::Complete)
                complete.push_back(&a);
            if (a.state == CopyState::HandCopy)
                hand.push_back(&a);
            if (!named.empty() && a.path == named && (a.state == CopyState::Complete || a.state == CopyState::HandCopy))
                chosen = &a;
        }
        if (!chosen && complete.size() == 1)
            chosen = complete.front();
        if (!chosen && complete.empty() && hand.size() == 1)
            chosen = hand.front();
        if (!chosen) {
            if (complete.size() + hand.size() > 1)
                report += " Mehrere frühere Kopien, keine davon eindeutig die letzte; keine zurückgeholt.";
            if (here == CopyState::Marked)
                report += " Unvollständige Kopie " + folder + " bleibt, die nächste Aktualisierung ersetzt sie.";
            else
                report += " Keine frühere Kopie gefunden; die nächste Aktualisierung legt " + folder + " neu an.";
            return;
        }
        const CopyState restored = chosen->state;
        const std::string from = chosen->path;
        if (!PutBack(from, folder, &report)) {
            report += " Frühere Kopie " + from + " konnte nicht zurück";
            std::string lines;
            for (const auto& l : FFehlerList)
                lines += (lines.empty() ? ": " : "; ") + l;
            report += lines + ".";
            return;
        }
        std::erase_if(asides, [&](const Aside& a) { return a.path == from; });
        discardBeside(restored);
    });
    if (report.empty())
        return {};
    return heading + report;
}
