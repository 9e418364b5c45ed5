/*
 * Declares the calls by which scripts reach the application, all of them overrides of the
 * ScriptHost interface. The class has no fields, so an object of it carries no state from one call
 * to the next. Services are addressed in two ways: by display name for the registry, or by id for
 * stored records and the services made from them. A catalogue install goes through withCatalogue
 * first, then catalogue to choose an entry, and finally installService with that entry.
 */
#pragma once

#include "scripting/ScriptHost.h"

namespace zenk::scripting {

// The application's host: the shared sites loader, PHP catalogue, services registry,
// internal API server, dump store and application state. Windows are asked for through
// AppEvents notices, which the shell answers.
class AppScriptHost : public ScriptHost {
public:
    QList<ScriptSite> sites() override;
    std::optional<ScriptSite> siteNamed(const QString& name) override;
    std::optional<ScriptSite> siteAtPath(const QString& path) override;
    QString nodeVersion(const QString& sitePath) override;
    // Gives the ids only, in the order in which the configurations are loaded.
    QStringList siteConfigurationIds() override;
    bool hasDatabaseCredentials(const QString& sitePath) override;
    void openDatabase(const QString& sitePath) override;
    void openSiteInEditor(const ScriptSite& site) override;
    void runSiteAction(const ScriptSite& site, const QString& action, const QString& argument) override;
    QString kestroServerScriptPath() override;

    QString editorUrl(const QString& path) override;
    void openUrl(const QUrl& url) override;
    void openTerminal(const QString& path) override;
    bool scratchpadInstalled() override;
    void openReplInTerminal(const QString& path) override;

    void post(const QString& name, const QVariantMap& userInfo) override;
    // Runs the job from the main event loop. Use it to leave the current handler before doing
    // something that must not run inside it.
    void later(std::function<void()> job) override;
    void inBackground(std::function<void()> job) override;

    QList<ScriptPhpVersion> phpVersions() override;
    std::optional<QString> activeVersionSetting() override;
    QString defaultPhpVersion() override;
    void setActiveVersionSetting(const QString& version) override;
    void switchGlobalPhp(const QString& version) override;
    // The callback gets an empty success or a sentence that can be shown to the user. It can run
    // before this method returns.
    void installPhp(const QString& version, std::function<void(std::expected<void, QString>)> done) override;
    void checkPhpForUpdates(const QString& version) override;
    QList<ScriptNodeVersion> nodeVersions() override;
    void downloadInstaller(std::function<void()> done) override;

    std::optional<QString> serviceStatus(const QString& name) override;
    void startService(const QString& name) override;
    void stopService(const QString& name) override;
    void restartService(const QString& name) override;
    void startAllServices() override;
    void stopAllServices() override;
    void addFpmService(const QString& version) override;
    void markService(const QString& name, bool active) override;

    void deleteStoredDumps() override;
    void startDumpSession() override;
    std::optional<ScriptDumpSession> takeDumpSession() override;
    bool interceptDumps() override;
    void setInterceptDumps(bool on) override;
    bool watchViaCLI() override;
    void setWatchViaCLI(bool on) override;
    bool keepDumpsOnTop() override;
    void setKeepDumpsOnTop(bool on) override;
    void restoreDefaultWatchFlags() override;

    // Runs the job once the catalogue is there or the wait is given up, so check for an empty list
    // inside it.
    void withCatalogue(std::function<void()> then) override;
    QList<ScriptCatalogueEntry> catalogue() override;
    bool binariesPresent(const ScriptCatalogueEntry& entry) override;
    QList<ScriptStoredService> storedServices() override;
    std::optional<ScriptRunningService> runningService(const QString& id) override;
    std::optional<ScriptRunningService> runningServiceNamed(const QString& name) override;
    ScriptServiceDetails serviceDetails(const QString& id) override;
    void startRunningService(const QString& id) override;
    void stopRunningService(const QString& id) override;
    // True means that the service object was made and its start queued, not that the service is
    // running; ask runningService later for its status. False means an unknown id or a record that
    // yields no service.
    bool makeAndStartService(const QString& id) override;
    bool isPortAvailable(quint16 port) override;
    std::optional<quint16> findAvailablePort(quint16 start, int count) override;
    QString cloneName(const QString& name) override;
    // Call it through inBackground: it waits for the main thread to read the stored record. The
    // port is passed as text, and problems come back as the error sentence.
    std::expected<ScriptStoredService, QString> cloneService(const QString& id, const QString& name, const QString& port,
                                                             bool autoStart) override;
    // Refuses the whole deletion if either the data or the configuration folder fails its check,
    // and the error says why.
    std::expected<void, QString> deleteService(const QString& id) override;
    // The callback gets false for an entry that is not in the catalogue, even before this method
    // returns, and for a failed install.
    void installService(const ScriptCatalogueEntry& entry, const QString& name, const QString& port,
                        std::function<void(bool installed)> done) override;

    ZenkConfig config() override;
    QString tld() override;
    void rememberLastSite(const QString& path) override;
};

} // namespace zenk::scripting
