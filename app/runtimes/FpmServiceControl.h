#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// The runtimes' only door into the services registry: the FPM service of a PHP version
// ("FPM-" + V) looked up, restarted, created or dropped. Main thread only.
class FpmServiceControl {
public:
    static QString serviceName(const QString& version) { return QStringLiteral("FPM-") + version; }
    static QString debugServiceName(const QString& version) { return serviceName(version) + QStringLiteral(" (Debug)"); }

    static bool isRegistered(const QString& version);
    // Restarts the registered "FPM-" + V (force: kill by name first; otherwise stop,
    // then start once stopped). False when no such service is registered.
    static bool restart(const QString& version, bool force);
    // Restarts it softly when registered; otherwise prints "Service FPM-V is not
    // running...adding it now", creates the service, starts it (clear logs, kill a
    // stale process, launch) and registers it.
    static void restartOrAdd(const QString& version);
    // Removes "FPM-" + V and "FPM-" + V + " (Debug)" for every catalogue version that no
    // longer needs a pool (neither global nor used by an isolated site).
    static void removeUnneeded();
    // Versions that need a pool, as the registry computes them.
    static QStringList neededVersions();
};

} // namespace zenk
