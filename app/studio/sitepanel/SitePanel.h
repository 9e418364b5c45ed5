#pragma once

#include "studio/DevtoolsSession.h"
#include "studio/sitepanel/SiteServiceSelection.h"

#include <QObject>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::sitepanel {

// The studio page's site panel actions that change the site: pointing a service category
// of the site's .env at a stored service, a built-in option or back to the site's own
// values. Lives on the orchestrator's thread; slow work (creating a database) runs on the
// orchestrator's pool and answers back on its thread while the session lives.
class SitePanel : public QObject {
    Q_OBJECT
public:
    SitePanel(DevtoolsOrchestrator& orchestrator, SitePanelEnvironment environment, QObject* parent = nullptr);
    void setEnvironment(SitePanelEnvironment environment) { m_env = std::move(environment); }

    // True when the message is the panel's and was handled here.
    bool handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);

private:
    void setSiteService(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    void sendServiceSetResult(DevtoolsSession& session, SiteServiceCategory category, const std::optional<QString>& error);

    DevtoolsOrchestrator& m_orchestrator;
    SitePanelEnvironment m_env;
};

} // namespace zenk::sitepanel
