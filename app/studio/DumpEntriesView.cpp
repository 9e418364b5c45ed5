/*
 * Turns a list of captured dumps into plain text: a heading wherever the request changes, then a
 * tag line and a body for a dump. One render collects the request keys, which also fills the path
 * cache, fetches the summaries from the store and hands over to the other render, which writes.
 * Before writing, queries are matched to the repeated-query findings of their request by
 * recomputing the findings' keys, so a long repetition shrinks to three rows and a count.
 * Summaries are found only through the path cache, so it must be filled from the same dumps first.
 */
#include "studio/DumpEntriesView.h"

#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/insights/InsightsKinds.h"
#include "capture/insights/InsightsReport.h"
#include "capture/insights/InsightsValues.h"
#include "capture/insights/SourceLocations.h"
#include "capture/insights/StatementShapes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>
#include <optional>

namespace zenk::dumpview {

namespace {

// A missing or non-object "data" becomes an empty object, so callers can look up members without
// checking; such a lookup then gives an undefined value.
QJsonObject dataOf(const QJsonObject& dump)
{
    const QJsonValue data = dump.value(QLatin1String("data"));
    return data.isObject() ? data.toObject() : QJsonObject();
}

// A missing member reads as an empty string, which the callers take as "not there".
QString field(const QJsonObject& o, const char* key) { return textValue(o.value(QLatin1String(key))); }

// A number, or a string that is wholly a C-locale floating-point number.
std::optional<double> number(const QJsonValue& value)
{
    if (value.isDouble()) return value.toDouble();
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    // The conversion below would skip leading white space, so it is refused here.
    if (text.isEmpty() || text.front().isSpace()) return std::nullopt;
    bool ok = false;
    const double d = QLocale::c().toDouble(text, &ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// A missing or unreadable time counts as 0, so the sums over hidden and collapsed queries still
// work.
double queryTime(const QJsonObject& dump) { return number(dataOf(dump).value(QLatin1String("time"))).value_or(0); }

// "+" as a blank, percent-encoding undone when it is valid, trimmed.
QString decodeDumpText(const QString& raw)
{
    if (raw.isEmpty()) return raw;
    QString text = raw;
    // Must come before the percent-decoding, or an encoded plus would be lost: "a%2Bb+c" gives
    // "a+b c".
    text.replace(u'+', u' ');
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    // One malformed escape leaves all escapes as they are: "50%+off%21" becomes "50% off%21",
    // since the first "%" has no two hex digits after it.
    if (!badEscape.match(text).hasMatch()) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(text.toUtf8());
        const QString utf8 = QString::fromUtf8(decoded);
        // Bytes that are not valid UTF-8 would turn into replacement characters and no longer
        // convert back to the same bytes; the text then keeps its escapes.
        if (utf8.toUtf8() == decoded) text = utf8;
    }
    return text.trimmed();
}

QString payloadBody(const QJsonObject& dump)
{
    const QString type = field(dump, "payload_type");
    const QJsonObject data = dataOf(dump);
    if (type == QLatin1String("dump")) {
        QString text = decodeDumpText(field(data, "cli_content"));
        // The HTML form is used only when the console form is empty. Markup is stripped before the
        // cut, so tags do not use up the 4000 characters.
        if (text.isEmpty()) text = stripDumpHTML(decodeDumpText(field(data, "content")));
        text = cut(text, 4000);
        const QString variable = field(data, "variable_name");
        return variable.isEmpty() ? text : QStringLiteral("$") + variable + QStringLiteral(" = ") + text;
    }
    if (type == QLatin1String("executed_query")) {
        QString text = cut(field(data, "sql"), 1000);
        // The connection is written only together with the time, as in "-- 1.50 ms on mysql"; a
        // query without a readable time shows its SQL alone.
        if (const auto time = number(data.value(QLatin1String("time")))) {
            text += QStringLiteral("\n-- ") + formatQueryTime(*time) + QStringLiteral(" ms");
            const QString connection = field(data, "connection_name");
            if (!connection.isEmpty()) text += QStringLiteral(" on ") + connection;
        }
        return text;
    }
    if (type == QLatin1String("log")) {
        const QString message = cut(field(data, "message"), 4000);
        const QString level = field(data, "level");
        return level.isEmpty() ? message : level.toUpper() + QStringLiteral(": ") + message;
    }
    if (data.isEmpty()) return {};
    QStringList lines;
    QStringList keys = data.keys();
    keys.sort();
    for (const QString& key : keys)
        lines << key + QStringLiteral(": ") + cut(stripDumpHTML(textValue(data.value(key))), 2000);
    return lines.join(u'\n');
}

// None when the site path or request id is not a string, the raw path is not in the cache, or no
// summary entry exists. The cache maps the raw path to the normalised one that the summaries are
// keyed by.
std::optional<RequestInsightsStore::UnitLookup> lookupUnit(const QJsonObject& dump, const Summaries& summaries,
                                                           const PathCache& paths)
{
    const QJsonValue site = dump.value(QLatin1String("site_path"));
    const QJsonValue request = dump.value(QLatin1String("request_id"));
    if (!site.isString() || !request.isString()) return std::nullopt;
    const auto path = paths.find(site.toString());
    if (path == paths.end()) return std::nullopt;
    const auto it = summaries.find({*path, request.toString()});
    if (it == summaries.end()) return std::nullopt;
    return *it;
}

QString heading(const QJsonObject& dump, const QString& rid, bool showSites, const Summaries& summaries,
                const PathCache& paths)
{
    const QString date = field(dump, "date");
    // The last six characters are enough to tell requests apart by eye: "a1b2c3d4e5" is shown as
    // "c3d4e5".
    const QString shortId = rid.size() <= 6 ? rid : rid.right(6);
    const QString rule = QStringLiteral("\u2500\u2500");
    if (const auto unit = lookupUnit(dump, summaries, paths)) {
        // A found entry that holds no summary stands for a request still in progress; a request
        // with no entry at all gets the plain heading at the end.
        if (const auto* summary = std::get_if<InsightsUnitSummary>(&*unit)) {
            std::optional<QString> label;
            // The last non-empty part of the path: "/srv/sites/shop/" gives "shop".
            if (showSites) label = summary->site.section(u'/', -1, -1, QString::SectionSkipEmpty);
            return describeUnitSummary(*summary, date, label);
        }
        return rule + QStringLiteral(" request ") + shortId + QStringLiteral(" at ") + date + QStringLiteral(" UTC (in progress) ")
            + rule;
    }
    return rule + QStringLiteral(" request ") + shortId + QStringLiteral(" at ") + date + QStringLiteral(" UTC ") + rule;
}

// The queries that belong to one finding. Members are indexes into the dump list in ascending
// order, which the collapsing in render relies on; sources holds, by the same index, the source
// place to show before the raw location.
struct Group {
    QString id;
    QString badge;
    QList<int> members;
    QHash<int, QString> sources;
};

// Returns the group id by dump index and fills the groups. Only queries whose request has a
// finished summary with an actionable N+1 or duplicate finding can get in; for the others the
// result has no entry.
QHash<int, QString> collapseGroups(const QList<QJsonObject>& dumps, const Summaries& summaries, const PathCache& paths,
                                   QHash<QString, Group>& groups)
{
    QHash<QString, QString> shapes;
    QHash<int, QString> groupOf;
    for (int i = 0; i < dumps.size(); ++i) {
        const QJsonObject& d = dumps.at(i);
        if (field(d, "payload_type") != QLatin1String("executed_query")) continue;
        const auto unit = lookupUnit(d, summaries, paths);
        const auto* summary = unit ? std::get_if<InsightsUnitSummary>(&*unit) : nullptr;
        if (!summary) continue;
        // These pointers lead into the local copy held by `unit`, so they end with this pass of
        // the loop; what a group keeps is copied out of them.
        QList<const InsightsFinding*> findings;
        for (const InsightsFinding& f : summary->findings)
            if (f.actionable && (f.kind == QLatin1String("n_plus_one") || f.kind == QLatin1String("duplicate_query")))
                findings.append(&f);
        if (findings.isEmpty()) continue;

        const QJsonObject data = dataOf(d);
        const QString sql = field(data, "sql"), connection = field(data, "connection_name");
        const QJsonValue shapeValue = data.value(QLatin1String("shape"));
        // The prefixes keep recorded shapes and fingerprints apart in the one cache. Queries with
        // the same key reuse the first one's normalised SQL.
        const QString shapeKey = shapeValue.isString() ? QStringLiteral("s:") + shapeValue.toString()
                                                       : QStringLiteral("q:") + fingerprintHex(sql);
        auto cached = shapes.find(shapeKey);
        if (cached == shapes.end()) cached = shapes.insert(shapeKey, normalizeSQL(sql));
        const QString shape = *cached;

        QString location;
        if (const QString raw = field(d, "location"); !raw.isEmpty()) {
            const FileLine split = splitFileLine(raw);
            QString file = split.file;
            file.replace(u'\\', u'/');
            // The location goes into the hash below, so it needs the same form as the one behind
            // the finding's key: forward slashes, relative to the site, line number put back.
            location = relativeToSitePath(file, field(d, "site_path"));
            if (split.line) location += u':' + *split.line;
        }

        // Connection, shape and location in this order, with a zero byte between them so that "ab"
        // and "c" do not hash like "a" and "bc". Any change here must match the code that makes
        // the findings' keys, or nothing is grouped.
        quint64 n1 = fnv1aOffsetBasis;
        fnv1aAppend(connection, n1);
        fnv1aAppendByte(0, n1);
        fnv1aAppend(shape, n1);
        fnv1aAppendByte(0, n1);
        fnv1aAppend(location, n1);
        const QString nPlusOneKey = fnv1aHex(n1);
        quint64 dup = fnv1aOffsetBasis;
        fnv1aAppend(connection, dup);
        fnv1aAppendByte(0, dup);
        // The location is left out, so the same statement with the same values matches from
        // different places. When the values cannot be folded in there is no key, and the query can
        // only match an N+1 finding.
        const std::optional<QString> duplicateKey =
            foldStatementValues(sql, data.value(QLatin1String("bindings")), dup) ? std::optional<QString>(fnv1aHex(dup))
                                                                                 : std::nullopt;

        const InsightsFinding* finding = nullptr;
        for (const InsightsFinding* f : findings)
            if (f->kind == QLatin1String("n_plus_one") && f->key == nPlusOneKey) {
                finding = f;
                break;
            }
        // N+1 goes first and a duplicate is tried only without it, so a query lands in one group
        // at most and is not counted twice.
        if (!finding && duplicateKey)
            for (const InsightsFinding* f : findings)
                if (f->kind == QLatin1String("duplicate_query") && f->key == *duplicateKey) {
                    finding = f;
                    break;
                }
        if (!finding) continue;

        // Site and request are part of the id, so equal finding keys in two requests stay two
        // groups.
        const QString id = summary->site + QChar(0) + summary->requestID + QChar(0) + finding->kind + QChar(0)
            + finding->key.value_or(QString());
        auto group = groups.find(id);
        if (group == groups.end()) {
            const QString tag = finding->kind == QLatin1String("n_plus_one") ? QStringLiteral("N+1") : QStringLiteral("dup");
            // The number is the finding's own count, for example "[N+1 ×12]", not the number of
            // members in this list, which may differ.
            group = groups.insert(id, {id, QStringLiteral("[%1 \u00d7%2]").arg(tag).arg(finding->count), {}, {}});
        }
        group->members.append(i);
        std::optional<QString> source;
        // An N+1 key includes the location, so one source fits all its members. A duplicate may
        // come from several places, so the one with this query's location is looked up.
        if (finding->kind == QLatin1String("n_plus_one")) {
            source = finding->source;
        } else if (finding->locations) {
            for (const InsightsFinding::Place& place : *finding->locations)
                if (place.location == location) {
                    source = place.source;
                    break;
                }
        }
        if (source) group->sources.insert(i, *source);
        groupOf.insert(i, id);
    }
    return groupOf;
}

} // namespace

// Gives a JSON value as display text: true and false become "1" and "0", an undefined value
// becomes empty, and null, arrays and objects are written as compact JSON.
QString textValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Undefined: return {};
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: return shortestDecimal(value.toDouble());
    default: return QString::fromUtf8(writeCompactJson(value));
    }
}

bool isSessionOrMonitoringQuery(const QJsonObject& dump, QHash<QString, bool>& cache)
{
    if (field(dump, "payload_type") != QLatin1String("executed_query")) return false;
    const QJsonObject data = dataOf(dump);
    // Checked before the cache because it depends on this dump and not on the statement; caching
    // it would hide the same statement when it runs elsewhere.
    if (data.value(QLatin1String("via")) == QJsonValue(QStringLiteral("Session"))) return true;
    const QString sql = field(data, "sql");
    const QJsonValue shape = data.value(QLatin1String("shape"));
    const QString key = shape.isString() ? QStringLiteral("s:") + shape.toString() : QStringLiteral("q:") + fingerprintHex(sql);
    if (const auto it = cache.find(key); it != cache.end()) return *it;
    static const QSet<QString> tables = {QStringLiteral("sessions"),        QStringLiteral("vistrel_entries"),
                                         QStringLiteral("vistrel_entries_tags"), QStringLiteral("vistrel_monitoring"),
                                         QStringLiteral("marlet_entries"),  QStringLiteral("marlet_aggregates"),
                                         QStringLiteral("marlet_values")};
    // The verdict rests on the table found in the normalised SQL, so it holds for later queries
    // with the same key, and the parsing is done once for them.
    const QueryShapeInfo info = makeQueryShapeInfo(normalizeSQL(sql));
    const bool verdict = tables.contains(info.table);
    cache.insert(key, verdict);
    return verdict;
}

QString stripTags(const QString& text)
{
    if (!text.contains(u'<') && !text.contains(u'&')) return text;
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString out = text;
    // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>".
    out.remove(tag);
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#039;"), QStringLiteral("'"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    // Has to be last: "&amp;lt;" then ends as "&lt;"; decoded earlier it would be turned into "<".
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out.trimmed();
}

QString stripDumpHTML(const QString& text)
{
    if (!text.contains(QLatin1String("sf-dump"))) return text;
    // Removed with their contents, since stripping tags alone would leave the script and style
    // code in the text.
    static const QRegularExpression blocks(QStringLiteral("<(script|style)[^>]*>[\\s\\S]*?</\\1>"));
    QString out = text;
    out.remove(blocks);
    return stripTags(out);
}

QString formatQueryTime(double ms)
{
    // Whole values lose their decimals: 12.0 gives "12", 1.5 gives "1.50". The finite check and
    // the bound keep the cast within the range of qint64.
    if (std::isfinite(ms) && ms == std::floor(ms) && std::fabs(ms) < 1e15) return QString::number(qint64(ms));
    return QString::number(ms, 'f', 2);
}

QString cut(const QString& text, qsizetype limit)
{
    // Counted in characters as a reader sees them, so a cut never splits one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0, end = -1;
    // Runs to the end of the text even past the limit, because the note needs the total: "abcdef"
    // with limit 4 gives "abcd… [2 more characters]". The limit must be at least 1 for `end` to be
    // set.
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit) end = finder.position();
    }
    if (count <= limit) return text;
    return text.left(end) + QStringLiteral("\u2026 [%1 more characters]").arg(count - limit);
}

QSet<RequestInsightsStore::UnitKey> summaryKeys(const QList<QJsonObject>& dumps, PathCache& paths)
{
    QSet<RequestInsightsStore::UnitKey> keys;
    for (const QJsonObject& d : dumps) {
        const QString raw = field(d, "site_path");
        auto it = paths.find(raw);
        // Stored even when the normalised path is empty, so a raw path is normalised once; an
        // empty path or request id gives no key.
        if (it == paths.end()) it = paths.insert(raw, normalizedSitePath(raw));
        const QJsonValue request = d.value(QLatin1String("request_id"));
        if (!it->isEmpty() && request.isString() && !request.toString().isEmpty()) keys.insert({*it, request.toString()});
    }
    return keys;
}

QString render(const QList<QJsonObject>& dumps, const QString& siteName, bool showSites,
               const RequestInsightsStore* store, bool hideSessionQueries)
{
    PathCache paths;
    const auto keys = summaryKeys(dumps, paths);
    // Without a store there are no summaries: headings stay plain and no queries are grouped.
    const Summaries summaries = store ? store->lookup(keys) : Summaries();
    return render(dumps, siteName, showSites, summaries, paths, hideSessionQueries);
}

QString render(const QList<QJsonObject>& dumps, const QString& siteName, bool showSites, const Summaries& summaries,
               const PathCache& paths, bool hideSessionQueries)
{
    if (dumps.isEmpty())
        return QStringLiteral("Runtime context is on, but Zenk has not seen a request from %1 yet. Load the page (or run the "
                              "queue job), then try again.")
            .arg(siteName);
    QHash<QString, Group> groups;
    const QHash<int, QString> groupOf = collapseGroups(dumps, summaries, paths, groups);
    QStringList lines;
    std::optional<QString> current;
    int hiddenCount = 0;
    double hiddenTime = 0;
    QHash<QString, int> shown;
    QSet<int> skipped;
    QHash<QString, bool> sessionCache;
    // Writes the note on hidden queries and resets the counts. It runs before a new heading and
    // after the loop, so the note closes the request it belongs to.
    const auto flushHidden = [&] {
        if (hiddenCount < 1) return;
        lines << QStringLiteral("\u2026 %1 session/monitoring %2 hidden (%3 ms)")
                     .arg(hiddenCount)
                     .arg(hiddenCount == 1 ? QStringLiteral("query") : QStringLiteral("queries"))
                     .arg(formatMilliseconds(hiddenTime));
        hiddenCount = 0;
        hiddenTime = 0;
    };
    for (int i = 0; i < dumps.size(); ++i) {
        if (skipped.contains(i)) continue;
        const QJsonObject& d = dumps.at(i);
        const QString rid = field(d, "request_id");
        // Compares with the previous heading only, so a request whose dumps are not adjacent gets
        // a heading again. The unset start value gives the first dump a heading even when its id
        // is empty.
        if (!current || rid != *current) {
            flushHidden();
            if (!lines.isEmpty()) lines << QString();
            lines << heading(d, rid, showSites, summaries, paths);
            current = rid;
        }
        // Comes before the group handling, so a hidden query does not use up one of the three rows
        // a group may show.
        if (hideSessionQueries && isSessionOrMonitoringQuery(d, sessionCache)) {
            ++hiddenCount;
            hiddenTime += queryTime(d);
            continue;
        }
        const auto groupId = groupOf.find(i);
        const Group* group = groupId != groupOf.end() ? &groups[*groupId] : nullptr;
        QString name = field(d, "payload_name");
        if (name.isEmpty()) name = field(d, "payload_type");
        QString tag = u'[' + name + u']';
        if (const QString location = field(d, "location"); !location.isEmpty()) {
            if (group && group->sources.contains(i))
                tag += u' ' + group->sources.value(i) + QStringLiteral(" (") + location + u')';
            else
                tag += u' ' + location;
        }
        if (group) tag += u' ' + group->badge;
        lines << tag;
        if (const QString body = payloadBody(d); !body.isEmpty()) lines << body;
        // At the third shown row the later members are summed up and marked as skipped: of 10
        // members, three are written and the line says "7 more like this". With exactly three
        // nothing is left and no line is added.
        if (group && ++shown[group->id] == 3) {
            const QList<int> rest = group->members.mid(group->members.indexOf(i) + 1);
            if (!rest.isEmpty()) {
                double ms = 0;
                for (int m : rest) {
                    ms += queryTime(dumps.at(m));
                    skipped.insert(m);
                }
                lines << QStringLiteral("\u2026 %1 more like this (%2 ms)").arg(rest.size()).arg(formatMilliseconds(ms));
            }
        }
    }
    flushHidden();
    return lines.join(u'\n');
}

} // namespace zenk::dumpview
