#pragma once

#include "studio/DevtoolsSession.h"
#include "studio/sitepanel/SiteServiceSelection.h"

#include <QObject>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::sitepanel {

// The studio page's site panel: the "site.info" picture of the site, its actions (editor,
// file manager, TLS, PHP pinning with the install it may need), the .env wiring of each
// service category, installing a service for a category and the site's databases. Lives
// on the orchestrator's thread; command-line runs go to the orchestrator's pool, installs
// to the main thread, and every answer comes back on the orchestrator's thread while the
// session lives. Answers go to every page of the session.
class SitePanel : public QObject {
    Q_OBJECT
public:
    SitePanel(DevtoolsOrchestrator& orchestrator, SitePanelEnvironment environment, QObject* parent = nullptr);
    void setEnvironment(SitePanelEnvironment environment) { m_env = std::move(environment); }
    const SitePanelEnvironment& environment() const { return m_env; }

    // True when the message is the panel's and was handled here.
    bool handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);

    // A fresh "site.info" to the pages of every session, queued behind the current work.
    void broadcastSiteInfoToAll();
    // The session's "site.info" to its pages, now (orchestrator thread).
    void sendSiteInfo(DevtoolsSession& session);

private:
    using SessionRef = std::weak_ptr<DevtoolsSession>;
    void performSiteAction(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    void isolate(const SessionRef& session, const PanelSite& site, const QString& version);
    void finishSiteAction(const SessionRef& session, const QString& action, const std::optional<QString>& error);
    void setSiteService(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    void sendServiceSetResult(DevtoolsSession& session, SiteServiceCategory category, const std::optional<QString>& error);
    void installSiteService(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    void finishServiceInstall(const SessionRef& session, SiteServiceCategory category, bool wire, const QString& siteAt,
                              const std::optional<SiteServiceRecord>& service, const std::optional<QString>& message);
    void sendSiteDatabases(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    void setSiteDatabase(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    // Runs `job` on the orchestrator's thread with the session, when it still lives.
    void later(const SessionRef& session, std::function<void(DevtoolsSession&)> job);

    DevtoolsOrchestrator& m_orchestrator;
    SitePanelEnvironment m_env;
};

} // namespace zenk::sitepanel
