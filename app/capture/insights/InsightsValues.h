#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace zenk {

// Small conversions shared by everything that turns captured data into text or JSON.
// Pure functions; none of them fails.

// A loosely typed payload value as text: absent or null → "", a string as is, a
// number (or a Boolean, as 1/0) in its shortest form, a list or object as compact JSON.
QString payloadString(const QJsonValue& value);

// Milliseconds for titles and reports: one decimal below 10 ("4.3", "-0.1", "10.0"
// for 9.96), else a rounded integer ("251"); never an exponent; NaN and infinities "0".
QString formatMilliseconds(double ms);

// "yyyy-MM-dd HH:mm:ss" in UTC, the year padded to four digits.
QString formatUTCTimestamp(qint64 msecsSinceEpoch);

// The first `limit` Unicode scalars followed by "…" when the text is longer.
QString clipText(const QString& text, qsizetype limit);

// A double made fit for the insights JSON: NaN and infinities become 0, the value is
// clamped to ±1e15. writeCompactJson() writes it as its shortest plain decimal.
QJsonValue jsonDecimal(double x);
// floor(x × 100 + 0.5) / 100 through jsonDecimal.
QJsonValue jsonTwoDecimals(double x);
// Bytes as megabytes with one decimal, through jsonDecimal.
QJsonValue jsonMegabytes(qint64 bytes);
// ISO 8601 internet date-time in UTC without fractional seconds: 2026-03-01T14:05:09Z.
QString internetDateTime(qint64 msecsSinceEpoch);

// The shortest plain decimal text that reads back as the same double: "0.1", "100",
// "0.00001", "1000000000000000"; never an exponent. NaN and infinities give "0".
QString shortestDecimal(double x);
// The same, always with a fractional part: "0.0", "0.5", "100.0".
QString decimalWithFraction(double x);

// Compact JSON whose numbers are plain decimals (no exponent, no binary noise such as
// 0.10000000000000001) and whose "/" stays unescaped. Object keys come out sorted, as
// QJsonObject keeps them; their order carries no meaning.
QByteArray writeCompactJson(const QJsonValue& value);

} // namespace zenk
