/*
 * Turns requests about a PHP version's FPM service into calls on whichever backend is plugged in.
 * The backend sits in one process-wide slot; each operation takes its own shared copy and then
 * works without the lock, so the backend may call back in here. With an empty slot the queries
 * answer no or nothing, and the two restart operations log what was not done.
 */
#include "runtimes/FpmServiceControl.h"

#include "platform/Log.h"
#include "runtimes/PhpVersion.h"

#include <mutex>

namespace zenk {

namespace {

std::mutex g_lock;
// Hands out a reference to shared state, so g_lock must be held while it is used.
std::shared_ptr<FpmServiceControl::Backend>& slot()
{
    static std::shared_ptr<FpmServiceControl::Backend> backend;
    return backend;
}

void reportMissing(const QString& what)
{
    logLine(QStringLiteral("[PHP] no services registry in this program: %1 not done").arg(what));
}

} // namespace

void FpmServiceControl::setBackend(std::shared_ptr<Backend> backend)
{
    std::lock_guard guard(g_lock);
    slot() = std::move(backend);
}

std::shared_ptr<FpmServiceControl::Backend> FpmServiceControl::backend()
{
    std::lock_guard guard(g_lock);
    return slot();
}

bool FpmServiceControl::isRegistered(const QString& version)
{
    const auto services = backend();
    return services && services->isRegistered(serviceName(version));
}

bool FpmServiceControl::restart(const QString& version, bool force)
{
    const auto services = backend();
    if (!services) {
        reportMissing(QStringLiteral("restart of ") + serviceName(version));
        return false;
    }
    return services->restart(serviceName(version), force);
}

void FpmServiceControl::restartOrAdd(const QString& version)
{
    // The bare version goes across here, where restart() passes a service name.
    if (const auto services = backend())
        services->restartOrAdd(version);
    else
        reportMissing(QStringLiteral("start of ") + serviceName(version));
}

QStringList FpmServiceControl::neededVersions()
{
    const auto services = backend();
    return services ? services->neededVersions() : QStringList{};
}

void FpmServiceControl::removeUnneeded()
{
    // Tested here because neededVersions() is empty both without a backend and when no version
    // needs a pool.
    const auto services = backend();
    if (!services)
        return;
    const QStringList needed = services->neededVersions();
    for (PhpVersion* version : PhpVersion::catalogue()) {
        if (needed.contains(version->version()))
            continue;
        // Only what is registered: the registry reports every name it cannot find.
        for (const QString& name : {serviceName(version->version()), debugServiceName(version->version())})
            if (services->isRegistered(name))
                services->remove(name);
    }
}

} // namespace zenk
