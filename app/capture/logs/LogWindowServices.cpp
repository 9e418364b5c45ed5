/*
 * Stands in for the log window's outside services where none are plugged in, and carries one log
 * entry over to Studio. The unplugged actions only log what they lack, while the devtools switch
 * and the default model are still read from the application's own state. canSendToStudio() decides
 * whether the hand-over is offered; sendEntryToStudio() builds the prompt, starts the agent and
 * then opens the page. Both rest on the record of the selected site.
 */
#include "capture/logs/LogWindowServices.h"

#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"
#include "core/ZenkConfig.h"
#include "platform/Log.h"
#include "services/DevtoolsSwitch.h"

#include <QUrl>

namespace zenk {

void UnpluggedLogWindowServices::copyText(const QString&)
{
    logLine(QStringLiteral("[Logs] Copying needs the interface layer's clipboard, which is not plugged in"));
}

void UnpluggedLogWindowServices::openInEditor(const QString& path, const std::optional<QString>&)
{
    logLine(QStringLiteral("[Logs] Cannot open ") + path
            + QStringLiteral(" in an editor: the application shell's editor helper is not plugged in"));
}

void UnpluggedLogWindowServices::openUrl(const QString& url)
{
    logLine(QStringLiteral("[Logs] Cannot open ") + url + QStringLiteral(": no browser hand-off is plugged in"));
}

bool UnpluggedLogWindowServices::devtoolsEnabled() const
{
    return devtoolsSwitch();
}

std::optional<QString> UnpluggedLogWindowServices::studioDefaultModel() const
{
    const QString model = ZenkConfig::load().aiAssistant.defaultModel;
    // An empty name in the configuration counts as no default model, so the caller gets nullopt.
    return model.isEmpty() ? std::nullopt : std::optional<QString>(model);
}

void UnpluggedLogWindowServices::startAgentPrompt(const QString& siteName, const QString&, const std::optional<QString>&,
                                                  const std::optional<QString>&, const QString&)
{
    logLine(QStringLiteral("[Logs] Cannot hand the entry to Studio for ") + siteName
            + QStringLiteral(": the studio orchestrator is not part of this build"));
}

namespace logview {

bool canSendToStudio(const LogViewerViewModel& model, const LogWindowServices& services)
{
    // The site lookup comes last and is skipped once a switch is off; with the unplugged services
    // studioEnabled() already ends it.
    return services.studioEnabled() && services.devtoolsEnabled() && services.hasStudioModels()
           && selectedSiteRecord(model) != nullptr;
}

void sendEntryToStudio(const LogEntry& entry, const LogViewerViewModel& model, LogWindowServices& services)
{
    const KestroSitePtr site = selectedSiteRecord(model);
    if (!site)
        return;
    const QString prompt = studioPrompt(studioEntryMarkdown(entry, model));
    std::optional<QString> defaultModel = services.studioDefaultModel();
    // Another implementation may return an empty string; reset here, agentForModel() and
    // startAgentPrompt() see one form of "no model".
    if (defaultModel && defaultModel->isEmpty())
        defaultModel.reset();
    const std::optional<QString> agent = agentForModel(defaultModel);
    services.startAgentPrompt(site->site(), prompt, agent, defaultModel, site->url());
    const QString address = studioAddress(site->url());
    const QUrl url(address, QUrl::StrictMode);
    // A relative address can be a valid QUrl, so scheme and host are checked too. The agent has
    // already been started, so a rejected address only leaves the browser closed.
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
        services.openUrl(address);
}

} // namespace logview
} // namespace zenk
