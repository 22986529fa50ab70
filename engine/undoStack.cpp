// The undo stack: undos run newest first, each failure logged.
#include "engine/undoStack.h"

#include <exception>

#include "framework/ztainfo.h"

void UndoStack::push(std::string leftIfFailed, std::function<bool()> undo)
{
    steps_.push_back({std::move(leftIfFailed), std::move(undo)});
}

bool UndoStack::unwind()
{
    std::vector<Step> steps = std::move(steps_);
    steps_.clear();
    bool all = true;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        std::string reason;
        bool ok = false;
        try {
            ok = it->undo();
        } catch (...) {
            reason = ExceptionText(std::current_exception());
        }
        if (ok)
            continue;
        all = false;
        ZTAInfo().WriteTextWithStamp("Rückgängig machen fehlgeschlagen: " + it->leftIfFailed
                                     + (reason.empty() ? "" : " (" + reason + ")"));
    }
    return all;
}
