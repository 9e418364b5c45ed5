#pragma once

#include "services/Service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace zenk {

class PhpVersion;

// The single registry of the services the application runs: an ordered list that the
// views show, that startAll()/stopAll() walk in order, and in which other parts look
// services up by name. Its creation decides which services exist at launch:
//   Nginx, DNSMasq, Mails, [Zenk Devtools while the studio is on],
//   FPM-<V> for every needed installed version in catalogue order,
//   the stored optional services that start automatically.
// Everything here is meant for the main thread.
class ServicesManager : public QObject {
    Q_OBJECT
public:
    // The application's instance: created on first use, set up at creation.
    static ServicesManager& shared();

    // A registry that is not set up yet (tests build their own and call setUpServices()).
    explicit ServicesManager(QObject* parent = nullptr);
    ~ServicesManager() override;

    const QList<Service*>& services() const { return m_services; }
    // The first registered service with that name, or null.
    Service* service(const QString& name) const;
    // Takes ownership; appended at the end / inserted at `index`.
    void appendService(Service* service);
    void insertService(qsizetype index, Service* service);

    // Builds the launch list (replacing the current one). Starts nothing.
    void setUpServices();
    // Appends the optional services whose stored record starts automatically.
    void loadExtraServices();

    void startAll();
    void stopAll();

    // Adds the devtools service right after the first mail catcher (or at the end) when
    // no "Zenk Devtools" is registered. A service created here is started; a given one
    // is only inserted.
    void ensureDevtoolsService(Service* existing);
    // Stops the first service of that name and removes every service of that name.
    void removeService(const QString& name);
    // The same keyed by the `pid` field.
    void removeServiceWithPid(const QString& pid);
    // Takes `service` out of the list without stopping it; the caller owns it afterwards.
    // False when it is not registered.
    bool detachService(Service* service);

    // The PHP versions that get an FPM service at launch: the active version and the
    // isolated sites' versions that are installed, in catalogue order.
    QList<PhpVersion*> fpmVersions() const;
    // The versions the first-run set-up installs: "8.5" and the isolated sites' versions.
    QList<PhpVersion*> onboardingPhpVersions() const;
    // The version texts ("8.4") that isolated sites use, from the markers "zenk_sock_<MM>"
    // in the local-site tool's nginx files. No particular order.
    QStringList isolatedPhpVersions() const;

    // Makes the services of the stored optional-service records whose auto-start flag is
    // set (the optional-services subsystem installs it; none without).
    using ExtraServicesProvider = std::function<QList<Service*>()>;
    static void setExtraServicesProvider(ExtraServicesProvider provider);

    // Ends every process of the product's services at once: the helper stops the
    // processes it monitors, this user's own service processes (runners, PID files, FPM
    // masters of our configuration folder and their workers) are killed directly. Marks
    // Nginx and DNSMasq inactive. (Shell::forceKillAllServiceProcesses calls this.)
    void forceKillAllServiceProcesses();

signals:
    void servicesChanged();

private:
    void removeWhere(const std::function<bool(Service*)>& match, const QString& label, const QString& missingLine);

    QList<Service*> m_services;
};

} // namespace zenk
