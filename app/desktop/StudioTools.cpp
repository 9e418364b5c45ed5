#include "desktop/StudioTools.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "desktop/TypedDefaults.h"

#include <QCryptographicHash>

#include <algorithm>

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

namespace {
const QStringList kKinds{QStringLiteral("dev"), QStringLiteral("vite")};
QString kindKey(const QString& kind, const QString& site) { return QStringLiteral("devtools.autostart.") + kind + u'.' + site; }
} // namespace

std::optional<DevServerAutoStartMode::Mode> DevServerAutoStartMode::fromRaw(const QString& raw)
{
    if (raw == QLatin1String("default")) return followDefault;
    if (raw == QLatin1String("on")) return on;
    if (raw == QLatin1String("off")) return off;
    return std::nullopt;
}

QString DevServerAutoStartMode::raw(Mode mode)
{
    switch (mode) {
    case on:
        return QStringLiteral("on");
    case off:
        return QStringLiteral("off");
    case followDefault:
        break;
    }
    return QStringLiteral("default");
}

bool DevServerAutoStartMode::effective(const QString& site)
{
    migrateIfNeeded();
    switch (mode(site)) {
    case on:
        return true;
    case off:
        return false;
    case followDefault:
        break;
    }
    return defaultEnabled();
}

DevServerAutoStartMode::Change DevServerAutoStartMode::apply(Mode newMode, const QString& site)
{
    migrateIfNeeded();
    const Mode old = mode(site);
    const bool defaultOn = defaultEnabled();
    const bool oldEffective = old == on || (old == followDefault && defaultOn);
    for (const QString& kind : kKinds) UserDefaults::remove(kindKey(kind, site));
    setMode(newMode, site);
    const bool changed = mode(site) != old;
    switch (newMode) {
    case on:
        return changed ? Change::start : Change::none;
    case off:
        return oldEffective ? Change::stop : Change::none;
    case followDefault:
        if (oldEffective && !defaultOn) return Change::stop;
        return defaultOn && changed ? Change::start : Change::none;
    }
    return Change::none;
}

bool DevServerAutoStartMode::setKindEnabled(const QString& kind, bool enabled, const QString& site)
{
    if (!kKinds.contains(kind)) return false;
    migrateIfNeeded();
    const Mode current = mode(site);
    const auto anyOff = [&site] {
        return std::any_of(kKinds.begin(), kKinds.end(), [&site](const QString& k) { return storedBool(kindKey(k, site)) == false; });
    };
    const bool hadOff = anyOff();
    UserDefaults::setValue(kindKey(kind, site), enabled);
    Mode result = current;
    if (anyOff()) result = off;
    else if (current == off && hadOff) result = followDefault;
    if (result == current) return false;
    setMode(result, site);
    return true;
}

QSet<QString> DevServerAutoStartMode::syncWorkspaceSites(const QSet<QString>& previous, const QHash<QString, QString>& current)
{
    QSet<QString> touched;
    for (const QString& site : previous) {
        if (current.contains(site)) continue;
        migrateIfNeeded();
        for (const QString& kind : kKinds) UserDefaults::remove(kindKey(kind, site));
        UserDefaults::remove(sitePrefix + site);
        touched.insert(site);
    }
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        if (previous.contains(it.key())) continue;
        migrateIfNeeded();
        apply(mode(it.value()), it.key());
        touched.insert(it.key());
    }
    return touched;
}

QString md5HexDigest(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace zenk
