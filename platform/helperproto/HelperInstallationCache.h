#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace zenk {

// Answers "is the helper installed, is it current" from a probe, reusing a result for
// one second of monotonic time. The probe runs under the lock, so concurrent callers
// wait and then share the fresh result.
class HelperInstallationCache {
public:
    struct Status {
        bool installed = false;
        bool upToDate = false;
        bool operator==(const Status&) const = default;
    };

    using Clock = std::function<double()>; // seconds, monotonic
    using Probe = std::function<Status()>;

    static HelperInstallationCache& shared(); // probe = probeHelperInstallation, clock = uptime

    HelperInstallationCache(Probe probe, Clock clock = {}, double lifetime = 1.0);

    Status status(bool forceRefresh = false);
    void invalidate();

    // The installation probe: application constants, HelperToolMonitor, installed =
    // registered && unit file && executable; up to date unless the installed version is
    // lower than the bundled one. Prints whether it is installed and current.
    static Status probeHelperInstallation();
    static double uptimeSeconds(); // CLOCK_MONOTONIC

private:
    std::mutex m_lock;
    double m_lifetime;
    Clock m_clock;
    Probe m_probe;
    std::optional<Status> m_cached;
    double m_expiresAt = 0;
};

} // namespace zenk
