#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zenk {

class Service;
class ServicesManager;

// Brings one PHP version's pool back when the web server cannot reach it. A request
// names the version (the failing site's); the pool is probed first and restarted only
// when its socket ({base}/zenkMM.sock) does not accept a connection, and at most once
// per pool in `restartWindowSeconds`: a page that keeps failing, or any local process
// asking again and again, never restarts a healthy pool nor one pool in a loop, and
// never touches another version's pool. After the restart the pool's socket is
// watched until it accepts connections, with an nginx reload (graceful) in between.
// One repair per pool at a time; the outcome is kept for the internal API's status
// route and a failure is shown as a desktop notification.
class FpmRepair : public QObject {
    Q_OBJECT
public:
    static FpmRepair& shared();

    // Everything the repair touches outside itself; tests replace parts of it. Missing
    // members fall back to the real ones.
    struct Environment {
        // Monotonic seconds.
        std::function<double()> clock;
        // Whether a UNIX socket at the path accepts a connection.
        std::function<bool(const QString& path)> probe;
        // Runs `job` after `seconds`, off the main thread.
        std::function<void(double seconds, std::function<void()> job)> schedule;
        // Restarts the pool of one version (main thread): the registered "FPM-" + V is
        // killed and started again; without one, one is made, started and registered.
        std::function<void(const QString& version)> restartPool;
        // Sends SIGHUP to the tracked nginx; the completion runs on the main thread.
        std::function<void(std::function<void()> completion)> reloadNginx;
        // Shows the failure to the user (reason absent: the default body).
        std::function<void(const std::optional<QString>& reason)> notifyFailure;
        std::function<void(const QString& event, const QVariantMap& properties)> track;
        // The registry whose services are restarted and inspected.
        std::function<ServicesManager*()> registry;
    };

    // What a repair request did.
    enum class Outcome {
        restarting,      // the pool failed its probe: it is being restarted
        repairing,       // a repair of that pool runs already: nothing more
        healthy,         // the pool answers: nothing done
        versionMissing,  // the version is not installed: nothing to restart
        notStarting,     // restarted within the window and still not answering
    };
    struct Answer {
        Outcome outcome = Outcome::healthy;
        QString version;
        QStringList installed;          // the installed versions, newest first
        std::optional<QString> error;   // notStarting: what the last repair found
        QString log;                    // the pool's log file
        int retryAfter = 0;             // notStarting: seconds until a restart is allowed again
    };
    // "restarting", "repairing", "healthy", "version-missing", "not-starting".
    static QString outcomeName(Outcome outcome);

    // How one pool is doing, for the status route.
    struct PoolStatus {
        // "version-missing", "repairing", "healthy", "not-starting" (its last repair
        // failed) or "down".
        QString state;
        QString version;
        bool installed = false;
        bool repairing = false;
        bool healthy = false;
        std::optional<QString> error;   // the reason of its last repair that ended unhealthy
        QString log;
        QStringList installedVersions;
    };

    static constexpr double restartWindowSeconds = 30.0;

    explicit FpmRepair(QObject* parent = nullptr);

    void setEnvironment(Environment environment);

    // Repairs the pool of `version` (any thread) and answers at once. Only `restarting`
    // restarts anything; `completion` (optional) then gets healthy or not, once, at the
    // end. For `repairing` it is never called; for the other answers it is called at
    // once (true only for `healthy`).
    Answer repairPool(const QString& version, std::function<void(bool healthy)> completion = {});
    // The same for the active version's pool.
    void repair(std::function<void(bool healthy)> completion = {});

    PoolStatus poolStatus(const QString& version) const;

    // Whether any pool is being repaired; the reason of the last repair that ended
    // unhealthy (cleared when one ends healthy).
    bool isRepairing() const;
    std::optional<QString> lastRepairError() const;

    // Connects a stream socket to the path; false when the path (with its NUL) does not
    // fit into a socket address, or nothing accepts.
    static bool isSocketAlive(const QString& path);
    // {base}/zenk.sock
    static QString healthSocketPath();
    // {base}/Log/php-fpm-MM.log, where the pool of a version writes its errors.
    static QString poolLogPath(const QString& version);

    // "FPM-8.2:\n" + the last four non-empty, trimmed log lines; "" when none.
    static QString errorExcerpt(const Service& service);
    // The excerpt of the version's FPM service when it is in error; none otherwise.
    std::optional<QString> diagnose(const QString& version) const;

    // First `limit` characters (code points) of `text`.
    static QString notificationBody(const std::optional<QString>& reason, int limit = 160);

    static inline const QString defaultReason =
        QStringLiteral("PHP-FPM did not come back up. Check Zenk's Services panel and the php-fpm log.");

private:
    using Completion = std::function<void(bool)>;

    struct Pool {
        bool repairing = false;
        std::optional<double> restartedAt;
        std::optional<QString> lastError;
    };

    void runRepair(const QString& version, Completion completion);
    void waitForSocket(const QString& version, double deadline, std::optional<double> earlyFailAfter,
                       std::function<void(bool)> done);
    bool poolHasFailed(const QString& version);
    void reloadNginxPhase(const QString& version, Completion completion);
    void finishHealthy(const QString& version, const Completion& completion);
    void finishUnhealthy(const QString& version, const std::optional<QString>& reason, const Completion& completion);
    void diagnoseAndFinishUnhealthy(const QString& version, Completion completion);
    ServicesManager* registry() const;
    static QStringList installedVersions();

    Environment m_env;
    mutable QMutex m_state;  // guards the fields below
    QHash<QString, Pool> m_pools;
    std::optional<QString> m_lastRepairError;
};

// Sends a desktop notification through org.freedesktop.Notifications on the session
// bus (no actions, default sound). Prints a line when no notification server answers.
void sendDesktopNotification(const QString& summary, const QString& body);

} // namespace zenk
