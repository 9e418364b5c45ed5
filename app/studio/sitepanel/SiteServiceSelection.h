#pragma once

#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceCategory.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>

namespace zenk::sitepanel {

// What the site panel needs of the application: the site's folder, the stored optional
// services (a snapshot taken on the main thread), the database creation on a service and
// the usage events. Tests hand in their own.
struct SitePanelEnvironment {
    std::function<std::optional<QString>(const QString& siteKey)> sitePath;
    std::function<QList<SiteServiceRecord>()> storedServices;
    std::function<std::optional<QString>(const QString& name, const QString& siteAt, const SiteServiceRecord& service)>
        createDatabase;
    std::function<void(const QString& event, const QVariantMap& properties)> track;
    // The fresh "site.info" sent before a successful change's result; none while the
    // site's info payload is not available.
    std::function<std::optional<QJsonObject>(const QString& siteKey)> siteInfo;

    // The Kestro sites, the optional services' view model (when built in) and the
    // command-line tool's database creation.
    static SitePanelEnvironment application();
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
