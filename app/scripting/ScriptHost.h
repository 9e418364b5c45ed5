#pragma once

#include "core/ZenkConfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <optional>

namespace zenk::scripting {

struct ScriptSite {
    QString site;
    QString secured;
    QString url;
    QString path;
    QString phpVersion;
};

struct ScriptPhpVersion {
    QString version;
    bool isInstalled = false;
    std::optional<QString> installedVersion;
    bool updateAvailable = false;
};

struct ScriptNodeVersion {
    QString id;
    QString version;
    bool updateAvailable = false;
};

// A catalogue entry of the optional services.
struct ScriptCatalogueEntry {
    QString type;
    QString label;
    QString version;
    QString defaultPort;
    QString source;
    QStringList categories;
};

// A stored (installed) optional service; `id` is its UUID text (upper case, 36 characters).
struct ScriptStoredService {
    QString id;
    QString type;
    QString name;
    QString port;
    QString version;
};

// A running service object: whether it is an optional service, and its status text.
struct ScriptRunningService {
    bool optional = false;
    QString status;
};

// What the catalogue listing tells of an installed service beyond its record.
struct ScriptServiceDetails {
    QList<std::pair<QString, QString>> apps;  // name, action; the primary one first
    QString env;
    QString connectionURL;
};

struct ScriptDumpSession {
    bool interceptedBefore = false;
    bool watchedCLIBefore = false;
    QStringList payloads;
};

// Everything the script commands read or change of the rest of the application. The
// application's own host (AppScriptHost) reaches the sites, runtimes, services, dump
// store and settings; windows are asked for through the application's notices, which
// the shell answers. Tests hand in a fake. Every call comes on the main thread except
// those marked "blocking", which the commands make from a worker thread.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;

    // Sites.
    virtual QList<ScriptSite> sites() = 0;
    virtual std::optional<ScriptSite> siteNamed(const QString& name) = 0;
    virtual std::optional<ScriptSite> siteAtPath(const QString& path) = 0;
    virtual QString nodeVersion(const QString& sitePath) = 0;
    // The ids of the stored site configurations (a site is a favourite when its path is one).
    virtual QStringList siteConfigurationIds() = 0;
    virtual bool hasDatabaseCredentials(const QString& sitePath) = 0;
    virtual void openDatabase(const QString& sitePath) = 0;
    virtual void openSiteInEditor(const ScriptSite& site) = 0;
    // Blocking: runs the command-line tool for one of the six site actions
    // ("secure", "unsecure", "isolate", "unisolate", "isolateNode", "unisolateNode").
    virtual void runSiteAction(const ScriptSite& site, const QString& action, const QString& argument) = 0;
    virtual QString kestroServerScriptPath() = 0;

    // Folders handed to the user's applications (started from argv, never shell text).
    virtual QString editorUrl(const QString& path) = 0;
    virtual void openUrl(const QUrl& url) = 0;
    virtual void openTerminal(const QString& path) = 0;
    virtual bool scratchpadInstalled() = 0;
    virtual void openReplInTerminal(const QString& path) = 0;

    // The application's in-process notices; the shell opens windows on them.
    virtual void post(const QString& name, const QVariantMap& userInfo = {}) = 0;
    // Runs `job` on the main thread after the current call has returned.
    virtual void later(std::function<void()> job) = 0;
    // Runs blocking `job` on a worker thread.
    virtual void inBackground(std::function<void()> job) = 0;

    // PHP and Node.
    virtual QList<ScriptPhpVersion> phpVersions() = 0;
    virtual std::optional<QString> activeVersionSetting() = 0;
    virtual QString defaultPhpVersion() = 0;
    virtual void setActiveVersionSetting(const QString& version) = 0;
    virtual void switchGlobalPhp(const QString& version) = 0;
    // Downloads and installs; `done` runs once, on the main thread, with the outcome: the
    // reason when nothing was installed.
    virtual void installPhp(const QString& version, std::function<void(std::expected<void, QString>)> done) = 0;
    // Starts an update check of one version; not waited for.
    virtual void checkPhpForUpdates(const QString& version) = 0;
    // Blocking: the Node versions nvm lists as installed (their update checks are started,
    // not waited for).
    virtual QList<ScriptNodeVersion> nodeVersions() = 0;
    // Downloads the framework installer again; `done` runs once whatever the outcome.
    virtual void downloadInstaller(std::function<void()> done) = 0;

    // Services, found by name regardless of case: the first one in list order.
    // The status text ("active", "inactive", "error") of the first service of that name.
    virtual std::optional<QString> serviceStatus(const QString& name) = 0;
    virtual void startService(const QString& name) = 0;
    virtual void stopService(const QString& name) = 0;
    virtual void restartService(const QString& name) = 0;
    virtual void startAllServices() = 0;
    virtual void stopAllServices() = 0;
    // Creates the FPM service of a version, starts it and adds it to the services.
    virtual void addFpmService(const QString& version) = 0;
    // The helper's notice that a process it watches came up (true) or ended (false).
    virtual void markService(const QString& name, bool active) = 0;

    // Dumps and their settings.
    virtual void deleteStoredDumps() = 0;
    virtual void startDumpSession() = 0;
    virtual std::optional<ScriptDumpSession> takeDumpSession() = 0;
    virtual bool interceptDumps() = 0;
    // Sets the switch and applies it (configuration, studio sessions, FPM restarts).
    virtual void setInterceptDumps(bool on) = 0;
    virtual bool watchViaCLI() = 0;
    // Sets the switch and writes it to the configuration file.
    virtual void setWatchViaCLI(bool on) = 0;
    virtual bool keepDumpsOnTop() = 0;
    virtual void setKeepDumpsOnTop(bool on) = 0;
    virtual void restoreDefaultWatchFlags() = 0;

    // Optional services.
    // Runs `then` once the catalogue is known: at once when it is, else after fetching it
    // (whatever the fetch's outcome).
    virtual void withCatalogue(std::function<void()> then) = 0;
    virtual QList<ScriptCatalogueEntry> catalogue() = 0;
    // Whether the entry's binaries folder exists (asking creates the type's folder).
    virtual bool binariesPresent(const ScriptCatalogueEntry& entry) = 0;
    virtual QList<ScriptStoredService> storedServices() = 0;
    // The first running service whose pid name is the UUID text / whose name is `name`.
    virtual std::optional<ScriptRunningService> runningService(const QString& id) = 0;
    virtual std::optional<ScriptRunningService> runningServiceNamed(const QString& name) = 0;
    virtual ScriptServiceDetails serviceDetails(const QString& id) = 0;
    // Starts (clear logs, kill a stale process, start) or stops the running service of `id`.
    virtual void startRunningService(const QString& id) = 0;
    virtual void stopRunningService(const QString& id) = 0;
    // Makes the service object of a record; when one can be made, it is started and
    // registered on the main queue after the call. False when the type has none.
    virtual bool makeAndStartService(const QString& id) = 0;
    virtual bool isPortAvailable(quint16 port) = 0;
    // Blocking: up to `count` probes from `start`, never above 65535.
    virtual std::optional<quint16> findAvailablePort(quint16 start, int count) = 0;
    virtual QString cloneName(const QString& name) = 0;
    // Copies the record's configuration and data under a new id, name and port. Called on a
    // worker: the copy takes as long as the data is large.
    virtual std::expected<ScriptStoredService, QString> cloneService(const QString& id, const QString& name,
                                                                     const QString& port, bool autoStart) = 0;
    // Removes the record, its running service and its folders; refuses (changing
    // nothing) when its data folder lies outside the user's services folder or is a link.
    virtual std::expected<void, QString> deleteService(const QString& id) = 0;
    // Stores a new service of `entry` (downloading its archive when its binaries are
    // missing) and starts it; `done` runs once, on the main thread, with the outcome.
    virtual void installService(const ScriptCatalogueEntry& entry, const QString& name, const QString& port,
                                std::function<void(bool installed)> done) = 0;

    // The configuration file (its defaults when it cannot be read).
    virtual ZenkConfig config() = 0;
    // The sites' top-level domain ("test"), from the local-site configuration.
    virtual QString tld() = 0;
    // Records the folder of the site a script worked on as the last used site.
    virtual void rememberLastSite(const QString& path) = 0;
};

} // namespace zenk::scripting
