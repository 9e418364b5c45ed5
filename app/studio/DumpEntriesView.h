#pragma once

#include "capture/insights/RequestInsightsStore.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

namespace zenk::dumpview {

// The plain text a coding agent reads from the runtime context tool's entries view, and
// the command-line dumps route prints: one block per request headed by its insights
// summary, a tagged line and a readable body per payload, long bodies cut, the
// framework's session and monitoring queries folded into one note per request, and the
// fourth and later queries of one N+1 or duplicate finding folded into one line.

using Summaries = QHash<RequestInsightsStore::UnitKey, RequestInsightsStore::UnitLookup>;
// Raw "site_path" text → its normalised path.
using PathCache = QHash<QString, QString>;

// The (normalised site, request id) pairs the dumps need summaries for; fills the cache.
QSet<RequestInsightsStore::UnitKey> summaryKeys(const QList<QJsonObject>& dumps, PathCache& paths);

// The whole text. `siteName` names the site when there are no dumps; `showSites` puts
// each request's site into its heading; `hideSessionQueries` folds the session and
// monitoring queries (the caller did not filter by kind).
QString render(const QList<QJsonObject>& dumps, const QString& siteName, bool showSites, const Summaries& summaries,
               const PathCache& paths, bool hideSessionQueries);

// The same, asking `store` for the summaries (none: every request without one).
QString render(const QList<QJsonObject>& dumps, const QString& siteName, bool showSites,
               const RequestInsightsStore* store, bool hideSessionQueries);

// --- pieces, for the runtime context tool and the tests ---
// Absent → "", a string itself, a number its decimal text, a boolean "1"/"0", anything
// else its compact JSON.
QString textValue(const QJsonValue& value);
// The queries of the framework's session store and its debug and monitoring packages.
// `cache` (shape key → verdict) lives for one walk.
bool isSessionOrMonitoringQuery(const QJsonObject& dump, QHash<QString, bool>& cache);
// HTML dump output ("sf-dump") without its scripts, styles and tags.
QString stripDumpHTML(const QString& text);
QString stripTags(const QString& text);
// "12" for a whole number, "12.35" otherwise.
QString formatQueryTime(double ms);
// The first `limit` characters and "… [<n> more characters]" when longer.
QString cut(const QString& text, qsizetype limit);

} // namespace zenk::dumpview
