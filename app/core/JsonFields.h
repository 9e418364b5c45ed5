#pragma once

// Strict readers for one key of a JSON object, shared by the configuration codecs.
// A missing key or JSON null leaves the field at its default; a value of the wrong type
// is an error naming the key. Booleans must be JSON true/false (1 is not a boolean),
// integers integral numbers that fit in 64 bits.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <expected>
#include <limits>

namespace zenk::json {

inline bool absent(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

inline std::unexpected<QString> wrongType(const QString& key, const char* expected)
{
    return std::unexpected(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected)));
}

inline std::expected<void, QString> read(const QJsonObject& object, const QString& key, bool& field)
{
    if (absent(object, key))
        return {};
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return wrongType(key, "a boolean");
    field = value.toBool();
    return {};
}

inline std::expected<void, QString> read(const QJsonObject& object, const QString& key, qint64& field)
{
    if (absent(object, key))
        return {};
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return wrongType(key, "an integer");
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number
        || number < static_cast<double>(std::numeric_limits<qint64>::min())
        || number >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return wrongType(key, "an integer");
    field = static_cast<qint64>(number);
    return {};
}

inline std::expected<void, QString> read(const QJsonObject& object, const QString& key, double& field)
{
    if (absent(object, key))
        return {};
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return wrongType(key, "a number");
    field = value.toDouble();
    return {};
}

inline std::expected<void, QString> read(const QJsonObject& object, const QString& key, QString& field)
{
    if (absent(object, key))
        return {};
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return wrongType(key, "a text");
    field = value.toString();
    return {};
}

} // namespace zenk::json
