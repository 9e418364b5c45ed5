/*
 * Gathers what is known about one request from the batches that arrive for it. absorbEnvelope
 * merges the request's own facts and decides whether the request is complete, while ingestPayload
 * and ingestKeptDump count payloads and pass queries, tables and logs to the record methods. Those
 * fold repeats into groups keyed by hashes or joined text, with side lists that keep the order of
 * first appearance. The maps of statements, literals and logs are capped; when one is full, the
 * truncated flag is set and no new group is made. Labels and route keys are worked out from the
 * merged facts on each call.
 */
#include "capture/insights/InsightsUnit.h"
#include "capture/insights/RecentAnswers.h"

#include "capture/insights/InsightsValues.h"
#include "capture/insights/SourceLocations.h"

namespace zenk {

namespace {

std::optional<QString> textOf(const QJsonValue& value)
{
    if (value.isString()) return value.toString();
    return std::nullopt;
}

// For facts that hold for the whole request, such as its uri or pid: the first report wins and
// later ones are ignored.
template <typename T>
void keepFirst(std::optional<T>& field, std::optional<T>&& reported)
{
    if (!field && reported) field = std::move(reported);
}

// For facts that develop while the request runs, such as the job status: a newer report replaces
// the old one, but a missing one does not erase it.
template <typename T>
void takeNewest(std::optional<T>& field, std::optional<T>&& reported)
{
    if (reported) field = std::move(reported);
}

// "250.5ms" → 250.5: the leading run of digits with at most one ".", after spaces.
double leadingNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ') ++i;
    QString number;
    bool dot = false, digit = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9') {
            number.append(c);
            digit = true;
        } else if (c == u'.' && !dot) {
            number.append(c);
            dot = true;
        } else {
            break;
        }
    }
    // Text without a digit, a lone "." included, counts as 0. A second dot merely ends the number,
    // so "1.2.3" gives 1.2.
    if (!digit) return 0;
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0;
}

// "App\Jobs\SendMail" gives "SendMail"; a name without a backslash is returned whole.
QString shortClassName(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'\\');
    return slash < 0 ? name : name.mid(slash + 1);
}

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && (text.at(start) == u' ' || text.at(start) == u'\t')) ++start;
    while (end > start && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t')) --end;
    return text.mid(start, end - start);
}

} // namespace

// The values are given by position, so their order must follow the fields of Outcome.
InsightsUnit::Outcome InsightsUnit::Outcome::of(const DumpRequestEnvelope& e)
{
    return Outcome{e.status, e.durationMs, e.handledMs, e.route, e.memoryPeak, e.memoryLimit, e.xdebug};
}

InsightsUnit::InsightsUnit(QString site, QString rawSitePath, QString requestID, qint64 order, qint64 at)
    : site(std::move(site)), rawSitePath(std::move(rawSitePath)), requestID(std::move(requestID)), order(order), at(at),
      lastBatchAt(at)
{
}

// Chunks are numbered from 1 and may arrive out of order. With chunks 1 and 3 present and through
// = 3 the answer is false until 2 arrives. A value below 1 means there is nothing to wait for.
bool InsightsUnit::hasAllChunks(qint64 through) const
{
    if (through < 1) return true;
    if (chunks.isEmpty()) return false;
    for (qint64 i = 1; i <= through; ++i) {
        if (!chunks.contains(i)) return false;
    }
    return true;
}

// Returns whether the request looks complete after this batch. A final mark with all chunks
// present decides it; for a sender that has not used final marks, a small batch from a web request
// does.
bool InsightsUnit::absorbEnvelope(std::optional<DumpRequestEnvelope> envelope, qint64 count, qint64 bytes,
                                  qint64 batchAt)
{
    ++batches;
    lastBatchAt = batchAt;
    // Reads sapi when it is called, not when it is defined, so a sapi that arrives with this very
    // envelope already counts.
    auto smallWebBatch = [&] {
        if (!sapi) return false;
        return isWebSapi(*sapi) && count < smallBatchPayloads && bytes < smallBatchBytes;
    };
    if (!envelope) {
        lastOutcome = Outcome{};
        return smallWebBatch();
    }
    DumpRequestEnvelope& e = *envelope;
    // A final mark sent under the same request ID by another process must not complete this unit:
    // with pid 41 kept, a final batch from pid 57 is not taken as final. A pid missing on either
    // side counts as a match.
    const bool pidConsistent = !pid || !e.pid || *pid == *e.pid;
    keepFirst(sapi, std::move(e.sapi));
    keepFirst(sitePath, std::move(e.sitePath));
    keepFirst(method, std::move(e.method));
    keepFirst(uri, std::move(e.uri));
    keepFirst(host, std::move(e.host));
    keepFirst(pid, std::move(e.pid));
    takeNewest(kind, std::move(e.kind));
    takeNewest(command, std::move(e.command));
    if (e.job) {
        // Merged field by field onto what is already known, so a later envelope that brings only a
        // status keeps the class name and the uuid.
        DumpRequestEnvelope::Job merged = job.value_or(DumpRequestEnvelope::Job{});
        takeNewest(merged.className, std::move(e.job->className));
        takeNewest(merged.uuid, std::move(e.job->uuid));
        takeNewest(merged.connection, std::move(e.job->connection));
        takeNewest(merged.queue, std::move(e.job->queue));
        takeNewest(merged.attempt, std::move(e.job->attempt));
        takeNewest(merged.status, std::move(e.job->status));
        if (e.job->exception) {
            DumpRequestEnvelope::JobException exception = merged.exception.value_or(DumpRequestEnvelope::JobException{});
            takeNewest(exception.className, std::move(e.job->exception->className));
            takeNewest(exception.message, std::move(e.job->exception->message));
            merged.exception = std::move(exception);
        }
        job = std::move(merged);
    }
    // Tests that the field is present, not that it is true. Even a false shows that the sender
    // marks its last batch, and from then on a small batch no longer completes the unit.
    if (e.final) finalSupport = true;
    if (e.chunk && *e.chunk > 0) chunks.insert(*e.chunk);
    // Reads only fields that were not moved from above; moving one of them earlier would empty it
    // here.
    lastOutcome = Outcome::of(e);

    if (e.final.value_or(false) && pidConsistent) {
        finalOutcome = lastOutcome;
        if (!e.chunk || *e.chunk < 1 || hasAllChunks(*e.chunk)) return true;
        // The final batch overtook an earlier one. If chunk 3 is final while only 1 and 3 are
        // here, both values are remembered, and the later arrival of chunk 2 makes the check below
        // return true.
        finalAt = batchAt;
        finalChunk = *e.chunk;
        return false;
    }
    if (finalSupport) {
        if (!finalAt) return false;
        return finalChunk && hasAllChunks(*finalChunk);
    }
    return smallWebBatch();
}

// Every payload counts, whatever its type, and the sequence numbers mark the first and the latest
// one that had any. Data that is not an object is read as an empty one, so the record methods need
// not check for it.
void InsightsUnit::ingestPayload(const QJsonObject& payload, std::optional<qint64> sequence)
{
    ++payloadCount;
    if (sequence) {
        if (!firstSeq) firstSeq = sequence;
        lastSeq = sequence;
    }
    if (!date) date = textOf(payload.value(QLatin1String("date")));
    const QJsonValue dataValue = payload.value(QLatin1String("data"));
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    const QString type = textOf(payload.value(QLatin1String("payload_type"))).value_or(QString());
    const std::optional<QString> location = textOf(payload.value(QLatin1String("location")));
    if (type == QLatin1String("executed_query")) {
        recordQuery(KeptQueryFacts::of(payload));
    } else if (type == QLatin1String("log")) {
        recordLog(data, location);
    } else if (type == QLatin1String("dump")) {
        ++dumpCount;
        const QJsonValue dd = data.value(QLatin1String("dd"));
        if (dd.isBool() && dd.toBool()) sawDD = true;
    } else if (type == QLatin1String("table")) {
        recordTable(data, textOf(payload.value(QLatin1String("payload_name"))));
    }
}

// Does the bookkeeping of ingestPayload for a dump already reduced to its facts. Count, sequence
// and date must be handled alike in both, or a unit's totals would depend on the way its payloads
// came in.
void InsightsUnit::ingestKeptDump(const KeptDumpFacts& dump, std::optional<qint64> sequence)
{
    ++payloadCount;
    if (sequence) {
        if (!firstSeq) firstSeq = sequence;
        lastSeq = sequence;
    }
    if (!date) date = dump.date;
    if (dump.query) {
        recordQuery(*dump.query);
        return;
    }
    // A Request table counts as a payload, and nothing of its data is read.
    if (!dump.dump) return;
    ++dumpCount;
    if (dump.dd) sawDD = true;
}

void InsightsUnit::recordTable(const QJsonObject& data, const std::optional<QString>& name)
{
    if (name == QLatin1String("Response")) {
        ++responseCount;
        const QJsonValue duration = data.value(QLatin1String("Duration"));
        // The duration may be a number or text with a unit: responses of 100 and "250.5ms" add up
        // to 350.5.
        if (duration.isDouble()) responseTime += duration.toDouble();
        else if (duration.isString()) responseTime += leadingNumber(duration.toString());
    } else if (name == QLatin1String("Job")) {
        const auto event = textOf(data.value(QLatin1String("Event")));
        // Comparing the end accepts the event name with or without its namespace. Only the first
        // failure is kept.
        if (event && event->endsWith(QLatin1String("JobFailed")) && !failedJobPayload) {
            failedJobPayload = FailedJobPayload{textOf(data.value(QLatin1String("Job"))),
                                                textOf(data.value(QLatin1String("Exception")))};
        }
    }
}

// Prefers the route pattern from the outcome and falls back to a shape worked out from the uri.
// label, routeKey and isToolingRequest all rely on it, so they agree on the path.
QString InsightsUnit::routePath() const
{
    const Outcome& o = outcome();
    if (o.route && o.route->uri) return *o.route->uri;
    return routeShapeOfPath(uri.value_or(QString()));
}

QString InsightsUnit::label() const
{
    switch (effectiveKind()) {
    case InsightsKind::web: {
        // Trimming removes the space that is left over when the method or the path is missing.
        const QString text = trimSpacesAndTabs(method.value_or(QString()) + u' ' + routePath());
        return text.isEmpty() ? QStringLiteral("request") : text;
    }
    case InsightsKind::job: {
        const QString name = job && job->className ? shortClassName(*job->className) : QString();
        return name.isEmpty() ? QStringLiteral("job") : QStringLiteral("job ") + name;
    }
    case InsightsKind::command:
    case InsightsKind::commandSkip:
        return trimSpacesAndTabs(QStringLiteral("ostrel ") + command.value_or(QString()));
    case InsightsKind::cli: return QStringLiteral("cli");
    case InsightsKind::worker:
    case InsightsKind::test:
    case InsightsKind::unknown: return QStringLiteral("request");
    }
    return QStringLiteral("request");
}

// Uses the full class name of a job where label uses the short one: "App\A\Sync" and "App\B\Sync"
// are both labelled "job Sync" but have different keys. Kinds without a route give an empty key.
QString InsightsUnit::routeKey() const
{
    switch (effectiveKind()) {
    case InsightsKind::web: return method.value_or(QString()) + u' ' + routePath();
    case InsightsKind::job: return job && job->className ? *job->className : QString();
    case InsightsKind::command:
    case InsightsKind::commandSkip: return command.value_or(QString());
    default: return {};
    }
}

bool InsightsUnit::isToolingRequest() const
{
    static const QStringList tools = {QStringLiteral("/vistrel"), QStringLiteral("/halvard"), QStringLiteral("/marlet"),
                                      QStringLiteral("/_debugbar"), QStringLiteral("/_ignition"), QStringLiteral("/clockwork")};
    const QString path = routePath();
    for (const QString& t : tools) {
        // The match must end at a whole path segment: "/marlet" and "/marlet/x" match,
        // "/marletplace" does not.
        if (path.startsWith(t) && (path.size() == t.size() || path.at(t.size()) == u'/')) return true;
    }
    const Outcome& o = outcome();
    if (!o.route || !o.route->action) return false;
    // The action also catches tools served under another path. The closing backslash keeps a
    // namespace that merely begins with the same letters from matching.
    static const QStringList actions = {QStringLiteral("Torvane\\Vistrel\\"), QStringLiteral("Torvane\\Halvard\\"),
                                        QStringLiteral("Torvane\\Marlet\\"), QStringLiteral("Velkar\\Debugbar\\")};
    for (const QString& a : actions) {
        if (o.route->action->startsWith(a)) return true;
    }
    return false;
}

QString InsightsUnit::locationKey(const std::optional<QString>& location)
{
    if (!location || location->isEmpty()) return {};
    // Pages run the same code, each page in a unit of its own: the keys of recent places
    // are kept for the thread's next units, by the place and the site it is read against
    // (a unit gets what it would have worked out).
    static constexpr qsizetype maxKept = 512;
    struct Kept {
        QString sitePath, key;
    };
    thread_local QHash<QString, Kept> recent;
    const auto seen = recent.constFind(*location);
    // The same text gives another key under another site, so a remembered answer is used only if
    // its site path matches.
    if (seen != recent.constEnd() && seen->sitePath == rawSitePath) return seen->key;
    const auto known = locationKeys.constFind(*location);
    if (known != locationKeys.constEnd()) return known.value();
    const FileLine split = splitFileLine(*location);
    QString file = split.file;
    // One separator for both styles, so that a place written either way gets a single key.
    file.replace(u'\\', u'/');
    QString key = relativeToSitePath(file, rawSitePath);
    if (split.line) key += u':' + *split.line;
    // Bounded: a unit of many distinct places works the rest out each time.
    if (locationKeys.size() < maxRememberedLocations) locationKeys.insert(*location, key);
    // Dropped as a whole at the cap, which needs no record of age; the keys are simply worked out
    // again.
    if (recent.size() >= maxKept) recent.clear();
    recent.insert(*location, Kept{rawSitePath, key});
    return key;
}

namespace {

// The shape of a statement's text. Pages run the same statements over and over: kept
// by the text itself, so a unit gets what it would have worked out.
QueryShapeInfo shapeOfText(const QString& sql)
{
    thread_local QHash<QString, QueryShapeInfo> recent;
    return recentAnswer(recent, sql, [](const QString& text) { return makeQueryShapeInfo(normalizeSQL(text)); });
}

} // namespace

// With a shape text given, the first statement that carries it is worked out and its result serves
// all later ones in this unit, whatever their own text. Without one, a hash of the statement is
// the key, so the map does not hold the text.
QueryShapeInfo InsightsUnit::queryShape(const QString& sql, const std::optional<QString>& shape)
{
    if (shape && !shape->isEmpty()) {
        const auto it = shapes.constFind(*shape);
        if (it != shapes.constEnd()) return it.value();
        const QueryShapeInfo info = shapeOfText(sql);
        shapes.insert(*shape, info);
        return info;
    }
    quint64 hash = fnv1aOffsetBasis;
    fnv1aAppend(sql, hash);
    const auto it = unshaped.constFind(hash);
    if (it != unshaped.constEnd()) return it.value();
    const QueryShapeInfo info = shapeOfText(sql);
    unshaped.insert(hash, info);
    return info;
}

// The zero byte marks where one part ends; without it "ab" followed by "c" would hash like "a"
// followed by "bc".
quint64 insightsStatementKey(const QString& connection, const QString& shapeFingerprint, const QString& locationKey)
{
    quint64 key = fnv1aOffsetBasis;
    fnv1aAppend(connection, key);
    fnv1aAppendByte(0, key);
    fnv1aAppend(shapeFingerprint, key);
    fnv1aAppendByte(0, key);
    fnv1aAppend(locationKey, key);
    return key;
}

// Kept apart from insightsLiteralKey so that recordQuery can make this part once per statement and
// fold only the bindings for each run. Both must build it alike for their keys to agree.
quint64 insightsLiteralPrefix(const QString& connection, const QString& sql)
{
    quint64 key = fnv1aOffsetBasis;
    fnv1aAppend(connection, key);
    fnv1aAppendByte(0, key);
    fnv1aAppend(sql, key);
    return key;
}

std::optional<quint64> insightsLiteralKey(const QString& connection, const QString& sql, const QJsonValue& bindings)
{
    return foldedBindingTags(bindings, insightsLiteralPrefix(connection, sql));
}

namespace {

bool sameText(const QString& a, const QString& b)
{
    // Equal size and data pointer prove equality at no cost when the strings share their data;
    // otherwise the characters decide.
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a || !b) return a.has_value() == b.has_value();
    return sameText(*a, *b);
}

} // namespace

// Totals and the connection's first query are noted for every query; the statement filters come
// after that. A query that passes goes into a statement group (same connection, shape and place)
// and, if its bindings can be hashed, into a literal group (same connection, text and bindings).
// Work that depends only on the statement is remembered in lastStatement, so a loop does it once.
void InsightsUnit::recordQuery(const KeptQueryFacts& query)
{
    const qint64 index = queryCount;
    ++queryCount;
    const QString& sql = query.sql;
    const double time = query.time.value_or(0);
    const QString& connection = query.connection;
    const std::optional<QString>& shapeText = query.shape;
    const std::optional<QString>& via = query.via;
    queryTime += time;
    // A page's loop repeats a statement whose texts the intake shares: the same data,
    // which then needs no comparing character by character.
    const bool sameConnection = lastStatement && sameText(lastStatement->connection, connection);
    bool startsConnection = false;
    // The last statement's connection has had its first query (the map only grows).
    if (!sameConnection && !firstQueryOfConnection.contains(connection)) {
        // Comes before the filters, so a skipped statement also uses up the first place: if a
        // connection opens with "begin", the select after it does not start the connection.
        firstQueryOfConnection.insert(connection, index);
        startsConnection = true;
    }
    if (!sameConnection || !sameText(lastStatement->sql, sql) || !sameText(lastStatement->shapeText, shapeText)
        || !sameText(lastStatement->location, query.location)) {
        static const QSet<QString> statementVerbs = {QStringLiteral("select"), QStringLiteral("insert"),
                                                     QStringLiteral("update"), QStringLiteral("delete"),
                                                     QStringLiteral("with"),   QStringLiteral("replace")};
        static const QSet<QString> ignoredTables = {
            QStringLiteral("sessions"),        QStringLiteral("vistrel_entries"),   QStringLiteral("vistrel_entries_tags"),
            QStringLiteral("vistrel_monitoring"), QStringLiteral("marlet_entries"), QStringLiteral("marlet_aggregates"),
            QStringLiteral("marlet_values"),   QStringLiteral("migrations")};
        // The last two fields stay empty until a counted run needs them, so skipped statements
        // cost no location key or hash.
        LastStatement next{connection, sql, shapeText, query.location, queryShape(sql, shapeText), false, std::nullopt,
                           std::nullopt};
        next.counted = statementVerbs.contains(next.shape.verb) && !ignoredTables.contains(next.shape.table);
        lastStatement = std::move(next);
    }
    LastStatement& last = *lastStatement;
    const QueryShapeInfo& shape = last.shape;
    if (!last.counted) return;
    // Checked on each run because via is not among the texts compared above: the same statement
    // may come with another via.
    if (via == QLatin1String("Session")) return;

    const std::optional<QString>& lazy = query.lazy;
    const QJsonValue& bindings = query.bindings;
    if (!last.placeAndKey) {
        QString place = locationKey(query.location);
        const quint64 key = insightsStatementKey(connection, shape.fingerprint, place);
        last.placeAndKey.emplace(std::move(place), key);
    }
    const QString& where = last.placeAndKey->first;
    // insightsLiteralKey, with the part the statement's text gives made once.
    if (!last.textFolded) last.textFolded = insightsLiteralPrefix(connection, sql);
    const std::optional<quint64> literal = foldedBindingTags(bindings, *last.textFolded);
    quint64 literalOrFallback = 0;
    if (literal) {
        literalOrFallback = *literal;
    } else {
        // Bindings that give no key cannot show a repeat, so the query's index makes the run a
        // literal of its own. Runs 7 and 8 of one statement hash "7" and "8" and count as two.
        quint64 fallback = fnv1aOffsetBasis;
        fnv1aAppend(connection, fallback);
        fnv1aAppendByte(0, fallback);
        fnv1aAppendByte(0, fallback);
        fnv1aAppendByte('#', fallback);
        fnv1aAppend(QString::number(index), fallback);
        literalOrFallback = fallback;
    }
    const quint64 statement = last.placeAndKey->second;

    auto group = statementGroups.find(statement);
    if (group == statementGroups.end()) {
        if (statementGroups.size() >= maxStatementGroups) {
            // No group is made, but the run still goes on to the literal groups below, which have
            // their own cap.
            truncated = true;
        } else {
            // Made in its place in the map rather than moved there.
            group = statementGroups.emplace(statement);
            StatementGroup& g = group.value();
            g.key = statement;
            g.connection = connection;
            g.shape = shape;
            g.location = where;
            g.firstSQL = sql;
            g.firstBindings = bindings;
            // Room for a loop's runs at once rather than growing a step at a time.
            g.times.reserve(16);
            if (statementOrder.isEmpty()) statementOrder.reserve(16);
            statementOrder.append(statement);
        }
    }
    if (group != statementGroups.end()) {
        StatementGroup& g = group.value();
        ++g.count;
        g.time += time;
        g.times.append(time);
        // The number of literals against the count tells a loop from a repeat: ten runs with ten
        // different ids give 10 literals, ten runs with the same id give 1. At the cap only a new
        // literal sets the flag.
        if (g.literals.size() >= maxLiteralsPerStatement && !g.literals.contains(literalOrFallback)) truncated = true;
        else g.literals.insert(literalOrFallback);
        if (!g.via) g.via = via;
        if (!g.lazy) g.lazy = lazy;
        // The first run is kept out of the slowest-of-the-rest values, as it may have opened the
        // connection. Runs of 40, 5 and 9 ms leave restMaxTime at 9 with the statement of the
        // third; a tie keeps the earlier one.
        if (g.count == 1) {
            g.startsConnection = startsConnection;
        } else if (time > g.restMaxTime) {
            g.restMaxTime = time;
            g.restMaxSQL = sql;
            g.restMaxBindings = bindings;
        }
    }

    // A run without a literal key cannot be matched with another, so it ends with its statement
    // group.
    if (!literal) return;
    auto lg = literalGroups.find(*literal);
    if (lg == literalGroups.end()) {
        if (literalGroups.size() >= maxLiteralGroups) {
            truncated = true;
            return;
        }
        // Made in its place in the map rather than moved there.
        lg = literalGroups.emplace(*literal);
        LiteralGroup& g = lg.value();
        g.key = *literal;
        g.connection = connection;
        g.shape = shape;
        if (literalOrder.isEmpty()) literalOrder.reserve(32);
        literalOrder.append(*literal);
    }
    LiteralGroup& g = lg.value();
    ++g.count;
    g.time += time;
    if (!g.via) g.via = via;
    if (!g.lazy) g.lazy = lazy;
    // The second run is the first real repeat, so it supplies the example.
    if (g.count == 2) {
        g.exampleSQL = sql;
        g.exampleBindings = bindings;
    }
    // The place is not part of the literal key, so repeats from different places meet in one
    // group. Each run adds one to exactly one place, which keeps the sum of the places equal to
    // the group's count.
    for (auto& place : g.places) {
        if (place.first == where) {
            ++place.second;
            return;
        }
    }
    g.places.emplace_back(where, 1);
}

// Keeps only the four levels listed, compared in lower case, and groups messages by level,
// fingerprint and place. The first message of a group and its exception class stand for the later
// ones.
void InsightsUnit::recordLog(const QJsonObject& data, const std::optional<QString>& location)
{
    static const QSet<QString> captured = {QStringLiteral("error"), QStringLiteral("critical"), QStringLiteral("alert"),
                                           QStringLiteral("emergency")};
    const QString level = textOf(data.value(QLatin1String("level"))).value_or(QString()).toLower();
    if (!captured.contains(level)) return;
    const QString message = payloadString(data.value(QLatin1String("message")));
    const QString fingerprint = normalizeSQL(logMessageFingerprint(message));
    const QString where = locationKey(location);
    // The zero characters keep the three parts apart, so text cannot shift from one to the next
    // and make two keys equal.
    const QString key = level + QChar(0) + fingerprint + QChar(0) + where;
    auto it = logGroups.find(key);
    if (it != logGroups.end()) {
        ++it->count;
        return;
    }
    // Tested after the lookup, so groups that already exist go on counting when the map is full.
    if (logGroups.size() >= maxLogGroups) {
        truncated = true;
        return;
    }
    std::optional<QString> exceptionClass;
    const QJsonValue context = data.value(QLatin1String("context"));
    if (context.isObject()) {
        const QJsonValue exception = context.toObject().value(QLatin1String("exception"));
        if (exception.isObject()) {
            const QJsonValue cls = exception.toObject().value(QLatin1String("class"));
            if (cls.isString() && !cls.toString().isEmpty()) exceptionClass = cls.toString();
        }
    }
    logGroups.insert(key, LogGroup{level, fingerprint, where, message, exceptionClass, 1});
    logOrder.append(key);
}

} // namespace zenk
