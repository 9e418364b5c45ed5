/*
 * Reads JSON leniently and builds the command-line routes' replies. The readers report no errors
 * but fall back to a neutral value, so a caller cannot tell a missing member from an unusable one.
 * cliError wraps its message in an object and goes through cliReply, which serializes with
 * compact.
 */
#include "api/ApiJson.h"

#include <QJsonDocument>

#include <cmath>

namespace zenk::apijson {

QJsonValue readBody(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return QJsonValue::Null;
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return QJsonValue::Null;
}

QJsonObject readObject(const QByteArray& body)
{
    return readBody(body).toObject();
}

QString text(const QJsonValue& value)
{
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Below 1e15 a double holds whole numbers exactly, so 2.0 reads as "2". 2.5 and 1e15 take
        // the general form and give "2.5" and "1e+15".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    return {};
}

QString text(const QJsonObject& object, const char* key)
{
    return text(object.value(QLatin1String(key)));
}

qint64 integer(const QJsonValue& value)
{
    if (value.isBool()) return value.toBool() ? 1 : 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Converting a double outside the qint64 range is undefined, so the limit sits just under
        // its maximum of about 9.22e18.
        if (!std::isfinite(d) || std::fabs(d) >= 9e18) return 0;
        return qint64(d);
    }
    if (value.isString()) {
        bool ok = false;
        const QString t = value.toString().trimmed();
        // Whole numbers are tried first because a double would lose the last digit of
        // "9007199254740993". "12.9" fails here and becomes 12 below.
        const qint64 i = t.toLongLong(&ok);
        if (ok) return i;
        const double d = t.toDouble(&ok);
        if (ok && std::isfinite(d) && std::fabs(d) < 9e18) return qint64(d);
    }
    return 0;
}

std::optional<QString> optionalText(const QJsonValue& value)
{
    if (value.isString()) return value.toString();
    return std::nullopt;
}

QByteArray compact(const QJsonValue& value)
{
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar or null has no document form here, so the output is an object or an array whatever
    // comes in.
    return QByteArrayLiteral("{}");
}

http::Response cliReply(int status, const QJsonValue& value)
{
    http::Response r = http::Response::json(status, compact(value), status == 200 ? "OK" : "Error");
    r.withHeader("Cache-Control", "no-store");
    return r;
}

http::Response cliError(int status, const QString& message)
{
    return cliReply(status, QJsonObject{{QStringLiteral("error"), message}});
}

} // namespace zenk::apijson
