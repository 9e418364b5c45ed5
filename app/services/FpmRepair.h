#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zenk {

class Service;
class ServicesManager;

// Brings PHP back when the web server cannot reach it: kills every PHP-FPM process of
// this user started from the product's FPM folder, clears what dead masters leave
// behind (PID files, sockets), restarts the FPM services and watches the global FPM
// socket ({base}/zenk.sock) until it accepts connections, escalating from an nginx
// reload to a full nginx restart. One repair at a time; the outcome is kept for the
// internal API's status route and a failure is shown as a desktop notification.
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
        // Kills every FPM process of the product; the completion runs on the main thread.
        std::function<void(std::function<void()> completion)> killFpmProcesses;
        // Sends SIGHUP to the tracked nginx; the completion runs on the main thread.
        std::function<void(std::function<void()> completion)> reloadNginx;
        // Shows the failure to the user (reason absent: the default body).
        std::function<void(const std::optional<QString>& reason)> notifyFailure;
        std::function<void(const QString& event, const QVariantMap& properties)> track;
        // The registry whose services are restarted and inspected.
        std::function<ServicesManager*()> registry;
    };

    explicit FpmRepair(QObject* parent = nullptr);

    void setEnvironment(Environment environment);

    // Starts a repair and returns at once. While one runs, returns at once and never
    // calls `completion`; otherwise `completion` (optional) gets healthy or not, once.
    void repair(std::function<void(bool healthy)> completion = {});

    // State for the status route.
    bool isRepairing() const;
    std::optional<QString> lastRepairError() const;

    // Connects a stream socket to the path; false when the path (with its NUL) does not
    // fit into a socket address, or nothing accepts.
    static bool isSocketAlive(const QString& path);
    // {base}/zenk.sock
    static QString healthSocketPath();

    // "FPM-8.2:\n" + the last four non-empty, trimmed log lines; "" when none.
    static QString errorExcerpt(const Service& service);
    // Excerpts of every FPM service in error (debug twins excluded), joined by a blank
    // line; none when there is none.
    std::optional<QString> diagnose() const;

    // First `limit` characters (code points) of `text`.
    static QString notificationBody(const std::optional<QString>& reason, int limit = 160);

    static inline const QString defaultReason =
        QStringLiteral("PHP-FPM did not come back up. Check Zenk's Services panel and the php-fpm log.");

private:
    using Completion = std::function<void(bool)>;

    void afterKill(Completion completion);
    void restartFpmServices();
    void waitForSocket(double deadline, std::optional<double> earlyFailAfter, std::function<void(bool)> done);
    void probeOnce(double deadline, std::optional<double> earlyFailAfter, std::function<void(bool)> done);
    bool activeFpmHasFailed();
    void reloadNginxPhase(Completion completion);
    void escalateToNginxRestart(Completion completion);
    void finishHealthy(const Completion& completion);
    void finishUnhealthy(const std::optional<QString>& reason, const Completion& completion);
    void diagnoseAndFinishUnhealthy(Completion completion);
    ServicesManager* registry() const;

    Environment m_env;
    mutable QMutex m_state;  // guards the two fields below
    bool m_repairing = false;
    std::optional<QString> m_lastRepairError;
};

// Sends a desktop notification through org.freedesktop.Notifications on the session
// bus (no actions, default sound). Prints a line when no notification server answers.
void sendDesktopNotification(const QString& summary, const QString& body);

} // namespace zenk
