#pragma once

#include "api/HttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace zenk::apijson {

// Lenient body reading: a body that is empty or not JSON reads as null.
QJsonValue readBody(const QByteArray& body);
// The body as an object; anything else is an empty object.
QJsonObject readObject(const QByteArray& body);
// A member read as text: strings as they are, numbers as decimal text, booleans as
// "true"/"false", anything else as "".
QString text(const QJsonValue& value);
QString text(const QJsonObject& object, const char* key);
// A member read as an integer: a number's integer part, a numeric text's value,
// 1 or 0 for a boolean, 0 otherwise.
qint64 integer(const QJsonValue& value);
std::optional<QString> optionalText(const QJsonValue& value);

QByteArray compact(const QJsonValue& value);

// The command-line routes' reply: "OK" for 200, "Error" otherwise, no caching.
http::Response cliReply(int status, const QJsonValue& value);
http::Response cliError(int status, const QString& message);

} // namespace zenk::apijson
