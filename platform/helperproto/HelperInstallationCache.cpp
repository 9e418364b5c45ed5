#include "platform/helperproto/HelperInstallationCache.h"

#include "platform/helperproto/HelperToolMonitor.h"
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

HelperInstallationCache::Status HelperInstallationCache::probeHelperInstallation()
{
    auto constants = SharedConstants::forApplication();
    if (!constants)
        return {false, false};
    const HelperToolMonitor monitor(*constants);
    const auto status = monitor.determineStatus();
    if (!status.registeredWithLaunchd || !status.registrationPropertyListExists || !status.helperToolExecutable)
        return {false, false};
    const HelperVersion& installed = *status.helperToolExecutable;
    std::printf("Helper tool is installed and running. Version: %s\n", qPrintable(installed.description()));
    if (installed < constants->helperToolVersion) {
        std::printf("Helper tool is installed but is not using the latest version: %s\n",
                    qPrintable(installed.description()));
        std::fflush(stdout);
        return {true, false};
    }
    std::fflush(stdout);
    return {true, true};
}

} // namespace zenk
