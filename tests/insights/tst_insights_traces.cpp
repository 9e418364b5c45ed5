// Real batches the loader sent for pages, a job and a dump of the framework-shaped
// fixture application (fixtures/traces, site path rewritten to /srv/shop), decoded as
// the intake decodes them and analysed by the store.
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/RequestInsightsStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace zenk;

namespace {

// The intake's road: decode the body, turn "+" into a blank, parse each payload.
InsightsBatch fromTrace(const QString& name, qint64& sequence)
{
    QFile f(qEnvironmentVariable("ZENK_SOURCE_DIR") + QStringLiteral("/tests/insights/fixtures/traces/") + name + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing trace %s", qPrintable(name));
    const auto decoded = DumpPayloadBatch::decode(f.readAll());
    if (!decoded) qFatal("trace %s does not decode", qPrintable(name));
    InsightsBatch batch;
    batch.requestID = decoded->requestID;
    batch.envelope = decoded->request;
    for (QString text : decoded->payloads) {
        text.replace(u'+', u' ');
        batch.bytes += text.toUtf8().size();
        batch.payloads.append({++sequence, QJsonDocument::fromJson(text.toUtf8()).object(), std::nullopt});
    }
    batch.count = decoded->payloads.size();
    return batch;
}

} // namespace

class TestInsightsTraces : public QObject {
    Q_OBJECT

    qint64 m_sequence = 0;
    RequestInsightsStore m_store{InsightsConfig{}, [this] { return ++m_sequence; }};

    InsightsUnitSummary ingest(const QString& trace, qint64 at)
    {
        m_store.ingest(fromTrace(trace, m_sequence), at);
        return m_store.snapshot().summaries.last();
    }

private slots:
    void ordersPageIsAnNPlusOne()
    {
        const InsightsUnitSummary s = ingest(QStringLiteral("orders-page"), 1'700'000'000'000);
        QCOMPARE(s.label, QStringLiteral("GET /orders"));
        QCOMPARE(s.state, InsightsUnitState::complete);
        QCOMPARE(s.queryCount, qint64(13));
        QCOMPARE(s.findings.size(), 1);
        const InsightsFinding& f = s.findings.first();
        QCOMPARE(f.kind, QStringLiteral("n_plus_one"));
        QCOMPARE(f.count, qint64(12));
        QCOMPARE(f.distinct, std::optional<qint64>(12));
        QVERIFY(f.location->startsWith(QStringLiteral("app/Http/Controllers/OrderController.php:")));
        QCOMPARE(f.locationClass, std::optional<InsightsLocationClass>(InsightsLocationClass::app));
        QCOMPARE(f.example, std::optional<QString>(QStringLiteral("select * from users where id = ? -- bindings: [1]")));
        QCOMPARE(f.hint->left(36), QStringLiteral("The same query runs once per item. L"));
        QCOMPARE(s.route->action, std::optional<QString>(QStringLiteral("App\\Http\\Controllers\\OrderController@index")));
    }

    void checkoutPageLogsTwoErrorsAndCallsOut()
    {
        const InsightsUnitSummary s = ingest(QStringLiteral("checkout-page"), 1'700'000'001'000);
        QCOMPARE(s.httpCount, qint64(1));
        QVERIFY(s.httpTimeMs >= 25);
        QStringList titles;
        for (const InsightsFinding& f : s.findings) titles.append(f.title);
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("Logged error: Payment failed for order ? (RuntimeException)"),
                                      QStringLiteral("Logged error: mail server unreachable (DomainException)")}));
        QVERIFY(s.findings.first().id < s.findings.last().id);   // equal in all else: by id
        // A job that fails inside a page is part of the page: no job finding of its own.
        QVERIFY(!s.job);
    }

    void failedJobIsReportedOnceWithItsRetry()
    {
        const InsightsUnitSummary s = ingest(QStringLiteral("invoice-job"), 1'700'000'002'000);
        QCOMPARE(s.effectiveKind, InsightsKind::job);
        QCOMPARE(s.label, QStringLiteral("job SendInvoice"));
        QCOMPARE(s.findings.size(), 1);
        const InsightsFinding& f = s.findings.first();
        QCOMPARE(f.title, QStringLiteral("Logged error: mail server unreachable (DomainException)"));
        QVERIFY2(f.hint->endsWith(QStringLiteral("After the fix, rerun the job with \"php ostrel queue:retry e931bb6ae2a54252\".")),
                 qPrintable(*f.hint));
    }

    void dumpOnlyPageHasNoFinding()
    {
        const InsightsUnitSummary s = ingest(QStringLiteral("inspect-page"), 1'700'000'003'000);
        QVERIFY(s.findings.isEmpty());
        QCOMPARE(s.payloads, qint64(2));
        QVERIFY(!s.dd);
        // Four summaries so far. The same exception logged by the page and by the job is
        // two issues: the place it ran is part of a finding's identity.
        const RequestInsightsStore::Snapshot snapshot = m_store.snapshot();
        QCOMPARE(snapshot.summaries.size(), 4);
        QCOMPARE(snapshot.issues.size(), 4);
        QCOMPARE(snapshot.issues.first().severity, QStringLiteral("error"));
        QCOMPARE(snapshot.issues.last().kind, QStringLiteral("n_plus_one"));
    }
};

QTEST_GUILESS_MAIN(TestInsightsTraces)
#include "tst_insights_traces.moc"
