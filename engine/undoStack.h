#pragma once
// The undo of an action that takes several steps: each step that succeeded
// pushes how it is undone; when a later step fails, the undos run newest
// first. An undo that fails (returns false or throws) is logged with what it
// leaves behind, and the older ones still run: a failed undo is never
// dropped silently, because whoever repairs the client must find its
// remains. Deliberately small: a list of functions, no step classes.
#include <functional>
#include <string>
#include <vector>

class UndoStack {
public:
    // leftIfFailed: what stays behind when this undo fails, for the log
    // line ("Rückgängig machen fehlgeschlagen: <leftIfFailed>").
    void push(std::string leftIfFailed, std::function<bool()> undo);
    // Runs the undos, newest first, and forgets them. False when any failed.
    bool unwind();
    // The action succeeded: nothing is undone.
    void dismiss() { steps_.clear(); }
    bool empty() const { return steps_.empty(); }

private:
    struct Step {
        std::string leftIfFailed;
        std::function<bool()> undo;
    };
    std::vector<Step> steps_;
};
