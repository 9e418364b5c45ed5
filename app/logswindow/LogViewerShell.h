#pragma once

#include "GuiLogWindowServices.h"

#include <functional>

namespace zenk {

// The log window's services in the application: the clipboard, the browser and the
// user's editor through the shell's desktop and editor links, Studio as far as the
// shell offers it.
class ShellLogWindowServices : public GuiLogWindowServices {
public:
    void openInEditor(const QString& path, const std::optional<QString>& line) override;
    void openUrl(const QString& url) override;
    bool studioEnabled() const override;
    bool hasStudioModels() const override;
    // To the application's studio orchestrator; logged when no studio took it.
    void startAgentPrompt(const QString& siteName, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& siteUrl) override;
    // Whether the studio's model picker knows a model; the shell fills it (none known until then).
    static std::function<bool()>& studioModelsKnown();
};

// Fills the shell's log window with the log viewer: its content and, for every window
// made, a model over the shared log viewer model that follows the user's log font size.
void registerLogViewerWindow();

} // namespace zenk
