#pragma once

#include "platform/helperproto/HelperToolMonitor.h"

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

    // The installation probe: application constants, HelperToolMonitor, statusFrom.
    // Prints whether it is installed and current.
    static Status probeHelperInstallation();
    // Installed when a helper answers on the socket with its version (systemd or not),
    // or when systemd has it registered with its unit file and its executable; up to
    // date unless that version (the answering helper's first) is lower than `bundled`.
    static Status statusFrom(const HelperToolMonitor::InstallationStatus& status, const HelperVersion& bundled);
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
