/*
 * Drives usage event tracking with a clock the test sets by hand and checks which events end up in
 * the JSON lines file. A throttling test moves the clock with at(), sends events, and then counts
 * them by name after a flush. The file is shared and not emptied between tests, so a test uses
 * event names of its own.
 */
#include "core/UsageEvents.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zenk;

namespace {

QList<QJsonObject> sentEvents()
{
    UsageAnalytics::shared().flush();
    QList<QJsonObject> events;
    QFile file(UsageAnalytics::shared().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return events;
    // A newline at the end of the file makes split() give an empty last piece, which is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        events << QJsonDocument::fromJson(line).object();
    }
    return events;
}

int countOf(const QString& name)
{
    int n = 0;
    for (const auto& e : sentEvents())
        n += e.value(QStringLiteral("event")).toString() == name;
    return n;
}

} // namespace

class UsageEventsTest : public QObject {
    Q_OBJECT

    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

    // Seconds count from the fixed start, not from the present m_now, and fractions are kept to
    // the millisecond.
    void at(double seconds) { m_now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC).addMSecs(qint64(seconds * 1000)); }

private slots:
    void initTestCase()
    {
        // m_now is read at each call, so at() takes effect on the next event.
        setTrackEventClock([this] { return m_now; });
    }

    void repeatsWithinTenSecondsOfTheLastSentAreDropped()
    {
        // Every 4 s: sent at 0, 12 and 24, not every 10 s.
        for (double t : {0.0, 4.0, 8.0, 12.0, 16.0, 20.0, 24.0}) {
            at(t);
            trackEvent(QStringLiteral("open_php_settings"));
        }
        // A dropped call must not restart the ten seconds: calls 4 s apart would then be dropped
        // for good after the first.
        QCOMPARE(countOf(QStringLiteral("open_php_settings")), 3);
    }

    void exactlyTenSecondsLaterIsSent()
    {
        at(100);
        trackEvent(QStringLiteral("open_node_settings"));
        at(103);
        trackEvent(QStringLiteral("open_node_settings"));
        QCOMPARE(countOf(QStringLiteral("open_node_settings")), 1);
        // Ten seconds run from the event sent at 100, not from the one dropped at 103, and the
        // limit itself counts as late enough.
        at(110);
        trackEvent(QStringLiteral("open_node_settings"));
        QCOMPARE(countOf(QStringLiteral("open_node_settings")), 2);
    }

    void namesAreThrottledSeparately()
    {
        at(200);
        trackEvent(QStringLiteral("a_screen"));
        trackEvent(QStringLiteral("b_screen"));
        trackEvent(QStringLiteral("a_screen"));
        QCOMPARE(countOf(QStringLiteral("a_screen")), 1);
        QCOMPARE(countOf(QStringLiteral("b_screen")), 1);
    }

    void clientWritesJsonLinesWithProperties()
    {
        UsageAnalytics::shared().track(QStringLiteral("start_services"),
                                       {{QStringLiteral("services"), QStringLiteral("Nginx, DNSMasq")}});
        const auto events = sentEvents();
        QVERIFY(!events.isEmpty());
        const QJsonObject last = events.last();
        QCOMPARE(last.value(QStringLiteral("event")).toString(), QStringLiteral("start_services"));
        QCOMPARE(last.value(QStringLiteral("properties")).toObject().value(QStringLiteral("services")).toString(),
                 QStringLiteral("Nginx, DNSMasq"));
        QVERIFY(UsageAnalytics::shared().filePath().endsWith(QStringLiteral("/Zenk/Log/usage-events.jsonl")));
    }
};

QTEST_GUILESS_MAIN(UsageEventsTest)
#include "tst_usageevents.moc"
