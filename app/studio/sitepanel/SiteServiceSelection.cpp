#include "studio/sitepanel/SiteServiceSelection.h"

#include "sites/KestroSiteLoader.h"
#include "sites/SiteServiceMutation.h"

#ifdef ZENK_STUDIO_HAS_STORED_SERVICES
#include "services/optional/ServiceViewModel.h"

#include <QCoreApplication>
#include <QThread>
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

SitePanelEnvironment SitePanelEnvironment::application()
{
    SitePanelEnvironment env;
    env.sitePath = [](const QString& siteKey) -> std::optional<QString> {
        KestroSiteLoader loader;
        const KestroSitePtr site = loader.siteNamed(siteKey);
        if (!site) return std::nullopt;
        return site->path();
    };
#ifdef ZENK_STUDIO_HAS_STORED_SERVICES
    // The view model lives on the main thread: the snapshot is taken there.
    env.storedServices = [] {
        QList<SiteServiceRecord> list;
        auto take = [&list] {
            for (const StoredService& s : ServiceViewModel::shared().storedServices())
                list << SiteServiceRecord{s.uuidText(), s.name, s.type.rawValue, s.port, s.version, s.environmentVariables()};
        };
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) take();
        else QMetaObject::invokeMethod(app, take, Qt::BlockingQueuedConnection);
        return list;
    };
#endif
    env.createDatabase = [](const QString& name, const QString& siteAt, const SiteServiceRecord& service) {
        return SiteServiceMutation::createDatabase(name, siteAt, service);
    };
    return env;
}

} // namespace zenk::sitepanel
