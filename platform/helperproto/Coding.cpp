#include "platform/helperproto/Coding.h"

#include <QUrl>

#include <cmath>
#include <limits>

namespace zenk::coding {

DecodingError typeMismatch(const QString& description)
{
    return {DecodingError::Kind::typeMismatch, description};
}

DecodingError keyNotFound(const QString& key)
{
    return {DecodingError::Kind::keyNotFound, QStringLiteral("No value associated with key \"%1\".").arg(key)};
}

DecodingError dataCorrupted(const QString& description)
{
    return {DecodingError::Kind::dataCorrupted, description};
}

Decoded<QJsonObject> object(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(typeMismatch(QStringLiteral("Expected a keyed container.")));
    return value.toObject();
}

static DecodingError wrongType(const QString& key, const char* expected)
{
    return typeMismatch(QStringLiteral("Expected %1 for key \"%2\".").arg(QLatin1String(expected), key));
}

Decoded<QString> requiredString(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::unexpected(keyNotFound(key));
    if (!it->isString())
        return std::unexpected(wrongType(key, "a string"));
    return it->toString();
}

Decoded<std::optional<QString>> optionalString(const QJsonObject& o, const QString& key)
{
    if (!o.contains(key))
        return std::optional<QString>{};
    auto v = requiredString(o, key);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<QString>(*v);
}

static Decoded<qint64> integer(const QJsonObject& o, const QString& key, qint64 min, qint64 max)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::unexpected(keyNotFound(key));
    if (!it->isDouble())
        return std::unexpected(wrongType(key, "a number"));
    const double d = it->toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < double(min) || d > double(max))
        return std::unexpected(dataCorrupted(QStringLiteral("Number for key \"%1\" does not fit.").arg(key)));
    return qint64(d);
}

Decoded<qint32> requiredInt32(const QJsonObject& o, const QString& key)
{
    auto v = integer(o, key, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    if (!v)
        return std::unexpected(v.error());
    return qint32(*v);
}

Decoded<std::optional<qint32>> optionalInt32(const QJsonObject& o, const QString& key)
{
    if (!o.contains(key))
        return std::optional<qint32>{};
    auto v = requiredInt32(o, key);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<qint32>(*v);
}

Decoded<qint64> requiredInt(const QJsonObject& o, const QString& key)
{
    // JSON numbers are doubles: integers are exact up to 2^53.
    return integer(o, key, -(qint64(1) << 53), qint64(1) << 53);
}

Decoded<bool> requiredBool(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::unexpected(keyNotFound(key));
    if (!it->isBool())
        return std::unexpected(wrongType(key, "a boolean"));
    return it->toBool();
}

Decoded<StringMap> requiredStringMap(const QJsonObject& o, const QString& key)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd())
        return std::unexpected(keyNotFound(key));
    if (!it->isObject())
        return std::unexpected(wrongType(key, "a keyed container"));
    StringMap map;
    const QJsonObject inner = it->toObject();
    for (auto i = inner.constBegin(); i != inner.constEnd(); ++i) {
        if (!i->isString())
            return std::unexpected(wrongType(key + u'.' + i.key(), "a string"));
        map.insert(i.key(), i->toString());
    }
    return map;
}

Decoded<std::optional<StringMap>> optionalStringMap(const QJsonObject& o, const QString& key)
{
    if (!o.contains(key))
        return std::optional<StringMap>{};
    auto v = requiredStringMap(o, key);
    if (!v)
        return std::unexpected(v.error());
    return std::optional<StringMap>(*v);
}

QJsonObject encodeStringMap(const StringMap& map)
{
    QJsonObject o;
    for (auto i = map.constBegin(); i != map.constEnd(); ++i)
        o.insert(i.key(), i.value());
    return o;
}

QJsonObject encodeCase(const QString& caseName, const QJsonArray& payload)
{
    QJsonObject nested;
    for (qsizetype i = 0; i < payload.size(); ++i)
        nested.insert(QStringLiteral("_%1").arg(i), payload.at(i));
    return QJsonObject{{caseName, nested}};
}

Decoded<DecodedCase> decodeCase(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(typeMismatch(QStringLiteral("Expected a keyed container.")));
    const QJsonObject o = value.toObject();
    if (o.size() != 1)
        return std::unexpected(typeMismatch(invalidKeyCount));
    const auto it = o.constBegin();
    if (!it->isObject())
        return std::unexpected(typeMismatch(QStringLiteral("Expected a keyed container for case \"%1\".").arg(it.key())));
    return DecodedCase{it.key(), it->toObject()};
}

QString encodeFileURL(const QString& absolutePath)
{
    return QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded);
}

Decoded<QString> decodeFileURL(const QJsonValue& value)
{
    if (!value.isString())
        return std::unexpected(typeMismatch(QStringLiteral("Expected a file URL string.")));
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::unexpected(dataCorrupted(QStringLiteral("Invalid file URL: %1").arg(value.toString())));
    const QString path = url.toLocalFile();
    if (!path.startsWith(u'/'))
        return std::unexpected(dataCorrupted(QStringLiteral("File URL is not absolute: %1").arg(value.toString())));
    // A host ("file://server/x") or a path that starts with "//" is a network path: it
    // names no file here, and encoding it again would not give back the same path.
    if (!url.host().isEmpty() || path.startsWith(QStringLiteral("//")))
        return std::unexpected(dataCorrupted(QStringLiteral("File URL is not a local path: %1").arg(value.toString())));
    return path;
}

} // namespace zenk::coding
