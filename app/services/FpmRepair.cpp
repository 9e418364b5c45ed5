#include "services/FpmRepair.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UsageEvents.h"
#include "runtimes/PhpVersion.h"
#include "services/Fpm.h"
#include "services/ServicesManager.h"
#include "services/UserProcesses.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zenk {

namespace {

double monotonicSeconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Every FPM master of this user started with a configuration from the product's FPM
// folder (its title names the file), their workers, and orphaned pool workers of ours.
QList<pid_t> productFpmProcesses()
{
    const QList<userprocesses::ProcessInfo> table = userprocesses::snapshot();
    QList<pid_t> pids = userprocesses::ownProcessesMatching(table, {Paths::fpmConfigPath()});
    QSet<pid_t> alive;
    for (const auto& info : table)
        alive.insert(info.pid);
    for (const auto& info : table) {
        const bool orphaned = info.ppid <= 1 || !alive.contains(info.ppid);
        if (info.uid == ::geteuid() && orphaned && info.commandLine.startsWith(QStringLiteral("php-fpm: pool zenk"))
            && !pids.contains(info.pid))
            pids.append(info.pid);
    }
    return pids;
}

void killProductFpmProcesses(std::function<void()> completion)
{
    userprocesses::killOwn(productFpmProcesses());
    QTimer::singleShot(100, QCoreApplication::instance(), [completion = std::move(completion)] {
        // Workers forked while the masters died are orphans now.
        userprocesses::killOwn(productFpmProcesses());
        if (completion)
            completion();
    });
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
    call << QStringLiteral("Zenk") << quint32(0) << QString() << summary << body << QStringList() << hints
         << qint32(-1);
    // Fire and forget: nobody waits for the notification's id.
    bus.call(call, QDBus::NoBlock);
}

FpmRepair& FpmRepair::shared()
{
    static FpmRepair* instance = [] {
        auto* repair = new FpmRepair;
        if (QCoreApplication* app = QCoreApplication::instance(); app && repair->thread() != app->thread())
            repair->moveToThread(app->thread());
        return repair;
    }();
    return *instance;
}

FpmRepair::FpmRepair(QObject* parent) : QObject(parent) { setEnvironment({}); }

void FpmRepair::setEnvironment(Environment env)
{
    if (!env.clock)
        env.clock = monotonicSeconds;
    if (!env.probe)
        env.probe = &FpmRepair::isSocketAlive;
    if (!env.schedule) {
        env.schedule = [](double seconds, std::function<void()> job) {
            QThreadPool::globalInstance()->start([seconds, job = std::move(job)] {
                QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
                job();
            });
        };
    }
    if (!env.killFpmProcesses)
        env.killFpmProcesses = killProductFpmProcesses;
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
    m_env = std::move(env);
}

ServicesManager* FpmRepair::registry() const { return m_env.registry(); }

QString FpmRepair::healthSocketPath() { return Paths::baseDir() + QStringLiteral("/zenk.sock"); }

bool FpmRepair::isSocketAlive(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address {};
    if (static_cast<size_t>(bytes.size()) + 1 > sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

bool FpmRepair::isRepairing() const
{
    QMutexLocker lock(&m_state);
    return m_repairing;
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
    const QStringList last = lines.mid(qMax<qsizetype>(0, lines.size() - 4));
    return service.name() + QStringLiteral(":\n") + last.join(QLatin1Char('\n'));
}

std::optional<QString> FpmRepair::diagnose() const
{
    QStringList excerpts;
    for (Service* s : registry()->services()) {
        if (!qobject_cast<Fpm*>(s) || s->status() != Status::error)
            continue;
        const QString excerpt = errorExcerpt(*s);
        if (!excerpt.isEmpty())
            excerpts.append(excerpt);
    }
    if (excerpts.isEmpty())
        return std::nullopt;
    return excerpts.join(QStringLiteral("\n\n"));
}

QString FpmRepair::notificationBody(const std::optional<QString>& reason, int limit)
{
    if (!reason)
        return QStringLiteral("PHP-FPM did not come back up. Check the Services panel.");
    // Count characters, not UTF-16 units, so a cut never splits a surrogate pair.
    const QList<uint> codePoints = reason->toUcs4();
    if (codePoints.size() <= limit)
        return *reason;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), limit);
}

void FpmRepair::repair(std::function<void(bool)> completion)
{
    {
        QMutexLocker lock(&m_state);
        if (m_repairing)
            return;
        m_repairing = true;
        m_lastRepairError.reset();
    }
    m_env.track(QStringLiteral("fpm_repair_triggered"), {});
    logLine(QStringLiteral("FPM repair: killing Zenk FPM processes"));
    // The internal API asks from its handler threads; the kill and everything after it
    // start from the main thread.
    QPointer<FpmRepair> self(this);
    runOnMain([self, completion = std::move(completion)]() mutable {
        if (!self)
            return;
        self->m_env.killFpmProcesses([self, completion = std::move(completion)]() mutable {
            if (self)
                self->afterKill(std::move(completion));
        });
    });
}

void FpmRepair::afterKill(Completion completion)
{
    // PID files of the FPM services and their twins: their processes are gone.
    QDir pidFolder(Paths::pidPath());
    for (const QString& file : pidFolder.entryList({QStringLiteral("fpm-*.pid")}, QDir::Files | QDir::Hidden))
        QFile::remove(pidFolder.filePath(file));

    // Sockets dead masters left behind; the global links stay.
    QDir base(Paths::baseDir());
    for (const QString& file : base.entryList({QStringLiteral("zenk*.sock")}, QDir::AllEntries | QDir::System | QDir::Hidden)) {
        const QFileInfo info(base.filePath(file));
        if (!info.isSymLink())
            QFile::remove(info.filePath());
    }

    QPointer<FpmRepair> self(this);
    runOnMain([self] {
        if (self)
            self->restartFpmServices();
    });

    const double now = m_env.clock();
    waitForSocket(now + 10.0, now + 4.0, [self, completion = std::move(completion)](bool healthy) mutable {
        if (!self)
            return;
        if (healthy) {
            self->m_env.reloadNginx([self, completion = std::move(completion)] {
                if (self)
                    self->finishHealthy(completion);
            });
            return;
        }
        if (self->activeFpmHasFailed()) {
            runOnMain([self, completion = std::move(completion)]() mutable {
                if (self)
                    self->diagnoseAndFinishUnhealthy(std::move(completion));
            });
            return;
        }
        self->reloadNginxPhase(std::move(completion));
    });
}

void FpmRepair::restartFpmServices()
{
    ServicesManager* manager = registry();
    for (PhpVersion* version : PhpVersion::catalogue()) {
        if (!version->isInstalled())
            continue;
        if (Service* fpm = manager->service(QStringLiteral("FPM-") + version->version()))
            fpm->restart(true);
    }
}

void FpmRepair::reloadNginxPhase(Completion completion)
{
    logLine(QStringLiteral("FPM repair: socket still unhealthy, reloading nginx"));
    QPointer<FpmRepair> self(this);
    m_env.reloadNginx([self, completion = std::move(completion)]() mutable {
        if (!self)
            return;
        const double now = self->m_env.clock();
        self->waitForSocket(now + 5.0, std::nullopt, [self, completion = std::move(completion)](bool healthy) mutable {
            if (!self)
                return;
            if (healthy)
                self->finishHealthy(completion);
            else
                self->escalateToNginxRestart(std::move(completion));
        });
    });
}

void FpmRepair::escalateToNginxRestart(Completion completion)
{
    logLine(QStringLiteral("FPM repair: escalating to full nginx restart"));
    QPointer<FpmRepair> self(this);
    runOnMain([self] {
        if (!self)
            return;
        if (Service* nginx = self->registry()->service(QStringLiteral("Nginx")))
            nginx->restart(true);
    });
    const double now = m_env.clock();
    waitForSocket(now + 5.0, std::nullopt, [self, completion = std::move(completion)](bool healthy) mutable {
        if (!self)
            return;
        if (healthy) {
            self->finishHealthy(completion);
            return;
        }
        runOnMain([self, completion = std::move(completion)]() mutable {
            if (self)
                self->diagnoseAndFinishUnhealthy(std::move(completion));
        });
    });
}

void FpmRepair::waitForSocket(double deadline, std::optional<double> earlyFailAfter, std::function<void(bool)> done)
{
    probeOnce(deadline, earlyFailAfter, std::move(done));
}

void FpmRepair::probeOnce(double deadline, std::optional<double> earlyFailAfter, std::function<void(bool)> done)
{
    if (m_env.probe(healthSocketPath())) {
        done(true);
        return;
    }
    const double now = m_env.clock();
    if (earlyFailAfter && now >= *earlyFailAfter && activeFpmHasFailed()) {
        done(false);
        return;
    }
    if (now >= deadline) {
        done(false);
        return;
    }
    QPointer<FpmRepair> self(this);
    m_env.schedule(0.5, [self, deadline, earlyFailAfter, done = std::move(done)]() mutable {
        if (self)
            self->probeOnce(deadline, earlyFailAfter, std::move(done));
    });
}

bool FpmRepair::activeFpmHasFailed()
{
    auto check = [this] {
        Service* fpm = registry()->service(QStringLiteral("FPM-") + currentPhpVersion());
        return fpm && fpm->status() == Status::error;
    };
    bool failed = false;
    runOnMainBlocking([&] { failed = check(); });
    return failed;
}

void FpmRepair::diagnoseAndFinishUnhealthy(Completion completion) { finishUnhealthy(diagnose(), completion); }

void FpmRepair::finishHealthy(const Completion& completion)
{
    {
        QMutexLocker lock(&m_state);
        m_lastRepairError.reset();
        m_repairing = false;
    }
    logLine(QStringLiteral("FPM repair: finished, healthy = true"));
    m_env.track(QStringLiteral("fpm_repair_finished"), {{QStringLiteral("healthy"), QStringLiteral("true")}});
    if (completion)
        completion(true);
}

void FpmRepair::finishUnhealthy(const std::optional<QString>& reason, const Completion& completion)
{
    {
        QMutexLocker lock(&m_state);
        m_lastRepairError = reason.value_or(defaultReason);
        m_repairing = false;
    }
    logLine(QStringLiteral("FPM repair: finished, healthy = false — ") + reason.value_or(QStringLiteral("no diagnosis")));
    m_env.track(QStringLiteral("fpm_repair_finished"), {{QStringLiteral("healthy"), QStringLiteral("false")}});
    m_env.notifyFailure(reason);
    if (completion)
        completion(false);
}

} // namespace zenk
