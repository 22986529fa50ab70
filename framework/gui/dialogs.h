#pragma once
// The dialogs of the GUI part: real message boxes and the folder picker.
#include <optional>
#include <string>

#include "framework/messages.h"

class QWidget;

// Shows messages as Qt message boxes and processes Qt events. Installed by
// InstallDialogSink for the lifetime of the program (it needs a
// QApplication to show anything; without one it answers like the headless
// sink).
class TDialogSink : public TMessageSink {
public:
    int ShowMessage(int kind, const std::string& text) override;
    void ShowError(const std::string& text) override;
    void ProcessMessages(int maxMilliseconds) override;
};

// Makes the dialogs of this part the ones the core shows.
void InstallDialogSink();

// The desktop's folder dialog; nullopt when cancelled.
std::optional<std::string> SelectDirectory(const std::string& caption, const std::string& root,
                                           const std::string& initial, QWidget* parent);
