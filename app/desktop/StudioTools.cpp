#include "desktop/StudioTools.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "desktop/TypedDefaults.h"

namespace zenk {

bool DevServerAutoStartMode::defaultEnabled()
{
    return storedBool(defaultKey).value_or(true);
}

void DevServerAutoStartMode::setMode(Mode mode, const QString& site)
{
    const QString key = sitePrefix + site;
    switch (mode) {
    case followDefault:
        UserDefaults::remove(key);
        break;
    case on:
        UserDefaults::setValue(key, QStringLiteral("on"));
        break;
    case off:
        UserDefaults::setValue(key, QStringLiteral("off"));
        break;
    }
}

DevServerAutoStartMode::Mode DevServerAutoStartMode::mode(const QString& site)
{
    const auto text = UserDefaults::stringValue(sitePrefix + site);
    if (text == QLatin1String("on"))
        return on;
    if (text == QLatin1String("off"))
        return off;
    return followDefault;
}

void DevServerAutoStartMode::migrateIfNeeded()
{
    if (storedBool(migratedKey).value_or(false))
        return;
    // First, so that an interrupted migration never runs twice.
    UserDefaults::setValue(migratedKey, true);

    const QStringList prefixes{QStringLiteral("devtools.autostart.dev."), QStringLiteral("devtools.autostart.vite.")};
    QStringList keys;
    {
        const auto settings = UserDefaults::settings();
        keys = settings->allKeys();
    }
    for (const QString& key : keys) {
        for (const QString& prefix : prefixes) {
            if (!key.startsWith(prefix))
                continue;
            const QString site = key.mid(prefix.size());
            if (storedBool(key) == false && !site.isEmpty())
                setMode(off, site);
            UserDefaults::remove(key);
            break;
        }
    }
}

QStringList StudioBadgeFailureNotices::notifiedSites()
{
    return storedStringList(key).value_or(QStringList{});
}

void StudioBadgeFailureNotices::clear(const QStringList& sites)
{
    QStringList kept = notifiedSites();
    const qsizetype before = kept.size();
    kept.removeIf([&sites](const QString& site) { return sites.contains(site); });
    if (kept.size() != before)
        UserDefaults::setValue(key, kept);
}

WidgetUpdater& WidgetUpdater::shared()
{
    static WidgetUpdater instance;
    return instance;
}

void WidgetUpdater::seedFromBundle()
{
    logLine(QStringLiteral("[ToolUpdater] the studio widget is not built: nothing seeded from the bundle"));
}

void WidgetUpdater::syncWidgetPathsToConfig()
{
    logLine(QStringLiteral("[ToolUpdater] the studio widget is not built: its paths in the configuration are unchanged"));
}

} // namespace zenk
