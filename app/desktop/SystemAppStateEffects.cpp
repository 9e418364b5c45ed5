/*
 * Connects the application state's side effects to the subsystems that carry them out: sites, the
 * devtools switch, nginx, PHP versions, services and the default Node version. The class keeps no
 * state of its own and is reachable only through the factory at the end, which makes a new object
 * on each call.
 */
#include "desktop/AppState.h"

#include "core/Shell.h"
#include "runtimes/PhpVersion.h"
#include "services/DevtoolsSwitch.h"
#include "services/Service.h"
#include "services/ServicesManager.h"
#include "sites/Kestro.h"
#include "sites/SitesViewModel.h"
#include "startup/Zenk.h"

namespace zenk {

namespace {

class SystemAppStateEffects : public AppStateEffects {
public:
    void reloadSites() override { SitesViewModel::shared().loadSites(false, false); }
    bool devtoolsEnabled() override { return devtoolsSwitch(); }
    // The zenk:: prefix is needed: unqualified, the name would find this method and recurse
    // without end.
    void setDevtoolsEnabled(bool enabled) override { zenk::setDevtoolsEnabled(enabled); }
    void writeStudioNginxConfig() override { Zenk::writeStudioNginxConfig(); }
    void reloadNginx() override { Shell::reloadNginx(); }
    QStringList installedPhpVersions() override
    {
        QStringList versions;
        for (PhpVersion* version : zenk::installedPhpVersions())
            versions.append(version->version());
        return versions;
    }
    bool restartService(const QString& name, bool force) override
    {
        Service* service = ServicesManager::shared().service(name);
        // False means an unknown name; the outcome of the restart itself is not reported.
        if (!service)
            return false;
        service->restart(force);
        return true;
    }
    QString detectDefaultNodeVersion() override { return Kestro::defaultNodeVersion().value_or(QString()); }
};

} // namespace

std::shared_ptr<AppStateEffects> systemAppStateEffects()
{
    return std::make_shared<SystemAppStateEffects>();
}

} // namespace zenk
