#pragma once

#include "studio/DevtoolsSession.h"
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
};

} // namespace zenk::sitepanel
