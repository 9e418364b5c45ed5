#pragma once

#include "GuiLogWindowServices.h"

namespace zenk {

// The log window's services in the application: the clipboard, the browser and the
// user's editor through the shell's desktop and editor links, Studio as far as the
// shell offers it.
class ShellLogWindowServices : public GuiLogWindowServices {
public:
    void openInEditor(const QString& path, const std::optional<QString>& line) override;
    void openUrl(const QString& url) override;
    bool studioEnabled() const override;
};

// Fills the shell's log window with the log viewer: its content and, for every window
// made, a model over the shared log viewer model that follows the user's log font size.
void registerLogViewerWindow();

} // namespace zenk
