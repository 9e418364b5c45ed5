#include "studio/sitepanel/ShareAndCloud.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"

#include <QPointer>

namespace zenk::sitepanel {

using studiojson::text;

std::shared_ptr<TunnelShare>& StudioSeams::tunnelShare()
{
    static std::shared_ptr<TunnelShare> share;
    return share;
}

std::shared_ptr<CloudShip>& StudioSeams::cloudShip()
{
    static std::shared_ptr<CloudShip> ship;
    return ship;
}

namespace {
const QString kNoTunnel = QStringLiteral("No tunnel share is registered for the studio (TunnelShare is missing: the shell's Sharing wiring is not running)");
const QString kNoCloud = QStringLiteral("No cloud account service is registered for the studio (CloudShip is missing: the shell's cloud deploy wiring is not running)");

QJsonValue orNull(const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); }
} // namespace

ShareAndCloud::ShareAndCloud(DevtoolsOrchestrator& orchestrator, QObject* parent) : QObject(parent), m_orchestrator(orchestrator) {}

void ShareAndCloud::setSeams(std::shared_ptr<TunnelShare> tunnel, std::shared_ptr<CloudShip> cloud)
{
    m_seamsSet = true;
    m_tunnel = std::move(tunnel);
    m_cloud = std::move(cloud);
    m_observations.clear();
}

std::shared_ptr<TunnelShare> ShareAndCloud::tunnel() const { return m_seamsSet ? m_tunnel : StudioSeams::tunnelShare(); }
std::shared_ptr<CloudShip> ShareAndCloud::cloud() const { return m_seamsSet ? m_cloud : StudioSeams::cloudShip(); }

QJsonObject ShareAndCloud::fullStatus(const TunnelShare::State& state)
{
    return {{"type", "lantaro.status"},
            {"running", state.running},
            {"sharedUrl", orNull(state.sharedUrl)},
            {"dashboardUrl", orNull(state.dashboardUrl)},
            {"error", orNull(state.error)}};
}

QJsonObject ShareAndCloud::replyStatus(const TunnelShare::State& state, const std::optional<TunnelShare::Config>& config,
                                       const std::optional<QString>& error)
{
    QJsonObject reply{{"type", "lantaro.status"}, {"running", state.running}};
    if (config) {
        reply.insert("tokenSet", config->tokenSet);
        if (!config->plan.isEmpty()) reply.insert("plan", config->plan);
    }
    if (state.sharedUrl) reply.insert("sharedUrl", *state.sharedUrl);
    if (state.dashboardUrl) reply.insert("dashboardUrl", *state.dashboardUrl);
    if (error) reply.insert("error", *error);
    else if (state.error) reply.insert("error", *state.error);
    return reply;
}

void ShareAndCloud::observe(const std::shared_ptr<DevtoolsSession>& session, TunnelShare& share)
{
    // A site unknown now is looked for again at the next request.
    if (m_observations.count(session->site) || !share.hasSite(session->site)) return;
    QPointer<DevtoolsOrchestrator> orchestrator(&m_orchestrator);
    std::weak_ptr<DevtoolsSession> weak = session;
    m_observations[session->site] = share.observe(session->site, [orchestrator, weak](const TunnelShare::State& state) {
        if (!orchestrator) return;
        orchestrator->post([weak, state] {
            if (auto live = weak.lock()) live->broadcast(fullStatus(state));
        });
    });
}

std::shared_ptr<CloudShipRun> ShareAndCloud::cloudRun(const std::shared_ptr<DevtoolsSession>& session)
{
    auto& run = m_cloudRuns[session->site];
    auto& owner = m_cloudRunSessions[session->site];
    if (!run || owner.lock() != session) {
        QPointer<ShareAndCloud> self(this);
        run = std::make_shared<CloudShipRun>(m_orchestrator, session, [self]() -> std::shared_ptr<CloudShip> {
            return self ? self->cloud() : nullptr;
        });
        run->setSecondLookMs(m_secondLookMs);
        owner = session;
    }
    return run;
}

void ShareAndCloud::setCloudSecondLookMs(int ms)
{
    m_secondLookMs = ms;
    for (auto& [site, run] : m_cloudRuns) run->setSecondLookMs(ms);
}

std::shared_ptr<CloudShipRun> ShareAndCloud::existingCloudRun(const DevtoolsSession& session) const
{
    const auto owner = m_cloudRunSessions.find(session.site);
    if (owner == m_cloudRunSessions.end() || owner->second.lock().get() != &session) return nullptr;
    const auto run = m_cloudRuns.find(session.site);
    return run == m_cloudRuns.end() ? nullptr : run->second;
}

bool ShareAndCloud::handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString type = text(message, QLatin1String("type"));
    if (type.startsWith(QLatin1String("lantaro."))) {
        const auto share = tunnel();
        if (!share) {
            session->broadcast({{"type", "lantaro.status"}, {"running", false}, {"error", kNoTunnel}});
            return true;
        }
        QPointer<DevtoolsOrchestrator> orchestrator(&m_orchestrator);
        std::weak_ptr<DevtoolsSession> weak = session;
        const QString site = session->site;
        auto replyLater = [orchestrator, weak, share, site](std::optional<TunnelShare::Config> config, std::optional<QString> error) {
            if (!orchestrator) return;
            orchestrator->post([weak, share, site, config, error] {
                if (auto live = weak.lock()) live->broadcast(replyStatus(share->state(site), config, error));
            });
        };
        // A configuration that could not be asked for reads as no token, with the reason.
        auto replyWithConfig = [replyLater](const TunnelShare::ConfigRead& read) {
            if (read) replyLater(*read, std::nullopt);
            else replyLater(TunnelShare::Config{}, read.error());
        };
        const auto track = m_orchestrator.environment().track;
        if (type == QLatin1String("lantaro.status.request")) {
            observe(session, *share);
            share->readConfig(replyWithConfig);
        } else if (type == QLatin1String("lantaro.token.set")) {
            const QString token = text(message, QLatin1String("token")).trimmed();
            if (token.isEmpty()) {
                // Nothing is handed to the tunnel client.
                session->broadcast(replyStatus(share->state(site), std::nullopt, QStringLiteral("Token cannot be empty")));
                return true;
            }
            share->storeToken(token, [share, orchestrator, track, replyLater, replyWithConfig](const std::optional<QString>& error) {
                if (error) return replyLater(std::nullopt, error);
                if (orchestrator && track)
                    orchestrator->post([track] { track(QStringLiteral("devtools_lantaro_token_set"), {}); });
                share->readConfig(replyWithConfig);
            });
        } else if (type == QLatin1String("lantaro.start")) {
            if (!share->hasSite(site)) {
                session->broadcast(replyStatus(share->state(site), std::nullopt, QStringLiteral("Site not found")));
                return true;
            }
            observe(session, *share);
            // Idle or failed: started; starting, running or stopping: left as it goes.
            if (!share->state(site).running) {
                if (track) track(QStringLiteral("devtools_lantaro_share"), {});
                share->start(site);
            }
        } else if (type == QLatin1String("lantaro.stop")) {
            if (share->hasSite(site)) share->stop(site);
        } else {
            return false;
        }
        return true;
    }
    if (type == QLatin1String("prompt.response")) {
        cloudRun(session)->answer(message);
        return true;
    }
    // The deploy's terminal stays attached while its run goes.
    if (type == QLatin1String("term.detach") && text(message, QLatin1String("terminalId")) == CloudShipRun::kTerminal) {
        const auto run = existingCloudRun(*session);
        return run && run->running();
    }
    if (type.startsWith(QLatin1String("cloud."))) {
        const auto ship = cloud();
        if (!ship) {
            if (type == QLatin1String("cloud.status.request"))
                session->broadcast({{"type", "cloud.status"}, {"connected", false}, {"shipping", false}, {"error", kNoCloud}});
            else
                session->broadcast({{"type", "cloud.error"}, {"message", kNoCloud}});
            return true;
        }
        if (type == QLatin1String("cloud.status.request")) {
            cloudRun(session)->sendStatus();
        } else if (type == QLatin1String("cloud.connect")) {
            ship->signIn();
        } else if (type == QLatin1String("cloud.ship")) {
            cloudRun(session)->ship();
        } else if (type == QLatin1String("cloud.ship.cancel")) {
            cloudRun(session)->cancel();
        } else {
            return false;
        }
        return true;
    }
    return false;
}

} // namespace zenk::sitepanel
