/*
 * Turns loosely typed values, durations, byte counts and times into text or JSON without locale or
 * shared state, so calls can come in any order. JSON writing starts in writeCompactJson, which
 * hands an empty buffer to the recursive appendValue; strings and numbers go to their own
 * appenders, and numbers that are not exact integers end in shortestDecimal. payloadString sends
 * numbers, lists and objects down the same path, so a number reads the same alone or nested. The
 * json helpers only round and clamp a value; its text is made when it is written.
 */
#include "capture/insights/InsightsValues.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <limits>

namespace zenk {

namespace {

// Well below 2^53, so whole numbers up to this limit are exact in a double, and ten times it still
// fits a qint64, which the tenths in formatMilliseconds rely on.
constexpr double kDecimalLimit = 1e15;

void appendJsonString(QByteArray& out, const QString& text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where plain char is signed, bytes of multi-byte UTF-8 characters are negative and would
        // pass the control character test below; as unsigned they are 0x80 or more and are copied
        // through unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendNumber(QByteArray& out, const QJsonValue& value)
{
    const double d = value.toDouble();
    // Integers that a QJsonValue holds exactly (sequence numbers, counts) are written
    // from the integer itself, so values beyond 2^53 keep every digit.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        // The minimum serves as "not an integer". It cannot be confused with a real value, because
        // the 9.2e18 bound above already keeps that number out.
        const qint64 i = value.toInteger(std::numeric_limits<qint64>::min());
        if (i != std::numeric_limits<qint64>::min()) {
            out.append(QByteArray::number(i));
            return;
        }
    }
    out.append(shortestDecimal(d).toLatin1());
}

void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // Undefined has no JSON form; writing null keeps the surrounding list or object valid.
    case QJsonValue::Undefined: out.append("null"); break;
    case QJsonValue::Bool: out.append(value.toBool() ? "true" : "false"); break;
    case QJsonValue::Double: appendNumber(out, value); break;
    case QJsonValue::String: appendJsonString(out, value.toString()); break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue& v : value.toArray()) {
            if (!first) out.append(',');
            first = false;
            appendValue(out, v);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        out.append('{');
        bool first = true;
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first) out.append(',');
            first = false;
            appendJsonString(out, it.key());
            out.append(':');
            appendValue(out, it.value());
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

QString shortestDecimal(double x)
{
    if (!std::isfinite(x)) return QStringLiteral("0");
    if (x == 0) return QStringLiteral("0");   // also -0.0
    // Fixed notation without a precision gives the shortest text that reads back as
    // the same double, written out in full.
    char buffer[400];
    // The longest fixed forms, near the smallest doubles, take fewer than 350 characters, so the
    // buffer has room for a sign and every leading zero.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    if (result.ec != std::errc()) return QString::number(x, 'f', 17);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString decimalWithFraction(double x)
{
    QString text = shortestDecimal(x);
    // The text never has an exponent, so a missing point means a whole number: 100 becomes
    // "100.0".
    if (!text.contains(u'.')) text += QStringLiteral(".0");
    return text;
}

QString payloadString(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null: return {};
    case QJsonValue::String: return value.toString();
    // Applies to a Boolean on its own only; inside a list or object it is written as true or
    // false.
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: return QString::fromLatin1(writeCompactJson(value));
    case QJsonValue::Array:
    case QJsonValue::Object: return QString::fromUtf8(writeCompactJson(value));
    }
    return {};
}

QString formatMilliseconds(double ms)
{
    if (!std::isfinite(ms)) return QStringLiteral("0");
    double x = ms;
    if (x <= -kDecimalLimit) x = -kDecimalLimit;
    if (x > kDecimalLimit) x = kDecimalLimit;
    if (x < 10) {
        // Halves round up: 9.96 gives floor(100.1) = 100 tenths, so "10.0". Negative values also
        // take this branch.
        const double r = std::floor(x * 10 + 0.5);
        const qint64 tenths = static_cast<qint64>(std::fabs(r));
        // The sign is written separately because -1 / 10 is 0 and would lose it: -0.14 gives r =
        // -1 and "-0.1", while -0.04 rounds to 0 and gets no minus.
        QString text = r < 0 ? QStringLiteral("-") : QString();
        text += QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
        return text;
    }
    return QString::number(static_cast<qint64>(std::floor(x + 0.5)));
}

QString formatUTCTimestamp(qint64 msecsSinceEpoch)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
    const QDate d = t.date();
    const QTime time = t.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(d.year(), 4, 10, QChar(u'0'))
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(time.hour(), 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.second(), 2, 10, QChar(u'0'));
}

QString internetDateTime(qint64 msecsSinceEpoch)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
    const QDate d = t.date();
    const QTime time = t.time();
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(d.year(), 4, 10, QChar(u'0'))
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(time.hour(), 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.second(), 2, 10, QChar(u'0'));
}

QString clipText(const QString& text, qsizetype limit)
{
    // Counting in UCS-4 makes a surrogate pair one character, so the cut never splits it. With
    // limit 3, "abcdef" becomes "abc…", one longer than the limit.
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), std::max<qsizetype>(limit, 0))
           + QChar(0x2026);
}

QJsonValue jsonDecimal(double x)
{
    // Tested before the clamp, which would let NaN through and turn an infinity into the limit
    // instead of 0.
    if (!std::isfinite(x)) return QJsonValue(0);
    return QJsonValue(std::clamp(x, -kDecimalLimit, kDecimalLimit));
}

QJsonValue jsonTwoDecimals(double x)
{
    return jsonDecimal(std::floor(x * 100 + 0.5) / 100);
}

QJsonValue jsonMegabytes(qint64 bytes)
{
    // 5000000 bytes are about 4.768 MB: 47.68 + 0.5 floors to 48, giving 4.8.
    return jsonDecimal(std::floor(double(bytes) / 1048576.0 * 10 + 0.5) / 10);
}

QByteArray writeCompactJson(const QJsonValue& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

} // namespace zenk
