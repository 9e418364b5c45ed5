#include "startup/StudioBadgeMode.h"

#include <QMap>

#include <algorithm>

namespace zenk {

std::optional<QString> StudioBadgeMode::normalizedSiteName(const QString& name)
{
    const auto trimmable = [](QChar c) { return c.isSpace() || c == QLatin1Char('.'); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && trimmable(name.at(begin)))
        ++begin;
    while (end > begin && trimmable(name.at(end - 1)))
        --end;
    const QString normalized = name.mid(begin, end - begin).toLower();
    if (normalized.isEmpty())
        return std::nullopt;
    const bool allowed = std::all_of(normalized.begin(), normalized.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
    });
    if (!allowed)
        return std::nullopt;
    return normalized;
}

std::optional<QString> StudioBadgeMode::siteName(const QString& host, const QString& tld)
{
    QString name = host.toLower();
    if (const qsizetype colon = name.indexOf(QLatin1Char(':')); colon >= 0)
        name.truncate(colon);
    const QString ending = QLatin1Char('.') + tld.toLower();
    if (tld.isEmpty() || !name.endsWith(ending))
        return std::nullopt;
    name.chop(ending.size());
    return normalizedSiteName(name);
}

QList<StudioBadgeMode::SiteOverride> StudioBadgeMode::siteOverrides(const QStringList& enabledSites,
                                                                    const QStringList& disabledSites)
{
    // A map keeps the names sorted and unique; a disabled entry always wins.
    QMap<QString, bool> isOffByName;
    for (const QString& site : disabledSites) {
        if (const auto name = normalizedSiteName(site))
            isOffByName.insert(*name, true);
    }
    for (const QString& site : enabledSites) {
        if (const auto name = normalizedSiteName(site); name && !isOffByName.contains(*name))
            isOffByName.insert(*name, false);
    }
    QList<SiteOverride> overrides;
    for (auto it = isOffByName.cbegin(); it != isOffByName.cend(); ++it)
        overrides.append({it.key(), it.value()});
    // Longer names first: the first override that matches a host wins (here and in the
    // nginx map), so a site's own choice comes before that of a site it lies under.
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const SiteOverride& a, const SiteOverride& b) { return a.name.size() > b.name.size(); });
    return overrides;
}

StudioBadgeMode::Mode StudioBadgeMode::mode(const QString& site, const QStringList& enabledSites,
                                            const QStringList& disabledSites)
{
    const auto name = normalizedSiteName(site);
    if (!name)
        return followDefault;
    const auto listed = [&name](const QStringList& sites) {
        return std::any_of(sites.begin(), sites.end(), [&name](const QString& s) { return normalizedSiteName(s) == name; });
    };
    if (listed(disabledSites))
        return off;
    if (listed(enabledSites))
        return on;
    return followDefault;
}

StudioBadgeMode::SiteLists StudioBadgeMode::updatedSiteLists(Mode mode, const QString& site,
                                                             const QStringList& relatedSites,
                                                             const QStringList& enabledSites,
                                                             const QStringList& disabledSites)
{
    QStringList moving{site};
    for (const QString& related : relatedSites) {
        if (!moving.contains(related))
            moving.append(related);
    }
    const auto without = [&moving](const QStringList& sites) {
        QStringList kept;
        for (const QString& s : sites) {
            const auto name = normalizedSiteName(s);
            if (!moving.contains(name.value_or(s)))
                kept.append(s);
        }
        return kept;
    };
    SiteLists lists{without(enabledSites), without(disabledSites)};
    if (mode == on)
        lists.enabledSites.append(moving);
    else if (mode == off)
        lists.disabledSites.append(moving);
    return lists;
}

bool StudioBadgeMode::isInjectionNeeded(bool enabledByDefault, const QStringList& enabledSites,
                                        const QStringList& disabledSites)
{
    if (enabledByDefault)
        return true;
    const auto overrides = siteOverrides(enabledSites, disabledSites);
    return std::any_of(overrides.begin(), overrides.end(), [](const SiteOverride& o) { return !o.isOff; });
}

} // namespace zenk
