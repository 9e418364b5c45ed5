#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace zenk {

class LogViewerViewModel;
struct LogEntry;

// What the log window needs from outside the log viewer: the clipboard and the browser
// (the interface layer), the user's editor (the application shell's editor helper) and
// Studio (the studio orchestrator and model list). The window holds one; tests record.
class LogWindowServices {
public:
    virtual ~LogWindowServices() = default;

    virtual void copyText(const QString& text) = 0;
    // Opens the file at the line in the user's editor.
    virtual void openInEditor(const QString& path, const std::optional<QString>& line) = 0;
    virtual void openUrl(const QString& url) = 0;

    // Studio: switched on in the settings, the devtools switch on, and models to offer.
    virtual bool studioEnabled() const = 0;
    virtual bool devtoolsEnabled() const = 0;
    virtual bool hasStudioModels() const = 0;
    // The Studio section's default model of the configuration.
    virtual std::optional<QString> studioDefaultModel() const = 0;
    // Starts an agent conversation in the site's studio session (on the orchestrator's
    // own queue; returns at once).
    virtual void startAgentPrompt(const QString& siteName, const QString& prompt, const std::optional<QString>& agent,
                                  const std::optional<QString>& model, const QString& siteUrl) = 0;
};

// The window's services when no interface layer, editor helper or Studio is plugged in:
// each action says on standard output what it lacks, and Studio is never offered.
class UnpluggedLogWindowServices : public LogWindowServices {
public:
    void copyText(const QString& text) override;
    void openInEditor(const QString& path, const std::optional<QString>& line) override;
    void openUrl(const QString& url) override;
    bool studioEnabled() const override { return false; }
    bool devtoolsEnabled() const override;
    bool hasStudioModels() const override { return false; }
    std::optional<QString> studioDefaultModel() const override;
    void startAgentPrompt(const QString& siteName, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& siteUrl) override;
};

namespace logview {

// Whether "Fix with AI" is offered: Studio on, the devtools switch on, models to choose
// from, and a site record for the selected site.
bool canSendToStudio(const LogViewerViewModel& model, const LogWindowServices& services);
// Hands the entry to the site's studio session and opens the site's studio page.
// Nothing happens without a site record.
void sendEntryToStudio(const LogEntry& entry, const LogViewerViewModel& model, LogWindowServices& services);

} // namespace logview
} // namespace zenk
