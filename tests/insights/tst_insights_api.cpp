// Request insights through the internal API: GET "/cli/insights" and "/cli/dumps" on a
// running server fed through "/payloads", the parsing of the insights query, the
// numbers that reach the pages, the php.ini line the loader depends on, and the
// studio's "dumps.status" message.
#include "../api/ApiServerFixture.h"
#include "api/DumpsQuery.h"
#include "capture/insights/InsightsValues.h"

#include <QTemporaryDir>

using namespace zenk;
using namespace zenk::test;

namespace {

QByteArray pageBatch(const QString& requestID, int queries, double durationMs, const QString& site = QStringLiteral("/srv/shop"))
{
    QJsonArray payloads;
    for (int i = 1; i <= queries; ++i) {
        const QJsonObject payload{{"payload_type", "executed_query"}, {"payload_name", "query"}, {"site_path", site},
                                  {"request_id", requestID}, {"location", site + "/app/Http/Controllers/OrderController.php:21"},
                                  {"data", QJsonObject{{"sql", "select * from users where id = ?"}, {"bindings", QJsonArray{i}},
                                                       {"time", 0.1}, {"connection_name", "sqlite"}}}};
        payloads.append(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    }
    const QJsonObject envelope{{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", true}, {"chunk", 1}, {"pid", 7},
                               {"site_path", site}, {"method", "GET"}, {"uri", "/orders"}, {"status", 200},
                               {"duration_ms", durationMs}};
    return QJsonDocument(QJsonObject{{"version", 1}, {"request_id", requestID}, {"payloads", payloads}, {"request", envelope}})
        .toJson(QJsonDocument::Compact);
}

QueryItems items(std::initializer_list<QPair<QString, QString>> list) { return QueryItems(list); }

// An environment without the insights pipeline.
class NoInsights : public FakeApiEnvironment {
public:
    using FakeApiEnvironment::FakeApiEnvironment;
    InsightsPipeline* insightsPipeline() const override { return nullptr; }
};

} // namespace

class TestInsightsApi : public QObject {
    Q_OBJECT

private slots:
    void insightsRouteReportsFindings()
    {
        ApiServerFixture f;
        f.env->intercept = true;
        f.env->pipeline.store().replaceThresholds(InsightsConfig{3, 3, 0.1, 1000});
        QCOMPARE(f.post("/payloads", pageBatch("fast", 12, 30)).status, 200);
        QCOMPARE(f.post("/payloads", pageBatch("slow", 1, 1500.25)).status, 200);
        f.settle();
        f.env->pipeline.drain();

        const HttpResult r = f.get("/cli/insights?site=/srv/shop/app");
        QCOMPARE(r.status, 200);
        // Plain decimals, whatever the thresholds: never 0.10000000000000001.
        QVERIFY2(r.body.contains("\"slow_query_ms\":0.1,"), r.body.constData());
        QVERIFY(r.body.contains("\"duration_ms\":1500.25"));
        const QJsonObject o = r.object();
        QCOMPARE(o.size(), 12);
        QCOMPARE(o.value("site").toString(), QStringLiteral("/srv/shop"));
        QCOMPARE(o.value("requested").toString(), QStringLiteral("/srv/shop/app"));
        QCOMPARE(o.value("analyzed").toInt(), 2);
        QCOMPARE(o.value("with_issues").toInt(), 2);
        QCOMPARE(o.value("open").toInt(), 0);
        QCOMPARE(o.value("capture").toObject(), (QJsonObject{{"intercepting", true}, {"cli", false}}));
        QCOMPARE(o.value("cursor").toInteger(), qint64(DevtoolsDumpStore::shared().sequence()));
        const QJsonArray requests = o.value("requests").toArray();
        QCOMPARE(requests.size(), 2);
        QStringList kinds;
        QSet<QString> ids;
        for (const QJsonValue& request : requests) {
            for (const QJsonValue& finding : request.toObject().value("findings").toArray()) {
                kinds.append(finding.toObject().value("kind").toString());
                ids.insert(finding.toObject().value("id").toString());
            }
        }
        QVERIFY(kinds.contains(QStringLiteral("n_plus_one")));
        QVERIFY(kinds.contains(QStringLiteral("slow_request")));
        QVERIFY(o.value("text").toString().startsWith(QStringLiteral("Insights for shop: 2 requests analyzed, 2 with issues.")));
        QCOMPARE(o.value("notice"), QJsonValue());
        QCOMPARE(o.value("issues").toArray().size(), ids.size());   // one issue per finding id

        // "all" ignores the site; a site that matches nothing is named but empty.
        const QJsonObject all = f.get("/cli/insights?all=yes&site=nowhere").object();
        QCOMPARE(all.value("requested"), QJsonValue());
        QCOMPARE(all.value("analyzed").toInt(), 2);
        const QJsonObject none = f.get("/cli/insights?site=nowhere").object();
        QCOMPARE(none.value("site"), QJsonValue());
        QCOMPARE(none.value("requested").toString(), QStringLiteral("nowhere"));
        QCOMPARE(none.value("analyzed").toInt(), 0);
        QVERIFY(none.value("notice").toString().contains(QStringLiteral("has not seen a request from nowhere")));

        // The cursor: nothing finished after it.
        const qint64 cursor = o.value("cursor").toInteger();
        const QJsonObject after = f.get(QByteArray("/cli/insights?after=") + QByteArray::number(cursor)).object();
        QCOMPARE(after.value("analyzed").toInt(), 0);
        QVERIFY(after.value("notice").toString().contains(QStringLiteral("after cursor %1").arg(cursor)));

        // Clearing the site empties its insights.
        QCOMPARE(f.postJson("/cli/dumps/clear", {{"site", "/srv/shop"}}).status, 200);
        QCOMPARE(f.get("/cli/insights").object().value("analyzed").toInt(), 0);
    }

    void withoutThePipelineTheRouteSaysSo()
    {
        QTemporaryDir dir;
        auto env = std::make_shared<NoInsights>(dir.path());
        env->config.apiPort = freePort();
        InternalAPIServer server(env);
        server.start();
        const QByteArray secret = apisecret::read(env->baseDir()).value_or(QByteArray());
        const HttpResult r = httpRequest(env->config.apiPort, "GET", "/cli/insights", {}, {{apisecret::headerName, secret}});
        QCOMPARE(r.status, 503);
        QCOMPARE(r.object().value("error").toString(), QStringLiteral("Request insights are not running in this server: no report is available."));
    }

    void dumpsRouteNoticeWhenNothingWasCaptured()
    {
        ApiServerFixture f;
        f.env->intercept = true;
        f.env->cli = true;
        const QJsonObject o = f.get("/cli/dumps?site=shop&type=query").object();
        QCOMPARE(o.value("notice").toString(),
                 QStringLiteral("Zenk has not captured any \"query\" entries for shop yet. Load the page (or run the queue job), "
                                "then try again. Zenk captures page loads, queue jobs and ostrel commands, never test runs. "
                                "A queue worker started while runtime context was off is only captured once it is restarted."));
    }

    void insightsQueries_data()
    {
        QTest::addColumn<QueryItems>("items");
        QTest::addColumn<InsightsQuery>("expected");
        InsightsQuery d;
        QTest::newRow("defaults") << items({}) << d;
        InsightsQuery limit = d;
        QTest::newRow("limit 0") << items({{"limit", "0"}}) << d;
        QTest::newRow("limit -5") << items({{"limit", "-5"}}) << d;
        QTest::newRow("limit word") << items({{"limit", "ten"}}) << d;
        limit.limit = 200;
        QTest::newRow("limit 500") << items({{"limit", "500"}}) << limit;
        limit.limit = 7;
        QTest::newRow("limit +7") << items({{"limit", "+7"}}) << limit;
        QTest::newRow("empty limit skipped") << items({{"limit", "7"}, {"limit", ""}}) << limit;
        InsightsQuery after = d;
        after.after = 12;
        QTest::newRow("after then empty") << items({{"after", "12"}, {"after", ""}}) << after;
        QTest::newRow("after then word") << items({{"after", "12"}, {"after", "x"}}) << d;
        InsightsQuery all = d;
        all.all = true;
        QTest::newRow("ON") << items({{"all", "ON"}}) << all;
        QTest::newRow("Yes") << items({{"all", "Yes"}}) << all;
        QTest::newRow("2 is no") << items({{"all", "2"}}) << d;
        QTest::newRow("later no wins") << items({{"all", "1"}, {"all", "no"}}) << d;
        InsightsQuery slow = d;
        slow.slowMs = 250;
        QTest::newRow("slow 250") << items({{"slow_ms", "250"}}) << slow;
        slow.slowMs = 1000;
        QTest::newRow("slow 1e3") << items({{"slow_ms", "1e3"}}) << slow;
        QTest::newRow("slow inf") << items({{"slow_ms", "inf"}}) << d;
        QTest::newRow("slow nan") << items({{"slow_ms", "nan"}}) << d;
        QTest::newRow("slow with comma") << items({{"slow_ms", "1,5"}}) << d;
        InsightsQuery site = d;
        site.site = QStringLiteral("my site");
        QTest::newRow("plus as blank") << items({{"site", "my+site"}}) << site;
        site.site = QStringLiteral("100% sure");
        QTest::newRow("invalid escape") << items({{"site", "100%+sure"}}) << site;
        InsightsQuery flags = d;
        flags.allRequests = true;
        flags.examples = true;
        flags.minRepeats = -3;
        QTest::newRow("flags") << items({{"all_requests", "true"}, {"examples", "yes"}, {"min_repeats", "-3"}, {"Examples", "no"}}) << flags;
    }
    void insightsQueries()
    {
        QFETCH(QueryItems, items);
        QFETCH(InsightsQuery, expected);
        QCOMPARE(parseInsightsQuery(items), expected);
    }

    void payloadKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("kind");   // "-" for none
        QTest::addColumn<bool>("matches");
        QTest::newRow("query by type") << "executed_query" << "" << "query" << "queries" << true;
        QTest::newRow("query by name only") << "something" << "query" << "query" << "queries" << false;
        QTest::newRow("upper-case dump") << "DUMP" << "" << "Dumps" << "dumps" << true;
        QTest::newRow("cache event") << "cache_hit" << "" << "cache" << "cache" << true;
        QTest::newRow("cache without underscore") << "cache" << "" << "cache" << "-" << false;
        QTest::newRow("response as requests") << "table" << "response" << "requests" << "http" << true;
        QTest::newRow("response as http") << "x" << "response" << "http" << "http" << true;
        QTest::newRow("response is no request") << "x" << "response" << "request" << "http" << false;
        QTest::newRow("log named dump") << "log" << "dump" << "logs" << "dumps" << true;
        QTest::newRow("a type word") << "view" << "" << "view" << "-" << true;
    }
    void payloadKinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, word);
        QFETCH(QString, kind);
        QFETCH(bool, matches);
        const auto k = dumpDisplayKindOf(type, name);
        QCOMPARE(k ? dumpDisplayKindName(*k) : QStringLiteral("-"), kind);
        QCOMPARE(payloadMatchesKind(type, name, word), matches);
    }

    void queryTimeOfAPayload()
    {
        auto info = [](const QJsonValue& time) {
            return DumpPayloadInfo::fromPayload(QJsonObject{{"payload_type", "executed_query"}, {"data", QJsonObject{{"time", time}}}});
        };
        QCOMPARE(info(12.5).queryTime, std::optional<double>(12.5));
        QCOMPARE(info(true).queryTime, std::optional<double>(1));
        QVERIFY(!info("12").queryTime);
        QCOMPARE(info("12").kind, std::optional<DumpDisplayKind>(DumpDisplayKind::queries));
        QCOMPARE(visibleDumpKinds({DumpDisplayKind::queries, DumpDisplayKind::cache}),
                 (QList<DumpDisplayKind>{DumpDisplayKind::dumps, DumpDisplayKind::jobs, DumpDisplayKind::http, DumpDisplayKind::logs}));
        QCOMPARE(dumpDisplayKindTitle(DumpDisplayKind::http), QStringLiteral("Requests"));
    }

    void minimumQueryDurationReachesThePagesAsAPlainDecimal()
    {
        ApiServerFixture f;
        PageSocket page;
        QVERIFY(page.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        for (double seconds : {0.1, 0.3, 0.0, 2.0}) f.server->sendMinimumQueryDuration(seconds);
        QVERIFY(waitFor([&] { return page.frames.size() == 4; }));
        QCOMPARE(page.frames, (QStringList{"minQueryDuration:0.1", "minQueryDuration:0.3", "minQueryDuration:0.0", "minQueryDuration:2.0"}));
    }

    void laterPrependLineCannotSwitchTheLoaderOff()
    {
        QTemporaryDir dir;
        auto env = std::make_shared<FakeApiEnvironment>(dir.path() + QStringLiteral("/base"));
        InternalAPIServer server(env);
        const QString ini = env->phpConfigPath() + QStringLiteral("/82/php.ini");
        QDir().mkpath(QFileInfo(ini).path());
        QDir().mkpath(env->binDir());
        for (const char* name : {"php82", "php82-fpm"}) {
            QFile f(env->binDir() + QString::fromLatin1(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The loader is set, then a line the user added later sets another prepend file:
        // PHP uses the last line, so that is the one to act on.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("auto_prepend_file = \"%1\"\nauto_prepend_file = /home/me/mine.php\n").arg(env->dumpLoaderPath()).toUtf8());
        f.close();
        server.wirePhpIni();
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        QStringList prepends;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("auto_prepend_file"))) prepends.append(line);
        }
        QCOMPARE(prepends.last(), QStringLiteral("auto_prepend_file = \"%1\"").arg(env->dumpLoaderPath()));
        QVERIFY(lines.contains(QStringLiteral("zenk_auto_prepend_file = \"/home/me/mine.php\"")));
        QCOMPARE(env->reloaded, QStringList{QStringLiteral("8.2")});
    }

    void dumpsStatusMessage()
    {
        const QJsonObject m = makeDumpsStatusMessage(true, 0.25, false);
        QCOMPARE(m, (QJsonObject{{"type", "dumps.status"}, {"enabled", true}, {"minQueryDuration", 250}, {"preserveLogs", false}}));

        struct Recording : FakeApiEnvironment {
            using FakeApiEnvironment::FakeApiEnvironment;
            QList<QJsonObject> sent;
            void broadcastDumpsStatus(const QJsonObject& message) override { sent.append(message); }
        };
        QTemporaryDir dir;
        auto env = std::make_shared<Recording>(dir.path());
        env->intercept = true;
        env->preserve = true;
        env->minQuery = 0.3;
        InternalAPIServer server(env);
        server.broadcastDumpsStatus();
        QCOMPARE(env->sent.size(), 1);
        QCOMPARE(env->sent.first().value("preserveLogs").toBool(), true);
        QCOMPARE(writeCompactJson(env->sent.first().value("minQueryDuration")), QByteArray("300"));
    }
};

QTEST_GUILESS_MAIN(TestInsightsApi)
#include "tst_insights_api.moc"
