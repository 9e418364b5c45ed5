#include "core/UserDefaults.h"

#include "platform/PreferencesFile.h"

namespace zenk {

QString UserDefaults::path()
{
    return preferencesFilePath();
}

std::unique_ptr<QSettings> UserDefaults::settings()
{
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

bool UserDefaults::contains(const QString& key)
{
    return settings()->contains(key);
}

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue)
{
    return settings()->value(key, defaultValue);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    auto store = settings();
    store->setValue(key, value);
    store->sync();
}

void UserDefaults::remove(const QString& key)
{
    auto store = settings();
    store->remove(key);
    store->sync();
}

std::optional<QString> UserDefaults::stringValue(const QString& key)
{
    const QVariant stored = settings()->value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

bool UserDefaults::boolValue(const QString& key, bool defaultValue)
{
    const QVariant stored = settings()->value(key);
    if (!stored.isValid())
        return defaultValue;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().trimmed().toLower();
        return text == QStringLiteral("true") || text == QStringLiteral("1") || text == QStringLiteral("yes");
    }
    return stored.toBool();
}

} // namespace zenk
