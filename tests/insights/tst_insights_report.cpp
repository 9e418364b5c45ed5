// The insights report: what it selects, in which order, and the exact text and notices
// an agent or the command line reads.
#include "capture/insights/InsightsReport.h"

#include <QTest>

using namespace zenk;

namespace {

// Feeds hand-built unit summaries to makeInsightsReport and its text helpers, then compares the
// chosen units, the counts, the issues and the exact wording. No store and no capture take part:
// the small builders below fill summaries, findings and queries with fixed values, so an expected
// string can be worked out from them by hand. The tests share nothing but these builders and this
// footer. The footer says 42 because the calls pass 42 as the current cursor, and it closes the
// texts that invite the reader to ask again from there.
const QString kCursor = QStringLiteral("Cursor: 42 (pass it as \"after\" to see only requests that finish later).");

// The id joins kind and count, such as "n_plus_one:12", so two findings of one kind in a test only
// stay apart when their counts differ.
InsightsFinding finding(const QString& kind, const QString& severity, qint64 count, bool actionable = true,
                        std::optional<double> maxMs = std::nullopt)
{
    InsightsFinding f;
    f.id = kind + QStringLiteral(":") + QString::number(count);
    f.kind = kind;
    f.severity = severity;
    f.actionable = actionable;
    f.title = kind + QStringLiteral(" title");
    f.count = count;
    f.maxMs = maxMs;
    return f;
}

// One number sets both the completedSeq, which cursors and ordering use, and the request id: 3
// gives "req3abcdef", of which a unit line prints "req3ab". The duration of 12.5 ms is printed as
// 13 ms.
InsightsUnitSummary summary(qint64 seq, const QList<InsightsFinding>& findings = {}, const QString& uri = QStringLiteral("/orders"))
{
    InsightsUnitSummary s;
    s.requestID = QStringLiteral("req%1abcdef").arg(seq);
    s.site = QStringLiteral("/srv/shop");
    s.effectiveKind = InsightsKind::web;
    s.label = QStringLiteral("GET /orders");
    s.method = QStringLiteral("GET");
    s.uri = uri;
    // The route equals the default uri, so a unit line shows no separate path. A test that wants
    // one passes another uri or replaces the route.
    s.route = DumpRequestEnvelope::Route{QStringLiteral("/orders"), {}, {}};
    s.status = 200;
    s.durationMs = 12.5;
    s.date = QStringLiteral("2026-03-01 10:00:00");
    s.completedSeq = seq;
    s.findings = findings;
    return s;
}

InsightsQuery site(const QString& path = QStringLiteral("/srv/shop"))
{
    InsightsQuery q;
    q.site = path;
    return q;
}

// The open count comes before the issues here, while makeInsightsReport takes them the other way
// round. Of the two flags, the first says whether capture is on; the second, for php command line
// capture, stays true, so a test that needs it off calls makeInsightsReport itself.
InsightsReport report(const QList<InsightsUnitSummary>& summaries, const InsightsQuery& q, bool intercepting = true,
                      qint64 open = 0, const QList<InsightsIssue>& issues = {})
{
    return makeInsightsReport(summaries, issues, open, q, QStringLiteral("shop"), {intercepting, true}, 42);
}

} // namespace

// Qt Test calls each private slot as a test of its own, so adding a slot is enough to have it run.
class TestInsightsReport : public QObject {
    Q_OBJECT

private slots:
    void captureOffAndNothingCaptured()
    {
        // With capture off the notice is the whole text: no cursor footer follows it, unlike the
        // case below where capture is on.
        const InsightsReport r = report({}, site(), false);
        const QString off = QStringLiteral(
            "Runtime context is off, so Zenk is not capturing anything for shop. Turn it on with \"zenk insights:capture on\" "
            "(MCP: insights action capture) or in Zenk > Settings > AI, then load the page or run the code again.");
        QCOMPARE(r.text, off);
        QCOMPARE(r.notice, std::optional<QString>(off));
    }

    void captureOnNothingSeen()
    {
        const InsightsReport r = report({}, site());
        const QString seen = QStringLiteral(
            "Runtime context is on, but Zenk has not seen a request from shop yet. Load the page (or run the queue job), then "
            "try again. Zenk captures page loads, queue jobs and ostrel commands, never test runs. A queue worker started "
            "while runtime context was off is only captured once it is restarted.");
        QCOMPARE(r.text, seen + "\n\n" + kCursor);
        QCOMPARE(r.notice, std::optional<QString>(seen));
        // Turning off the second flag changes the sentence about ostrel commands, which then names
        // the setting to switch on.
        const InsightsReport withoutCli = makeInsightsReport({}, {}, 0, site(), "shop", {true, false}, 42);
        QVERIFY(withoutCli.text.contains(QStringLiteral("ostrel commands only with \"Include php CLI commands\" on in Zenk > Settings > AI (ask the user)")));
    }

    void stillWaitingAndAfterCursor()
    {
        // One open request and no finished one: the waiting notice wins over the one that says no
        // request was seen, so the reader does not start a long job twice.
        const InsightsReport waiting = report({}, site(), true, 1);
        QCOMPARE(waiting.text, QStringLiteral("Zenk is still waiting for 1 request of shop to finish (a long request, job or "
                                              "command). Try again when it is done rather than starting it again.\n\n") + kCursor);
        InsightsQuery after = site();
        after.after = 17;
        // The summary finished at 10, which is not past 17, so it is left out before counting and
        // analyzed stays 0 although a summary was passed in.
        const InsightsReport nothing = report({summary(10)}, after);
        QVERIFY(nothing.text.startsWith(QStringLiteral("No request of shop has finished after cursor 17 yet. Load the page "
                                                       "(or run the queue job) again, then retry with after=17.")));
        // The notice already tells the reader to retry with 17. A footer offering 42 would put a
        // second, different cursor beside it.
        QVERIFY(!nothing.text.contains(QStringLiteral("Cursor:")));
        QCOMPARE(nothing.analyzed, qint64(0));
    }

    void cleanRequestsDigest()
    {
        // Three clean requests with the same label and status fold into one entry with a count,
        // which gives the "(3×)".
        const InsightsReport r = report({summary(1), summary(2), summary(3)}, site());
        QCOMPARE(r.notice, std::optional<QString>(QStringLiteral("No issues in the last 3 requests of shop: GET /orders \u2192 200 (3\u00D7).")));
        QCOMPARE(r.text, *r.notice + "\n\n" + kCursor);

        InsightsQuery after = site();
        after.after = 1;
        InsightsUnitSummary dd = summary(3);
        dd.dd = true;
        dd.state = InsightsUnitState::partial;
        // The cursor is exclusive: with after=1 request 1 drops out and 2 and 3 remain. They come
        // newest first, and the marks for dd and partial keep request 3 from folding with the
        // otherwise equal request 2.
        const InsightsReport sinceOne = report({summary(1), summary(2), dd}, after);
        QCOMPARE(*sinceOne.notice, QStringLiteral("No issues in the 2 requests of shop that finished after cursor 1: "
                                                  "GET /orders \u2192 200 (dd) (partial), GET /orders \u2192 200."));
    }

    void worstFirstWithLimit()
    {
        QList<InsightsUnitSummary> all;
        for (int i = 1; i <= 12; ++i) all.append(summary(i, {finding("n_plus_one", "warning", i)}));
        // Index 4 holds the summary with completedSeq 5, so the only error sits in the middle of
        // the list and can reach the top by severity alone.
        all[4].findings = {finding("error", "error", 1)};
        InsightsQuery q = site();
        q.limit = 10;
        const InsightsReport r = report(all, q);
        // Both counts are taken before the limit applies: 12 requests are reported as analyzed
        // while only 10 units are returned, and the text mentions the cut.
        QCOMPARE(r.analyzed, qint64(12));
        QCOMPARE(r.withIssues, qint64(12));
        QCOMPARE(r.units.size(), 10);
        QCOMPARE(r.units.first().completedSeq, qint64(5));   // the error first
        QCOMPARE(r.units.at(1).completedSeq, qint64(12));    // then the most recent warnings
        QVERIFY(r.text.startsWith(QStringLiteral("Insights for shop: 12 requests analyzed, 12 with issues. Showing the worst "
                                                 "10; pass a higher limit for the rest.\n\n")));
        // A notice replaces the listing when there is nothing to list. Here the units are the
        // answer, so it stays unset.
        QVERIFY(!r.notice);
    }

    void allRequestsListsCleanOnesLast()
    {
        InsightsQuery q = site();
        // Clean requests join the listing but not the count of requests with issues: three units
        // come back, and the heading still says 2 with issues.
        q.allRequests = true;
        const InsightsReport r = report({summary(1), summary(2, {finding("n_plus_one", "warning", 3)}),
                                         summary(3, {finding("error", "error", 1)})}, q);
        QCOMPARE(r.units.size(), 3);
        QCOMPARE(r.units.at(0).completedSeq, qint64(3));
        QCOMPARE(r.units.at(1).completedSeq, qint64(2));
        QCOMPARE(r.units.at(2).completedSeq, qint64(1));
        QVERIFY(r.text.startsWith(QStringLiteral("Insights for shop: 3 requests analyzed, 2 with issues.\n")));
    }

    void thresholdsOfTheQuery()
    {
        // A finding of 4 repeats misses the minimum of 5, and 150 ms misses the 200 ms limit.
        // Request 1 loses its only finding and no longer counts as having issues; request 2 keeps
        // just the 250 ms one.
        InsightsQuery q = site();
        q.minRepeats = 5;
        q.slowMs = 200;
        // Issues pass the same thresholds by their latest values: lastCount 4 is below 5 and goes,
        // lastMaxMs 250 is above 200 and stays.
        InsightsIssue nPlusOne;
        nPlusOne.kind = QStringLiteral("n_plus_one");
        nPlusOne.lastCount = 4;
        InsightsIssue slow;
        slow.kind = QStringLiteral("slow_query");
        slow.lastMaxMs = 250;
        const InsightsReport r = report({summary(1, {finding("n_plus_one", "warning", 4)}),
                                         summary(2, {finding("slow_query", "warning", 1, true, 250),
                                                     finding("slow_query", "warning", 2, true, 150)})},
                                        q, true, 0, {nPlusOne, slow});
        QCOMPARE(r.withIssues, qint64(1));
        QCOMPARE(r.units.size(), 1);
        QCOMPARE(r.units.first().findings.size(), 1);
        QCOMPARE(*r.units.first().findings.first().maxMs, 250.0);
        QCOMPARE(r.issues.size(), 1);
        QCOMPARE(r.issues.first().kind, QStringLiteral("slow_query"));
    }

    void issuesAfterTheCursorAreCapped()
    {
        QList<InsightsIssue> issues;
        for (int i = 0; i < 60; ++i) {
            InsightsIssue issue;
            issue.kind = QStringLiteral("error");
            issue.id = QString::number(i);
            issue.lastCompletedSeq = i;
            issues.append(issue);
        }
        // All 60 issues qualify without a cursor, so the cap of 50 decides the size.
        QCOMPARE(report({summary(1)}, site(), true, 0, issues).issues.size(), 50);
        InsightsQuery after = site();
        // Only issues last seen after 49 are left, that is 50 to 59, ten in all and under the cap.
        // The issue at exactly 49 is out.
        after.after = 49;
        const InsightsReport r = report({summary(50)}, after, true, 0, issues);
        QCOMPARE(r.issues.size(), 10);
        QCOMPARE(r.issues.first().id, QStringLiteral("50"));
    }

    void summaryLines()
    {
        QList<InsightsFinding> many;
        for (int i = 1; i <= 5; ++i) many.append(finding("n_plus_one", "warning", i));
        // Three badges are shown at most here; the other two of the five become "+2 more".
        QCOMPARE(summaryBadges(many), QStringLiteral("[N+1 \u00D71] [N+1 \u00D72] [N+1 \u00D73] [+2 more]"));
        // Errors share one badge that adds up their counts, 2 + 1 = 3. The slow request is not
        // actionable and gets no badge.
        QCOMPARE(summaryBadges({finding("error", "error", 2), finding("error", "error", 1), finding("slow_request", "info", 1, false)}),
                 QStringLiteral("[3 errors]"));

        InsightsUnitSummary s = summary(7, {finding("slow_query", "warning", 1, true, 250.4)}, QStringLiteral("/orders/42"));
        // The route template now differs from the uri, so the line adds the real path in brackets.
        // Times are rounded by size: 250.4 prints as 250 ms, while 9.94 keeps one decimal as 9.9
        // ms.
        s.route = DumpRequestEnvelope::Route{QStringLiteral("/orders/{id}"), {}, {}};
        s.requestID = QStringLiteral("abc");
        s.queryCount = 1;
        s.queryTimeMs = 250.4;
        s.httpCount = 2;
        s.httpTimeMs = 9.94;
        s.state = InsightsUnitState::incomplete;
        QCOMPARE(describeUnitSummary(s, QStringLiteral("2026-03-01 10:00:00"), QStringLiteral("shop")),
                 QStringLiteral("\u2500\u2500 shop: GET /orders (/orders/42) \u2192 200 \u00B7 13 ms \u00B7 1 query (250 ms DB) \u00B7 "
                                "2 HTTP calls (9.9 ms) \u00B7 [slow query 250 ms] \u00B7 request abc at 2026-03-01 10:00:00 UTC "
                                "(incomplete) \u2500\u2500"));
        // Once the uri equals the template there is no concrete path left to show.
        s.uri = QStringLiteral("/orders/{id}");
        QVERIFY(!s.concretePath());
    }

    void findingLines()
    {
        InsightsFinding dup = finding("duplicate_query", "warning", 12);
        // This location does not appear in the expected lines, because the list of places set
        // further down takes its place.
        dup.location = QStringLiteral("app/A.php:3");
        dup.via = QStringLiteral("Cache");
        dup.lazy = QStringLiteral("App\\Models\\Post");
        dup.hint = QStringLiteral("do this");
        dup.example = QStringLiteral("select 1");
        QList<InsightsFinding::Place> places;
        // Place i has count i, which makes the order visible. Five of the seven are printed and
        // the rest become "+2 more".
        for (int i = 1; i <= 7; ++i) places.append({QStringLiteral("app/P%1.php:1").arg(i), std::nullopt, i});
        // A known source is printed first, with the compiled file behind it in brackets.
        places[0].source = QStringLiteral("resources/views/a.blade.php");
        dup.locations = places;
        const QStringList lines = findingReportLines(dup, true, summary(1));
        QCOMPARE(lines, (QStringList{
                            QStringLiteral("  [warning] duplicate_query title"),
                            QStringLiteral("    at resources/views/a.blade.php (app/P1.php:1) (1\u00D7), app/P2.php:1 (2\u00D7), "
                                           "app/P3.php:1 (3\u00D7), app/P4.php:1 (4\u00D7), app/P5.php:1 (5\u00D7), +2 more"),
                            QStringLiteral("    via Cache, lazy App\\Models\\Post"),
                            QStringLiteral("    hint: do this"),
                            QStringLiteral("    example: select 1")}));
        // Without the example flag the last line goes and the other four stay.
        QCOMPARE(findingReportLines(dup, false, summary(1)).size(), 4);

        InsightsFinding status = finding("error", "error", 1);
        // An empty location names no place, so the line falls back to the action of the route that
        // served the request.
        status.location = QString();
        InsightsUnitSummary withAction = summary(1);
        withAction.route->action = QStringLiteral("App\\Http\\Controllers\\OrderController@index");
        QCOMPARE(findingReportLines(status, false, withAction).last(),
                 QStringLiteral("    in App\\Http\\Controllers\\OrderController@index"));
    }

    void reportWithFindingsEndsWithTheCursor()
    {
        InsightsQuery q;
        // The query names no site, so the heading uses the label passed in, while the unit line
        // still says "shop" for its own site.
        q.all = true;
        InsightsFinding f = finding("n_plus_one", "warning", 12);
        f.location = QStringLiteral("app/Http/Controllers/OrderController.php:24");
        f.hint = QStringLiteral("Load them once.");
        const InsightsReport r = makeInsightsReport({summary(3, {f})}, {}, 0, q, QStringLiteral("all sites"), {true, true}, 42);
        QCOMPARE(r.text, QStringLiteral("Insights for all sites: 1 request analyzed, 1 with issues.\n"
                                        "\n"
                                        "\u2500\u2500 shop: GET /orders \u2192 200 \u00B7 13 ms \u00B7 [N+1 \u00D712] \u00B7 request req3ab at "
                                        "2026-03-01 10:00:00 UTC \u2500\u2500\n"
                                        "  [warning] n_plus_one title\n"
                                        "    at app/Http/Controllers/OrderController.php:24\n"
                                        "    hint: Load them once.\n"
                                        "\n") + kCursor);
    }

    void nothingCapturedNotice()
    {
        // With a kind the notice names that kind; with an empty one it is the plain notice that no
        // request was seen. Passing false as the last argument adds the sentence about restarting
        // the queue worker.
        QCOMPARE(insightsNothingCapturedNotice("shop", QStringLiteral("query"), std::nullopt),
                 QStringLiteral("Zenk has not captured any \"query\" entries for shop yet. Load the page (or run the queue job), "
                                "then try again."));
        QCOMPARE(insightsNothingCapturedNotice("shop", QString(), std::nullopt), noRequestSeenNotice("shop", std::nullopt));
        QVERIFY(insightsNothingCapturedNotice("shop", QStringLiteral("log"), false).endsWith(QStringLiteral("once it is restarted.")));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The class is declared in this
// source file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestInsightsReport)
#include "tst_insights_report.moc"
