/*
 * Connects the API to the running application: calls are passed to the shared services registry,
 * FPM repair, workspace engine, Node manager and configuration classes, and their answers are
 * copied into the plain Api* types. The object has no fields of its own, so what it reports comes
 * from those singletons or from a loader built for the call. Site questions go from a name or host
 * through KestroSiteLoader. Stored services are turned into SiteServiceRecord values before
 * SiteEnvFile works on a site's .env. Pool reloads and Node detection are moved to the main
 * thread, and callers of the callback methods get their answer through the function they pass in.
 */
#include "api/AppApiEnvironment.h"
#include "api/WorkspaceEngine.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/helperproto/Messages.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"
#include "platform/MainThread.h"
#include "runtimes/NodeVersionManager.h"
#include "services/DevtoolsSwitch.h"
#include "services/FpmRepair.h"
#include "services/Service.h"
#include "services/ServicesManager.h"
#include "sites/KestroConfig.h"
#include "sites/KestroSite.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceCategory.h"

#include <QJsonArray>

#include <csignal>

#ifdef ZENK_API_HAS_OPTIONAL_SERVICES
#include "services/optional/ServiceViewModel.h"
#endif

namespace zenk {

namespace {

// Drops trailing slashes one at a time, so "/data/zenk//" becomes "/data/zenk". The size test
// keeps the root "/" whole and lets an empty path through unchanged.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

// A linear, case-sensitive search over the registry's services; the first match wins. It gives
// nullptr when no service has the name, so callers test the result before using it.
Service* findService(const QString& name)
{
    for (Service* s : ServicesManager::shared().services()) {
        if (s->name() == name) return s;
    }
    return nullptr;
}

KestroSitePtr siteByName(const QString& name)
{
    // A name, never a path: nothing that could step out of the configured folders.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
        || name.contains(u'\\') || name.contains(QChar(0)))
        return nullptr;
    // Reached only by a single path component: "blog" or "blog.old" passes, while "", "..", "a/b"
    // and "a\b" have been answered with nullptr before a loader is built.
    KestroSiteLoader loader;
    return loader.siteNamed(name);
}

// The .env lines of a stored service: the record's own, with its login, when the
// optional services are part of the build.
QString environmentVariables(const ApiStoredService& s)
{
#ifdef ZENK_API_HAS_OPTIONAL_SERVICES
    // Records are matched on the upper-cased id. When none matches, or the optional services are
    // not compiled in, control falls through to a snippet made from the type and port alone, which
    // carries no login.
    for (const StoredService& record : ServiceViewModel::shared().storedServices()) {
        if (record.uuidText() == s.id.toUpper()) return record.environmentVariables();
    }
#endif
    return SiteServiceRecord::snippet(s.type, s.port);
}

// Converts API records to the form SiteEnvFile takes, keeping their order. Ids are upper-cased
// here as well, so "ab12" and "AB12" end up as the same id whichever spelling the caller sent.
QList<SiteServiceRecord> records(const QList<ApiStoredService>& stored)
{
    QList<SiteServiceRecord> out;
    for (const ApiStoredService& s : stored) {
        out.append(SiteServiceRecord{s.id.toUpper(), s.name, s.type, s.port, s.version, environmentVariables(s)});
    }
    return out;
}

} // namespace

// Both folders are returned without a trailing slash, the same form the base class gives with its
// "/Zenk" ending, so the two environments are interchangeable for code that appends to them.
QString AppApiEnvironment::baseDir() const { return withoutTrailingSlash(Paths::baseDir()); }
QString AppApiEnvironment::resourcesDir() const { return withoutTrailingSlash(Paths::resourcesDir()); }

// Replaces the base class's direct reading of zenk.json. Only the fields the API uses are copied,
// and the result is a snapshot: changing it does not change the configuration.
ApiConfig AppApiEnvironment::loadConfig() const
{
    const ZenkConfig c = ZenkConfig::load();
    ApiConfig a;
    a.apiPort = int(c.apiPort);
    a.smtpPort = int(c.smtpPort);
    a.mails = c.mails;
    a.studio = c.studio;
    a.dumps = c.dumps;
    a.dumpFontSize = int(c.dumpFontSize);
    return a;
}

void AppApiEnvironment::saveDumpFontSize(int size)
{
    // The change is made inside the update callback, on the configuration object handed to it, and
    // touches one field. Saving a copy obtained from loadConfig() instead could write back stale
    // values of the others.
    ZenkConfig::update([size](ZenkConfig& c) { c.dumpFontSize = size; });
}

void AppApiEnvironment::restoreDefaultWatchFlags() { ZenkConfig::restoreDefaultWatchFlags(); }

QString AppApiEnvironment::tld() const { return KestroConfig::load().tld; }

// Called by the base class's defaults() while it holds m_settingsLock, and the result is then kept
// for the life of the object. An override must therefore not call hiddenDumpKindNames() or
// preservePayloads(), which would take that lock again, and a path that changes later is not
// noticed.
QString AppApiEnvironment::userDefaultsPath() const { return UserDefaults::path(); }

bool AppApiEnvironment::interceptDumps() const { return ZenkConfig::load().dumps; }

void AppApiEnvironment::setInterceptDumps(bool value)
{
    // The dump loader reads the switch at every request: the pools are left running.
    ZenkConfig::update([value](ZenkConfig& c) { c.dumps = value; });
}

// Copies name, status text and process id, so the caller holds no pointer into the registry and
// sees the state as it was at the time of the call.
QList<ApiServiceInfo> AppApiEnvironment::services() const
{
    QList<ApiServiceInfo> out;
    for (const Service* s : ServicesManager::shared().services()) {
        out.append({s->name(), statusRawValue(s->status()), s->pid()});
    }
    return out;
}

void AppApiEnvironment::setServiceStatus(const QString& name, const QString& status)
{
    // An unknown service name is ignored. A status text that statusFromRawValue does not recognise
    // is applied as inactive rather than dropped, so a misspelt status does change the service.
    if (Service* s = findService(name)) s->setStatus(statusFromRawValue(status).value_or(Status::inactive));
}

void AppApiEnvironment::reloadPhpPools(const QString& version)
{
    // FPM reloads on SIGUSR2: the master execs itself again and reads php.ini anew. A
    // forced restart here would race the start of the pools the launch is carrying out.
    // On the main thread it is asked at once: queued, it would also reach a pool started
    // meanwhile, which has read the new file already.
    const auto reload = [version] {
        // Version "8.3" addresses "FPM-8.3" and "FPM-8.3 (Debug)". Either may be absent and is
        // then skipped. The lambda holds its own copy of the version because, when queued, it runs
        // after this call has returned.
        for (const QString& name : {QStringLiteral("FPM-") + version, QStringLiteral("FPM-") + version + QStringLiteral(" (Debug)")}) {
            if (Service* s = findService(name)) s->reloadWith(SIGUSR2);
        }
    };
    if (isMainThread())
        reload();
    else
        runOnMain(reload);
}

bool AppApiEnvironment::fpmIsRepairing() const { return FpmRepair::shared().isRepairing(); }
std::optional<QString> AppApiEnvironment::fpmLastRepairError() const { return FpmRepair::shared().lastRepairError(); }

namespace {

// The PHP version a site is served with: its isolated one, else the global one.
QString sitePhpVersion(const QString& host) { return KestroSiteLoader().phpVersion(host); }

} // namespace

// Works out the PHP version of the host first, then asks for the repair of that version's pool.
// Sites that share a version therefore share a pool, and a repair asked for one concerns the
// others too.
ApiFpmPoolReport AppApiEnvironment::fpmRepairSite(const QString& host)
{
    const FpmRepair::Answer answer = FpmRepair::shared().repairPool(sitePhpVersion(host));
    ApiFpmPoolReport report;
    report.status = FpmRepair::outcomeName(answer.outcome);
    report.version = answer.version;
    // Two outcomes, restarting and repairing, count as work in progress, and only the healthy
    // outcome sets healthy. For any other outcome both flags are false, and the status text, error
    // and log tell the caller what happened.
    report.repairing = answer.outcome == FpmRepair::Outcome::restarting || answer.outcome == FpmRepair::Outcome::repairing;
    report.healthy = answer.outcome == FpmRepair::Outcome::healthy;
    report.installed = answer.installed;
    report.error = answer.error;
    report.log = answer.log;
    report.retryAfter = answer.retryAfter;
    return report;
}

// The counterpart of fpmRepairSite that reads the pool's status instead of calling repairPool. It
// fills the same report type but leaves retryAfter at its default, since that value comes only
// with a repair answer.
ApiFpmPoolReport AppApiEnvironment::fpmSiteStatus(const QString& host)
{
    const FpmRepair::PoolStatus pool = FpmRepair::shared().poolStatus(sitePhpVersion(host));
    ApiFpmPoolReport report;
    report.status = pool.state;
    report.version = pool.version;
    report.repairing = pool.repairing;
    report.healthy = pool.healthy;
    report.installed = pool.installedVersions;
    report.error = pool.error;
    report.log = pool.log;
    return report;
}

// Returns without a result of its own; the outcome arrives through the reply function, which is
// moved into the closure so that it outlives this call.
void AppApiEnvironment::sendSetPort(int port, std::function<void(const SetPortReply&)> reply)
{
    XPCClientHelper::shared().client.send(
        setPortRoute, SetPortCommandMessage::standardCommand(SetPortCommand{port}),
        [reply = std::move(reply)](std::expected<SetPortCommandMessageReply, XPCError> result) {
            // A reply without a log is still a success and is delivered as an empty string. A
            // failed call is delivered as the error's text in the unexpected branch, so callers
            // must test the result and not look for an empty log.
            reply(result ? SetPortReply(result->log.value_or(QString())) : std::unexpected(result.error().toString()));
        });
}

void AppApiEnvironment::trackEvent(const QString& name, const QVariantMap& properties)
{
    UsageAnalytics::shared().track(name, properties);
}

bool AppApiEnvironment::isDevtoolsEnabled() const { return devtoolsSwitch(); }

// The returned string is the lease to hand to workspaceRelease when the caller is done with the
// workspace.
QString AppApiEnvironment::workspaceAcquire(const QString& source) { return WorkspaceEngine::shared().acquire(source); }

void AppApiEnvironment::workspaceRelease(const QString& lease) { WorkspaceEngine::shared().release(lease); }

QStringList AppApiEnvironment::siteNames() const
{
    QStringList names;
    KestroSiteLoader loader;
    for (const KestroSitePtr& site : loader.loadSites()) names.append(site->site());
    return names;
}

// A name that siteByName refuses and a name no site has both give nullopt; the caller cannot tell
// them apart.
std::optional<QString> AppApiEnvironment::lookUpSitePath(const QString& name) const
{
    const KestroSitePtr site = siteByName(name);
    if (!site) return std::nullopt;
    return site->path();
}

QJsonValue AppApiEnvironment::siteInfo(const QString& name) const
{
    const KestroSitePtr site = siteByName(name);
    // JSON null stands for "no such site", which keeps it distinct from an object with empty
    // members.
    if (!site) return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("name"), site->site()},
                       {QStringLiteral("path"), site->path()},
                       {QStringLiteral("url"), site->url()},
                       {QStringLiteral("secured"), !site->secured().isEmpty()},
                       {QStringLiteral("php"), site->phpVersion()}};
}

// The stored services are read once, before the loop, so the four categories are worked out from
// the same list even if a service is added meanwhile. In a build without optional services the
// list is empty and "installed" is an empty array throughout.
QJsonObject AppApiEnvironment::siteServicesPayload(const QString& path) const
{
    // Per category: the current choice, the installed services that fit it and the
    // service types that could.
    const QList<SiteServiceRecord> installed = records(storedServices());
    QJsonObject out;
    for (SiteServiceCategory category : {SiteServiceCategory::Database, SiteServiceCategory::Queue,
                                         SiteServiceCategory::Cache, SiteServiceCategory::Broadcasting}) {
        const SiteEnvFile::CurrentSelection current = SiteEnvFile::currentSelection(category, path, installed);
        // Anything that is neither native nor a service is reported as "unmanaged". The three
        // words are the counterpart of the kinds applySiteServiceSelection takes, so a change here
        // needs the same change there.
        const QString kind = current.kind == SiteEnvFile::CurrentSelection::Kind::Native    ? QStringLiteral("native")
                             : current.kind == SiteEnvFile::CurrentSelection::Kind::Service ? QStringLiteral("service")
                                                                                            : QStringLiteral("unmanaged");
        QJsonArray fitting;
        for (const SiteServiceRecord& r : SiteEnvFile::installedServices(category, installed)) {
            fitting.append(QJsonObject{{QStringLiteral("id"), r.id}, {QStringLiteral("name"), r.name}, {QStringLiteral("type"), r.type}});
        }
        out.insert(rawValue(category), QJsonObject{
            {QStringLiteral("current"), QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("id"), current.id}}},
            {QStringLiteral("installed"), fitting},
            {QStringLiteral("types"), QJsonArray::fromStringList(SiteEnvFile::serviceTypes(category))}});
    }
    return out;
}

QStringList AppApiEnvironment::nativeOptionIds(const QString& category) const
{
    QStringList ids;
    // A category text that is not recognised gives an empty list, the same answer as a category
    // without native options.
    if (const auto c = siteServiceCategory(category)) {
        for (const NativeServiceOption& o : SiteEnvFile::nativeOptions(*c)) ids.append(o.id);
    }
    return ids;
}

bool AppApiEnvironment::applySiteServiceSelection(const QString& kind, const QString& value, const QString& category,
                                                  const QString& sitePath, const QList<ApiStoredService>& stored)
{
    const auto c = siteServiceCategory(category);
    // An unknown category is refused before SiteEnvFile is called, so false is returned with the
    // site's .env untouched.
    if (!c) return false;
    // Only "native" and "service" use the value. Every other kind, including an empty or misspelt
    // one, selects unmanaged and the value is ignored.
    const SiteEnvFile::CurrentSelection selection = kind == QLatin1String("native")    ? SiteEnvFile::CurrentSelection::native(value)
                                                    : kind == QLatin1String("service") ? SiteEnvFile::CurrentSelection::service(value)
                                                                                       : SiteEnvFile::CurrentSelection::unmanaged();
    // The services come from the caller's list and are not read again from storedServices(), so a
    // service must be in that list to be known here.
    return SiteEnvFile::applySelection(selection, *c, sitePath, records(stored), std::nullopt);
}

void AppApiEnvironment::installedNodeVersions(std::function<void(QList<ApiNodeVersion>)> done)
{
    // Detection runs on the manager's own queue and answers on the main thread.
    runOnMain([done = std::move(done)]() mutable {
        // Both lambdas pass the callback on by moving it. The outer one is mutable because a
        // captured value is const otherwise, and the move would then quietly become a copy.
        NodeVersionManager::shared().installedNodeVersions([done = std::move(done)](const QList<NodeVersionPtr>& versions) {
            QList<ApiNodeVersion> installed;
            for (const NodeVersionPtr& v : versions) {
                // Null entries and versions known but not installed are left out, so done may
                // receive an empty list.
                if (v && v->isInstalled()) installed.append({v->id(), v->version(), v->updateAvailable()});
            }
            done(installed);
        });
    });
}

// Returns the reason a subsystem cannot answer, or nullopt when it can; the text is a full
// sentence meant to be shown to the client.
std::optional<QString> AppApiEnvironment::unavailable(ApiSubsystem subsystem) const
{
    switch (subsystem) {
    case ApiSubsystem::studioOrchestrator:
        // The shell's environment answers for the orchestrator it runs.
        return QStringLiteral("The Studio orchestrator is not running: no studio session can answer.");
    case ApiSubsystem::workspaces:
        return std::nullopt;   // the workspace engine is part of the application
    case ApiSubsystem::optionalServices:
#ifdef ZENK_API_HAS_OPTIONAL_SERVICES
        return std::nullopt;
#else
        return QStringLiteral("Optional services are not part of this build: no stored service is known.");
#endif
    case ApiSubsystem::requestInsights:
        return std::nullopt;   // the insights pipeline is part of the application
    }
    // Reached only by a value outside the cases above, which counts as available. A new subsystem
    // that can be missing needs its own case.
    return std::nullopt;
}

// The ids are the records' uuidText(), the same text environmentVariables compares with, so a list
// taken from here finds its records again.
QList<ApiStoredService> AppApiEnvironment::storedServices() const
{
#ifdef ZENK_API_HAS_OPTIONAL_SERVICES
    QList<ApiStoredService> out;
    for (const StoredService& s : ServiceViewModel::shared().storedServices())
        out.append({s.uuidText(), s.name, s.type.rawValue, s.port, s.version});
    return out;
#else
    return {};
#endif
}

// The globally active version, unlike sitePhpVersion, which answers for one host.
QString AppApiEnvironment::activePhpVersion() const
{
    KestroSiteLoader loader;
    return loader.activePhpVersion();
}

} // namespace zenk
