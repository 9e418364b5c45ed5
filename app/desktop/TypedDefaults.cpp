/*
 * Reads stored preferences with strict type checks. An absent key and a value of an unsuitable
 * type both give none, so callers can tell them from a stored false or an empty list.
 */
#include "desktop/TypedDefaults.h"

#include "core/UserDefaults.h"

#include <QVariant>

namespace zenk {

std::optional<bool> storedBool(const QString& key)
{
    if (!UserDefaults::contains(key))
        return std::nullopt;
    const QVariant value = UserDefaults::value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Case and outer spaces are ignored, so " TRUE " is true, but "1" and "yes" give none.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QStringList> storedStringList(const QString& key)
{
    if (!UserDefaults::contains(key))
        return std::nullopt;
    const QVariant value = UserDefaults::value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // A lone string becomes a list of one, even when it is empty.
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList texts;
        for (const QVariant& item : value.toList()) {
            // One item that is not text discards the whole list instead of shortening it.
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            texts.append(item.toString());
        }
        return texts;
    }
    return std::nullopt;
}

} // namespace zenk
