/*
 * Describes the insights tool to an agent and turns its arguments into a plain text answer. answer
 * reads the view first: "issues" builds a query and a report from the store's snapshot, while
 * "entries" selects the latest dumps and has dumpview render them. Arguments are read leniently,
 * with a missing or mistyped value falling back to a default; only an unknown view name is an
 * error. Selection and rendering must agree on which queries are hidden, since keepLatestRequests
 * does not count entries that the rendered text folds away.
 */
#include "studio/InsightsTool.h"

#include "capture/dumps/DumpPayloadInfo.h"
#include "capture/insights/InsightsQuery.h"
#include "capture/insights/InsightsReport.h"
#include "studio/DumpEntriesView.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace zenk::insightstool {

namespace {

// One property of the tool's input schema; every one may be left out.
QJsonObject parameter(const char* type, const QString& description)
{
    return {{"type", QLatin1String(type)}, {"description", description}};
}

// Blanks and other space separators, not line breaks.
QString trimBlanks(const QString& text)
{
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// Only a whole JSON number of at least 1 is taken: 0, 2.5 and the string "10" all give the
// fallback, while 500 gives 200.
int limitOf(const QJsonObject& args, int fallback)
{
    const QJsonValue v = args.value(QLatin1String("limit"));
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) return fallback;
    const double d = v.toDouble();
    if (d < 1) return fallback;
    // The cap is applied while the value is still a double, so a huge number never reaches the
    // conversion to int.
    return int(std::min(d, 200.0));
}

// Accepts the cursor as a whole number or as decimal text, as an agent may quote it. None means no
// lower bound was given, which differs from a cursor of 0.
std::optional<qint64> afterOf(const QJsonValue& v)
{
    if (v.isDouble() && v.toDouble() == std::floor(v.toDouble())) return qint64(v.toDouble());
    if (!v.isString()) return std::nullopt;
    QString text = v.toString();
    if (text.startsWith(u'+')) text = text.mid(1);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // toLongLong skips leading white space, so the first character is tested separately: "+5"
    // gives 5, but " 5" and "+ 5" give none.
    return ok && !text.isEmpty() && !text.front().isSpace() ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

QJsonObject toolDefinition()
{
    const QString description = QStringLiteral(
        "Read what Zenk captured at runtime for the site you are working on (Insights). view \"entries\" (default): the "
        "latest dump()/dd() output, executed queries, log lines, jobs, outgoing HTTP calls and cache events, oldest first, "
        "grouped by request, each request headed by a summary line (route, status, time, queries and issues found). view "
        "\"issues\": per request, the problems Zenk found (N+1 queries, duplicate queries, slow queries, errors, slow "
        "requests) with the file and line and a fix hint. Zenk captures page loads and queue jobs, ostrel commands only "
        "with \"Include php CLI commands\" on, and never test runs. To check a fix: note the cursor printed by the issues "
        "view, have the page loaded (or the job run) again, then call the issues view with \"after\" set to that cursor.");
    // The numbers in these texts repeat what answer and limitOf apply, 50 and 20 as defaults and
    // 200 as the ceiling, so change both together.
    const QJsonObject properties{
        {"view", parameter("string", QStringLiteral("\"entries\" (default) or \"issues\"."))},
        {"limit", parameter("number", QStringLiteral("entries: how many of the most recent entries (default 50, max 200). "
                                                     "issues: how many requests (default 20, max 200)."))},
        {"type", parameter("string", QStringLiteral("Only return entries of this kind. One of: dump, executed_query, log, "
                                                    "job, request, response, cache_hit, cache_miss, cache_write, "
                                                    "cache_forget. Omit for everything."))},
        {"after", parameter("number", QStringLiteral("issues only: only requests that finished after this cursor."))},
        {"all_requests", parameter("boolean", QStringLiteral("issues only: also list requests without issues."))},
        {"include_examples",
         parameter("boolean", QStringLiteral("issues only: include one example SQL with its real values per finding."))},
    };
    // The shape MCP gives a tool's arguments: a JSON Schema of an object, no property required.
    const QJsonObject inputSchema{{"type", "object"}, {"properties", properties}, {"additionalProperties", false}};
    return {{"name", "GetZenkInsights"}, {"description", description}, {"inputSchema", inputSchema}};
}

// A missing or non-string view means entries, and case and surrounding blanks are ignored. A name
// that is neither view stays unknown, so a misspelling is reported rather than answered with the
// wrong view.
View parseView(const QJsonValue& value)
{
    if (!value.isString()) return View::entries;
    const QString view = trimBlanks(value.toString()).toLower();
    if (view.isEmpty() || view == QLatin1String("entries")) return View::entries;
    if (view == QLatin1String("issues")) return View::issues;
    return View::unknown;
}

bool flagValue(const QJsonValue& value)
{
    if (value.isBool()) return value.toBool();
    // Numbers are cut to their whole part, so 1 and 1.9 are true while 0 and 2 are false. Strings
    // must match exactly: "TRUE" is false.
    if (value.isDouble()) return std::trunc(value.toDouble()) == 1;
    if (value.isString()) return value.toString() == QLatin1String("true") || value.toString() == QLatin1String("1");
    return false;
}

// Keeps the newest entries in their original order. With byRequest it walks back one request at a
// time, counting only entries that will be shown, so the result can hold more than limit entries.
// Without it, the last limit entries are taken as they are.
QList<QJsonObject> keepLatestRequests(const QList<QJsonObject>& dumps, int limit, bool byRequest)
{
    if (dumps.isEmpty()) return dumps;
    if (limit < 1) return {};
    if (!byRequest) return dumps.size() > limit ? dumps.mid(dumps.size() - limit) : dumps;
    QHash<QString, bool> cache;
    qsizetype end = dumps.size();
    int counted = 0;
    while (true) {
        // A request is a run of neighbours with the same id; entries without an id compare as
        // empty text and so form a run too.
        const QString rid = dumpview::textValue(dumps.at(end - 1).value(QLatin1String("request_id")));
        qsizetype start = end - 1;
        while (start > 0 && dumpview::textValue(dumps.at(start - 1).value(QLatin1String("request_id"))) == rid) --start;
        QList<qsizetype> visible;
        for (qsizetype i = start; i < end; ++i)
            if (!dumpview::isSessionOrMonitoringQuery(dumps.at(i), cache)) visible.append(i);
        if (!visible.isEmpty()) {
            // At least 1 here, because the loop ends as soon as counted reaches limit.
            const int room = limit - counted;
            // Only the oldest request kept can be cut. With limit 3 and two visible entries in
            // each of two requests, the newer uses 2, room is 1, and the result starts at the
            // older one's second visible entry.
            if (room < visible.size()) return dumps.mid(visible.at(visible.size() - room));
            counted += int(visible.size());
        } else {
            // A request with nothing but hidden queries still takes one place, as it is shown by
            // its heading and folded note. This also keeps a long stretch of such requests from
            // being returned whole.
            ++counted;
        }
        if (start == 0 || counted >= limit) return dumps.mid(start);
        end = start;
    }
}

// Without a type, whole requests are weighed and hidden queries are not counted. With one,
// filtering comes first, so the limit applies to matching entries: 50 means the last 50 of that
// kind, however many others lie between them.
QList<QJsonObject> selectEntries(const QList<QJsonObject>& dumps, const std::optional<QString>& type, int limit)
{
    if (!type || type->isEmpty()) return keepLatestRequests(dumps, limit, true);
    QList<QJsonObject> kept;
    for (const QJsonObject& d : dumps)
        if (payloadMatchesKind(d.value(QLatin1String("payload_type")).toString(),
                               d.value(QLatin1String("payload_name")).toString(), *type))
            kept.append(d);
    return keepLatestRequests(kept, limit, false);
}

// A given id must match, with no falling back to another candidate. Without an id, the choice is
// made only when exactly one candidate has browsers; none or two of them give no result rather
// than a guess.
std::optional<Candidate> pickCandidate(const std::optional<QString>& worktreeId, const QList<Candidate>& candidates)
{
    if (worktreeId && !worktreeId->isEmpty()) {
        for (const Candidate& c : candidates)
            if (c.worktreeId == worktreeId) return c;
        return std::nullopt;
    }
    std::optional<Candidate> only;
    for (const Candidate& c : candidates) {
        if (!c.hasBrowsers) continue;
        if (only) return std::nullopt;
        only = c;
    }
    return only;
}

std::expected<QString, QString> answer(const QJsonValue& argsValue, const QString& siteKey, const QString& sitePath,
                                       const Sources& sources)
{
    const QJsonObject args = argsValue.isObject() ? argsValue.toObject() : QJsonObject();
    const QJsonValue viewValue = args.value(QLatin1String("view"));
    const View view = parseView(viewValue);
    // Only a string can be unknown, so toString returns the caller's own spelling for the message.
    if (view == View::unknown)
        return std::unexpected(QStringLiteral("Unknown view \"%1\". Use \"entries\" or \"issues\".").arg(viewValue.toString()));
    std::optional<QString> offNotice;
    // Used by the entries view alone; the issues report is passed the capture state and takes no
    // notice text from here.
    if (!sources.intercepting)
        offNotice = QStringLiteral("Runtime context is off, so Zenk is not capturing anything for %1. Turn it on with \"zenk "
                                   "insights:capture on\" (MCP: insights action capture) or in Zenk > Settings > AI, then "
                                   "load the page or run the code again.")
                        .arg(siteKey);
    if (view == View::issues) {
        InsightsQuery query;
        query.site = sitePath;
        query.after = afterOf(args.value(QLatin1String("after")));
        query.limit = limitOf(args, 20);
        query.allRequests = flagValue(args.value(QLatin1String("all_requests")));
        query.examples = flagValue(args.value(QLatin1String("include_examples")));
        // Without a store the report is built from an empty snapshot, so the caller still gets a
        // text.
        const RequestInsightsStore::Snapshot snapshot =
            sources.store ? sources.store->snapshot(sitePath) : RequestInsightsStore::Snapshot();
        const InsightsReport report = makeInsightsReport(snapshot.summaries, snapshot.issues, snapshot.openCount, query, siteKey,
                                                         {sources.intercepting, sources.cli}, sources.cursor);
        return report.text;
    }
    const QJsonValue typeValue = args.value(QLatin1String("type"));
    const std::optional<QString> type = typeValue.isString() ? std::optional<QString>(typeValue.toString()) : std::nullopt;
    const QList<QJsonObject> selection =
        selectEntries(sources.dumps ? sources.dumps(sitePath) : QList<QJsonObject>(), type, limitOf(args, 50));
    // When capture is off, that explains the empty result better than the nothing-captured text,
    // so it replaces it. An empty type is passed on as none, matching selectEntries.
    if (selection.isEmpty())
        return offNotice ? *offNotice : insightsNothingCapturedNotice(siteKey, type && !type->isEmpty() ? type : std::nullopt, sources.cli);
    // Session and monitoring queries are folded only when no type was asked for, the same
    // condition under which selectEntries leaves them uncounted. Sites are left out of the
    // headings because the dumps were requested for a single site path.
    const QString text = dumpview::render(selection, siteKey, false, sources.store, !type || type->isEmpty());
    // Entries captured before the switch went off are still shown, with the notice ahead of them
    // so they are not taken for fresh ones.
    return offNotice ? *offNotice + QStringLiteral("\n\n") + text : text;
}

} // namespace zenk::insightstool
