#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zenk::studiojson {

// The lenient readings of studio messages: a missing key, null or a value of another
// kind gives the reading's default and never rejects a message.

// A string as it is; a number as its decimal text; true/false as "true"/"false"; else "".
QString text(const QJsonObject& message, QLatin1String key);
// The string when the value is a JSON string (possibly empty); otherwise none.
std::optional<QString> optionalText(const QJsonObject& message, QLatin1String key);
// The string when it is a JSON string of at least one character; otherwise none.
std::optional<QString> nonEmptyText(const QJsonObject& message, QLatin1String key);
// A boolean as it is; a number true when non-zero; a string true for "true", "y", "t",
// "yes" or "1" in any letter case; otherwise false.
bool flag(const QJsonObject& message, QLatin1String key);
// True only for the JSON literal true.
bool strictFlag(const QJsonObject& message, QLatin1String key);
// A number cut to an integer; booleans as 1/0; a string holding a decimal number as its
// integer part; 0 otherwise.
qint64 integer(const QJsonObject& message, QLatin1String key);
// A number (or a boolean as 1/0) as an integer; otherwise none.
std::optional<qint64> optionalInteger(const QJsonObject& message, QLatin1String key);
// The elements when the value is an array; otherwise none.
std::optional<QJsonArray> array(const QJsonObject& message, QLatin1String key);

// The "type" of a message read as text ("" for anything that is not an object).
QString type(const QJsonValue& message);
// Compact JSON text of an object.
QByteArray compact(const QJsonObject& message);
// Parses a frame: an object, or a null value for anything that is not a JSON object.
QJsonValue parseFrame(const QByteArray& text);

} // namespace zenk::studiojson
