/*
 * Reads fields from JSON messages and converts between messages and bytes. The readers come in two
 * sorts: lenient ones convert between JSON types and fall back to an empty text, false or 0, while
 * the optional ones return none so that a caller can tell a missing value from a default. A frame
 * that cannot be used becomes JSON null, for which the type is an empty text, so a caller may go
 * straight from parsing to the type.
 */
#include "studio/StudioJson.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace zenk::studiojson {

namespace {

QString numberText(double value)
{
    // Below 2 to the power of 53 a whole double converts to an integer exactly, so 3.0 reads "3"
    // and large ids keep their digits instead of an exponent.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.007199254740992e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// A missing key, null, an array or an object gives an empty text.
QString text(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isString()) return v.toString();
    if (v.isDouble()) return numberText(v.toDouble());
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

std::optional<QString> optionalText(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isString()) return v.toString();
    return std::nullopt;
}

std::optional<QString> nonEmptyText(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isString() && !v.toString().isEmpty()) return v.toString();
    return std::nullopt;
}

bool flag(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0;
    // Case is ignored but blanks are not trimmed, so "YES" is true and " yes" is false.
    if (v.isString()) {
        const QString s = v.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("y") || s == QLatin1String("t")
            || s == QLatin1String("yes") || s == QLatin1String("1");
    }
    return false;
}

bool strictFlag(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    return v.isBool() && v.toBool();
}

// Fractions are cut towards zero: 12.9 gives 12 and -12.9 gives -12. Text is read as a number too,
// so " 12.9 " also gives 12.
qint64 integer(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isDouble()) {
        const double d = v.toDouble();
        return std::isfinite(d) ? static_cast<qint64>(std::trunc(d)) : 0;
    }
    if (v.isBool()) return v.toBool() ? 1 : 0;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return static_cast<qint64>(std::trunc(d));
    }
    return 0;
}

// Unlike integer, text is not converted: "12" gives none.
std::optional<qint64> optionalInteger(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isDouble() && std::isfinite(v.toDouble())) return static_cast<qint64>(std::trunc(v.toDouble()));
    if (v.isBool()) return v.toBool() ? 1 : 0;
    return std::nullopt;
}

std::optional<QJsonArray> array(const QJsonObject& message, QLatin1String key)
{
    const QJsonValue v = message.value(key);
    if (v.isArray()) return v.toArray();
    return std::nullopt;
}

QString type(const QJsonValue& message)
{
    if (!message.isObject()) return {};
    return text(message.toObject(), QLatin1String("type"));
}

QByteArray compact(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QJsonValue parseFrame(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // A valid document whose top level is an array is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return QJsonValue(QJsonValue::Null);
    return doc.object();
}

} // namespace zenk::studiojson
