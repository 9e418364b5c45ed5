#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace zenk {

// The runtimes' only door into the services registry: the FPM service of a PHP version
// ("FPM-" + V) looked up, restarted, created or dropped. The registry lives above the
// runtimes; it plugs its side in as the backend (the services library does so as soon
// as it is part of the program). Without a backend there are no services: nothing is
// registered and every operation says so. Main thread only.
class FpmServiceControl {
public:
    class Backend {
    public:
        virtual ~Backend() = default;
        virtual bool isRegistered(const QString& serviceName) = 0;
        virtual bool restart(const QString& serviceName, bool force) = 0;
        virtual void restartOrAdd(const QString& version) = 0;
        virtual void remove(const QString& serviceName) = 0;
        virtual QStringList neededVersions() = 0;
    };
    static void setBackend(std::shared_ptr<Backend> backend);
    static std::shared_ptr<Backend> backend();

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
