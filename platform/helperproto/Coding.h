#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// Why a message, reply or error could not be decoded. The texts follow the keyed
// coding: an enumeration must hold exactly one case key.
struct DecodingError {
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    QString description;
};

template <class T>
using Decoded = std::expected<T, DecodingError>;

using StringMap = QMap<QString, QString>;

namespace coding {

inline const QString invalidKeyCount = QStringLiteral("Invalid number of keys found, expected one.");

DecodingError typeMismatch(const QString& description);
DecodingError keyNotFound(const QString& key);
DecodingError dataCorrupted(const QString& description);

// Keyed container access. A missing required key is keyNotFound; a key present with
// the wrong value type is typeMismatch; optional keys may be absent (never null).
Decoded<QJsonObject> object(const QJsonValue& value);
Decoded<QString> requiredString(const QJsonObject& o, const QString& key);
Decoded<std::optional<QString>> optionalString(const QJsonObject& o, const QString& key);
Decoded<qint32> requiredInt32(const QJsonObject& o, const QString& key);
Decoded<std::optional<qint32>> optionalInt32(const QJsonObject& o, const QString& key);
Decoded<qint64> requiredInt(const QJsonObject& o, const QString& key);
Decoded<bool> requiredBool(const QJsonObject& o, const QString& key);
Decoded<StringMap> requiredStringMap(const QJsonObject& o, const QString& key);
Decoded<std::optional<StringMap>> optionalStringMap(const QJsonObject& o, const QString& key);

QJsonObject encodeStringMap(const StringMap& map);

// An enumeration case: {"<case>": {"_0": ..., "_1": ...}}.
QJsonObject encodeCase(const QString& caseName, const QJsonArray& payload = {});
struct DecodedCase {
    QString name;
    QJsonObject payload; // the nested container holding "_0", "_1", ...
};
// Exactly one key, or typeMismatch with invalidKeyCount; the nested value must be an object.
Decoded<DecodedCase> decodeCase(const QJsonValue& value);

// File URLs travel as "file:///abs/path"; decoding yields the absolute path.
QString encodeFileURL(const QString& absolutePath);
Decoded<QString> decodeFileURL(const QJsonValue& value);

} // namespace coding
} // namespace zenk
