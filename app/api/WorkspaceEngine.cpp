/*
 * Keeps a helper service running while workspace operations hold leases, and stops it after an
 * idle period. acquire records a lease and starts the helper if the studio does not already run
 * and none is there; release only notes the time, and the timer's stopIfIdle does the stopping.
 * While a stop is under way m_stopping blocks new starts, and the stop's callback makes up for any
 * that were needed. adoptHelper and takeHelper move a running helper in and out without a restart.
 * Apart from the clock, each hook may be empty.
 */
#include "api/WorkspaceEngine.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QPointer>
#include <QUuid>

#if ZENK_API_HAS_APP_ENVIRONMENT
#include "core/UsageEvents.h"
#include "services/DevtoolsSwitch.h"
#include "services/ZenkDevtools.h"
#endif

namespace zenk {

void WorkspaceEngineLeases::expireStale(double now)
{
    for (auto it = held.begin(); it != held.end();) {
        if (now - it.value() >= staleAge) {
            // The lease counts as ended when it became stale, not when that was noticed. If
            // staleAge were 600, a lease taken at 1000 and found at 1700 would end at 1600, so the
            // idle period is not stretched by a late check.
            const double ended = it.value() + staleAge;
            lastReleased = lastReleased ? std::max(*lastReleased, ended) : ended;
            it = held.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkspaceEngineLeases::release(const QString& lease, double now)
{
    // An unknown, expired or already released lease must not move lastReleased, or it would
    // prolong the idle period.
    if (!held.remove(lease))
        return;
    lastReleased = lastReleased ? std::max(*lastReleased, now) : now;
}

namespace {

#if ZENK_API_HAS_APP_ENVIRONMENT
// The sidecar as a service of its own, run as the user.
class ServiceSidecar final : public WorkspaceSidecar {
public:
    ServiceSidecar() : m_service(std::make_unique<ZenkDevtools>()) {}
    explicit ServiceSidecar(ZenkDevtools* running) : m_service(running) {}
    void start() override
    {
        m_service->clearLogs();
        m_service->start();
    }
    bool failed() const override { return m_service && m_service->status() == Status::error; }
    Service* releaseService() override { return m_service.release(); }
    void terminate(int graceMs, std::function<void()> done) override
    {
        if (!m_service) {
            done();
            return;
        }
        // The service object lives until its process has ended, then goes.
        ZenkDevtools* service = m_service.release();
        // The status signal, the forced kill and the direct check below can each call finish; the
        // shared flag lets done and the deletion happen once.
        auto finished = std::make_shared<bool>(false);
        auto finish = [finished, done, service] {
            if (*finished) return;
            *finished = true;
            done();
            service->deleteLater();
        };
        QObject::connect(service, &Service::statusChanged, service, [finish](Status s) {
            if (s != Status::active) finish();
        });
        // With the service as context, the timer call is dropped once the service is deleted.
        QTimer::singleShot(graceMs, service, [service, finished, finish] {
            if (!*finished) service->forceKill(finish);
        });
        service->stop();
        // A service that was not running may send no status change, so the end is reported here. A
        // pending start is left to the signal or the kill timer.
        if (service->status() != Status::active && !service->isStartPending())
            finish();
    }

private:
    std::unique_ptr<ZenkDevtools> m_service;
};
#endif

} // namespace

std::unique_ptr<WorkspaceSidecar> runningServiceSidecar(Service* service)
{
#if ZENK_API_HAS_APP_ENVIRONMENT
    // On a match the returned sidecar owns the service and deletes it unless it is released. With
    // a null result ownership stays with the caller.
    if (auto* devtools = qobject_cast<ZenkDevtools*>(service))
        return std::make_unique<ServiceSidecar>(devtools);
#else
    Q_UNUSED(service);
#endif
    return nullptr;
}

namespace {

WorkspaceEngine::Hooks productionHooks()
{
    WorkspaceEngine::Hooks hooks;
    hooks.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
#if ZENK_API_HAS_APP_ENVIRONMENT
    hooks.studioOn = [] { return devtoolsSwitch(); };
    hooks.makeSidecar = [] { return std::make_unique<ServiceSidecar>(); };
    hooks.sidecarWentAway = [] { notifySidecarStopped(); };
    hooks.track = [](const QString& name, const QVariantMap& properties) { UsageAnalytics::shared().track(name, properties); };
#endif
    return hooks;
}

} // namespace

WorkspaceEngine& WorkspaceEngine::shared()
{
    // The engine is not deleted at exit, so its destructor does not stop the helper; shutdown does
    // that.
    static auto* engine = new WorkspaceEngine(productionHooks());
    return *engine;
}

WorkspaceEngine::WorkspaceEngine(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // The clock is called without a check elsewhere, so it needs a default.
    if (!m_hooks.now)
        m_hooks.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    m_timer.setInterval(checkIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WorkspaceEngine::stopIfIdle);
}

WorkspaceEngine::~WorkspaceEngine() = default;

QString WorkspaceEngine::acquire(const QString& source)
{
    m_lastSource = source;
    const double now = m_hooks.now();
    m_leases.expireStale(now);
    const QString lease = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    m_leases.held.insert(lease, now);
    // A failed helper would otherwise count as present and block the start below.
    if (m_helper && m_helper->failed())
        m_helper.reset();
    const bool studio = m_hooks.studioOn && m_hooks.studioOn();
    // During a stop the lease is merely recorded; the callback in stopIfIdle sees it and starts a
    // new helper.
    if (!studio && !m_helper && !m_stopping)
        startSidecar();
    return lease;
}

void WorkspaceEngine::release(const QString& lease)
{
    m_leases.release(lease, m_hooks.now());
}

void WorkspaceEngine::startSidecar()
{
    if (!m_hooks.makeSidecar) {
        logLine(QStringLiteral("[WorkspaceEngine] Zenk Devtools is not part of this build; leases are only recorded"));
        return;
    }
    logLine(QStringLiteral("[WorkspaceEngine] Starting Zenk Devtools for a workspace operation"));
    m_helper = m_hooks.makeSidecar();
    m_helper->start();
    scheduleCheck();
    if (m_hooks.track)
        m_hooks.track(QStringLiteral("workspace_engine_started"), {{QStringLiteral("source"), m_lastSource}});
}

void WorkspaceEngine::scheduleCheck()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void WorkspaceEngine::stopIfIdle()
{
    const double now = m_hooks.now();
    m_leases.expireStale(now);
    if (!m_helper || !m_leases.held.isEmpty())
        return;
    if (m_leases.lastReleased && now - *m_leases.lastReleased < idlePeriod)
        return;
    logLine(QStringLiteral("[WorkspaceEngine] No workspace operation for a minute, stopping Zenk Devtools"));
    // The callback must be copyable and has to keep the sidecar alive until it has ended, hence
    // shared ownership.
    std::shared_ptr<WorkspaceSidecar> stopping(std::move(m_helper));
    // Set before terminate, which may report the end at once; the queued call then clears it from
    // the event loop.
    m_stopping = true;
    m_timer.stop();
    if (m_hooks.sidecarWentAway)
        m_hooks.sidecarWentAway();
    QPointer<WorkspaceEngine> self(this);
    stopping->terminate(stopGraceMs, [self, stopping] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self) return;
                self->m_stopping = false;
                const bool studio = self->m_hooks.studioOn && self->m_hooks.studioOn();
                // Leases taken during the stop did not start a helper, so it is done now unless
                // the studio has been switched on.
                if (!self->m_leases.held.isEmpty() && !studio)
                    self->startSidecar();
            },
            Qt::QueuedConnection);
    });
}

bool WorkspaceEngine::adoptHelper(std::unique_ptr<WorkspaceSidecar>& sidecar)
{
    m_leases.expireStale(m_hooks.now());
    // On refusal the caller's pointer is untouched and it still owns the sidecar; on success the
    // pointer is left empty.
    if (m_leases.held.isEmpty() || m_helper || m_stopping)
        return false;
    m_helper = std::move(sidecar);
    scheduleCheck();
    return true;
}

std::unique_ptr<WorkspaceSidecar> WorkspaceEngine::takeHelper()
{
    if (!m_helper || m_stopping)
        return nullptr;
    // The new owner decides when to stop the helper, so the idle check ends here; held leases stay
    // recorded.
    m_timer.stop();
    return std::move(m_helper);
}

void WorkspaceEngine::shutdown()
{
    m_timer.stop();
    if (m_helper) {
        if (m_hooks.sidecarWentAway)
            m_hooks.sidecarWentAway();
        std::shared_ptr<WorkspaceSidecar> stopping(std::move(m_helper));
        // Does not wait for the process to end; the otherwise empty callback keeps the sidecar
        // alive until then.
        stopping->terminate(stopGraceMs, [stopping] {});
    }
    m_helper.reset();
}

} // namespace zenk
