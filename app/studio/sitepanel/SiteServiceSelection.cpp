#include "studio/sitepanel/SiteServiceSelection.h"

#include "desktop/Desktop.h"
#include "runtimes/FpmServiceControl.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteServiceMutation.h"

#include <QCoreApplication>
#include <QThread>
#include <QPointer>
#include <QUrl>

#ifdef ZENK_STUDIO_HAS_STORED_SERVICES
#include "services/optional/ServiceViewModel.h"

#include <atomic>
#include <mutex>

namespace zenk::sitepanel {
namespace {
SiteServiceRecord record(const StoredService& s)
{
    return SiteServiceRecord{s.uuidText(), s.name, s.type.rawValue, s.port, s.version, s.environmentVariables()};
}

// A copy of the stored services and the catalogue, refreshed on the main thread whenever
// the view model's lists change, and read from any thread under its lock.
class ServicesSnapshot {
public:
    static ServicesSnapshot& shared()
    {
        static ServicesSnapshot snapshot;
        return snapshot;
    }
    // Starts following the view model: at once on the main thread, else queued there.
    void ensureWatching()
    {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) watch();
        else QMetaObject::invokeMethod(app, [this] { watch(); }, Qt::QueuedConnection);
    }
    QList<SiteServiceRecord> stored()
    {
        std::lock_guard guard(m_lock);
        return m_stored;
    }
    QList<AvailableServiceEntry> catalogue()
    {
        std::lock_guard guard(m_lock);
        return m_catalogue;
    }

private:
    void watch()
    {
        if (m_watching.exchange(true)) return;
        ServiceViewModel& model = ServiceViewModel::shared();
        QObject::connect(&model, &ServiceViewModel::storedServicesChanged, &model, [this] { refresh(); });
        QObject::connect(&model, &ServiceViewModel::availableServicesChanged, &model, [this] { refresh(); });
        refresh();
    }
    void refresh()
    {
        QList<SiteServiceRecord> stored;
        for (const StoredService& s : ServiceViewModel::shared().storedServices()) stored << record(s);
        QList<AvailableServiceEntry> catalogue;
        for (const AvailableServicePtr& entry : ServiceViewModel::shared().availableServices())
            if (entry) catalogue << AvailableServiceEntry{entry->type, entry->label};
        std::lock_guard guard(m_lock);
        m_stored = std::move(stored);
        m_catalogue = std::move(catalogue);
    }

    std::mutex m_lock;
    std::atomic<bool> m_watching{false};
    QList<SiteServiceRecord> m_stored;
    QList<AvailableServiceEntry> m_catalogue;
};
} // namespace
} // namespace zenk::sitepanel
#endif

namespace zenk::sitepanel {

std::variant<SiteEnvFile::CurrentSelection, QString> decideServiceSelection(SiteServiceCategory category,
                                                                           const QString& kind,
                                                                           const std::optional<QString>& serviceId,
                                                                           const std::optional<QString>& nativeId,
                                                                           const QList<SiteServiceRecord>& services)
{
    using Selection = SiteEnvFile::CurrentSelection;
    if (kind == QLatin1String("unmanaged")) return Selection::unmanaged();
    if (kind == QLatin1String("native")) {
        if (nativeId)
            for (const NativeServiceOption& option : SiteEnvFile::nativeOptions(category))
                if (option.id == *nativeId) return Selection::native(option.id);
        return QStringLiteral("Unknown native option for category ") + rawValue(category);
    }
    if (kind == QLatin1String("service")) {
        if (!serviceId) return QStringLiteral("Missing serviceId");
        for (const SiteServiceRecord& service : services) {
            if (service.id != *serviceId) continue;
            if (!SiteEnvFile::serviceTypes(category).contains(service.type))
                return QStringLiteral("Service does not belong to this category");
            return Selection::service(service.id);
        }
        return QStringLiteral("Service not found");
    }
    return QStringLiteral("Unknown selection kind: ") + kind;
}

QJsonObject serviceSetResult(const std::optional<SiteServiceCategory>& category, bool success,
                             const std::optional<QString>& error)
{
    QJsonObject result{{"type", "site.action.result"}, {"action", "site.service.set"}, {"success", success}};
    if (category) result.insert("category", rawValue(*category));
    if (error) result.insert("error", *error);
    return result;
}

namespace {

// Runs `job` on the main thread: at once when already there, else queued.
void onMain(std::function<void()> job)
{
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) job();
    else QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

} // namespace

void SitePanelEnvironment::watchServices()
{
#ifdef ZENK_STUDIO_HAS_STORED_SERVICES
    ServicesSnapshot::shared().ensureWatching();
#endif
}

SitePanelEnvironment SitePanelEnvironment::application()
{
    SitePanelEnvironment env;
    env.lookUpSite = [](const QString& siteKey) -> std::optional<PanelSite> {
        if (!isSafeSiteName(siteKey)) return std::nullopt;
        KestroSiteLoader loader;
        const KestroSitePtr site = loader.siteNamed(siteKey);
        if (!site) return std::nullopt;
        return PanelSite{site->site(), site->path(), site->url(), site->secured() == QLatin1String("X"), site->phpVersion()};
    };
    env.tld = [] { return KestroConfig::load().tld; };
    env.isolatedPhpVersion = [](const QString& host) { return zenk::isolatedPhpVersion(host); };
    env.activePhpVersion = [] { return KestroSiteLoader().activePhpVersion(); };
    env.phpVersions = [] {
        QList<PanelPhpVersion> list;
        for (const PhpVersion* php : PhpVersion::catalogue()) list << PanelPhpVersion{php->version(), php->isInstalled()};
        return list;
    };
    env.runSiteCommand = [](const PanelSite& site, const QString& action, const QString& version) {
        KestroSite record({nullptr, site.name, site.secured ? QStringLiteral("X") : QString(), site.url, site.path, site.phpVersion});
        if (action == QLatin1String("secure")) record.secure();
        else if (action == QLatin1String("unsecure")) record.unsecure();
        else if (action == QLatin1String("isolate")) record.isolate(version);
        else if (action == QLatin1String("unisolate")) record.unisolate();
    };
    env.openInEditor = [](const PanelSite& site) {
        KestroSite record({nullptr, site.name, site.secured ? QStringLiteral("X") : QString(), site.url, site.path, site.phpVersion});
        record.openInEditor();
    };
    env.openFolder = [](const QString& folder) { Desktop::shared().openUrl(QUrl::fromLocalFile(folder)); };
    env.installPhp = [](const QString& version, Progress progress, SitePanelEnvironment::PhpInstalled done) {
        onMain([version, progress = std::move(progress), done = std::move(done)]() mutable {
            PhpVersion* php = PhpVersion::find(version);
            if (!php) return done(std::unexpected(QStringLiteral("Zenk knows no PHP %1 to install.").arg(version)));
            // With a completion the installer leaves the version's FPM pool to us. The
            // installer keeps why it failed on the version; the person needs that reason.
            QPointer<PhpVersion> watched(php);
            PhpVersionActions::install(
                php,
                [version, watched, done = std::move(done)](bool ok) {
                    if (ok) {
                        FpmServiceControl::restartOrAdd(version);
                        return done({});
                    }
                    const QString why = watched ? watched->failure() : QString();
                    done(std::unexpected(why));
                },
                std::move(progress));
        });
    };
    env.createDatabase = [](const QString& name, const QString& siteAt, const SiteServiceRecord& service) {
        return SiteServiceMutation::createDatabase(name, siteAt, service);
    };
    env.listDatabases = [](const QString& siteAt, const std::optional<SiteServiceRecord>& service) {
        return SiteServiceMutation::listDatabases(siteAt, service);
    };
    env.useDatabase = [](const QString& name, const QString& siteAt, bool create) {
        return SiteServiceMutation::useDatabase(name, siteAt, create);
    };
#ifdef ZENK_STUDIO_HAS_STORED_SERVICES
    // The view model lives on the main thread; the panel reads the copy kept beside it,
    // never waiting on the main thread.
    ServicesSnapshot::shared().ensureWatching();
    env.storedServices = [] { return ServicesSnapshot::shared().stored(); };
    env.serviceCatalogue = [] { return ServicesSnapshot::shared().catalogue(); };
    env.installService = [](const QString& type, Progress progress, ServiceInstalled done) {
        onMain([type, progress = std::move(progress), done = std::move(done)] {
            ServiceViewModel::shared().installService(
                type,
                [done](std::optional<StoredService> service, std::optional<QString> message) {
                    done(service ? std::optional<SiteServiceRecord>(record(*service)) : std::nullopt, message);
                },
                progress);
        });
    };
#endif
    return env;
}

} // namespace zenk::sitepanel
