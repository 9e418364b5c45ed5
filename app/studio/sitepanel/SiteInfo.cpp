#include "studio/sitepanel/SiteInfo.h"

#include "sites/ProjectProbes.h"

#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>

#include <map>

namespace zenk::sitepanel {

namespace {

QJsonValue orNull(const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); }

std::optional<QString> readEnv(const QString& siteAt)
{
    QFile file(SiteEnvFile::envPath(siteAt));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(file.readAll());
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QJsonObject currentOf(SiteServiceCategory category, const std::optional<QString>& env, const QList<SiteServiceRecord>& stored)
{
    if (!env) return {{"kind", "unmanaged"}};
    if (const auto id = SiteEnvFile::matchedServiceID(category, *env, stored)) return {{"kind", "service"}, {"id", *id}};
    if (const auto id = SiteEnvFile::matchedNativeOption(category, *env)) return {{"kind", "native"}, {"id", *id}};
    return {{"kind", "unmanaged"}};
}

} // namespace

QJsonObject siteServicesPayload(const QString& siteAt, const QList<SiteServiceRecord>& stored,
                                const QList<AvailableServiceEntry>& catalogue)
{
    const std::optional<QString> env = readEnv(siteAt);
    QJsonObject payload;
    for (const SiteServiceCategory category : allSiteServiceCategories()) {
        const QStringList types = SiteEnvFile::serviceTypes(category);
        QJsonArray installed;
        QStringList installedTypes;
        for (const SiteServiceRecord& service : stored) {
            if (!types.contains(service.type)) continue;
            installed.append(QJsonObject{{"id", service.id}, {"name", service.name}, {"type", service.type}, {"port", service.port}});
            installedTypes << service.type;
        }
        std::map<QString, QString> candidates;   // type -> label of its first entry
        for (const AvailableServiceEntry& entry : catalogue)
            if (types.contains(entry.type) && !installedTypes.contains(entry.type)) candidates.try_emplace(entry.type, entry.label);
        QJsonArray available;
        for (const auto& [type, label] : candidates) available.append(QJsonObject{{"type", type}, {"name", label}});
        QJsonArray native;
        for (const NativeServiceOption& option : SiteEnvFile::nativeOptions(category))
            native.append(QJsonObject{{"id", option.id}, {"name", option.displayName}, {"type", "native"}});
        payload.insert(rawValue(category), QJsonObject{{"current", currentOf(category, env, stored)},
                                                       {"native", native},
                                                       {"installed", installed},
                                                       {"available", available}});
    }
    return payload;
}

QJsonObject siteInfoPayload(const SitePanelEnvironment& env, const QString& siteKey)
{
    const std::optional<PanelSite> site = env.lookUpSite ? env.lookUpSite(siteKey) : std::nullopt;
    if (!site) return {{"type", "site.info"}, {"site", QJsonValue::Null}};
    const QString host = site->name + QLatin1Char('.') + (env.tld ? env.tld() : QStringLiteral("test"));
    QJsonArray versions;
    if (env.phpVersions)
        for (const PanelPhpVersion& php : env.phpVersions())
            versions.append(QJsonObject{{"version", php.version}, {"installed", php.installed}});
    const QList<SiteServiceRecord> stored = env.storedServices ? env.storedServices() : QList<SiteServiceRecord>();
    const QList<AvailableServiceEntry> catalogue = env.serviceCatalogue ? env.serviceCatalogue() : QList<AvailableServiceEntry>();
    const QJsonObject object{
        {"name", site->name},
        {"host", host},
        {"url", site->url},
        {"path", site->path},
        {"secured", site->secured},
        {"phpVersion", site->phpVersion},
        {"isolatedPhpVersion", orNull(env.isolatedPhpVersion ? env.isolatedPhpVersion(host) : std::nullopt)},
        {"defaultPhpVersion", env.activePhpVersion ? env.activePhpVersion() : QString()},
        {"availablePhpVersions", versions},
        {"hasDunfy", hasDunfyPackage(site->path)},
        {"hasQueue", usesAsyncQueue(site->path)},
        {"hasDevCommand", env.hasDevCommand && env.hasDevCommand(site->path)},
        {"services", siteServicesPayload(site->path, stored, catalogue)},
        {"databaseName", orNull(SiteEnvFile::databaseName(site->path))}};
    return {{"type", "site.info"}, {"site", object}};
}

} // namespace zenk::sitepanel
