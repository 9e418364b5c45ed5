#include "platform/helperproto/HelperInstallationCache.h"

#include "platform/helperproto/SharedConstants.h"

#include <cstdio>
#include <ctime>

namespace zenk {

double HelperInstallationCache::uptimeSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

HelperInstallationCache::HelperInstallationCache(Probe probe, Clock clock, double lifetime)
    : m_lifetime(lifetime)
    , m_clock(clock ? std::move(clock) : Clock(&HelperInstallationCache::uptimeSeconds))
    , m_probe(std::move(probe))
{
}

HelperInstallationCache& HelperInstallationCache::shared()
{
    static HelperInstallationCache instance(&HelperInstallationCache::probeHelperInstallation);
    return instance;
}

HelperInstallationCache::Status HelperInstallationCache::status(bool forceRefresh)
{
    std::lock_guard lock(m_lock);
    if (!forceRefresh && m_cached && m_clock() < m_expiresAt)
        return *m_cached;
    const Status result = m_probe();
    m_cached = result;
    m_expiresAt = m_clock() + m_lifetime;
    return result;
}

void HelperInstallationCache::invalidate()
{
    std::lock_guard lock(m_lock);
    m_cached.reset();
}

HelperInstallationCache::Status HelperInstallationCache::statusFrom(const HelperToolMonitor::InstallationStatus& status,
                                                                    const HelperVersion& bundled)
{
    std::optional<HelperVersion> installed = status.answeringHelper;
    if (!installed && status.registeredWithLaunchd && status.registrationPropertyListExists)
        installed = status.helperToolExecutable;
    if (!installed)
        return {false, false};
    return {true, !(*installed < bundled)};
}

HelperInstallationCache::Status HelperInstallationCache::probeHelperInstallation()
{
    auto constants = SharedConstants::forApplication();
    if (!constants)
        return {false, false};
    const HelperToolMonitor monitor(*constants);
    const auto found = monitor.determineStatus();
    const Status status = statusFrom(found, constants->helperToolVersion);
    if (!status.installed)
        return status;
    const HelperVersion& installed = found.answeringHelper ? *found.answeringHelper : *found.helperToolExecutable;
    std::printf("Helper tool is installed and running. Version: %s\n", qPrintable(installed.description()));
    if (!status.upToDate)
        std::printf("Helper tool is installed but is not using the latest version: %s\n", qPrintable(installed.description()));
    std::fflush(stdout);
    return status;
}

} // namespace zenk
