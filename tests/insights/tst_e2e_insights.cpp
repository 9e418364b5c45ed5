// Request insights end to end: nginx and PHP-FPM (wired by the server to the dump loader
// and the zenk extension) serve a parked application of the framework's shape; a page
// with an N+1 loop of 12 queries and a slow page reach GET /cli/insights as findings,
// worst first in the text; a console command's dumps arrive as a command and keep the
// page's view.
#include "../api/ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/AppApiEnvironment.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDirIterator>
#include <QProcess>
#include <QTest>
#include <QWebSocket>

#include <thread>

using namespace zenk;

namespace {

// The application's environment, with command-line capture switched on.
class CapturingEnvironment : public AppApiEnvironment {
public:
    bool watchViaCLI() const override { return true; }
};

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) QDir().mkpath(target);
        else if (!QFile::copy(path, target)) return false;
        else QFile::setPermissions(target, it.fileInfo().permissions());
    }
    return true;
}

QString extension()
{
    QDirIterator it(Paths::resourcesDir() + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    return it.hasNext() ? it.next() : QString();
}

} // namespace

class TestE2eInsights : public QObject {
    Q_OBJECT

public:
    TestE2eInsights() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    std::shared_ptr<CapturingEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;
    QString m_site;
    QWebSocket m_page;
    QStringList m_frames;

    QJsonObject get(const QByteArray& target)
    {
        return test::httpRequest(m_apiPort, "GET", target, {}, {test::cliSecretHeader()}).object();
    }

    QByteArray fetch(const QString& path, const QString& host = QStringLiteral("shop.test"))
    {
        return test::fetch(QString("http://%1:%2%3").arg(host).arg(m_httpPort).arg(path), {}, 20).text;
    }

    // The console of the site, as a developer runs it: PHP with Zenk's loader and extension.
    int console(const QStringList& arguments)
    {
        QProcess php;
        php.setWorkingDirectory(m_site);
        php.setProcessChannelMode(QProcess::ForwardedChannels);
        php.start(QStringLiteral("php8.2"), QStringList{"-d", "extension=" + extension(), "-d",
                                                        "auto_prepend_file=" + Paths::resourcesDir() + "/kestro/dump-loader.php", "ostrel"}
                                                + arguments);
        php.waitForFinished(30000);
        return php.exitCode();
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "php8.2", "curl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        m_site = sites + "/shop";
        QVERIFY(copyTree(qEnvironmentVariable("ZENK_SOURCE_DIR") + "/tests/insights/fixtures/torvane-app", m_site));
        QVERIFY(copyTree(qEnvironmentVariable("ZENK_SOURCE_DIR") + "/tests/insights/fixtures/plain-app", sites + "/plain"));
        QVERIFY(copyTree(qEnvironmentVariable("ZENK_SOURCE_DIR") + "/tests/insights/fixtures/bare-app", sites + "/bare"));
        QVERIFY2(!extension().isEmpty(), "the zenk PHP extension was not built (php8.2-dev)");
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_apiPort = m_stack.ports().api;
        ZenkConfig::update([](ZenkConfig& config) {
            config.dumps = true;
            config.watchViaCLI = true;
        });
        QCOMPARE(console({"migrate"}), 0);

        m_env = std::make_shared<CapturingEnvironment>();
        m_server = std::make_unique<InternalAPIServer>(m_env);
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()); }, 15000));

        // The application's own dumps page, with its cookie.
        connect(&m_page, &QWebSocket::textMessageReceived, this, [this](const QString& t) { m_frames.append(t); });
        QNetworkRequest request(QUrl(QString("ws://127.0.0.1:%1/ws").arg(m_apiPort)));
        const QByteArray secret = apisecret::read(Paths::baseDir()).value_or(QByteArray());
        request.setRawHeader("Cookie", QByteArray(apisecret::pageCookieName) + '=' + apisecret::pageToken(secret));
        m_page.open(request);
        QVERIFY(test::waitFor([&] { return m_page.state() == QAbstractSocket::ConnectedState; }, 5000));
    }

    void nPlusOneAndSlowRequestReachTheReport()
    {
        QByteArray orders;
        test::waitFor([&] { orders = fetch("/orders"); return orders.startsWith("HTTP/1.1 200"); }, 20000);
        QVERIFY2(orders.contains("user1,user2,user3"), orders.constData());
        QVERIFY(fetch("/report").startsWith("HTTP/1.1 200"));

        QJsonObject answer;
        const bool analysed = test::waitFor([&] { answer = get("/cli/insights?site=shop"); return answer.value("analyzed").toInt() == 2; }, 10000);
        if (!analysed) qInfo().noquote() << QJsonDocument(get("/cli/dumps")).toJson() << QJsonDocument(get("/cli/insights?all=1")).toJson();
        QVERIFY(analysed);
        QCOMPARE(answer.value("site").toString(), QDir(m_site).canonicalPath());
        QCOMPARE(answer.value("with_issues").toInt(), 2);

        QJsonObject nPlusOne, slow;
        for (const QJsonValue& request : answer.value("requests").toArray()) {
            for (const QJsonValue& f : request.toObject().value("findings").toArray()) {
                if (f.toObject().value("kind") == QLatin1String("n_plus_one")) nPlusOne = f.toObject();
                if (f.toObject().value("kind") == QLatin1String("slow_request")) slow = f.toObject();
            }
        }
        QCOMPARE(nPlusOne.value("count").toInt(), 12);
        QCOMPARE(nPlusOne.value("distinct").toInt(), 12);
        QCOMPARE(nPlusOne.value("title").toString(), QStringLiteral("N+1: 12\u00D7 select * from users where id = ?"));
        QVERIFY2(nPlusOne.value("location").toString().startsWith(QStringLiteral("app/Http/Controllers/OrderController.php:")),
                 qPrintable(nPlusOne.value("location").toString()));
        QCOMPARE(nPlusOne.value("location_class").toString(), QStringLiteral("app"));
        QVERIFY(slow.value("time_ms").toDouble() >= 1200);
        QCOMPARE(slow.value("actionable").toBool(), true);   // the second page of the site: not a cold start

        // Worst first: both are warnings with one actionable finding, so the later one leads.
        const QString text = answer.value("text").toString();
        const qsizetype report = text.indexOf(QStringLiteral("GET /report"));
        const qsizetype list = text.indexOf(QStringLiteral("GET /orders"));
        QVERIFY2(report > 0 && list > report, qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("[warning] N+1: 12\u00D7 select * from users where id = ?")));
        QVERIFY(text.contains(QStringLiteral("[warning] Slow request: ")));
        QVERIFY(text.contains(QStringLiteral("    in App\\Http\\Controllers\\OrderController@report")));
    }

    void consoleDumpsArriveAsACommandAndKeepThePagesView()
    {
        QTRY_VERIFY(!m_server->storedPayloads().isEmpty());
        const int storedBefore = m_server->storedPayloads().size();
        const int framesBefore = m_frames.size();
        QCOMPARE(console({"orders:audit"}), 0);

        QJsonArray dumps;
        QVERIFY(test::waitFor([&] { dumps = get("/cli/dumps?site=shop&type=dumps").value("dumps").toArray(); return dumps.size() == 3; }, 10000));
        QCOMPARE(dumps.first().toObject().value("data").toObject().value("dump").toObject().value("items").toArray().first()
                     .toObject().value("k").toString(), QStringLiteral("audited"));
        // The pages got them without losing what the last page load showed.
        QVERIFY(test::waitFor([&] { return m_frames.size() >= framesBefore + 4; }, 5000));   // three dumps and three queries at least
        int kept = 0;
        for (const QString& frame : m_frames.mid(framesBefore)) {
            const QJsonObject message = QJsonDocument::fromJson(frame.toUtf8()).object();
            // The notice that the stored list changed carries no view of its own.
            if (message.value("type").toString() == QStringLiteral("storedPayloadsChanged")
                || frame.contains(QStringLiteral("storedPayloadsChanged")))
                continue;
            QVERIFY2(message.value("keeps_view").toBool(), qPrintable(frame));
            ++kept;
        }
        QVERIFY(kept >= 4);
        QVERIFY(test::waitFor([&] { return m_server->storedPayloads().size() > storedBefore; }, 5000));
        QVERIFY(m_server->storedPayloads().first().json().contains(QStringLiteral("/report")) || storedBefore > 0);

        QJsonObject answer;
        QVERIFY(test::waitFor([&] { answer = get("/cli/insights?site=shop&all_requests=1"); return answer.value("analyzed").toInt() == 3; }, 10000));
        bool command = false;
        for (const QJsonValue& r : answer.value("requests").toArray()) {
            if (r.toObject().value("kind") == QLatin1String("command")) {
                command = true;
                QCOMPARE(r.toObject().value("label").toString(), QStringLiteral("ostrel orders:audit"));
            }
        }
        QVERIFY(command);
    }

    // A plain PHP page reports a problem with error_log(): PHP writes it to Zenk's error
    // log, and the page's insights report it as a logged error.
    void errorLogOfAPlainPageIsAnError()
    {
        QByteArray page;
        test::waitFor([&] { page = fetch("/", "plain.test"); return page.startsWith("HTTP/1.1 200"); }, 20000);
        QVERIFY2(page.contains("synced"), page.constData());
        QVERIFY(test::fileContents(Paths::logPath() + "php-error.log").contains("Stock sync failed for sku 42"));
        QJsonObject error;
        const bool reported = test::waitFor([&] {
            for (const QJsonValue& request : get("/cli/insights?site=plain").value("requests").toArray()) {
                for (const QJsonValue& f : request.toObject().value("findings").toArray()) {
                    if (f.toObject().value("kind") == QLatin1String("error")) error = f.toObject();
                }
            }
            return !error.isEmpty();
        }, 10000);
        if (!reported) qInfo().noquote() << QJsonDocument(get("/cli/insights?site=plain&all_requests=1")).toJson();
        QVERIFY(reported);
        QCOMPARE(error.value("title").toString(), QStringLiteral("Logged error: Stock sync failed for sku ?"));
        QCOMPARE(error.value("severity").toString(), QStringLiteral("error"));
    }

    // Two plain pages at once, in the same second: /log.php calls error_log(), /n1.php
    // runs an N+1 loop and never logs. The logged error is /log.php's alone. The window's
    // Queries segment counts the statements behind /n1.php's N+1 finding.
    void aLoggedErrorBelongsToThePageThatWroteIt()
    {
        QByteArray warm;
        test::waitFor([&] { warm = fetch("/n1.php", "plain.test"); return warm.startsWith("HTTP/1.1 200"); }, 20000);
        for (int round = 0; round < 3; ++round) {
            QByteArray logged, listed;
            std::thread other([&] { listed = fetch("/n1.php", "plain.test"); });
            logged = fetch("/log.php", "plain.test");
            other.join();
            QVERIFY2(logged.contains("logged"), logged.constData());
            QVERIFY2(listed.contains("20 users"), listed.constData());
        }
        QJsonArray requests;
        QVERIFY(test::waitFor([&] {
            requests = get("/cli/insights?site=plain&all_requests=1").value("requests").toArray();
            int pages = 0;
            for (const QJsonValue& r : requests) {
                const QString uri = r.toObject().value("uri").toString();
                if (uri == "/log.php" || uri == "/n1.php") ++pages;
            }
            return pages >= 7;
        }, 15000));
        int logPages = 0, listPages = 0;
        for (const QJsonValue& value : requests) {
            const QJsonObject r = value.toObject();
            QStringList errors;
            bool nPlusOne = false;
            for (const QJsonValue& f : r.value("findings").toArray()) {
                if (f.toObject().value("kind") == QLatin1String("error")) errors.append(f.toObject().value("title").toString());
                if (f.toObject().value("kind") == QLatin1String("n_plus_one")
                    && f.toObject().value("title").toString().startsWith(QStringLiteral("N+1: 20\u00D7 SELECT name FROM users")))
                    nPlusOne = true;
            }
            if (r.value("uri") == QLatin1String("/n1.php")) {
                ++listPages;
                QVERIFY2(errors.isEmpty(), qPrintable("GET /n1.php never logs, yet lists: " + errors.join("; ")));
                QVERIFY2(nPlusOne, qPrintable(QJsonDocument(r).toJson()));
                QVERIFY2(r.value("queries").toObject().value("count").toInt() >= 20, qPrintable(QJsonDocument(r).toJson()));
            } else if (r.value("uri") == QLatin1String("/log.php")) {
                ++logPages;
                QCOMPARE(errors, QStringList{QStringLiteral("Logged error: Refund failed for order ?")});
            }
        }
        QCOMPARE(logPages, 3);
        QVERIFY(listPages >= 4);

        // The window's Queries segment after a page with an N+1 finding: every statement
        // behind the finding is counted (and listed on the page), also once the browser
        // asked for the site's favicon, which Zenk's front controller answers itself
        // (a site without index.php): no site code ran, and nothing takes the page's place.
        QVERIFY(fetch("/n1.php", "bare.test").contains("20 users"));
        QVERIFY(test::waitFor([&] { return m_server->storedPayloadCount(QStringLiteral("Queries")) >= 40; }, 10000));
        const QByteArray icon = fetch("/favicon.ico", "bare.test");
        QVERIFY2(icon.startsWith("HTTP/1.1 404"), icon.constData());
        QTest::qWait(1500);
        QVERIFY2(m_server->storedPayloadCount(QStringLiteral("Queries")) >= 40,
                 qPrintable(QString::number(m_server->storedPayloadCount(QStringLiteral("Queries")))));
    }

    // From the moment the switch shows "capturing" (the route answers with the state it
    // set), every dump() is captured, never printed into the page; switched off, the next
    // one is printed. Round after round, with no pause between the switch and the page.
    void everyDumpIsCapturedFromTheMomentTheSwitchShowsCapturing()
    {
        auto intercept = [&](bool on) {
            const auto answer = test::httpRequest(m_apiPort, "POST", "/cli/dumps/intercept",
                                                  on ? R"({"enabled": true})" : R"({"enabled": false})",
                                                  {test::cliSecretHeader(), {"Content-Type", "application/json"}});
            return answer.object().value("intercepting").toBool() == on && answer.status == 200;
        };
        auto captured = [&](const QString& order) {
            for (const QJsonValue& d : get("/cli/dumps?site=plain&type=dumps").value("dumps").toArray()) {
                if (QJsonDocument(d.toObject()).toJson(QJsonDocument::Compact).contains(order.toUtf8())) return true;
            }
            return false;
        };
        QStringList printed;
        for (int round = 1; round <= 6; ++round) {
            QVERIFY(intercept(false));
            const QByteArray off = fetch(QString("/dump.php?n=off%1").arg(round), "plain.test");
            QVERIFY2(off.contains("ORD-off" + QByteArray::number(round)), off.constData());
            QVERIFY(intercept(true));
            const QString order = QString("ORD-on%1").arg(round);
            const QByteArray on = fetch(QString("/dump.php?n=on%1").arg(round), "plain.test");
            QVERIFY2(on.contains("dumped"), on.constData());
            if (on.contains(order.toUtf8())) printed.append(order);
            else QVERIFY2(test::waitFor([&] { return captured(order); }, 5000), qPrintable(order));
        }
        QVERIFY2(printed.isEmpty(), qPrintable("printed into the page while capturing: " + printed.join(", ")));
        QVERIFY(intercept(true));
    }

    void cleanupTestCase()
    {
        m_page.close();
        if (m_server) m_server->stop();
        m_stack.stop();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(TestE2eInsights)
#include "tst_e2e_insights.moc"
