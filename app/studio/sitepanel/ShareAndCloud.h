#pragma once

#include "studio/DevtoolsSession.h"
#include "studio/sitepanel/CloudShipRun.h"
#include "studio/sitepanel/StudioSeams.h"

#include <QObject>

#include <map>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::sitepanel {

// The studio page's share ("lantaro.*") and cloud ("cloud.*") requests, relayed to the
// interfaces the shell fills. Without one, every request is answered with an error that
// names what is missing, never with a state that looks real.
class ShareAndCloud : public QObject {
    Q_OBJECT
public:
    ShareAndCloud(DevtoolsOrchestrator& orchestrator, QObject* parent = nullptr);
    // Tests hand in their own; the application's come from `StudioSeams`.
    void setSeams(std::shared_ptr<TunnelShare> tunnel, std::shared_ptr<CloudShip> cloud);

    bool handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);

    // The session's cloud run ("cloud-deploy" terminal and lifecycle hooks), made on
    // first use; a new session of the same key starts from a fresh one.
    std::shared_ptr<CloudShipRun> cloudRun(const std::shared_ptr<DevtoolsSession>& session);
    // The session's run when it has one.
    std::shared_ptr<CloudShipRun> existingCloudRun(const DevtoolsSession& session) const;
    // Tests shorten the wait before the second look at a failed run's output.
    void setCloudSecondLookMs(int ms);

    static QJsonObject fullStatus(const TunnelShare::State& state);
    static QJsonObject replyStatus(const TunnelShare::State& state, const std::optional<TunnelShare::Config>& config,
                                   const std::optional<QString>& error = std::nullopt);

private:
    std::shared_ptr<TunnelShare> tunnel() const;
    std::shared_ptr<CloudShip> cloud() const;
    void observe(const std::shared_ptr<DevtoolsSession>& session, TunnelShare& share);

    DevtoolsOrchestrator& m_orchestrator;
    bool m_seamsSet = false;
    std::shared_ptr<TunnelShare> m_tunnel;
    std::shared_ptr<CloudShip> m_cloud;
    std::map<QString, std::shared_ptr<void>> m_observations;
    std::map<QString, std::shared_ptr<CloudShipRun>> m_cloudRuns;
    std::map<QString, std::weak_ptr<DevtoolsSession>> m_cloudRunSessions;
    int m_secondLookMs = 600;
};

} // namespace zenk::sitepanel
