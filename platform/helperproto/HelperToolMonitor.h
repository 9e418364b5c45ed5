#pragma once

#include "platform/helperproto/HelperVersion.h"
#include "platform/helperproto/SharedConstants.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// Tells whether the helper is registered with systemd, has its unit file and which
// version is installed, and which version answers on the helper's socket (a helper
// started without systemd answers there too). Watches nothing: one probe per call.
class HelperToolMonitor {
public:
    struct InstallationStatus {
        bool registeredWithLaunchd = false;          // systemd knows <label>.socket
        bool registrationPropertyListExists = false; // the unit file exists
        std::optional<HelperVersion> helperToolExecutable; // exists(version) or missing
        std::optional<HelperVersion> answeringHelper;      // the version a running helper gave
    };

    using VersionQuery = std::function<std::optional<HelperVersion>()>;

    // `registrationQuery` replaces the systemctl call (tests); by default it runs
    // "systemctl --quiet is-enabled <label>.socket" and is true on exit status 0.
    // `versionQuery` replaces the question on the socket; by default the "helper-version"
    // route at XPCClientHelper::socketPath(), answered by a helper running as root within
    // three seconds (none when nothing answers, the server is not root, or it is a helper
    // too old to know the route).
    // `clientSocket` is where the application talks to its helper (default:
    // XPCClientHelper::socketPath()). The installed helper's registration, unit file and
    // executable count only when that is the installed helper's socket: a client of a
    // helper of its own (run by hand, or a test's) learns nothing from them.
    explicit HelperToolMonitor(SharedConstants constants,
                               std::function<bool(const QString& label)> registrationQuery = {},
                               VersionQuery versionQuery = {}, QString clientSocket = {});

    // The default version query, for the socket at `socketPath`.
    static std::optional<HelperVersion> askHelperVersion(const QString& socketPath);

    InstallationStatus determineStatus() const; // never fails

    const QStringList& monitoredDirectories() const { return m_monitoredDirectories; }

private:
    QStringList m_monitoredDirectories;
    SharedConstants m_constants;
    std::function<bool(const QString&)> m_registrationQuery;
    VersionQuery m_versionQuery;
    QString m_clientSocket;
};

} // namespace zenk
