/*
 * Builds in-memory test input in two layers: the payload functions each return one JSON object
 * with a type, a name and a data part, and batchOf wraps a list of them, with an optional
 * envelope, into an InsightsBatch. All paths sit under the same /srv/shop site, so payloads and
 * envelope agree unless a test passes another location.
 */
#pragma once

// Small builders for payloads and envelopes, so each test reads as the trace it
// stands for.
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/InsightsBatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace zenk::test {

inline QJsonObject queryPayload(const QString& sql, const QJsonValue& bindings, double time,
                                const QString& location = QStringLiteral("/srv/shop/app/Http/Controllers/OrderController.php:24"),
                                const QString& connection = QStringLiteral("sqlite"))
{
    QJsonObject data{{"sql", sql}, {"time", time}, {"connection_name", connection}};
    // Pass QJsonValue::Undefined to leave the key out; a null value is still inserted, as JSON
    // null.
    if (!bindings.isUndefined()) data.insert("bindings", bindings);
    return QJsonObject{{"payload_type", "executed_query"}, {"payload_name", "query"}, {"data", data},
                       {"location", location}, {"site_path", "/srv/shop"}};
}

inline QJsonObject logPayload(const QString& level, const QString& message, const QString& exceptionClass = {},
                              const QString& location = QStringLiteral("/srv/shop/app/Services/Payments.php:40"))
{
    QJsonObject data{{"level", level}, {"message", message}};
    // Without an exception class the log entry has no context key at all, rather than an empty
    // one.
    if (!exceptionClass.isEmpty())
        data.insert("context", QJsonObject{{"exception", QJsonObject{{"class", exceptionClass}}}});
    return QJsonObject{{"payload_type", "log"}, {"payload_name", "log"}, {"data", data}, {"location", location},
                       {"site_path", "/srv/shop"}};
}

inline QJsonObject dumpPayload(bool dd = false)
{
    QJsonObject data{{"value", "x"}};
    // The key is present only for true, so a plain dump has no dd field instead of a false one.
    if (dd) data.insert("dd", true);
    return QJsonObject{{"payload_type", "dump"}, {"payload_name", "dump"}, {"data", data}, {"site_path", "/srv/shop"}};
}

inline DumpRequestEnvelope webEnvelope(bool final = true, std::optional<qint64> status = 200, double durationMs = 40)
{
    DumpRequestEnvelope e;
    e.sapi = QStringLiteral("fpm-fcgi");
    e.kind = QStringLiteral("web");
    e.final = final;
    e.chunk = 1;
    e.pid = 100;
    e.sitePath = QStringLiteral("/srv/shop");
    e.method = QStringLiteral("GET");
    e.uri = QStringLiteral("/orders");
    e.host = QStringLiteral("shop.test");
    e.status = status;
    e.durationMs = durationMs;
    return e;
}

inline InsightsBatch batchOf(const QString& requestID, const std::optional<DumpRequestEnvelope>& envelope,
                             const QList<QJsonObject>& payloads, qint64 firstSequence = 0)
{
    InsightsBatch b;
    b.requestID = requestID;
    b.envelope = envelope;
    qint64 seq = firstSequence;
    for (const QJsonObject& p : payloads) {
        InsightsBatch::Payload payload;
        payload.dump = p;
        // Numbering is opt-in: with firstSequence 5, three payloads get 5, 6 and 7, while 0 or
        // less leaves each sequence at its default.
        if (firstSequence > 0) payload.sequence = seq++;
        b.payloads.append(payload);
    }
    b.count = payloads.size();
    // A nominal 100 bytes per payload, not the measured JSON size: three payloads give 300, an
    // empty list 0.
    b.bytes = 100 * payloads.size();
    return b;
}

} // namespace zenk::test
