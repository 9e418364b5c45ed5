#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class Service;

// The lease book: who holds the sidecar, since when, and when the last lease ended.
// Times are seconds on the engine's clock.
struct WorkspaceEngineLeases {
    static constexpr double staleAge = 1800;

    QHash<QString, double> held;
    std::optional<double> lastReleased;

    // Drops leases held for 1,800 s or more; each ends at its taken time + 1,800 s.
    void expireStale(double now);
    // Ends a lease; an identifier that is not held changes nothing.
    void release(const QString& lease, double now);
};

// The sidecar process the engine runs while Studio is off.
class WorkspaceSidecar {
public:
    virtual ~WorkspaceSidecar() = default;
    virtual void start() = 0;
    virtual bool failed() const = 0;
    // SIGTERM to its process group, a kill after `graceMs`; `done` once it has ended.
    virtual void terminate(int graceMs, std::function<void()> done) = 0;
    // Gives up the service that runs the sidecar, still running, to a new owner (the
    // services list, when Studio is switched on); null when it runs none. Afterwards this
    // object no longer stops or deletes it.
    virtual Service* releaseService() { return nullptr; }
};

// The sidecar of a devtools service that is already running (the services list's, when
// Studio is switched off); owns the service until releaseService(). Null for a service
// that is no devtools service, and in a build without the service runtime.
std::unique_ptr<WorkspaceSidecar> runningServiceSidecar(Service* service);

// Keeps the devtools sidecar alive while the command-line tool or the MCP server holds a
// lease, and no longer: with Studio off it starts its own sidecar on the first lease and
// stops it once no lease has been held for a minute. Main thread.
class WorkspaceEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int checkIntervalMs = 15000;
    static constexpr double idlePeriod = 60;
    static constexpr int stopGraceMs = 5000;

    struct Hooks {
        std::function<bool()> studioOn;
        std::function<std::unique_ptr<WorkspaceSidecar>()> makeSidecar;
        std::function<void()> sidecarWentAway;
        std::function<void(const QString&, const QVariantMap&)> track;
        std::function<double()> now;
    };

    static WorkspaceEngine& shared();
    explicit WorkspaceEngine(Hooks hooks, QObject* parent = nullptr);
    ~WorkspaceEngine() override;

    // A lease identifier (a lower-case UUID); starts the sidecar when Studio is off.
    QString acquire(const QString& source);
    void release(const QString& lease);
    // Studio switched off: takes over its running sidecar when a lease is held.
    bool adoptHelper(std::unique_ptr<WorkspaceSidecar>& sidecar);
    // Studio switched on: hands the running sidecar over, if any.
    std::unique_ptr<WorkspaceSidecar> takeHelper();
    void shutdown();
    // The 15 s check.
    void stopIfIdle();

    const WorkspaceEngineLeases& leases() const { return m_leases; }
    bool hasSidecar() const { return m_helper != nullptr; }
    bool isStopping() const { return m_stopping; }
    bool isChecking() const { return m_timer.isActive(); }

private:
    void startSidecar();
    void scheduleCheck();

    Hooks m_hooks;
    WorkspaceEngineLeases m_leases;
    std::unique_ptr<WorkspaceSidecar> m_helper;
    bool m_stopping = false;
    QTimer m_timer;
    QString m_lastSource = QStringLiteral("cli");
};

} // namespace zenk
