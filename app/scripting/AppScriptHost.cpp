/*
 * Answers script requests by passing each one to the application's own objects and returning plain
 * values instead of the live objects. Helpers in the anonymous namespace translate both ways:
 * describe turns sites and stored records into script values, and the lookups find the live object
 * again from a name, an id or a type and version. Nothing is remembered here between calls, so
 * every request looks its object up afresh, and a lookup that fails gives an empty answer, an
 * error or no action. Long jobs such as installs report through a callback, which may also run
 * before the method returns.
 */
#include "scripting/AppScriptHost.h"

#include "api/InternalAPIServer.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "desktop/Terminal.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "runtimes/NodeVersionManager.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "runtimes/TorvaneInstallerManager.h"
#include "services/Fpm.h"
#include "services/PrivilegedService.h"
#include "services/ServicesManager.h"
#include "services/optional/Adminer.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"
#include "sites/Kestro.h"
#include "sites/KestroConfig.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteConfiguration.h"
#include "startup/Zenk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace zenk::scripting {

namespace {
ScriptSite describe(const KestroSite& site)
{
    return {site.site(), site.secured(), site.url(), site.path(), site.phpVersion()};
}

// Carries a failed lookup through to the script: a null site becomes nullopt, so siteNamed and
// siteAtPath need no check of their own.
std::optional<ScriptSite> describe(const KestroSitePtr& site)
{
    if (!site)
        return std::nullopt;
    return describe(*site);
}

// A stand-in carrying what the tool actions read of a site (its folder and name).
KestroSitePtr siteObject(const ScriptSite& site)
{
    return std::make_shared<KestroSite>(
        KestroSite::Fields{nullptr, site.site, site.secured, site.url, site.path, site.phpVersion});
}
ScriptStoredService describe(const StoredService& record)
{
    return {record.uuidText(), record.type.rawValue, record.name, record.port, record.version};
}

// Gives a copy of the record, not a pointer into the model's list, so callers can go on using it
// after the list changes. The id must equal the record's uuidText exactly, including case.
std::optional<StoredService> storedRecord(const QString& id)
{
    for (const StoredService& record : ServiceViewModel::shared().storedServices())
        if (record.uuidText() == id)
            return record;
    return std::nullopt;
}

// A script names a service as the list shows it or in any case ("nginx" for "Nginx"); an
// exact match wins over one that differs only in case.
Service* serviceNamed(const QString& name)
{
    ServicesManager& services = ServicesManager::shared();
    if (Service* exact = services.service(name))
        return exact;
    // Reached only when no name matches exactly. If several names differ only in case, the first
    // in registry order is taken.
    for (Service* service : services.services())
        if (service->name().compare(name, Qt::CaseInsensitive) == 0)
            return service;
    return nullptr;
}

// Matches on pidName alone and ignores the status, so a service that is registered but stopped is
// found too. Callers that care must read the status themselves, as describeRunning does.
Service* runningWithPid(const QString& id)
{
    for (Service* service : ServicesManager::shared().services())
        if (service->pidName() == id)
            return service;
    return nullptr;
}

std::optional<ScriptRunningService> describeRunning(Service* service)
{
    if (!service)
        return std::nullopt;
    // The cast tells the two kinds apart: the first field is true for an ExtraService and false
    // for any other registered service.
    return ScriptRunningService{qobject_cast<ExtraService*>(service) != nullptr, statusRawValue(service->status())};
}

// Scripts hold copies of catalogue entries, so the live entry has to be found again before it can
// be used. Type and version form the key; label, port and the rest are not compared. The result is
// null when the catalogue no longer has that pair, or has not been fetched yet.
AvailableServicePtr catalogueEntry(const ScriptCatalogueEntry& entry)
{
    for (const AvailableServicePtr& candidate : ServiceViewModel::shared().availableServices())
        if (candidate->type == entry.type && candidate->version == entry.version)
            return candidate;
    return nullptr;
}

// A folder the deletion may remove: missing, or a real folder (no link) inside the
// user's services folder.
std::expected<void, QString> removableFolder(const QString& folder, const QString& root)
{
    // Cleaning the path first drops a trailing slash and resolves "..", so the link test below
    // looks at the last folder itself.
    const QFileInfo info(QDir::cleanPath(folder));
    // A link whose target is gone also reports exists() as false. Without the second test it would
    // pass as a missing folder.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isSymLink())
        return std::unexpected(QStringLiteral("The folder ") + folder + QStringLiteral(" is a link; nothing was deleted."));
    // Resolves links in the parent folders as well, so a path that looks as if it were inside the
    // root but passes through a link to elsewhere is refused.
    const QString canonical = info.canonicalFilePath();
    // The added slash matters. With the root "/u/services", the folder "/u/services/db" passes,
    // while "/u/services-old/db" and the root itself are refused. An empty root refuses every
    // folder that exists, because without the first test the prefix would be just "/" and match
    // any absolute path.
    if (root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return std::unexpected(QStringLiteral("The folder ") + folder
                               + QStringLiteral(" is outside Zenk's services folder; nothing was deleted."));
    return {};
}
} // namespace

QList<ScriptSite> AppScriptHost::sites()
{
    QList<ScriptSite> out;
    for (const KestroSitePtr& site : KestroSiteLoader().loadSites())
        out.append(describe(*site));
    return out;
}

std::optional<ScriptSite> AppScriptHost::siteNamed(const QString& name) { return describe(KestroSiteLoader().siteNamed(name)); }
std::optional<ScriptSite> AppScriptHost::siteAtPath(const QString& path) { return describe(KestroSiteLoader().siteAtPath(path)); }
QString AppScriptHost::nodeVersion(const QString& sitePath) { return nodeVersionForSite(sitePath); }

QStringList AppScriptHost::siteConfigurationIds()
{
    QStringList ids;
    for (const auto& configuration : loadSiteConfigurations())
        ids.append(configuration->id());
    return ids;
}

bool AppScriptHost::hasDatabaseCredentials(const QString& sitePath) { return databaseCredentials(sitePath).has_value(); }

// Prefers the installed desktop client and falls back to the web UI. A site without readable
// credentials opens nothing.
void AppScriptHost::openDatabase(const QString& sitePath)
{
    auto credentials = databaseCredentials(sitePath);
    if (!credentials)
        return;
    // For sqlite the database is a file, and a relative one is meant from the site's folder:
    // "database/app.sqlite" in "/s/blog" becomes "/s/blog/database/app.sqlite". Other drivers keep
    // the value as it is, since there it is not a path.
    if (credentials->driver == QLatin1String("sqlite") && !credentials->database.startsWith(QLatin1Char('/')))
        credentials->database = QDir(sitePath).filePath(credentials->database);
    TablePlus tablePlus;
    if (tablePlus.isInstalled()) {
        tablePlus.openConnection(*credentials);
        return;
    }
    // The database web UI; its login form asks for the password.
    const QUrl url(Adminer::openURL(*credentials), QUrl::StrictMode);
    // Strict parsing makes a malformed address invalid instead of repairing it, and an invalid one
    // is not opened.
    if (url.isValid())
        Desktop::shared().openUrl(url);
}

void AppScriptHost::openSiteInEditor(const ScriptSite& site) { siteObject(site)->openInEditor(); }

// Maps the action's text to a call on a temporary site object. Only "isolate" and "isolateNode"
// read the argument; an action that is not listed is ignored without an error.
void AppScriptHost::runSiteAction(const ScriptSite& site, const QString& action, const QString& argument)
{
    // The tool gets the site's folder as working folder and every value as its own argument.
    const KestroSitePtr object = siteObject(site);
    if (action == QLatin1String("secure"))
        object->secure();
    else if (action == QLatin1String("unsecure"))
        object->unsecure();
    else if (action == QLatin1String("isolate"))
        object->isolate(argument);
    else if (action == QLatin1String("unisolate"))
        object->unisolate();
    else if (action == QLatin1String("isolateNode"))
        object->isolateNode(argument);
    else if (action == QLatin1String("unisolateNode"))
        object->unisolateNode();
}

QString AppScriptHost::kestroServerScriptPath() { return Paths::kestroServerScriptPath(); }
QString AppScriptHost::editorUrl(const QString& path) { return IDEHelper::url(path); }
void AppScriptHost::openUrl(const QUrl& url) { Desktop::shared().openUrl(url); }
void AppScriptHost::openTerminal(const QString& path) { Terminal::open(path); }
bool AppScriptHost::scratchpadInstalled() { return Wrenlow::isInstalled(); }
void AppScriptHost::openReplInTerminal(const QString& path) { Terminal::openYerrow(path); }

void AppScriptHost::post(const QString& name, const QVariantMap& userInfo) { AppEvents::shared().notify(name, userInfo); }

void AppScriptHost::later(std::function<void()> job)
{
    // A queued call waits for the event loop of the thread that owns the application object, even
    // when the caller is already on that thread. So on the main thread the job starts only after
    // the current handler has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

// The job runs on a pool thread, so it must go back to the main thread for anything that belongs
// there, as cloneService does for the stored list.
void AppScriptHost::inBackground(std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); }

QList<ScriptPhpVersion> AppScriptHost::phpVersions()
{
    QList<ScriptPhpVersion> out;
    for (const PhpVersion* version : PhpVersion::catalogue())
        out.append({version->version(), version->isInstalled(), version->installedVersion(), version->updateAvailable()});
    return out;
}

std::optional<QString> AppScriptHost::activeVersionSetting()
{
    const QVariant value = UserDefaults::value(QStringLiteral("activeVersion"));
    // A missing setting gives an invalid value, and one of another type is not converted: a stored
    // number 8.3 counts as not set, not as "8.3". An empty string that was stored is still
    // returned as a value.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QString AppScriptHost::defaultPhpVersion() { return Zenk::defaultPhpVersion(); }
void AppScriptHost::setActiveVersionSetting(const QString& version) { UserDefaults::setValue(QStringLiteral("activeVersion"), version); }
void AppScriptHost::switchGlobalPhp(const QString& version) { Zenk::switchGlobalPhp(version); }

// Calls done with an error at once, before returning, when the catalogue has no such version.
// Otherwise done runs when the install action reports back.
void AppScriptHost::installPhp(const QString& version, std::function<void(std::expected<void, QString>)> done)
{
    PhpVersion* entry = PhpVersion::find(version);
    if (!entry) {
        done(std::unexpected(QStringLiteral("Zenk knows no PHP %1 to install.").arg(version)));
        return;
    }
    // The install can outlast the catalogue entry. The guarded pointer turns null if the entry is
    // destroyed, so the callback can test it instead of reading a dead object.
    QPointer<PhpVersion> watched(entry);
    PhpVersionActions::install(entry, [watched, version, done = std::move(done)](bool installed) {
        // Success needs both the action's own result and an entry that now says it is installed; a
        // vanished entry therefore counts as a failure.
        if (installed && watched && watched->isInstalled()) {
            done({});
            return;
        }
        // The entry's own reason is preferred, and the general sentence stands in when the entry
        // is gone or gave none, so the script does not receive an empty error.
        const QString why = watched ? watched->failure() : QString();
        done(std::unexpected(why.isEmpty() ? QStringLiteral("Zenk couldn't install PHP %1.").arg(version) : why));
    });
}

void AppScriptHost::checkPhpForUpdates(const QString& version)
{
    if (PhpVersion* entry = PhpVersion::find(version))
        PhpVersionActions::checkForUpdates(entry);
}

QList<ScriptNodeVersion> AppScriptHost::nodeVersions()
{
    QList<ScriptNodeVersion> out;
    // The detection also gives the catalogue's lines that are not installed.
    for (const NodeVersionPtr& version : NodeVersionManager::detectInstalledVersions())
        if (version->isInstalled())
            out.append({version->id(), version->version(), version->updateAvailable()});
    return out;
}

void AppScriptHost::downloadInstaller(std::function<void()> done)
{
    // The result flag is dropped: done runs after a failed download as well, and so tells the
    // script only that the attempt is over. The reason for a failure stays in the manager's
    // failure().
    TorvaneInstallerManager::shared().download([done = std::move(done)](bool) { done(); });
}

std::optional<QString> AppScriptHost::serviceStatus(const QString& name)
{
    if (Service* service = serviceNamed(name))
        return statusRawValue(service->status());
    return std::nullopt;
}

void AppScriptHost::startService(const QString& name)
{
    if (Service* service = serviceNamed(name))
        service->start();
}

void AppScriptHost::stopService(const QString& name)
{
    if (Service* service = serviceNamed(name))
        service->stop();
}

void AppScriptHost::restartService(const QString& name)
{
    if (Service* service = serviceNamed(name))
        service->restart(false);
}

void AppScriptHost::startAllServices() { ServicesManager::shared().startAll(); }
void AppScriptHost::stopAllServices() { ServicesManager::shared().stopAll(); }

void AppScriptHost::addFpmService(const QString& version)
{
    auto* fpm = new Fpm(version);
    // Clears the logs before the start, because clearing them afterwards could drop the first
    // lines of the new run.
    fpm->clearLogs();
    fpm->killStaleProcessAndStart();
    ServicesManager::shared().appendService(fpm);
}

// Records a status without calling start or stop, for a process whose state was changed elsewhere.
// With an unknown name the cast of a null pointer gives null too, so neither branch runs.
void AppScriptHost::markService(const QString& name, bool active)
{
    const Status status = active ? Status::active : Status::inactive;
    Service* service = serviceNamed(name);
    // A privileged service takes the notice only while the helper's watch is closed.
    if (auto* privileged = qobject_cast<PrivilegedService*>(service))
        privileged->applyHelperNotice(status);
    else if (service)
        service->setStatus(status);
}

void AppScriptHost::deleteStoredDumps()
{
    // The dump records, and the dumps this run holds for its dumps window, its pages and
    // the command-line routes: after a clear, none of them shows an old dump. An open dump
    // session keeps its own payloads.
    PersistenceController::shared().deleteAll(QStringLiteral("CDDump"));
    DevtoolsDumpStore::shared().clearAll();
    InternalAPIServer& server = InternalAPIServer::shared();
    server.clearAll();
    server.setStoredPayloads({});
}
void AppScriptHost::startDumpSession() { InternalAPIServer::shared().startDumpSession(); }

std::optional<ScriptDumpSession> AppScriptHost::takeDumpSession()
{
    const auto session = InternalAPIServer::shared().takeDebugSession();
    if (!session)
        return std::nullopt;
    // A session without dumps still gives a value with its payloads empty, which lets the caller
    // tell it from having no session at all.
    return ScriptDumpSession{session->interceptedBefore, session->watchedCLIBefore, session->payloads};
}

bool AppScriptHost::interceptDumps() { return AppState::shared().interceptDumps(); }
void AppScriptHost::setInterceptDumps(bool on) { AppState::shared().setInterceptDumps(on); }
bool AppScriptHost::watchViaCLI() { return AppState::shared().watchViaCLI(); }

void AppScriptHost::setWatchViaCLI(bool on)
{
    // The state writes the switch to the configuration file itself.
    AppState::shared().setWatchViaCLI(on);
}

bool AppScriptHost::keepDumpsOnTop() { return AppState::shared().keepDumpsOnTop(); }
void AppScriptHost::setKeepDumpsOnTop(bool on) { AppState::shared().setKeepDumpsOnTop(on); }
void AppScriptHost::restoreDefaultWatchFlags() { ZenkConfig::restoreDefaultWatchFlags(); }
ZenkConfig AppScriptHost::config() { return ZenkConfig::load(); }
QString AppScriptHost::tld() { return KestroConfig::load().tld; }

void AppScriptHost::rememberLastSite(const QString& path)
{
    // Changes this one field inside the update, so the other settings are not overwritten from a
    // copy held here. The path is captured by reference, which relies on the change being applied
    // before update returns.
    ZenkConfig::update([&path](ZenkConfig& config) { config.lastSite = path; });
}

// With a loaded catalogue, then runs immediately, inside this call. After a timeout or a failed
// fetch it still runs, so it must cope with an empty catalogue.
void AppScriptHost::withCatalogue(std::function<void()> then)
{
    ServiceViewModel& model = ServiceViewModel::shared();
    if (!model.availableServices().isEmpty()) {
        then();
        return;
    }
    // Waits for the fetch to end (it says so with availableServicesChanged), or gives up
    // after a minute; `then` runs once either way.
    auto once = std::make_shared<std::function<void()>>(std::move(then));
    // Serves as the context of both the connection and the timer: deleting it removes the two
    // together. As a child of the model it cannot outlive the model that the lambda refers to.
    auto* guard = new QObject(&model);
    const auto finish = [once, guard] {
        if (!*once)
            return;
        // Empties the shared function before running it. deleteLater takes effect only later, so a
        // signal or timer arriving meanwhile, or a nested one raised by the job, finds nothing
        // left to run.
        auto run = std::exchange(*once, {});
        guard->deleteLater();
        run();
    };
    QObject::connect(&model, &ServiceViewModel::availableServicesChanged, guard, [&model, finish] {
        // The signal can also arrive while a fetch is still going on; only one that finds the
        // fetch ended counts.
        if (!model.isFetchingAvailableServices())
            finish();
    });
    QTimer::singleShot(60000, guard, finish);
    // Started after connecting, so a notice sent during this very call is not missed.
    model.fetchAvailableServices(false);
    // Covers a fetch that ended during the call or did not begin. No further signal might come
    // then, and the job would wait out the full 60000 ms.
    if (!model.isFetchingAvailableServices())
        finish();
}

QList<ScriptCatalogueEntry> AppScriptHost::catalogue()
{
    QList<ScriptCatalogueEntry> out;
    for (const AvailableServicePtr& entry : ServiceViewModel::shared().availableServices())
        out.append({entry->type, entry->label, entry->version, entry->defaultPort, entry->source, entry->categories});
    return out;
}

bool AppScriptHost::binariesPresent(const ScriptCatalogueEntry& entry)
{
    const AvailableServicePtr found = catalogueEntry(entry);
    if (!found)
        return false;
    const auto folder = found->binariesDirectory();
    // Both an entry without a binaries folder and a path that is a plain file give false.
    return folder && QFileInfo(*folder).isDir();
}

QList<ScriptStoredService> AppScriptHost::storedServices()
{
    QList<ScriptStoredService> out;
    for (const StoredService& record : ServiceViewModel::shared().storedServices())
        out.append(describe(record));
    return out;
}

std::optional<ScriptRunningService> AppScriptHost::runningService(const QString& id) { return describeRunning(runningWithPid(id)); }

std::optional<ScriptRunningService> AppScriptHost::runningServiceNamed(const QString& name)
{
    return describeRunning(serviceNamed(name));
}

ScriptServiceDetails AppScriptHost::serviceDetails(const QString& id)
{
    ScriptServiceDetails details;
    const auto record = storedRecord(id);
    if (!record)
        return details;
    // Filled in before the service object is made, so a record that cannot make one still returns
    // its variables and connection address, with no apps.
    details.env = record->environmentVariables();
    details.connectionURL = record->connectionURL();
    // Made only to be asked for its apps; it is not registered or started here and is destroyed on
    // return.
    const std::unique_ptr<ExtraService> service = record->makeService();
    if (!service)
        return details;
    QList<ExternalAppInfo> apps = service->externalApps();
    if (const auto primary = service->primaryExternalApp()) {
        // The primary app may be in the general list too, so it is taken out by name before being
        // put first. With the primary "B", the list C, A, B becomes B, A, C. Without a primary,
        // the service's own order is kept.
        apps.removeIf([&](const ExternalAppInfo& app) { return app.name == primary->name; });
        std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        apps.prepend(*primary);
    }
    for (const ExternalAppInfo& app : apps)
        details.apps.append({app.name, app.action});
    return details;
}

void AppScriptHost::startRunningService(const QString& id)
{
    if (Service* service = runningWithPid(id)) {
        service->clearLogs();
        service->killStaleProcessAndStart();
    }
}

void AppScriptHost::stopRunningService(const QString& id)
{
    if (Service* service = runningWithPid(id))
        service->stop();
}

bool AppScriptHost::makeAndStartService(const QString& id)
{
    const auto record = storedRecord(id);
    if (!record)
        return false;
    std::unique_ptr<ExtraService> service = record->makeService();
    if (!service)
        return false;
    // A std::function must be copyable, which a lambda holding a unique_ptr is not. The raw
    // pointer crosses the queue instead, and the job takes ownership back when it runs.
    ExtraService* made = service.release();
    later([made] { StoredService::startAndRegister(std::unique_ptr<ExtraService>(made)); });
    return true;
}

// The leading :: is needed, since inside the class the plain name means this method and the call
// would recurse without end.
bool AppScriptHost::isPortAvailable(quint16 port) { return ::zenk::isPortAvailable(port); }

std::optional<quint16> AppScriptHost::findAvailablePort(quint16 start, int count)
{
    return ::zenk::findAvailablePort(start, count);
}

QString AppScriptHost::cloneName(const QString& name) { return ServiceViewModel::shared().cloneName(name); }

std::expected<ScriptStoredService, QString> AppScriptHost::cloneService(const QString& id, const QString& name,
                                                                        const QString& port, bool autoStart)
{
    // Called on a worker: the stored list belongs to the main thread, and the copy is made
    // here, where it may take as long as it needs.
    std::optional<StoredService> record;
    // The lambda writes to a local variable by reference, which works because this thread waits
    // until the main thread has run it.
    runOnMainBlocking([&record, &id] { record = storedRecord(id); });
    if (!record)
        return std::unexpected(QStringLiteral("The service is gone."));
    const auto clone = ServiceViewModel::shared().cloneService(*record, name, port, autoStart);
    if (!clone)
        return std::unexpected(clone.error());
    return describe(*clone);
}

std::expected<void, QString> AppScriptHost::deleteService(const QString& id)
{
    const auto record = storedRecord(id);
    if (!record)
        return std::unexpected(QStringLiteral("Service '") + id + QStringLiteral("' not found."));
    // The list file is outside input: its data path may name any folder. Nothing is
    // removed unless every folder of the record is ours.
    const auto root = Paths::userServicesPath();
    // Both sides of the comparison must be resolved, or a services folder reached through a link
    // would not match its own contents. A root that is unknown or does not exist gives an empty
    // string, and removableFolder then refuses any existing folder.
    const QString canonicalRoot = root ? QFileInfo(*root).canonicalFilePath() : QString();
    if (record->dataPath)
        if (const auto checked = removableFolder(*record->dataPath, canonicalRoot); !checked)
            return checked;
    // Checked before anything is deleted, so a refused configuration folder leaves the data folder
    // in place as well.
    if (const auto config = record->configDirectory())
        if (const auto checked = removableFolder(*config, canonicalRoot); !checked)
            return checked;
    ServiceViewModel::shared().deleteConfirmedService(*record);
    return {};
}

void AppScriptHost::installService(const ScriptCatalogueEntry& entry, const QString& name, const QString& port,
                                   std::function<void(bool installed)> done)
{
    const AvailableServicePtr found = catalogueEntry(entry);
    if (!found) {
        done(false);
        return;
    }
    // The new service takes its start switch from the create form.
    ServiceViewModel& model = ServiceViewModel::shared();
    model.setSelectedService(found);
    model.setName(name);
    model.setPort(port);
    model.setAutoStart(true);
    // Two nested callbacks need the same completion, so they share one copy of it.
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    // Downloads (https or loopback only, checksum checked, unpacked safely) unless the
    // binaries are there already.
    found->install({}, [found, name, port, finish](const QString& error) {
        // An empty error text means the install succeeded.
        if (!error.isEmpty()) {
            qWarning().noquote() << "[Scripting] installing" << found->type << found->version << "failed:" << error;
            (*finish)(false);
            return;
        }
        ServiceViewModel::shared().addInstalledService(found, name, port, [finish](bool) {
            // Posted to the event loop, so the script's completion starts after
            // addInstalledService's own callback has returned.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [finish] { (*finish)(true); }, Qt::QueuedConnection);
        });
    });
}

} // namespace zenk::scripting
