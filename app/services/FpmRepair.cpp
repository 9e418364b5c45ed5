/*
 * Turns a request to repair one PHP version's pool into a probe, a restart and a time-limited
 * watch of its socket. repairPool decides under m_state and answers at once; runRepair then posts
 * the restart to the main thread and polls through waitForSocket. If that wait fails, a service in
 * error ends the repair, while any other gets an nginx reload and a second wait. finishHealthy and
 * finishUnhealthy release the pool for later requests. The clock, probe, scheduler and restart
 * come from m_env, which is read without the lock, so setEnvironment belongs before the first
 * repair.
 */
#include "services/FpmRepair.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UsageEvents.h"
#include "runtimes/PhpVersion.h"
#include "services/Fpm.h"
#include "services/ServicesManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtMath>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zenk {

namespace {

double monotonicSeconds()
{
    // The timer starts on the first call, so readings begin near zero and only differences between
    // them mean anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The pool of a version: its registered service is killed and started again; a version
// without one gets a new service, started and registered.
void restartRegisteredOrNewPool(ServicesManager* registry, const QString& version)
{
    // The name has to match the registered form, such as "FPM-8.2"; poolHasFailed looks the
    // service up under the same one.
    if (Service* fpm = registry->service(QStringLiteral("FPM-") + version)) {
        fpm->restart(true);
        return;
    }
    logLine(QStringLiteral("FPM repair: FPM-") + version + QStringLiteral(" is not registered, adding it"));
    auto* fpm = new Fpm(version);
    fpm->start();
    registry->appendService(fpm);
}

} // namespace

void sendDesktopNotification(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logLine(QStringLiteral("Notification not shown (no session bus): ") + summary);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    // The argument types must match the Notify signature exactly, hence the explicit casts. The 0
    // replaces no earlier notification, and -1 leaves the display time to the server.
    call << QStringLiteral("Zenk") << quint32(0) << QString() << summary << body << QStringList() << hints
         << qint32(-1);
    // Fire and forget: nobody waits for the notification's id.
    bus.call(call, QDBus::NoBlock);
}

FpmRepair& FpmRepair::shared()
{
    // Created once even when threads race for it, and not deleted, so callbacks that arrive during
    // exit still find it.
    static FpmRepair* instance = [] {
        auto* repair = new FpmRepair;
        // The first caller may be an internal API handler thread. An object can only be moved by
        // the thread it currently belongs to, which is this one, so the move has to happen here.
        if (QCoreApplication* app = QCoreApplication::instance(); app && repair->thread() != app->thread())
            repair->moveToThread(app->thread());
        return repair;
    }();
    return *instance;
}

// Filling in the defaults here means that every member of m_env can be called without a check.
FpmRepair::FpmRepair(QObject* parent) : QObject(parent) { setEnvironment({}); }

// Replaces the whole environment: a member left empty goes back to its default, not to what an
// earlier call had set.
void FpmRepair::setEnvironment(Environment env)
{
    if (!env.clock)
        env.clock = monotonicSeconds;
    if (!env.probe)
        env.probe = &FpmRepair::isSocketAlive;
    if (!env.schedule) {
        // The wait occupies a thread of the global pool until the job has run; 0.5 seconds becomes
        // a sleep of 500000 microseconds.
        env.schedule = [](double seconds, std::function<void()> job) {
            QThreadPool::globalInstance()->start([seconds, job = std::move(job)] {
                QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
                job();
            });
        };
    }
    if (!env.reloadNginx)
        env.reloadNginx = [](std::function<void()> completion) { Shell::reloadNginx(std::move(completion)); };
    if (!env.notifyFailure) {
        env.notifyFailure = [](const std::optional<QString>& reason) {
            sendDesktopNotification(QStringLiteral("Zenk couldn't restart PHP"), notificationBody(reason));
        };
    }
    if (!env.track) {
        env.track = [](const QString& event, const QVariantMap& properties) {
            UsageAnalytics::shared().track(event, properties);
        };
    }
    if (!env.registry)
        env.registry = [] { return &ServicesManager::shared(); };
    if (!env.restartPool) {
        // Copies env.registry, so this step has to stay after the registry's default is set;
        // otherwise it would capture an empty function.
        env.restartPool = [registry = env.registry](const QString& version) {
            restartRegisteredOrNewPool(registry(), version);
        };
    }
    m_env = std::move(env);
}

ServicesManager* FpmRepair::registry() const { return m_env.registry(); }

QString FpmRepair::healthSocketPath() { return Paths::baseDir() + QStringLiteral("/zenk.sock"); }

QString FpmRepair::poolLogPath(const QString& version)
{
    return Paths::logPath() + QStringLiteral("php-fpm-") + PhpVersion::digits(version) + QStringLiteral(".log");
}

QString FpmRepair::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::restarting: return QStringLiteral("restarting");
    case Outcome::repairing: return QStringLiteral("repairing");
    case Outcome::healthy: return QStringLiteral("healthy");
    case Outcome::versionMissing: return QStringLiteral("version-missing");
    case Outcome::notStarting: return QStringLiteral("not-starting");
    }
    return {};
}

QStringList FpmRepair::installedVersions()
{
    QStringList versions;
    for (PhpVersion* version : installedPhpVersions())
        versions.append(version->version());
    return versions;
}

bool FpmRepair::isSocketAlive(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    // Zeroed first, because the copy below leaves out the terminating NUL.
    sockaddr_un address {};
    // The extra byte is the NUL: with Linux's 108-byte sun_path, a path of 107 bytes fits and one
    // of 108 does not.
    if (static_cast<size_t>(bytes.size()) + 1 > sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // No request is sent, so success shows that something listens there, not that PHP scripts run.
    // A socket file left behind without a listener refuses the connection.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

bool FpmRepair::isRepairing() const
{
    QMutexLocker lock(&m_state);
    // Entries stay in the map after their repair has ended, so the flag is what counts, not the
    // presence of an entry.
    for (const Pool& pool : m_pools) {
        if (pool.repairing)
            return true;
    }
    return false;
}

std::optional<QString> FpmRepair::lastRepairError() const
{
    QMutexLocker lock(&m_state);
    return m_lastRepairError;
}

QString FpmRepair::errorExcerpt(const Service& service)
{
    auto isBlank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    QStringList lines;
    for (const QString& rawLine : service.logs().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype begin = 0;
        qsizetype end = rawLine.size();
        while (begin < end && isBlank(rawLine.at(begin)))
            ++begin;
        while (end > begin && isBlank(rawLine.at(end - 1)))
            --end;
        if (end > begin)
            lines.append(rawLine.mid(begin, end - begin));
    }
    if (lines.isEmpty())
        return {};
    // Six lines start at index 2 and keep four; three lines give -1, which is raised to 0 and
    // keeps all three.
    const QStringList last = lines.mid(qMax<qsizetype>(0, lines.size() - 4));
    return service.name() + QStringLiteral(":\n") + last.join(QLatin1Char('\n'));
}

// Walks the registry's services, so the repair calls it on the main thread. Services are matched
// by type and version, and one in error without any log text does not end the search.
std::optional<QString> FpmRepair::diagnose(const QString& version) const
{
    for (Service* s : registry()->services()) {
        const auto* fpm = qobject_cast<Fpm*>(s);
        if (!fpm || fpm->phpVersion() != version || s->status() != Status::error)
            continue;
        const QString excerpt = errorExcerpt(*s);
        if (!excerpt.isEmpty())
            return excerpt;
    }
    return std::nullopt;
}

QString FpmRepair::notificationBody(const std::optional<QString>& reason, int limit)
{
    if (!reason)
        return QStringLiteral("PHP-FPM did not come back up. Check the Services panel.");
    // Count characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> codePoints = reason->toUcs4();
    // With the default limit, 160 code points come back unchanged and 161 lose the last one.
    if (codePoints.size() <= limit)
        return *reason;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), limit);
}

FpmRepair::Answer FpmRepair::repairPool(const QString& version, std::function<void(bool)> completion)
{
    Answer answer;
    answer.version = version;
    answer.log = poolLogPath(version);
    // Runs the completion on the caller's thread before the answer is returned. It must be called
    // without m_state held, since the completion may ask for the status and the mutex is not
    // recursive.
    auto finishAtOnce = [&](Outcome outcome) {
        answer.outcome = outcome;
        if (completion)
            completion(outcome == Outcome::healthy);
        return answer;
    };

    PhpVersion* entry = PhpVersion::find(version);
    // Checked before anything is stored, so a request for an unknown version leaves no entry in
    // m_pools.
    if (!entry || !entry->isInstalled()) {
        answer.installed = installedVersions();
        logLine(QStringLiteral("FPM repair: PHP ") + version + QStringLiteral(" is not installed, nothing to restart"));
        return finishAtOnce(Outcome::versionMissing);
    }
    {
        QMutexLocker lock(&m_state);
        // value() returns a default Pool for an unknown version, where operator[] would insert
        // one.
        if (m_pools.value(version).repairing) {
            answer.outcome = Outcome::repairing;
            return answer;
        }
    }
    // Only a pool that fails its own probe is restarted: asking for a repair cannot
    // take down a pool that serves requests.
    if (m_env.probe(Fpm::socketPath(version)))
        return finishAtOnce(Outcome::healthy);
    {
        // The probe ran without the lock, so another thread may have claimed the pool meanwhile.
        // Two requests can both see a dead socket, but the second finds repairing set here and
        // starts nothing.
        QMutexLocker lock(&m_state);
        Pool& pool = m_pools[version];
        if (pool.repairing) {
            answer.outcome = Outcome::repairing;
            return answer;
        }
        const double now = m_env.clock();
        // A pool restarted at 100.0 and asked for at 112.4 has 17.6 seconds left, reported as 18,
        // so a caller who waits that long is not early. At 130.0 a restart is allowed again. The
        // window also holds after a repair that ended healthy; with no stored error the default
        // reason is given.
        if (pool.restartedAt && now - *pool.restartedAt < restartWindowSeconds) {
            answer.error = pool.lastError.value_or(defaultReason);
            answer.retryAfter = qMax(1, qCeil(restartWindowSeconds - (now - *pool.restartedAt)));
            lock.unlock();
            logLine(QStringLiteral("FPM repair: FPM-") + version
                    + QStringLiteral(" was restarted moments ago and still does not answer; not restarting it again"));
            return finishAtOnce(Outcome::notStarting);
        }
        // Claimed under the same lock as the checks above, which is what keeps it to one repair
        // per pool. The window counts from this moment, not from the end of the repair.
        pool.repairing = true;
        pool.restartedAt = now;
        pool.lastError.reset();
    }
    runRepair(version, std::move(completion));
    answer.outcome = Outcome::restarting;
    return answer;
}

void FpmRepair::repair(std::function<void(bool)> completion) { repairPool(currentPhpVersion(), std::move(completion)); }

FpmRepair::PoolStatus FpmRepair::poolStatus(const QString& version) const
{
    PoolStatus status;
    status.version = version;
    status.log = poolLogPath(version);
    PhpVersion* entry = PhpVersion::find(version);
    status.installed = entry && entry->isInstalled();
    if (!status.installed)
        status.installedVersions = installedVersions();
    {
        QMutexLocker lock(&m_state);
        // Copied so that the probe below runs without holding the lock.
        const Pool pool = m_pools.value(version);
        status.repairing = pool.repairing;
        status.error = pool.lastError;
    }
    status.healthy = status.installed && m_env.probe(Fpm::socketPath(version));
    // The order matters: a pool that answers in the middle of its repair is still "repairing", and
    // one that recovered by itself is "healthy" although error keeps the old reason. "down"
    // remains for a pool that does not answer and has no recorded failure.
    status.state = !status.installed ? outcomeName(Outcome::versionMissing)
                   : status.repairing ? outcomeName(Outcome::repairing)
                   : status.healthy   ? outcomeName(Outcome::healthy)
                   : status.error     ? outcomeName(Outcome::notStarting)
                                      : QStringLiteral("down");
    return status;
}

void FpmRepair::runRepair(const QString& version, Completion completion)
{
    m_env.track(QStringLiteral("fpm_repair_triggered"), {});
    logLine(QStringLiteral("FPM repair: FPM-") + version + QStringLiteral(" does not answer, restarting it"));
    QPointer<FpmRepair> self(this);
    // The internal API asks from its handler threads; services live on the main thread.
    runOnMain([self, version] {
        if (self)
            self->m_env.restartPool(version);
    });
    const double now = m_env.clock();
    // Polls for up to 10 seconds. The service's status is not consulted during the first 4, which
    // gives the restart time to replace an error state from before it.
    waitForSocket(version, now + 10.0, now + 4.0, [self, version, completion = std::move(completion)](bool healthy) mutable {
        if (!self)
            return;
        if (healthy) {
            // Success is reported only from the reload's completion, so the caller hears of it
            // after nginx has been dealt with.
            self->m_env.reloadNginx([self, version, completion = std::move(completion)] {
                if (self)
                    self->finishHealthy(version, completion);
            });
            return;
        }
        // A false result can mean the deadline or an early failure, so the status is asked again.
        // For a service in error an nginx reload is pointless, and the repair goes straight to the
        // diagnosis.
        if (self->poolHasFailed(version)) {
            runOnMain([self, version, completion = std::move(completion)]() mutable {
                if (self)
                    self->diagnoseAndFinishUnhealthy(version, std::move(completion));
            });
            return;
        }
        self->reloadNginxPhase(version, std::move(completion));
    });
}

void FpmRepair::reloadNginxPhase(const QString& version, Completion completion)
{
    logLine(QStringLiteral("FPM repair: socket still unhealthy, reloading nginx"));
    QPointer<FpmRepair> self(this);
    m_env.reloadNginx([self, version, completion = std::move(completion)]() mutable {
        if (!self)
            return;
        const double now = self->m_env.clock();
        // A fresh 5 seconds counted from the end of the reload. Without an early limit, an error
        // status does not shorten this wait.
        self->waitForSocket(version, now + 5.0, std::nullopt,
                            [self, version, completion = std::move(completion)](bool healthy) mutable {
            if (!self)
                return;
            if (healthy) {
                self->finishHealthy(version, completion);
                return;
            }
            // A restart of nginx would cut every site's requests and cannot bring a
            // pool's socket back: the repair ends here.
            runOnMain([self, version, completion = std::move(completion)]() mutable {
                if (self)
                    self->diagnoseAndFinishUnhealthy(version, std::move(completion));
            });
        });
    });
}

// Each round either calls done or schedules the next one, so no thread loops and done runs at most
// once; it is dropped if the object is gone. The probe comes before the deadline check, so a
// socket that comes up just before the last round still counts as healthy.
void FpmRepair::waitForSocket(const QString& version, double deadline, std::optional<double> earlyFailAfter,
                              std::function<void(bool)> done)
{
    if (m_env.probe(Fpm::socketPath(version))) {
        done(true);
        return;
    }
    const double now = m_env.clock();
    // The time is compared first, because poolHasFailed blocks on the main thread.
    if (earlyFailAfter && now >= *earlyFailAfter && poolHasFailed(version)) {
        done(false);
        return;
    }
    if (now >= deadline) {
        done(false);
        return;
    }
    QPointer<FpmRepair> self(this);
    m_env.schedule(0.5, [self, version, deadline, earlyFailAfter, done = std::move(done)]() mutable {
        if (self)
            self->waitForSocket(version, deadline, earlyFailAfter, std::move(done));
    });
}

// The lambda may use locals by reference because the call waits for it. Never call this with
// m_state held: the main thread could be waiting for that mutex. A version without a registered
// service counts as not failed.
bool FpmRepair::poolHasFailed(const QString& version)
{
    bool failed = false;
    runOnMainBlocking([&] {
        Service* fpm = registry()->service(QStringLiteral("FPM-") + version);
        failed = fpm && fpm->status() == Status::error;
    });
    return failed;
}

void FpmRepair::diagnoseAndFinishUnhealthy(const QString& version, Completion completion)
{
    finishUnhealthy(version, diagnose(version), completion);
}

void FpmRepair::finishHealthy(const QString& version, const Completion& completion)
{
    {
        QMutexLocker lock(&m_state);
        // restartedAt is left as it is, so the restart window goes on after a success.
        Pool& pool = m_pools[version];
        pool.lastError.reset();
        pool.repairing = false;
        // Shared by all pools: a healthy end for one version also clears the reason left by
        // another.
        m_lastRepairError.reset();
    }
    logLine(QStringLiteral("FPM repair: finished, healthy = true"));
    m_env.track(QStringLiteral("fpm_repair_finished"), {{QStringLiteral("healthy"), QStringLiteral("true")}});
    if (completion)
        completion(true);
}

void FpmRepair::finishUnhealthy(const QString& version, const std::optional<QString>& reason,
                                const Completion& completion)
{
    {
        QMutexLocker lock(&m_state);
        Pool& pool = m_pools[version];
        // Without a diagnosis the stored reason is defaultReason, while notifyFailure below gets
        // the empty optional and chooses its own text. Error and flag change under one lock, so a
        // reader never sees the repair ended without its reason.
        pool.lastError = reason.value_or(defaultReason);
        pool.repairing = false;
        m_lastRepairError = pool.lastError;
    }
    logLine(QStringLiteral("FPM repair: finished, healthy = false — ") + reason.value_or(QStringLiteral("no diagnosis")));
    m_env.track(QStringLiteral("fpm_repair_finished"), {{QStringLiteral("healthy"), QStringLiteral("false")}});
    m_env.notifyFailure(reason);
    if (completion)
        completion(false);
}

} // namespace zenk
