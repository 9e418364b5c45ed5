// The findings of one unit: what InsightsUnit::summarize derives when the store
// closes it, and the summary record around them.
#include "capture/insights/FindingTexts.h"
#include "capture/insights/InsightsUnit.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "capture/insights/InsightsValues.h"
#include "capture/insights/SourceLocations.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace zenk {

namespace {

// Identifies an N+1 query already reported, so that the duplicate check can leave out the same
// statement at the same place.
struct NPlusOneRecord {
    QString connection, shape, location;
};

// The failure of a job reduced to what the findings need, whichever source it came from. Empty
// class names mean unknown.
struct FailedJob {
    QString jobClass;
    QString exceptionClass;
    std::optional<QString> message;
};

// Only the site's own code earns a warning.
QString severityFor(InsightsLocationClass c) { return c == InsightsLocationClass::app ? QStringLiteral("warning") : QStringLiteral("info"); }
// Vendor code is actionable although its severity stays "info": a problem that surfaces in a
// package can often be solved from the calling side.
bool actionableFor(InsightsLocationClass c) { return c == InsightsLocationClass::app || c == InsightsLocationClass::vendor; }

// Statements that only WordPress core runs (it reads its options one by one, for one) are
// the platform's doing on every page, not the site's fault: shown for information.
void markPlatformCore(InsightsFinding& f)
{
    // Overwrites severity, actionable and hint, so it must run after the normal values have been
    // set.
    f.severity = QStringLiteral("info");
    f.actionable = false;
    f.hint = platformCoreHint();
}

// Fills the fields shared by the three query findings. It sets neither the location nor the id,
// which each caller adds itself.
void setQueryFields(InsightsFinding& f, const QString& connection, const QueryShapeInfo& shape,
                    const std::optional<QString>& via, const std::optional<QString>& lazy, quint64 key)
{
    f.fingerprint = shape.fingerprint;
    f.connection = connection;
    f.table = shape.table;
    f.via = via;
    f.lazy = lazy;
    f.key = fnv1aHex(key);
}

// Prefers the job record of the unit and falls back to the failed-job payload, which is consulted
// only without finalSupport. Nothing is returned when neither reports a failure.
std::optional<FailedJob> failedJobOf(const InsightsUnit& unit)
{
    if (unit.job && unit.job->status == QLatin1String("failed")) {
        FailedJob f;
        f.jobClass = unit.job->className.value_or(QString());
        if (unit.job->exception) {
            f.exceptionClass = unit.job->exception->className.value_or(QString());
            f.message = unit.job->exception->message;
        }
        return f;
    }
    if (!unit.finalSupport && unit.failedJobPayload) {
        FailedJob f;
        const QString e = unit.failedJobPayload->exception.value_or(QString());
        // The payload holds the exception as one text. "RuntimeException: Disk: full" splits into
        // three pieces: the first is the class, and the rest are joined again to "Disk: full", so
        // separators within the message survive. A text without ": " becomes the class and leaves
        // the message unset.
        const QStringList pieces = e.split(QStringLiteral(": "));
        f.exceptionClass = e.isEmpty() ? QString() : pieces.first();
        if (pieces.size() >= 2) f.message = pieces.mid(1).join(QStringLiteral(": "));
        f.jobClass = unit.job && unit.job->className ? *unit.job->className : unit.failedJobPayload->job.value_or(QString());
        // A class name recorded with the job replaces the one cut out of the text.
        if (unit.job && unit.job->exception && unit.job->exception->className)
            f.exceptionClass = *unit.job->exception->className;
        return f;
    }
    return std::nullopt;
}

} // namespace

// The kind must be set before this call, as it is part of the id. The NUL characters keep the
// parts apart: "ab" with "c" and "a" with "bc" would otherwise hash alike.
void assignFindingID(InsightsFinding& finding, const QString& fingerprint, const QString& file, const QString& routeKey)
{
    finding.id = finding.kind + u':' + fingerprintHex(fingerprint + QChar(0) + file + QChar(0) + routeKey);
}

QString exampleWithBindings(const QString& sql, const QJsonValue& bindings)
{
    if (bindings.isArray() || bindings.isObject())
        return sql + QStringLiteral(" -- bindings: ") + QString::fromUtf8(writeCompactJson(bindings));
    return sql;
}

// Lower ranks come first, then larger counts and longer times; a missing time counts as 0. The
// final comparison of the id bytes gives equal findings a fixed order that does not depend on
// locale.
bool findingPrecedes(const InsightsFinding& a, const InsightsFinding& b)
{
    const int sa = severityRank(a.severity), sb = severityRank(b.severity);
    if (sa != sb) return sa < sb;
    const int ka = findingKindRank(a.kind), kb = findingKindRank(b.kind);
    if (ka != kb) return ka < kb;
    if (a.count != b.count) return a.count > b.count;
    const double ta = a.timeMs.value_or(0), tb = b.timeMs.value_or(0);
    if (ta != tb) return ta > tb;
    return a.id.toUtf8() < b.id.toUtf8();
}

// Derives the findings in numbered steps whose order matters: step 2 skips what step 1 reported,
// step 5 needs to know whether step 4 found errors, and step 6 runs only if step 4 did not already
// cover the failed job. The unit itself is not changed. The config supplies the thresholds, and
// viewSource is passed on to resolve each location.
InsightsUnitSummary InsightsUnit::summarize(InsightsUnitState state, const InsightsConfig& config, bool coldStart,
                                            const ViewSourceLookup& viewSource) const
{
    const InsightsKind k = effectiveKind();
    const Outcome& o = outcome();
    const QString route = routeKey();
    // Repeats are judged for web requests, jobs and commands. Slow queries further down are also
    // reported for the cli and unknown kinds.
    const bool queryFindings = k == InsightsKind::web || k == InsightsKind::job || k == InsightsKind::command;
    QList<InsightsFinding> findings;
    QList<NPlusOneRecord> nPlusOnes;
    // The file part of a finding id: the resolved source as it stands if there is one, otherwise
    // the location without its line, so that moved lines do not change the id.
    auto fileOf = [](const QString& location, const std::optional<QString>& source) {
        return source ? *source : splitFileLine(location).file;
    };

    // 1. N+1 queries.
    if (queryFindings) {
        // Follows the separate order list, because a QHash has no dependable iteration order. A
        // key whose group is no longer there is skipped.
        for (const quint64 key : statementOrder) {
            const auto it = statementGroups.constFind(key);
            if (it == statementGroups.constEnd()) continue;
            const StatementGroup& g = it.value();
            // At least two different sets of values are required. Ten runs with one and the same
            // set are no N+1 query and are left to the duplicate check.
            if (g.count < config.nPlusOneMinRepeats || g.literals.size() < 2) continue;
            if (isPaginationQuery(g.shape.fingerprint)) continue;
            const ResolvedLocation where = resolveLocationSource(g.location, viewSource);
            InsightsFinding f;
            f.kind = QStringLiteral("n_plus_one");
            f.severity = severityFor(where.locationClass);
            f.actionable = actionableFor(where.locationClass);
            f.title = nPlusOneTitle(g.count, g.shape.fingerprint);
            f.count = g.count;
            f.distinct = g.literals.size();
            f.timeMs = g.time;
            setQueryFields(f, g.connection, g.shape, g.via, g.lazy, g.key);
            f.location = g.location;
            f.source = where.source;
            f.locationClass = where.locationClass;
            f.hint = nPlusOneHint(g.via, g.lazy, g.shape.verb, g.shape.table, k);
            f.example = exampleWithBindings(g.firstSQL, g.firstBindings);
            // Comes after the hint and severity, which it replaces, and before the id, which does
            // not depend on them.
            if (isPlatformCoreLocation(g.location)) markPlatformCore(f);
            assignFindingID(f, g.shape.fingerprint, fileOf(g.location, where.source), route);
            findings.append(f);
            // Kept for step 2, where connection, shape and location must all agree for a duplicate
            // to be dropped.
            nPlusOnes.append({g.connection, g.shape.fingerprint, g.location});
        }
    }

    // 2. Duplicate queries.
    if (queryFindings) {
        for (const quint64 key : literalOrder) {
            const auto it = literalGroups.constFind(key);
            if (it == literalGroups.constEnd()) continue;
            const LiteralGroup& g = it.value();
            if (g.count < config.duplicateMinRepeats) continue;
            // Suppression applies to a single place only. A statement repeated from two places is
            // still reported even if one of them has an N+1 finding, because the second place
            // would otherwise go unmentioned.
            if (g.places.size() == 1) {
                const QString& only = g.places.first().first;
                const bool reported = std::any_of(nPlusOnes.cbegin(), nPlusOnes.cend(), [&](const NPlusOneRecord& r) {
                    return r.connection == g.connection && r.shape == g.shape.fingerprint && r.location == only;
                });
                if (reported) continue;
            }
            QList<InsightsFinding::Place> places;
            QList<InsightsLocationClass> classes;
            for (const auto& place : g.places) {
                const ResolvedLocation where = resolveLocationSource(place.first, viewSource);
                places.append({place.first, where.source, place.second});
                classes.append(where.locationClass);
            }
            // std::min compares the enum values, so the declaration order of InsightsLocationClass
            // decides which place represents the finding. Inserting a class in the wrong position
            // would change severities here.
            InsightsLocationClass best = InsightsLocationClass::unknown;
            for (const InsightsLocationClass c : classes) best = std::min(best, c);
            // Takes the first place of the best class, which supplies the location and source of
            // the finding. The index stays -1 when there are no places, and the location is then
            // empty.
            qsizetype bestIndex = -1;
            for (qsizetype i = 0; i < classes.size(); ++i) {
                if (classes.at(i) == best) {
                    bestIndex = i;
                    break;
                }
            }
            InsightsFinding f;
            f.kind = QStringLiteral("duplicate_query");
            f.severity = severityFor(best);
            f.actionable = actionableFor(best);
            f.title = duplicateTitle(g.count, g.shape.fingerprint, g.places.size());
            f.count = g.count;
            f.timeMs = g.time;
            setQueryFields(f, g.connection, g.shape, g.via, g.lazy, g.key);
            f.location = bestIndex >= 0 ? places.at(bestIndex).location : QString();
            if (bestIndex >= 0) f.source = places.at(bestIndex).source;
            f.locationClass = best;
            f.locations = places;
            f.hint = duplicateHint(g.via, g.lazy, g.shape.verb, g.shape.table, g.count, k);
            if (g.exampleSQL) f.example = exampleWithBindings(*g.exampleSQL, g.exampleBindings);
            // std::all_of is true for an empty list, so the explicit test keeps a group without
            // places from being marked as platform code. One place outside the core is enough to
            // keep the normal severity.
            const bool coreOnly = !g.places.isEmpty() && std::all_of(g.places.cbegin(), g.places.cend(), [](const auto& place) {
                return isPlatformCoreLocation(place.first);
            });
            if (coreOnly) markPlatformCore(f);
            // The location was assigned above, if only as an empty string, so it can be
            // dereferenced. The id uses the location's own file here, not the resolved source as
            // in the other query findings.
            assignFindingID(f, g.shape.fingerprint, splitFileLine(*f.location).file, route);
            findings.append(f);
        }
    }

    // 3. Slow queries.
    if (k == InsightsKind::web || k == InsightsKind::job || k == InsightsKind::command || k == InsightsKind::cli
        || k == InsightsKind::unknown) {
        for (const quint64 key : statementOrder) {
            const auto it = statementGroups.constFind(key);
            if (it == statementGroups.constEnd()) continue;
            const StatementGroup& g = it.value();
            if (g.times.isEmpty()) continue;
            // The first run on a new connection also contains the time to connect, so it is judged
            // apart from the rest. Jobs are exempt, and their first run counts like any other.
            const bool setAside = k != InsightsKind::job && g.startsConnection;
            QList<double> slow;
            // With a limit of 100 ms and times 150, 20 and 130, setting the first run aside leaves
            // 130 alone: count 1, total 130. Otherwise 150 and 130 both count: count 2, total 280,
            // maximum 150.
            for (qsizetype i = setAside ? 1 : 0; i < g.times.size(); ++i) {
                if (g.times.at(i) >= config.slowQueryMs) slow.append(g.times.at(i));
            }
            const ResolvedLocation where = resolveLocationSource(g.location, viewSource);
            InsightsFinding f;
            f.kind = QStringLiteral("slow_query");
            if (!slow.isEmpty()) {
                double slowest = 0;
                QString sql;
                QJsonValue bindings;
                // The example has to belong to the run shown as the maximum, so time, SQL and
                // bindings are switched together. The restMax values are used when the first run
                // is set aside or was faster; on a tie the first run is kept.
                if (setAside || g.times.first() < g.restMaxTime) {
                    slowest = g.restMaxTime;
                    sql = g.restMaxSQL;
                    bindings = g.restMaxBindings;
                } else {
                    slowest = g.times.first();
                    sql = g.firstSQL;
                    bindings = g.firstBindings;
                }
                double sum = 0;
                for (const double t : slow) sum += t;
                f.count = slow.size();
                f.timeMs = sum;
                f.maxMs = slowest;
                f.connectionSetup = false;
                f.severity = severityFor(where.locationClass);
                f.actionable = actionableFor(where.locationClass);
                f.example = exampleWithBindings(sql, bindings);
                f.title = slowQueryTitle(f.count, slowest, g.shape.fingerprint);
                f.hint = slowQueryHint();
                if (isPlatformCoreLocation(g.location)) markPlatformCore(f);
            } else if (setAside && g.times.first() >= config.slowQueryMs) {
                f.count = 1;
                f.timeMs = g.times.first();
                f.maxMs = g.times.first();
                f.connectionSetup = true;
                f.severity = QStringLiteral("info");
                f.actionable = false;
                f.example = exampleWithBindings(g.firstSQL, g.firstBindings);
                f.title = connectionSetupTitle(g.times.first(), g.shape.fingerprint);
                f.hint = connectionSetupHint(g.connection);
            } else {
                continue;
            }
            setQueryFields(f, g.connection, g.shape, g.via, g.lazy, g.key);
            f.location = g.location;
            f.source = where.source;
            f.locationClass = where.locationClass;
            assignFindingID(f, g.shape.fingerprint, fileOf(g.location, where.source), route);
            findings.append(f);
        }
    }

    // 4. Errors from logs (with the failed job, when it is the same failure).
    const std::optional<FailedJob> failed = failedJobOf(*this);
    bool failedJobReported = false;
    bool loggedErrors = false;
    for (const QString& key : logOrder) {
        const auto it = logGroups.constFind(key);
        if (it == logGroups.constEnd()) continue;
        const LogGroup& g = it.value();
        const ResolvedLocation where = resolveLocationSource(g.location, viewSource);
        InsightsFinding f;
        f.kind = QStringLiteral("error");
        f.severity = QStringLiteral("error");
        f.actionable = true;
        f.count = g.count;
        // The stored fingerprint carries a hash of the message fingerprint, while the id below is
        // made from its full text.
        f.fingerprint = QStringLiteral("log:") + g.level + u':' + fingerprintHex(g.messageFingerprint);
        f.location = g.location;
        f.source = where.source;
        f.locationClass = where.locationClass;
        f.example = g.firstMessage;
        f.title = logTitle(g.level, g.messageFingerprint, g.exceptionClass);
        QString hint = logHint(g.level, g.exceptionClass.has_value());
        // The same exception class in log and job is taken as one failure: the log finding gains
        // the retry advice and step 6 is skipped. An unknown class, held as an empty string, never
        // counts as a match.
        if (failed && !failed->exceptionClass.isEmpty() && g.exceptionClass == failed->exceptionClass) {
            hint += u' ' + jobRetryHint(job);
            failedJobReported = true;
        }
        f.hint = hint;
        assignFindingID(f, QStringLiteral("log:") + g.level + u':' + g.messageFingerprint, fileOf(g.location, where.source),
                        route);
        findings.append(f);
        loggedErrors = true;
    }

    // 5. Error from the HTTP status.
    if (k == InsightsKind::web && o.status && *o.status >= 500 && !loggedErrors && !sawDD
        && !(*o.status == 500 && !finalSupport && dumpCount > 0)) {
        InsightsFinding f;
        f.kind = QStringLiteral("error");
        f.severity = QStringLiteral("error");
        f.actionable = true;
        f.count = 1;
        f.fingerprint = QStringLiteral("status:") + QString::number(*o.status);
        f.location = QString();
        f.status = *o.status;
        f.title = statusTitle(*o.status);
        f.hint = statusHint();
        assignFindingID(f, *f.fingerprint, QString(), route);
        findings.append(f);
    }

    // 6. Error from a failed job.
    if (failed && !failedJobReported) {
        InsightsFinding f;
        f.kind = QStringLiteral("error");
        f.severity = QStringLiteral("error");
        f.actionable = true;
        f.count = 1;
        f.fingerprint = QStringLiteral("job_failed:") + failed->jobClass + u':' + failed->exceptionClass;
        f.location = QString();
        f.example = failed->message;
        f.title = failedJobTitle(failed->jobClass, failed->exceptionClass);
        f.hint = failedJobHint(job);
        assignFindingID(f, *f.fingerprint, QString(), route);
        findings.append(f);
    }

    // 7. Slow request.
    if (k == InsightsKind::web) {
        // The handled time is preferred, and the full duration stands in when it is absent.
        // Requests known to have run with Xdebug are skipped, as it slows PHP down; an unset flag
        // counts as off.
        const std::optional<double> elapsed = o.handledMs ? o.handledMs : o.durationMs;
        if (elapsed && *elapsed >= config.slowRequestMs && !o.xdebug.value_or(false)) {
            const double database = queryTime;
            // Outgoing calls can overlap, so their sum may exceed the request. With 1000 ms
            // elapsed, 300 ms of queries and 1500 ms of calls, HTTP is capped at 1000 and the
            // application share, which would be -300, becomes 0.
            const double http = std::min(responseTime, *elapsed);
            const double application = std::max(0.0, *elapsed - database - http);
            InsightsFinding f;
            f.kind = QStringLiteral("slow_request");
            // A first request after a pause may just be warming up, so it is shown without asking
            // for action.
            f.severity = coldStart ? QStringLiteral("info") : QStringLiteral("warning");
            f.actionable = !coldStart;
            f.count = 1;
            f.timeMs = *elapsed;
            f.fingerprint = QStringLiteral("slow_request");
            f.location = QString();
            f.coldStart = coldStart;
            f.breakdown = InsightsFinding::Breakdown{database, http, application};
            f.title = slowRequestTitle(*elapsed, database, http, application);
            f.hint = slowRequestHint(coldStart, *elapsed, database, queryCount, http, application);
            assignFindingID(f, QStringLiteral("slow_request"), QString(), route);
            findings.append(f);
        }
    }

    // 8. Order.
    std::stable_sort(findings.begin(), findings.end(), findingPrecedes);

    InsightsUnitSummary s;
    s.requestID = requestID;
    s.site = site;
    s.effectiveKind = k;
    s.state = state;
    s.label = label();
    s.sapi = sapi;
    s.method = method;
    s.uri = uri;
    s.host = host;
    s.route = o.route;
    s.status = o.status;
    s.durationMs = o.durationMs;
    s.handledMs = o.handledMs;
    s.memoryPeak = o.memoryPeak;
    s.memoryLimit = o.memoryLimit;
    s.xdebug = o.xdebug;
    s.job = job;
    s.command = command;
    s.date = date;
    s.at = at;
    s.firstSeq = firstSeq;
    s.lastSeq = lastSeq;
    s.completedSeq = 0;
    s.chunks = batches;
    s.payloads = payloadCount;
    s.queryCount = queryCount;
    s.queryTimeMs = queryTime;
    s.httpCount = responseCount;
    s.httpTimeMs = responseTime;
    s.truncated = truncated;
    // Hands the list over by move, so findings must not be read after this point.
    s.findings = std::move(findings);
    s.dd = sawDD;
    return s;
}

} // namespace zenk
