#include "runtimes/FpmServiceControl.h"

#include "runtimes/PhpVersion.h"
#include "services/Fpm.h"
#include "services/ServicesManager.h"

#include <cstdio>

namespace zenk {

bool FpmServiceControl::isRegistered(const QString& version)
{
    return ServicesManager::shared().service(serviceName(version)) != nullptr;
}

bool FpmServiceControl::restart(const QString& version, bool force)
{
    Service* service = ServicesManager::shared().service(serviceName(version));
    if (!service)
        return false;
    service->restart(force);
    return true;
}

void FpmServiceControl::restartOrAdd(const QString& version)
{
    ServicesManager& manager = ServicesManager::shared();
    if (Service* service = manager.service(serviceName(version))) {
        service->restart(false);
        return;
    }
    std::printf("Service %s is not running...adding it now\n", qPrintable(serviceName(version)));
    std::fflush(stdout);
    auto* fpm = new Fpm(version);
    fpm->start();  // clears the log, kills a stale process, launches
    manager.appendService(fpm);
}

QStringList FpmServiceControl::neededVersions()
{
    QStringList versions;
    for (PhpVersion* version : ServicesManager::shared().fpmVersions())
        versions.append(version->version());
    return versions;
}

void FpmServiceControl::removeUnneeded()
{
    const QStringList needed = neededVersions();
    ServicesManager& manager = ServicesManager::shared();
    for (PhpVersion* version : PhpVersion::catalogue()) {
        if (needed.contains(version->version()))
            continue;
        // Only what is registered: the registry reports every name it cannot find.
        for (const QString& name : {serviceName(version->version()), debugServiceName(version->version())})
            if (manager.service(name))
                manager.removeService(name);
    }
}

} // namespace zenk
