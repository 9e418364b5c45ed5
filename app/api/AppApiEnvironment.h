#pragma once

#include "api/DefaultApiEnvironment.h"

namespace zenk {

// The environment of the running application: folders and configuration from the
// core, the services registry and PHP-FPM repair, the privileged helper's "set-port",
// the studio switch, usage analytics and the Node versions. The studio orchestrator's
// routes answer that it is not running until the shell's subclass hands in the one it
// started; a build without the stored optional services says so on their routes. The
// application shell adds the settings object and the desktop notifications.
class AppApiEnvironment : public DefaultApiEnvironment {
public:
    QString baseDir() const override;
    QString resourcesDir() const override;
    ApiConfig loadConfig() const override;
    void saveDumpFontSize(int size) override;
    void restoreDefaultWatchFlags() override;
    QString tld() const override;
    bool interceptDumps() const override;
    void setInterceptDumps(bool value) override;

    QList<ApiServiceInfo> services() const override;
    void setServiceStatus(const QString& name, const QString& status) override;
    void reloadPhpPools(const QString& version) override;

    bool fpmIsRepairing() const override;
    std::optional<QString> fpmLastRepairError() const override;
    ApiFpmPoolReport fpmRepairSite(const QString& host) override;
    ApiFpmPoolReport fpmSiteStatus(const QString& host) override;

    void sendSetPort(int port, std::function<void(const SetPortReply&)> reply) override;
    void trackEvent(const QString& name, const QVariantMap& properties) override;
    bool isDevtoolsEnabled() const override;
    QString workspaceAcquire(const QString& source) override;
    void workspaceRelease(const QString& lease) override;

    QStringList siteNames() const override;
    std::optional<QString> lookUpSitePath(const QString& name) const override;
    QJsonValue siteInfo(const QString& name) const override;
    QJsonObject siteServicesPayload(const QString& path) const override;
    QStringList nativeOptionIds(const QString& category) const override;
    bool applySiteServiceSelection(const QString& kind, const QString& value, const QString& category,
                                   const QString& sitePath, const QList<ApiStoredService>& stored) override;
    QString activePhpVersion() const override;
    void installedNodeVersions(std::function<void(QList<ApiNodeVersion>)> done) override;
    std::optional<QString> unavailable(ApiSubsystem subsystem) const override;
    QList<ApiStoredService> storedServices() const override;

protected:
    QString userDefaultsPath() const override;
};

} // namespace zenk
