#pragma once

#include "platform/helperproto/HelperVersion.h"
#include "platform/helperproto/SharedConstants.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// Tells whether the helper is registered with systemd, has its unit file and which
// version is installed. Watches nothing: one probe per call.
class HelperToolMonitor {
public:
    struct InstallationStatus {
        bool registeredWithLaunchd = false;          // systemd knows <label>.socket
        bool registrationPropertyListExists = false; // the unit file exists
        std::optional<HelperVersion> helperToolExecutable; // exists(version) or missing
    };

    // `registrationQuery` replaces the systemctl call (tests); by default it runs
    // "systemctl --quiet is-enabled <label>.socket" and is true on exit status 0.
    explicit HelperToolMonitor(SharedConstants constants,
                               std::function<bool(const QString& label)> registrationQuery = {});

    InstallationStatus determineStatus() const; // never fails

    const QStringList& monitoredDirectories() const { return m_monitoredDirectories; }

private:
    QStringList m_monitoredDirectories;
    SharedConstants m_constants;
    std::function<bool(const QString&)> m_registrationQuery;
};

} // namespace zenk
