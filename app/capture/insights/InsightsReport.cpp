/*
 * Turns request summaries and issues into one report, both as data and as plain text.
 * makeInsightsReport drives the rest: it drops what the cursor has already covered, filters
 * findings by the caller's thresholds, ranks and limits the units, then renders them through the
 * describe and finding helpers. When there is nothing to list it writes notices instead, which go
 * into the text and also into a field of their own. The functions keep no state between calls, so
 * the result depends on the arguments alone.
 */
#include "capture/insights/InsightsReport.h"

#include "capture/insights/InsightsValues.h"
#include "capture/insights/StatementShapes.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace zenk {

namespace {

const QChar kTimes(0x00D7);
const QString kQuote = QStringLiteral("\"");

QString plural(qint64 n, const char* one, const char* many)
{
    return QString::fromLatin1(n == 1 ? one : many);
}

QString captureSentence(bool cli)
{
    if (cli) return QStringLiteral("Zenk captures page loads, queue jobs and ostrel commands, never test runs.");
    return QStringLiteral("Zenk captures page loads and queue jobs, ostrel commands only with \"Include php CLI commands\" "
                          "on in Zenk > Settings > AI (ask the user), never test runs.");
}

// Without a value for cli the text comes back unchanged, so a caller that does not know the
// setting makes no statement about what is captured.
QString withCaptureSentences(QString text, std::optional<bool> cli)
{
    if (cli) {
        text += u' ' + captureSentence(*cli)
                + QStringLiteral(" A queue worker started while runtime context was off is only captured once it is "
                                 "restarted.");
    }
    return text;
}

// Also decides which findings may print a "via" or "lazy" line in findingReportLines, so adding a
// kind here changes the text as well.
bool isThresholdKind(const QString& kind)
{
    return kind == QLatin1String("n_plus_one") || kind == QLatin1String("duplicate_query")
           || kind == QLatin1String("slow_query");
}

// An unset threshold lets everything through, and kinds without a threshold always pass. The
// limits are inclusive: with minRepeats 5 a count of 5 stays and 4 is dropped. It serves both
// findings and issues, so the two lists follow the same rule.
bool passesThresholds(const QString& kind, qint64 count, const std::optional<double>& maxMs, const InsightsQuery& q)
{
    if (kind == QLatin1String("n_plus_one") || kind == QLatin1String("duplicate_query"))
        return !q.minRepeats || *q.minRepeats <= count;
    if (kind == QLatin1String("slow_query")) {
        if (!q.slowMs) return true;
        // A slow query without a measured maximum counts as 0 ms: it passes only a threshold of
        // zero or less.
        return maxMs ? *q.slowMs <= *maxMs : *q.slowMs <= 0;
    }
    return true;
}

// A lower rank is worse, since unitIsWorse puts the smaller one first. The start value of 3 is
// what a unit without findings gets.
int worstSeverityRank(const InsightsUnitSummary& s)
{
    int rank = 3;
    for (const InsightsFinding& f : s.findings) rank = std::min(rank, severityRank(f.severity));
    return rank;
}

qsizetype actionableCount(const InsightsUnitSummary& s)
{
    return std::count_if(s.findings.cbegin(), s.findings.cend(), [](const InsightsFinding& f) { return f.actionable; });
}

// Compares the worst severity first, then the number of actionable findings, then recency. Of two
// units with equal worst severity, one with 2 actionable findings comes before one with 1; if
// those are equal too, the higher completedSeq wins.
bool unitIsWorse(const InsightsUnitSummary& a, const InsightsUnitSummary& b)
{
    const int ra = worstSeverityRank(a), rb = worstSeverityRank(b);
    if (ra != rb) return ra < rb;
    const qsizetype aa = actionableCount(a), ab = actionableCount(b);
    if (aa != ab) return aa > ab;
    return a.completedSeq > b.completedSeq;
}

// The site is named only when the answer may cover several, that is when all are asked for or none
// is given. The last part of its path serves as the name: "/srv/shop" gives "shop".
std::optional<QString> siteNameFor(const InsightsUnitSummary& s, const InsightsQuery& q)
{
    if (q.all || !q.site) return QFileInfo(s.site).fileName();
    return std::nullopt;
}

QStringList cursorLines(qint64 cursor)
{
    return {QString(), QStringLiteral("Cursor: ") + QString::number(cursor)
                           + QStringLiteral(" (pass it as \"after\" to see only requests that finish later).")};
}

} // namespace

std::optional<QString> InsightsUnitSummary::concretePath() const
{
    if (effectiveKind != InsightsKind::web || !uri || uri->isEmpty()) return std::nullopt;
    const QString path = pathShapeKeepingNumbers(*uri);
    // Picks the pattern the way InsightsUnit::routePath does: the reported route if there is one,
    // else the shape of the path. A path equal to it would add nothing to the label, so none is
    // returned.
    const QString pattern = route && route->uri ? *route->uri : routeShapeOfPath(*uri);
    if (path == pattern) return std::nullopt;
    return path;
}

// Builds from the label outwards: concrete path, then status, then the site in front. Label "GET
// /users/{id}" with status 500 and site "shop" gives "shop: GET /users/{id} → 500". A job shows
// its job status and a web request its HTTP status; other kinds show neither.
QString describeUnitSubject(const InsightsUnitSummary& s, const std::optional<QString>& siteName, bool showConcretePath)
{
    QString subject = s.label;
    if (showConcretePath) {
        if (const auto path = s.concretePath()) subject += QStringLiteral(" (") + *path + u')';
    }
    if (s.effectiveKind == InsightsKind::job && s.job && s.job->status) subject += QStringLiteral(" \u2192 ") + *s.job->status;
    else if (s.effectiveKind == InsightsKind::web && s.status) subject += QStringLiteral(" \u2192 ") + QString::number(*s.status);
    if (siteName) subject = *siteName + QStringLiteral(": ") + subject;
    return subject;
}

QString summaryBadges(const QList<InsightsFinding>& findings)
{
    qint64 errors = 0;
    for (const InsightsFinding& f : findings) {
        // Summed in a first pass because a single badge stands for all actionable error findings,
        // at the place of the first one. Two findings with counts 2 and 3 give "[5 errors]".
        if (f.actionable && f.kind == QLatin1String("error")) errors += f.count;
    }
    QStringList badges;
    bool errorShown = false;
    for (const InsightsFinding& f : findings) {
        if (!f.actionable) continue;
        if (f.kind == QLatin1String("n_plus_one")) {
            badges.append(QStringLiteral("[N+1 ") + kTimes + QString::number(f.count) + u']');
        } else if (f.kind == QLatin1String("duplicate_query")) {
            badges.append(QStringLiteral("[dup ") + kTimes + QString::number(f.count) + u']');
        } else if (f.kind == QLatin1String("slow_query")) {
            badges.append(QStringLiteral("[slow query ") + formatMilliseconds(f.maxMs.value_or(0)) + QStringLiteral(" ms]"));
        } else if (f.kind == QLatin1String("slow_request")) {
            badges.append(QStringLiteral("[slow request]"));
        } else if (f.kind == QLatin1String("error") && !errorShown) {
            errorShown = true;
            badges.append(u'[' + QString::number(errors) + (errors == 1 ? QStringLiteral(" error]") : QStringLiteral(" errors]")));
        }
    }
    // At most three badges are written out, in the order of the findings: five badges become the
    // first three and "[+2 more]".
    if (badges.size() <= 3) return badges.join(u' ');
    return badges.mid(0, 3).join(u' ') + QStringLiteral(" [+") + QString::number(badges.size() - 3) + QStringLiteral(" more]");
}

// Adds " UTC" after timeText, so the caller must pass a time that is already in UTC. Parts with
// nothing to tell, such as zero queries or no badges, are left out together with their separator.
QString describeUnitSummary(const InsightsUnitSummary& s, const QString& timeText, const std::optional<QString>& siteName)
{
    QStringList parts{describeUnitSubject(s, siteName, true)};
    // The handled time takes precedence over the full duration when both were reported.
    if (const std::optional<double> elapsed = s.handledMs ? s.handledMs : s.durationMs)
        parts.append(formatMilliseconds(*elapsed) + QStringLiteral(" ms"));
    if (s.queryCount > 0) {
        parts.append(QString::number(s.queryCount) + u' ' + plural(s.queryCount, "query", "queries") + QStringLiteral(" (")
                     + formatMilliseconds(s.queryTimeMs) + QStringLiteral(" ms DB)"));
    }
    if (s.httpCount > 0) {
        parts.append(QString::number(s.httpCount) + u' ' + plural(s.httpCount, "HTTP call", "HTTP calls")
                     + QStringLiteral(" (") + formatMilliseconds(s.httpTimeMs) + QStringLiteral(" ms)"));
    }
    const QString badges = summaryBadges(s.findings);
    if (!badges.isEmpty()) parts.append(badges);
    QString request = QStringLiteral("request ") + s.requestID.left(6) + QStringLiteral(" at ") + timeText + QStringLiteral(" UTC");
    if (s.state == InsightsUnitState::partial) request += QStringLiteral(" (partial)");
    else if (s.state == InsightsUnitState::incomplete) request += QStringLiteral(" (incomplete)");
    parts.append(request);
    return QStringLiteral("\u2500\u2500 ") + parts.join(QStringLiteral(" \u00B7 ")) + QStringLiteral(" \u2500\u2500");
}

// Writes the title first, then the place, the via and lazy notes, the hint and, only on request,
// the example. All but the title depend on what the finding carries.
QStringList findingReportLines(const InsightsFinding& f, bool examples, const InsightsUnitSummary& s)
{
    QStringList lines{QStringLiteral("  [") + f.severity + QStringLiteral("] ") + f.title};
    const bool hasLocation = f.location && !f.location->isEmpty();
    if (hasLocation) {
        // A duplicate query can come from several places, so each is listed with its own count.
        // Five are written at most: seven places give five and ", +2 more". The list is reached
        // only if the finding also has a single location set.
        if (f.kind == QLatin1String("duplicate_query") && f.locations && !f.locations->isEmpty()) {
            QStringList places;
            for (qsizetype i = 0; i < f.locations->size() && i < 5; ++i) {
                const InsightsFinding::Place& p = f.locations->at(i);
                const QString where = p.source ? *p.source + QStringLiteral(" (") + p.location + u')' : p.location;
                places.append(where + QStringLiteral(" (") + QString::number(p.count) + kTimes + u')');
            }
            QString line = QStringLiteral("    at ") + places.join(QStringLiteral(", "));
            if (f.locations->size() > 5)
                line += QStringLiteral(", +") + QString::number(f.locations->size() - 5) + QStringLiteral(" more");
            lines.append(line);
        } else if (f.source) {
            lines.append(QStringLiteral("    at ") + *f.source + QStringLiteral(" (") + *f.location + u')');
        } else {
            lines.append(QStringLiteral("    at ") + *f.location);
        }
    } else if (f.kind == QLatin1String("slow_request") || f.kind == QLatin1String("error")) {
        if (s.effectiveKind == InsightsKind::job && s.job && s.job->className && !s.job->className->isEmpty())
            lines.append(QStringLiteral("    in ") + *s.job->className);
        else if (s.route && s.route->action && !s.route->action->isEmpty())
            lines.append(QStringLiteral("    in ") + *s.route->action);
    }
    if (isThresholdKind(f.kind)) {
        if (f.via) lines.append(QStringLiteral("    via ") + *f.via + (f.lazy ? QStringLiteral(", lazy ") + *f.lazy : QString()));
        else if (f.lazy) lines.append(QStringLiteral("    lazy ") + *f.lazy);
    }
    if (f.hint) lines.append(QStringLiteral("    hint: ") + *f.hint);
    if (examples && f.example) lines.append(QStringLiteral("    example: ") + *f.example);
    return lines;
}

// Lists the newest requests first and folds equal subjects into one entry with a count: three
// requests described as "GET /a → 200" become "GET /a → 200 (3×)". After five distinct subjects
// the rest are only counted, as subjects and not as requests.
QString cleanRequestsDigest(const QList<InsightsUnitSummary>& summaries, const InsightsQuery& query)
{
    QList<InsightsUnitSummary> ordered = summaries;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.completedSeq > b.completedSeq; });
    QStringList subjects;
    QHash<QString, qint64> counts;
    for (const InsightsUnitSummary& s : ordered) {
        // The concrete path is left out so that requests to one route with different values share
        // a subject and are counted together.
        QString subject = describeUnitSubject(s, siteNameFor(s, query), false);
        // These marks become part of the subject, so a partial or dd request is not folded into
        // the ordinary ones.
        if (s.dd && s.effectiveKind == InsightsKind::web) subject += QStringLiteral(" (dd)");
        if (s.state == InsightsUnitState::partial) subject += QStringLiteral(" (partial)");
        else if (s.state == InsightsUnitState::incomplete) subject += QStringLiteral(" (incomplete)");
        // The hash has no order of its own; the separate list keeps the subjects in the order they
        // were first met, newest first.
        if (!counts.contains(subject)) subjects.append(subject);
        ++counts[subject];
    }
    QStringList written;
    for (qsizetype i = 0; i < subjects.size() && i < 5; ++i) {
        const qint64 n = counts.value(subjects.at(i));
        written.append(n > 1 ? subjects.at(i) + QStringLiteral(" (") + QString::number(n) + kTimes + u')' : subjects.at(i));
    }
    QString digest = written.join(QStringLiteral(", "));
    if (subjects.size() > 5) digest += QStringLiteral(", +") + QString::number(subjects.size() - 5) + QStringLiteral(" more");
    return digest;
}

QString captureOffNotice(const QString& label)
{
    return QStringLiteral("Runtime context is off, so Zenk is not capturing anything for ") + label
           + QStringLiteral(". Turn it on with \"zenk insights:capture on\" (MCP: insights action capture) or in Zenk > "
                            "Settings > AI, then load the page or run the code again.");
}

QString stillWaitingNotice(const QString& label, qint64 n)
{
    return QStringLiteral("Zenk is still waiting for ") + QString::number(n) + u' ' + plural(n, "request", "requests")
           + QStringLiteral(" of ") + label
           + QStringLiteral(" to finish (a long request, job or command). Try again when it is done rather than starting it "
                            "again.");
}

QString noRequestSeenNotice(const QString& label, std::optional<bool> cli)
{
    return withCaptureSentences(QStringLiteral("Runtime context is on, but Zenk has not seen a request from ") + label
                                    + QStringLiteral(" yet. Load the page (or run the queue job), then try again."),
                                cli);
}

// The cursor is repeated in the advice so that the reader can retry with the same value and miss
// nothing that finishes in between.
QString nothingAfterCursorNotice(const QString& label, qint64 after, std::optional<bool> cli)
{
    const QString a = QString::number(after);
    return withCaptureSentences(QStringLiteral("No request of ") + label + QStringLiteral(" has finished after cursor ") + a
                                    + QStringLiteral(" yet. Load the page (or run the queue job) again, then retry with after=")
                                    + a + u'.',
                                cli);
}

QString noIssuesNotice(const QString& label, qint64 n, const QString& digest)
{
    return QStringLiteral("No issues in the last ") + QString::number(n) + u' ' + plural(n, "request", "requests")
           + QStringLiteral(" of ") + label + (digest.isEmpty() ? QString() : QStringLiteral(": ") + digest) + u'.';
}

QString insightsNothingCapturedNotice(const QString& label, const std::optional<QString>& kind, std::optional<bool> cli)
{
    if (!kind || kind->isEmpty()) return noRequestSeenNotice(label, cli);
    return withCaptureSentences(QStringLiteral("Zenk has not captured any ") + kQuote + *kind + kQuote
                                    + QStringLiteral(" entries for ") + label
                                    + QStringLiteral(" yet. Load the page (or run the queue job), then try again."),
                                cli);
}

// Works in stages whose order matters: the cursor decides what is analyzed, thresholds then thin
// out the findings, the thinned findings decide which units have issues, and only then does the
// limit apply. The counts therefore describe all units past the cursor, not just those returned.
InsightsReport makeInsightsReport(const QList<InsightsUnitSummary>& summaries, const QList<InsightsIssue>& issues,
                                  qint64 openCount, const InsightsQuery& query, const QString& label,
                                  InsightsCaptureFlags flags, qint64 cursor)
{
    InsightsReport report;
    QList<InsightsUnitSummary> kept;
    for (const InsightsUnitSummary& s : summaries) {
        // The cursor itself is excluded: after 40, the first unit kept is 41. The issues below
        // follow the same rule by their last completed sequence.
        if (!query.after || s.completedSeq > *query.after) kept.append(s);
    }
    report.analyzed = kept.size();
    QList<InsightsUnitSummary> filtered;
    // Taken by value because the findings are replaced; the list of kept units retains its own.
    for (InsightsUnitSummary s : kept) {
        QList<InsightsFinding> passing;
        for (const InsightsFinding& f : std::as_const(s.findings)) {
            if (passesThresholds(f.kind, f.count, f.maxMs, query)) passing.append(f);
        }
        s.findings = passing;
        filtered.append(s);
    }
    QList<InsightsUnitSummary> candidates;
    for (const InsightsUnitSummary& s : filtered) {
        // Findings that are not actionable do not make an issue. Such a unit is listed only when
        // all requests are asked for.
        const bool withIssue = actionableCount(s) > 0;
        if (withIssue) ++report.withIssues;
        if (withIssue || query.allRequests) candidates.append(s);
    }
    std::stable_sort(candidates.begin(), candidates.end(), unitIsWorse);
    // A negative limit is treated as zero, because mid() with a negative length would return the
    // whole list.
    report.units = candidates.mid(0, std::max(query.limit, 0));
    for (const InsightsIssue& i : issues) {
        if (query.after && i.lastCompletedSeq <= *query.after) continue;
        if (!passesThresholds(i.kind, i.lastCount, i.lastMaxMs, query)) continue;
        report.issues.append(i);
        // Issues have a fixed cap of 50, apart from the limit on units, and keep the order in
        // which they were passed in.
        if (report.issues.size() == 50) break;
    }

    QStringList text, notices;
    auto notice = [&](const QString& line) {
        text.append(line);
        notices.append(line);
    };
    // Comes first and does not end the report: requests captured before capture was turned off are
    // still shown below it.
    if (!flags.intercepting) notice(captureOffNotice(label));
    if (report.analyzed == 0) {
        // Open requests explain an empty answer best, so they are mentioned before any advice to
        // load the page again.
        if (openCount >= 1) notice(stillWaitingNotice(label, openCount));
        else if (!query.after) {
            if (flags.intercepting) notice(noRequestSeenNotice(label, flags.cli));
        } else {
            notice(nothingAfterCursorNotice(label, *query.after, flags.cli));
        }
        // A caller who passed a cursor is given no new one here: no later unit was found, so the
        // old value still serves.
        if (!query.after && flags.intercepting) text.append(cursorLines(cursor));
    } else {
        if (report.units.isEmpty()) {
            const QString digest = cleanRequestsDigest(kept, query);
            if (!query.after) {
                notice(noIssuesNotice(label, report.analyzed, digest));
            } else {
                notice(QStringLiteral("No issues in the ") + QString::number(report.analyzed) + u' '
                       + plural(report.analyzed, "request", "requests") + QStringLiteral(" of ") + label
                       + QStringLiteral(" that finished after cursor ") + QString::number(*query.after)
                       + (digest.isEmpty() ? QString() : QStringLiteral(": ") + digest) + u'.');
            }
        } else {
            QString header = QStringLiteral("Insights for ") + label + QStringLiteral(": ") + QString::number(report.analyzed)
                             + u' ' + plural(report.analyzed, "request", "requests") + QStringLiteral(" analyzed, ")
                             + QString::number(report.withIssues) + QStringLiteral(" with issues.");
            const qint64 shown = report.units.size();
            // The total to compare with depends on what was eligible: every analyzed unit when all
            // requests are wanted, else those with issues. With a limit of 20 and 35 units with
            // issues, the header says that the worst 20 are shown.
            if (shown < (query.allRequests ? report.analyzed : report.withIssues))
                header += QStringLiteral(" Showing the worst ") + QString::number(shown)
                          + QStringLiteral("; pass a higher limit for the rest.");
            text.append(header);
            for (const InsightsUnitSummary& s : std::as_const(report.units)) {
                text.append(QString());
                const QString time = s.date ? *s.date : formatUTCTimestamp(s.at);
                text.append(describeUnitSummary(s, time, siteNameFor(s, query)));
                for (const InsightsFinding& f : s.findings) text.append(findingReportLines(f, query.examples, s));
            }
        }
        text.append(cursorLines(cursor));
    }
    report.text = text.join(u'\n');
    // Stays unset when the report simply lists units, so its presence tells a reader that there is
    // something to explain.
    if (!notices.isEmpty()) report.notice = notices.join(u'\n');
    return report;
}

} // namespace zenk
