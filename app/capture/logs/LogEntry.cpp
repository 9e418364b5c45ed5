/*
 * Builds a log entry from one JSON record and renders JSON values as text for it. A recursive
 * writer appends to a single output string and serves both the indented and the compact form,
 * while a shared scalar function yields numbers, booleans and unquoted strings. The entry builder
 * reads date, level and message first, because the id is put together from them, and then derives
 * the context in several forms for display, lookup and copying. A grouped row adds its count and
 * time span on top of an entry.
 */
#include "capture/logs/LogRecords.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLocale>

#include <cmath>
#include <limits>

namespace zenk {

namespace logjson {

namespace {

// Appends the text as a quoted JSON string. Slashes and non-ASCII characters pass through
// unescaped.
void appendString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

// The indent is the column of the line on which the value starts, so members go two columns deeper
// and the closing bracket returns to it. The opening bracket gets no padding, because the caller
// has already written the key or the pad before it. With indent 0, {"a":1} becomes three lines:
// the brace, two spaces with "a": 1, and the closing brace.
void write(QString& out, const QJsonValue& value, int indent, bool pretty)
{
    const QString pad = pretty ? QString(indent + 2, QLatin1Char(' ')) : QString();
    const QString closePad = pretty ? QString(indent, QLatin1Char(' ')) : QString();
    const QString newline = pretty ? QStringLiteral("\n") : QString();
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += QLatin1String("{}");
            return;
        }
        out += QLatin1Char('{') + newline;
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The separator goes before every member but the first, which leaves no trailing
            // comma.
            if (!first)
                out += QLatin1Char(',') + newline;
            first = false;
            out += pad;
            appendString(out, it.key());
            out += pretty ? QLatin1String(": ") : QLatin1String(":");
            write(out, it.value(), indent + 2, pretty);
        }
        out += newline + closePad + QLatin1Char('}');
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += QLatin1String("[]");
            return;
        }
        out += QLatin1Char('[') + newline;
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first)
                out += QLatin1Char(',') + newline;
            first = false;
            out += pad;
            write(out, element, indent + 2, pretty);
        }
        out += newline + closePad + QLatin1Char(']');
        return;
    }
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Double:
    case QJsonValue::Bool:
        out += scalarText(value);
        return;
    // Null and Undefined both end up here, so an undefined value still gives valid JSON.
    default:
        out += QLatin1String("null");
    }
}

} // namespace

QString scalarText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // The smallest qint64 marks "not a whole number": toInteger returns it for a value such as
        // 2.5, which then takes the double path below, while 3.0 is printed as "3".
        constexpr qint64 none = std::numeric_limits<qint64>::min();
        const qint64 integral = value.toInteger(none);
        if (integral != none)
            return QString::number(integral);
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return QString();
        // Format 'f' with the shortest precision avoids exponents and keeps just the digits needed
        // to read the same double back: 1e-7 gives "0.0000001".
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    }
    default:
        return QString();
    }
}

QString pretty(const QJsonValue& value)
{
    QString out;
    write(out, value, 0, true);
    return out;
}

QString compact(const QJsonValue& value)
{
    QString out;
    write(out, value, 0, false);
    return out;
}

} // namespace logjson

namespace {

// A context value as text: containers as JSON, a string as itself, a number or boolean as
// its text, null or a missing value as "null".
QString contextText(const QJsonValue& value, bool pretty)
{
    switch (value.type()) {
    case QJsonValue::Object:
    case QJsonValue::Array:
        return pretty ? logjson::pretty(value) : logjson::compact(value);
    // A string that is the whole context stays unquoted, unlike a string inside an object or
    // array, which the writer quotes and escapes.
    case QJsonValue::String:
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return logjson::scalarText(value);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    }
    return QString();
}

} // namespace

// Input that is not an object counts as an empty one: date, level and message become empty and the
// context text becomes "null".
LogEntry LogEntry::fromJson(const QJsonValue& json, const std::optional<QString>& fileName)
{
    const QJsonObject object = json.toObject();
    const QJsonValue context = object.value(QLatin1String("context"));
    LogEntry entry;

    entry.prettyContext = contextText(context, true);
    // Escaped line breaks turn into real ones so that multi-line values read naturally. After this
    // the text is for display and can no longer be parsed as JSON.
    entry.prettyContext.replace(QLatin1String("\\n"), QLatin1String("\n"));
    entry.prettyContext.replace(QLatin1String("\\/"), QLatin1String("/"));

    entry.datetime = logjson::scalarText(object.value(QLatin1String("formattedDatetime")));
    entry.level = logjson::scalarText(object.value(QLatin1String("level")));
    entry.message = logjson::scalarText(object.value(QLatin1String("message")));

    const QByteArray digest = QCryptographicHash::hash(entry.message.toUtf8(), QCryptographicHash::Sha1).toHex();
    // The id is date, level and the 40 hexadecimal digits of the message's SHA-1. The context has
    // no part in it, so records that differ in context alone share an id.
    entry.id = entry.datetime + entry.level + QString::fromLatin1(digest);
    // The file name in front keeps equal records from different files apart.
    if (fileName)
        entry.id = *fileName + QLatin1Char('-') + entry.id;

    entry.context = contextText(context, false);
    if (context.isObject())
        entry.contextData = context.toObject();
    // A scalar context takes precedence, and "raw" is consulted just when the context is an
    // object, an array, null or absent.
    if (context.isString() || context.isDouble() || context.isBool()) {
        entry.stringContext = logjson::scalarText(context);
        entry.stringContext.replace(QLatin1String("\\/"), QLatin1String("/"));
    } else if (const QJsonValue raw = object.value(QLatin1String("raw")); raw.isString()) {
        // A structured context whose entry holds more than it (an exception with its
        // trace): the entry's text is what the origin, the trace and the copy read.
        entry.stringContext = raw.toString();
        entry.stringContext.replace(QLatin1String("\\/"), QLatin1String("/"));
    }
    entry.fileName = fileName;
    return entry;
}

// The entry's own date closes the range and firstSeen opens it, so a row with count 3 reads "3
// occurrences between <firstSeen> and <datetime>". Without firstSeen the date stands alone.
QString LogRow::occurrenceText() const
{
    if (!firstSeen)
        return entry.datetime;
    return QString::number(count) + QStringLiteral(" occurrences between ") + *firstSeen + QStringLiteral(" and ")
           + entry.datetime;
}

} // namespace zenk
