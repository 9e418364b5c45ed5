#include "ServiceStack.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "scripting/ZenkDBusService.h"
#include "startup/Zenk.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTest>

namespace zenk::test {

namespace {

QString digitsOf(const QString& version) { return QString(version).remove(u'.'); }

bool anyServiceActive()
{
    for (Service* s : ServicesManager::shared().services()) {
        if (s->status() == Status::active)
            return true;
    }
    return false;
}

} // namespace

ServiceStack::~ServiceStack() { stop(); }

std::expected<void, QString> ServiceStack::startHelper(const QStringList& programs)
{
    if (auto registered = registerAppDBusService(); !registered)
        return std::unexpected(registered.error());
    m_running = true;
    return startHelperAsRoot(m_helper, programs);
}

std::expected<void, QString> ServiceStack::setUp(const Options& options)
{
    m_ports = useFreePorts();
    for (const QString& version : options.phpVersions) {
        if (!installDebianPhpAs(Paths::binPath(), digitsOf(version)))
            return std::unexpected(QStringLiteral("PHP %1 could not be made from Debian's PHP 8.2 in %2")
                                       .arg(version, Paths::binPath()));
    }
    UserDefaults::setValue(QStringLiteral("activeVersion"), options.activeVersion);
    if (!options.sitesPath.isEmpty())
        UserDefaults::setValue(QStringLiteral("zenk_sites_path"), options.sitesPath);

    Zenk::setHelperInstallation(std::make_shared<UpToDateHelper>());
    Continuation continuation;
    Zenk::initialize(continuation);
    // The helper is asked on a worker; the hand-over comes on the main thread after.
    waitFor([&] { return continuation.finished > 0; }, 30000);
    QTest::qWait(50);
    if (continuation.finished != 1)
        return std::unexpected(QStringLiteral("the start-up handed over %1 times instead of once").arg(continuation.finished));
    ZenkConfig::update([](ZenkConfig& config) { config.studio = false; });

    const QString socket = Paths::baseDir() + QStringLiteral("/zenk%1.sock").arg(digitsOf(options.activeVersion));
    if (!QFile::link(socket, Paths::baseDir() + QStringLiteral("/zenk.sock")))
        return std::unexpected(QStringLiteral("the global PHP socket link to %1 could not be made").arg(socket));
    return {};
}

std::expected<void, QString> ServiceStack::waitUntilActive(const QStringList& names, int timeoutMs)
{
    for (const QString& name : names) {
        if (!waitForStatus(name, Status::active, timeoutMs))
            return std::unexpected(name + QStringLiteral(" did not become active\n") + serviceLogs(name)
                                   + QStringLiteral("\nhelper:\n") + m_helper.output());
    }
    return {};
}

void ServiceStack::stop()
{
    if (!m_running)
        return;
    m_running = false;
    // Whatever a failed step left running goes with the helper.
    const QString base = Paths::baseDir();
    if (!processesOfBase(base).isEmpty())
        ServicesManager::shared().stopAll();
    waitFor([&] { return !anyServiceActive() && processesOfBase(base).isEmpty(); }, 20000);
    m_helper.stop();
    killProcessesOfBase();
}

Service* service(const QString& name) { return ServicesManager::shared().service(name); }

bool waitForStatus(const QString& name, Status status, int timeoutMs)
{
    return waitFor([&] {
        Service* s = service(name);
        return s && s->status() == status;
    }, timeoutMs);
}

QString serviceLogs(const QString& name)
{
    Service* s = service(name);
    return s ? name + QStringLiteral(":\n") + s->logs() : QStringLiteral("no service ") + name;
}

} // namespace zenk::test
