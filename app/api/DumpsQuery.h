#pragma once

#include "capture/insights/InsightsQuery.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

using QueryItems = QList<QPair<QString, QString>>;

// A command-line query value: "+" as a blank, percent-decoded (kept when the encoding
// is not valid), trimmed.
QString decodeCliQueryValue(const QString& raw);
// Reads a decimal integer with an optional sign.
std::optional<qint64> parseSignedInteger(const QString& text);

struct DumpsQuery {
    std::optional<QString> site;
    std::optional<QString> type;
    int limit = 50;
    std::optional<qint64> after;
};

DumpsQuery parseDumpsQuery(const QueryItems& items);
// GET "/cli/insights": "site", "all", "after", "limit" (20, at most 200), "all_requests",
// "examples", "min_repeats", "slow_ms"; yes-words "1", "true", "yes", "on".
InsightsQuery parseInsightsQuery(const QueryItems& items);
qint64 dumpSequenceNumber(const QJsonObject& entry);
qint64 payloadSequenceNumbers(const QList<QJsonObject>& entries);
std::optional<QString> matchSitePath(const QString& asked, const QStringList& knownAscending);
QList<QJsonObject> filterDumpPayloads(const QList<QJsonObject>& entries, const std::optional<QString>& type,
                                      std::optional<qint64> after);
// The tail that holds the entries of the newest `limit` requests (grouped), or the
// last `limit` entries.
QList<QJsonObject> keepLatestRequests(const QList<QJsonObject>& entries, int limit, bool grouped);
QJsonObject dumpsInterceptStatus(bool intercepting, bool cli);

} // namespace zenk
