#include "shell/ShellApiEnvironment.h"

#include "desktop/AppState.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/StudioBadgeFailureNotices.h"
#include "desktop/WorkspaceRegistry.h"
#include "capture/insights/InsightsPipeline.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/DumpEntriesView.h"
#include "studio/runners/RunnerHub.h"

namespace zenk {

ShellApiEnvironment::ShellApiEnvironment(AppState& state, std::shared_ptr<DevtoolsOrchestrator> studio)
    : m_state(&state), m_studio(std::move(studio))
{
}

std::optional<QString> ShellApiEnvironment::unavailable(ApiSubsystem subsystem) const
{
    if (subsystem == ApiSubsystem::studioOrchestrator && m_studio) return std::nullopt;
    return AppApiEnvironment::unavailable(subsystem);
}

void ShellApiEnvironment::browserConnected(const http::WebSocketSessionPtr& socket, const QString& site)
{
    if (m_studio) m_studio->browserConnected(socket, site);
}

void ShellApiEnvironment::browserDisconnected(const http::WebSocketSessionPtr& socket)
{
    if (m_studio) m_studio->browserDisconnected(socket);
}

void ShellApiEnvironment::receiveBrowserMessage(const QByteArray& text, const http::WebSocketSessionPtr& socket)
{
    if (m_studio) m_studio->receiveBrowserMessage(text, socket);
}

void ShellApiEnvironment::updatePageContext(const QString& site, const QJsonValue& context)
{
    if (m_studio) m_studio->updatePageContext(site, context);
}

void ShellApiEnvironment::recordPageLoad(const QString& site, const QJsonValue& error, const QJsonValue& context,
                                         const QJsonValue& request)
{
    if (m_studio) m_studio->recordPageLoad(site, error, context, request);
}

void ShellApiEnvironment::forwardCliPrompt(const QString& site, const QJsonObject& payload)
{
    if (m_studio) m_studio->forwardCliPrompt(site, payload);
}

bool ShellApiEnvironment::ensureDevStack(const QString& site)
{
    return m_studio && runners::RunnerHub::ensureDevStack(*m_studio, site);
}

void ShellApiEnvironment::dumpsCaptured(const QList<QPair<QString, QJsonObject>>& captured)
{
    if (!m_studio) return;
    std::weak_ptr<DevtoolsOrchestrator> weak = m_studio;
    m_studio->post([weak, captured] {
        if (auto studio = weak.lock()) runners::RunnerHub::of(*studio).dumpsFeed().deliver(studio->sessions(), captured);
    });
}

void ShellApiEnvironment::broadcastDumpsStatus(const QJsonObject&)
{
    // The feed builds the same message from the same settings on the studio's thread.
    if (m_studio) m_studio->broadcastDumpsStatus();
}

QString ShellApiEnvironment::renderDumps(const QList<QJsonObject>& entries, const QString& siteLabel, bool grouped,
                                        bool allSites)
{
    InsightsPipeline* pipeline = insightsPipeline();
    return dumpview::render(entries, siteLabel, allSites, pipeline ? &pipeline->store() : nullptr, grouped);
}

void ShellApiEnvironment::cliExited(const QString& site, int code, const std::optional<QString>& reason)
{
    if (m_studio) m_studio->cliExited(site, code, reason);
}

bool ShellApiEnvironment::interceptDumps() const
{
    return m_state ? m_state->interceptDumps() : AppApiEnvironment::interceptDumps();
}

void ShellApiEnvironment::setInterceptDumps(bool value)
{
    if (m_state)
        m_state->setInterceptDumps(value);
}

void ShellApiEnvironment::syncInterceptDumpsFromConfig()
{
    if (m_state)
        m_state->syncInterceptDumpsFromConfig();
}

bool ShellApiEnvironment::watchViaCLI() const
{
    return m_state && m_state->watchViaCLI();
}

double ShellApiEnvironment::minimumQueryDuration() const
{
    return m_state ? m_state->minimumQueryDuration() : 0;
}

void ShellApiEnvironment::setPayloadFilter(const QString& filter)
{
    if (m_state)
        m_state->setPayloadFilter(filter);
}

void ShellApiEnvironment::postUserNotification(const QString& title, const QString& body, const QVariantMap& userInfo)
{
    DesktopNotifications::shared().post(title, body, userInfo);
}

QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> ShellApiEnvironment::latestError(const QString& site)
{
    if (!m_studio)
        return {};
    return m_studio->latestErrorReport(site);
}

void ShellApiEnvironment::reportBadgeLoadFailure(const QString& host, const QString& reason)
{
    if (!m_state)
        return;
    StudioBadgeFailureNotices::Hooks hooks;
    hooks.post = [](const StudioBadgeFailureNotices::Notice& notice) {
        DesktopNotifications::shared().post(notice.title, notice.body, notice.userInfo, notice.category);
    };
    hooks.track = [this](const QString& event, const QVariantMap& properties) { trackEvent(event, properties); };
    hooks.parentSite = [](const QString& site) -> std::optional<QString> {
        if (const auto workspace = WorkspaceRegistry::workspace(site))
            return workspace->parentSite;
        return std::nullopt;
    };
    StudioBadgeFailureNotices::report(*m_state, host, reason, tld(), hooks);
}

void ShellApiEnvironment::broadcastSiteInfo()
{
    if (m_studio)
        m_studio->broadcastSiteInfo();
}

QJsonObject ShellApiEnvironment::processStatus(const QString& site)
{
    return m_studio ? m_studio->processStatus(site) : QJsonObject();
}

QJsonArray ShellApiEnvironment::processStatuses()
{
    return m_studio ? m_studio->processStatuses() : QJsonArray();
}

std::optional<QJsonObject> ShellApiEnvironment::controlProcess(const QString& site, const QString& process, bool start)
{
    return m_studio ? m_studio->controlProcess(site, process, start) : std::nullopt;
}

QJsonObject ShellApiEnvironment::runnerOutput(const QString& site, const QString& process, int limit)
{
    return m_studio ? m_studio->runnerOutput(site, process, limit) : QJsonObject();
}

} // namespace zenk
