#pragma once

#include "api/AppApiEnvironment.h"

#include <QPointer>

#include <memory>

namespace zenk {

class AppState;
class DevtoolsOrchestrator;

// The internal API's environment inside the running application: the settings it reads
// and changes are AppState's (so a change from a route has the same effects as one from
// a window), and its notifications go to the desktop.
class ShellApiEnvironment : public AppApiEnvironment {
public:
    explicit ShellApiEnvironment(AppState& state, std::shared_ptr<DevtoolsOrchestrator> studio = nullptr);

    bool interceptDumps() const override;
    void setInterceptDumps(bool value) override;
    void syncInterceptDumpsFromConfig() override;
    bool watchViaCLI() const override;
    double minimumQueryDuration() const override;
    void setPayloadFilter(const QString& filter) override;
    void postUserNotification(const QString& title, const QString& body, const QVariantMap& userInfo) override;
    // A page could not load the studio badge: the user is told once per site, with the
    // offer to turn the badge off there.
    void reportBadgeLoadFailure(const QString& host, const QString& reason) override;

    // The studio's page sockets and page reports go to its orchestrator.
    std::optional<QString> unavailable(ApiSubsystem subsystem) const override;
    void browserConnected(const http::WebSocketSessionPtr& socket, const QString& site) override;
    void browserDisconnected(const http::WebSocketSessionPtr& socket) override;
    void receiveBrowserMessage(const QByteArray& text, const http::WebSocketSessionPtr& socket) override;
    void updatePageContext(const QString& site, const QJsonValue& context) override;
    void recordPageLoad(const QString& site, const QJsonValue& error, const QJsonValue& context,
                        const QJsonValue& request) override;
    void forwardCliPrompt(const QString& site, const QJsonObject& payload) override;
    // The dumps route's text: the studio's entries view with the requests' insights.
    QString renderDumps(const QList<QJsonObject>& entries, const QString& siteLabel, bool grouped, bool allSites) override;
    void cliExited(const QString& site, int code, const std::optional<QString>& reason) override;
    // The sites' information changed: every open studio page gets its site's again.
    void broadcastSiteInfo() override;
    // A served page's request may start the site's dev stack (auto-start).
    bool ensureDevStack(const QString& site) override;
    // The command-line tool's view and control of the studio's runners.
    QJsonObject processStatus(const QString& site) override;
    QJsonArray processStatuses() override;
    std::optional<QJsonObject> controlProcess(const QString& site, const QString& process, bool start) override;
    QJsonObject runnerOutput(const QString& site, const QString& process, int limit) override;
    // The server error the site's pages reported last, with the page context it came with.
    QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> latestError(const QString& site) override;
    // Captured dumps and the dumps status go to the studio pages' dumps feed.
    bool wantsCapturedDumps() const override { return m_studio != nullptr; }
    void dumpsCaptured(const QList<QPair<QString, QJsonObject>>& captured) override;
    void broadcastDumpsStatus(const QJsonObject& message) override;

private:
    QPointer<AppState> m_state;
    std::shared_ptr<DevtoolsOrchestrator> m_studio;
};

} // namespace zenk
