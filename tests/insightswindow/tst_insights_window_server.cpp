// The Insights window's kind picker over the application's payload kind source and a
// started internal API server: counts follow the payloads the server stores, an empty
// kind cannot be chosen, and a kind's colour is kept in the configuration and reaches
// a connected dump page.
#include "../api/ApiServerFixture.h"
#include "FakeDumpsWindowEnvironment.h"
#include "insightswindow/DumpsWindowModel.h"
#include "core/ZenkConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zenk;
using namespace zenk::test;

namespace {

// Two tests post payloads over HTTP to a running ApiServerFixture and read the result back from a
// DumpsWindowModel. The first gives the window a function that returns the server's insight
// issues; the second gives it a PayloadKindSource over the server, with a PageSocket connected as
// well. batch and payload build the posted JSON, in which a payload is itself JSON text held as a
// string in the outer array. After a post the tests call settle and then poll with the QTRY
// macros, since the window takes up new data by itself.
QByteArray batch(const QStringList& payloads, const QString& requestId)
{
    const QJsonObject o{{QStringLiteral("payloads"), QJsonArray::fromStringList(payloads)}, {QStringLiteral("request_id"), requestId}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Returns text and not an object, because batch takes a string list. payload("log", "log") gives
// {"data":{"value":"x"},"payload_name":"log","payload_type":"log"}: QJsonObject writes its keys in
// sorted order.
QString payload(const QString& type, const QString& name)
{
    const QJsonObject o{{QStringLiteral("payload_type"), type}, {QStringLiteral("payload_name"), name},
                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("value"), QStringLiteral("x")}}}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

// The class has no fields: each test builds its own server fixture, environment and window, so the
// payload counts of one test do not reach the other.
class TestInsightsWindowServer : public QObject {
    Q_OBJECT

private slots:
    // The window lists the findings "/cli/insights" reports, from the same store.
    void findingsOfTheInsightsShowInTheWindow()
    {
        ApiServerFixture f;
        f.env->intercept = true;
        // Set before anything is posted, so that the twelve queries below are judged by these
        // thresholds.
        f.env->pipeline.store().replaceThresholds(InsightsConfig{3, 3, 0.1, 1000});
        FakeDumpsWindowEnvironment env;
        // The function keeps a reference to the fixture. This holds because f is declared first
        // and is therefore destroyed after env and window.
        env.issues = [&f] { return f.server->insightsIssues(); };
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        DumpServerLogModel* body = window.body();
        QVERIFY(body->findings().isEmpty());
        // Without findings the title is empty, not "Findings (0)".
        QVERIFY(body->findingsTitle().isEmpty());

        QJsonArray queries;
        // Twelve queries with the same SQL, request id and code location; only the binding
        // differs, from 1 to 12. This repetition is what the server reports as one n_plus_one
        // issue.
        for (int i = 1; i <= 12; ++i) {
            const QJsonObject query{{"payload_type", "executed_query"}, {"payload_name", "query"}, {"site_path", "/srv/shop"},
                                    {"request_id", "orders"}, {"location", "/srv/shop/app/Http/Controllers/OrderController.php:21"},
                                    {"data", QJsonObject{{"sql", "select * from users where id = ?"}, {"bindings", QJsonArray{i}},
                                                         {"time", 0.1}, {"connection_name", "sqlite"}}}};
            queries.append(QString::fromUtf8(QJsonDocument(query).toJson(QJsonDocument::Compact)));
        }
        // The request's own record travels in the same post as its queries, under the shared
        // request id "orders".
        const QJsonObject envelope{{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", true}, {"chunk", 1}, {"pid", 7},
                                   {"site_path", "/srv/shop"}, {"method", "GET"}, {"uri", "/orders"}, {"status", 200},
                                   {"duration_ms", 30}};
        const QByteArray post = QJsonDocument(QJsonObject{{"version", 1}, {"request_id", "orders"}, {"payloads", queries},
                                                          {"request", envelope}})
                                    .toJson(QJsonDocument::Compact);
        QCOMPARE(f.post("/payloads", post).status, 200);
        f.settle();
        f.env->pipeline.drain();

        // Issues of other kinds are left out here. The size check ends the test unless there is
        // exactly one title, so first() below has an element to return.
        QStringList reported;
        for (const QJsonValue& issue : f.get("/cli/insights").object().value("issues").toArray())
            if (issue.toObject().value("kind").toString() == QLatin1String("n_plus_one"))
                reported << issue.toObject().value("title").toString();
        QCOMPARE(reported.size(), 1);
        // The window picks up issues on a later refresh, so the wait allows three refresh periods.
        QTRY_VERIFY_WITH_TIMEOUT(!body->findings().isEmpty(), DumpServerLogModel::findingsRefreshMs * 3);
        QStringList shown;
        for (const QVariant& row : body->findings())
            shown << row.toMap().value("title").toString();
        QVERIFY2(shown.contains(reported.first()), qPrintable(shown.join(" | ")));
        // The title counts all the rows shown, including issues of other kinds, and so is compared
        // with shown and not with reported.
        QCOMPARE(body->findingsTitle(), QStringLiteral("Findings (%1)").arg(shown.size()));
        // The contains check above guarantees that indexOf does not give -1 here.
        const QVariantMap row = body->findings().at(int(shown.indexOf(reported.first()))).toMap();
        QVERIFY2(row.value("detail").toString().contains("seen once"), qPrintable(row.value("detail").toString()));
        QVERIFY2(row.value("detail").toString().contains("OrderController.php:21"), qPrintable(row.value("detail").toString()));
    }

    void pickerFollowsTheServer()
    {
        ApiServerFixture f;
        PageSocket page;
        QVERIFY(page.openPage(f));
        // The page being open on its own side is not enough: the server must list the session
        // before the test relies on frames reaching it.
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));

        FakeDumpsWindowEnvironment env;
        PayloadKindSource source(f.server.get());
        env.pickerSource = &source;
        DumpViewModel vm([] { return std::expected<QVariantList, QString>(QVariantList{}); });
        DumpsWindowModel window(&env, &vm, QStringLiteral("/nowhere/index.html"));
        DumpServerLogModel* body = window.body();
        SegmentedPickerModel* picker = body->picker();
        // Rows are found by option name, which can differ from the text on screen: the option
        // "Requests" is shown as "HTTP (0)". An unknown name gives row -1.
        auto row = [&](const QString& option) { return int(picker->options().indexOf(option)); };
        auto text = [&](const QString& option) { return picker->data(picker->index(row(option)), SegmentedPickerModel::TextRole).toString(); };

        QCOMPARE(text(QStringLiteral("Queries")), QStringLiteral("Queries (0)"));
        // A kind with count 0 refuses the click, and the selection stays on "All".
        QVERIFY(!picker->click(row(QStringLiteral("Queries"))));
        QCOMPARE(body->selectedOption(), QStringLiteral("All"));

        // Payloads arrive: the picker reads them without being asked.
        f.post("/payloads", batch({payload(QStringLiteral("executed_query"), QStringLiteral("query")),
                                   payload(QStringLiteral("executed_query"), QStringLiteral("query")),
                                   payload(QStringLiteral("log"), QStringLiteral("log"))},
                                  QStringLiteral("R1")));
        f.settle();
        QTRY_COMPARE(text(QStringLiteral("Queries")), QStringLiteral("Queries (2)"));
        QCOMPARE(text(QStringLiteral("Logs")), QStringLiteral("Logs (1)"));
        QCOMPARE(text(QStringLiteral("All")), QStringLiteral("All (3)"));
        QCOMPARE(text(QStringLiteral("Requests")), QStringLiteral("HTTP (0)"));
        QVERIFY(picker->click(row(QStringLiteral("Queries"))));
        QCOMPARE(body->selectedOption(), QStringLiteral("Queries"));
        QVERIFY(env.calls.contains(QStringLiteral("sendPayloadFilter:Queries")));

        // A colour for queries: kept in the configuration and sent to the page.
        const int framesBefore = int(page.frames.size());
        QVERIFY(picker->chooseColor(row(QStringLiteral("Queries")), QStringLiteral("orange")));
        // The option is called "Queries", but its colour is stored and sent under the lower-case
        // key "queries".
        QCOMPARE(ZenkConfig::load().color(QStringLiteral("queries")), QStringLiteral("orange"));
        // The payloads' own frames can still be on their way to the page: the colour is
        // looked for among the frames that arrive after the choice.
        QVERIFY2(waitFor([&] { return page.frames.mid(framesBefore).contains(QStringLiteral("color:queries:orange")); }),
                 qPrintable(page.frames.mid(framesBefore).join(QStringLiteral(" | "))));

        // The stored payloads cleared: the counts fall back to 0 and the choice stays.
        f.server->setStoredPayloads({});
        QTRY_COMPARE(text(QStringLiteral("Queries")), QStringLiteral("Queries (0)"));
        QCOMPARE(text(QStringLiteral("All")), QStringLiteral("All (0)"));
        // The refusal of empty kinds applies to new clicks only. A kind that is already chosen
        // stays chosen when its count falls back to 0.
        QCOMPARE(body->selectedOption(), QStringLiteral("Queries"));
    }
};

QTEST_GUILESS_MAIN(TestInsightsWindowServer)
#include "tst_insights_window_server.moc"
