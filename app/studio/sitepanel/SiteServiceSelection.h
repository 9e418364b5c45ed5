#pragma once

#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceCategory.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace zenk::sitepanel {

// A local site as the panel reads it: a fresh lookup of the site key on every use.
struct PanelSite {
    QString name;        // the site key, without the top-level domain
    QString path;        // the site folder, ending in "/"
    QString url;         // "http://" or "https://" + host
    bool secured = false;
    QString phpVersion;  // the isolated version, else the active one (major.minor)
};

// One known PHP version and whether its binaries are in the bin folder.
struct PanelPhpVersion {
    QString version;
    bool installed = false;
};

// What the site panel needs of the application: the sites, the PHP versions, the stored
// optional services and their catalogue (snapshots taken on the main thread), the
// command-line tool's site and database commands, the installs and the usage events.
// `application()` fills every member; tests hand in their own. A member left empty
// makes the operation that needs it fail with a message naming it.
struct SitePanelEnvironment {
    std::function<std::optional<PanelSite>(const QString& siteKey)> lookUpSite;
    std::function<QString()> tld;
    // The digits written by isolation into the site's web-server file, for the host.
    std::function<std::optional<QString>(const QString& host)> isolatedPhpVersion;
    std::function<QString()> activePhpVersion;
    // Every known version, newest first.
    std::function<QList<PanelPhpVersion>()> phpVersions;
    std::function<bool(const QString& siteAt)> hasDevCommand;
    std::function<QList<SiteServiceRecord>()> storedServices;
    std::function<QList<AvailableServiceEntry>()> serviceCatalogue;

    // Blocking command-line runs ("secure", "unsecure", "isolate" with a version,
    // "unisolate"); their outcome is not reported.
    std::function<void(const PanelSite& site, const QString& action, const QString& version)> runSiteCommand;
    std::function<void(const PanelSite& site)> openInEditor;
    std::function<void(const QString& folder)> openFolder;
    // Installs: progress (0 to 1) and the completion may come on any thread.
    using Progress = std::function<void(double)>;
    // done: nothing when the version is installed, else the installer's reason.
    using PhpInstalled = std::function<void(std::expected<void, QString> installed)>;
    std::function<void(const QString& version, Progress progress, PhpInstalled done)> installPhp;
    using ServiceInstalled = std::function<void(std::optional<SiteServiceRecord> service, std::optional<QString> message)>;
    std::function<void(const QString& type, Progress progress, ServiceInstalled done)> installService;

    // Blocking database commands of the command-line tool; no message means success.
    std::function<std::optional<QString>(const QString& name, const QString& siteAt, const SiteServiceRecord& service)>
        createDatabase;
    std::function<std::expected<QStringList, QString>(const QString& siteAt, const std::optional<SiteServiceRecord>& service)>
        listDatabases;
    std::function<std::optional<QString>(const QString& name, const QString& siteAt, bool create)> useDatabase;

    std::function<void(const QString& event, const QVariantMap& properties)> track;

    // The Kestro sites, the PHP catalogue and its installer, the optional services'
    // view model and the command-line tool.
    static SitePanelEnvironment application();
    // Starts the copy of the stored services and their catalogue that `application()`
    // reads (kept on the main thread as the view model changes, read without waiting on
    // it). Call on the main thread at launch; `application()` starts it too.
    static void watchServices();
};

// The choice a page makes for one category, checked against the category's tables and
// the stored services: the selection, or the message of the failure.
std::variant<SiteEnvFile::CurrentSelection, QString> decideServiceSelection(SiteServiceCategory category,
                                                                           const QString& kind,
                                                                           const std::optional<QString>& serviceId,
                                                                           const std::optional<QString>& nativeId,
                                                                           const QList<SiteServiceRecord>& services);

// {"type": "site.action.result", "action": "site.service.set", ["category"], "success", ["error"]}
QJsonObject serviceSetResult(const std::optional<SiteServiceCategory>& category, bool success,
                             const std::optional<QString>& error);

} // namespace zenk::sitepanel
