#include "services/ServicesManager.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "runtimes/FpmServiceControl.h"
#include "runtimes/PhpVersion.h"
#include "services/DevtoolsSwitch.h"
#include "services/DnsMasq.h"
#include "services/Fpm.h"
#include "services/Mailservice.h"
#include "services/Nginx.h"
#include "services/UserProcesses.h"
#include "services/ZenkDevtools.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace zenk {

namespace {

std::mutex g_providerMutex;
ServicesManager::ExtraServicesProvider g_extraServices;

// A removed service may still finish a stop it started; it goes away a little later.
// Until then it stays the registry's child (out of the list), so a registry that goes
// first, or an event loop that ends before the delay, still takes it along.
void retire(Service* service)
{
    // Out of the registry it is nobody's to watch: the service that replaces it takes
    // over its PID file (and ends its process), which must not look like a crash here.
    service->expectStop();
    QTimer::singleShot(10000, service, &QObject::deleteLater);
}

} // namespace

namespace {

// The registry's side of the runtimes' FPM door.
class RegistryFpmBackend : public FpmServiceControl::Backend {
public:
    bool isRegistered(const QString& serviceName) override
    {
        return ServicesManager::shared().service(serviceName) != nullptr;
    }
    bool restart(const QString& serviceName, bool force) override
    {
        Service* service = ServicesManager::shared().service(serviceName);
        if (!service)
            return false;
        service->restart(force);
        return true;
    }
    void restartOrAdd(const QString& version) override
    {
        ServicesManager& manager = ServicesManager::shared();
        if (Service* service = manager.service(FpmServiceControl::serviceName(version))) {
            service->restart(false);
            return;
        }
        std::printf("Service %s is not running...adding it now\n", qPrintable(FpmServiceControl::serviceName(version)));
        std::fflush(stdout);
        auto* fpm = new Fpm(version);
        fpm->start();  // clears the log, kills a stale process, launches
        manager.appendService(fpm);
    }
    void remove(const QString& serviceName) override { ServicesManager::shared().removeService(serviceName); }
    QStringList neededVersions() override
    {
        QStringList versions;
        for (PhpVersion* version : ServicesManager::shared().fpmVersions())
            versions.append(version->version());
        return versions;
    }
};

// Any program that has the registry has its FPM door too.
const bool g_fpmBackendInstalled = [] {
    FpmServiceControl::setBackend(std::make_shared<RegistryFpmBackend>());
    return true;
}();

} // namespace

ServicesManager& ServicesManager::shared()
{
    Q_UNUSED(g_fpmBackendInstalled);
    static ServicesManager* instance = [] {
        auto* manager = new ServicesManager;
        manager->setUpServices();
        // The registry and its services belong to the main thread, also when a worker
        // (an API handler) is the first to ask.
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

ServicesManager::ServicesManager(QObject* parent) : QObject(parent) {}

ServicesManager::~ServicesManager() = default;

Service* ServicesManager::service(const QString& name) const
{
    for (Service* s : m_services) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

void ServicesManager::appendService(Service* service)
{
    service->setParent(this);
    m_services.append(service);
    emit servicesChanged();
}

void ServicesManager::insertService(qsizetype index, Service* service)
{
    service->setParent(this);
    m_services.insert(qBound<qsizetype>(0, index, m_services.size()), service);
    emit servicesChanged();
}

void ServicesManager::setUpServices()
{
    const QList<Service*> old = m_services;
    m_services.clear();
    for (Service* s : old)
        retire(s);

    appendService(new Nginx(QStringLiteral("Nginx")));
    appendService(new DnsMasq(QStringLiteral("DNSMasq")));
    appendService(new Mailservice(QStringLiteral("Mails")));
    if (devtoolsSwitch())
        appendService(new ZenkDevtools(QStringLiteral("Zenk Devtools")));
    for (PhpVersion* version : fpmVersions())
        appendService(new Fpm(version->version()));
    loadExtraServices();
}

void ServicesManager::setExtraServicesProvider(ExtraServicesProvider provider)
{
    std::lock_guard lock(g_providerMutex);
    g_extraServices = std::move(provider);
}

void ServicesManager::loadExtraServices()
{
    ExtraServicesProvider provider;
    {
        std::lock_guard lock(g_providerMutex);
        provider = g_extraServices;
    }
    if (!provider)
        return;
    for (Service* s : provider()) {
        if (s)
            appendService(s);
    }
}

void ServicesManager::startAll()
{
    // A snapshot: starting an FPM service appends its debug twin, which that start has
    // already started.
    const QList<Service*> snapshot = m_services;
    QStringList names;
    for (Service* s : snapshot) {
        s->start();
        names.append(s->name());
    }
    UsageAnalytics::shared().track(QStringLiteral("start_services"),
                                   {{QStringLiteral("services"), names.join(QStringLiteral(", "))}});
}

void ServicesManager::stopAll()
{
    const QList<Service*> snapshot = m_services;
    for (Service* s : snapshot)
        s->stop();
    UsageAnalytics::shared().track(QStringLiteral("stop_services"));
}

void ServicesManager::ensureDevtoolsService(Service* existing)
{
    if (service(QStringLiteral("Zenk Devtools"))) {
        if (existing && !existing->parent())
            existing->deleteLater();
        return;
    }
    const bool created = existing == nullptr;
    Service* devtools = existing ? existing : new ZenkDevtools(QStringLiteral("Zenk Devtools"));
    qsizetype index = m_services.size();
    for (qsizetype i = 0; i < m_services.size(); ++i) {
        if (qobject_cast<Mailservice*>(m_services.at(i))) {
            index = i + 1;
            break;
        }
    }
    insertService(index, devtools);
    if (created)
        devtools->start();
}

void ServicesManager::removeWhere(const std::function<bool(Service*)>& match, const QString& label,
                                  const QString& missingLine)
{
    Service* first = nullptr;
    for (Service* s : m_services) {
        if (match(s)) {
            first = s;
            break;
        }
    }
    if (!first) {
        logLine(missingLine);
        return;
    }
    logLine(QStringLiteral("Found service ") + label + QStringLiteral(" - stopping and removing"));
    first->stop();
    QList<Service*> removed;
    for (qsizetype i = m_services.size() - 1; i >= 0; --i) {
        if (match(m_services.at(i)))
            removed.append(m_services.takeAt(i));
    }
    for (Service* s : removed)
        retire(s);
    emit servicesChanged();
}

void ServicesManager::removeService(const QString& name)
{
    removeWhere([&name](Service* s) { return s->name() == name; }, name,
                QStringLiteral("Could not find service ") + name);
}

void ServicesManager::removeServiceWithPid(const QString& pid)
{
    removeWhere([&pid](Service* s) { return s->pid() == pid; }, pid,
                QStringLiteral("Could not find service with pid ") + pid);
}

bool ServicesManager::detachService(Service* service)
{
    if (!m_services.removeOne(service))
        return false;
    service->setParent(nullptr);
    emit servicesChanged();
    return true;
}

QStringList ServicesManager::isolatedPhpVersions() const
{
    const QString marker = QStringLiteral("zenk_sock_");
    QStringList markers;
    for (PhpVersion* version : PhpVersion::catalogue())
        markers.append(marker + version->versionDigits());

    QDir folder(Paths::kestroNginxPath());
    if (!folder.exists())
        return {};
    static const QRegularExpression dotted(QStringLiteral("(?:php@?)?([0-9+])(?:.)?([0-9+])"));
    QSet<QString> found;
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& fileName : files) {
        QFile file(folder.filePath(fileName));
        if (!file.open(QIODevice::ReadOnly))
            break;  // an unreadable file ends the scan; what was found so far stays
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& m : markers) {
            if (!text.contains(m))
                continue;
            QString digits = m.mid(marker.size());
            found.insert(digits.replace(dotted, QStringLiteral("\\1.\\2")));
        }
    }
    return QStringList(found.cbegin(), found.cend());
}

QList<PhpVersion*> ServicesManager::fpmVersions() const
{
    QSet<QString> wanted;
    for (const QString& v : isolatedPhpVersions())
        wanted.insert(v);
    wanted.insert(currentPhpVersion());
    QList<PhpVersion*> result;
    for (PhpVersion* version : PhpVersion::catalogue()) {
        if (wanted.contains(version->version()) && version->isInstalled())
            result.append(version);
    }
    return result;
}

QList<PhpVersion*> ServicesManager::onboardingPhpVersions() const
{
    QSet<QString> wanted;
    for (const QString& v : isolatedPhpVersions())
        wanted.insert(v);
    wanted.insert(QStringLiteral("8.5"));
    QList<PhpVersion*> result;
    for (PhpVersion* version : PhpVersion::catalogue()) {
        if (wanted.contains(version->version()))
            result.append(version);
    }
    return result;
}

void ServicesManager::forceKillAllServiceProcesses()
{
    notifySidecarStopped();

    QStringList fragments{Paths::fpmConfigPath()};
    QList<pid_t> groups;
    QStringList foreignGroups;
    QList<PrivilegedService*> privileged;
    int recordedKilled = 0;
    for (Service* s : m_services) {
        // Their ends are asked for: nothing restarts them, and a start waiting for a
        // stale kill or a delay would bring a process back after the kill.
        s->expectStop();
        if (auto* p = qobject_cast<PrivilegedService*>(s)) {
            privileged.append(p);
            continue;
        }
        if (!s->processName().isEmpty())
            fragments.append(s->processName());
        if (const auto task = s->process().task(); task && !task->hasExited())
            groups.append(task->pid());
        // A PID file's process only when it still is the one recorded with it.
        QFile pidFile(s->pidFilePath());
        if (pidFile.open(QIODevice::ReadOnly)) {
            if (const auto pid = Service::parsePidText(pidFile.readAll())) {
                if (const auto recorded = pidfile::recordedIdentity(s->pidFilePath(), *pid)) {
                    const auto killed = killRecordedGroup(*recorded);
                    recordedKilled += int(killed.size());
                    const auto now = ProcessIdentity::of(*pid);
                    if (killed.empty() && now && recorded->isSameProcess(*now) && now->uid != ::geteuid())
                        foreignGroups.append(QString::number(*pid));
                }
            }
        }
    }

    // This user's processes: signalled directly, groups first (every runner child leads
    // its own group), then anything matching our configuration paths.
    for (pid_t group : groups) {
        if (group > 1 && userprocesses::isOwnProcess(group))
            ::kill(-group, SIGKILL);
    }
    const int killed = userprocesses::killOwn(userprocesses::ownProcessesMatching(fragments));

    // A recorded process that is not ours (left by an earlier run under the helper):
    // only the helper may end it, and it checks the id again.
    for (const QString& group : foreignGroups)
        Shell::killProcessGroup(group);

    for (PrivilegedService* p : privileged) {
        QPointer<PrivilegedService> guard(p);
        p->stopMonitored([guard](const HelperMonitorClient::MonitorResult& result) {
            logLine(QStringLiteral("KillAll response: ")
                    + (result ? QStringLiteral("stopped (status %1)").arg(result->status) : result.error()));
        });
    }
    logLine(QStringLiteral("KillAll response: ended %1 own service processes").arg(killed + groups.size() + recordedKilled));

    QPointer<ServicesManager> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        if (Service* nginx = self->service(QStringLiteral("Nginx")))
            nginx->setStatus(Status::inactive);
        if (Service* dns = self->service(QStringLiteral("DNSMasq")))
            dns->setStatus(Status::inactive);
    }, Qt::QueuedConnection);
}

void Shell::forceKillAllServiceProcesses() { ServicesManager::shared().forceKillAllServiceProcesses(); }

} // namespace zenk
