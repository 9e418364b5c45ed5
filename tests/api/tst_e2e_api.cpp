// The internal API inside the running service stack: the start-up's configuration,
// the real helper (as root) receiving "set-port", nginx and PHP-FPM serving a parked
// site whose php.ini the server wired to the dump loader, and a page's dump() reaching
// the command-line route and a page socket.
#include "ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/AppApiEnvironment.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/Fpm.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "services/UserProcesses.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QWebSocket>

using namespace zenk;

namespace {

// The application's environment, recording what reaches the helper and the insights.
class RecordingEnvironment : public AppApiEnvironment {
public:
    void sendSetPort(int port, std::function<void(const SetPortReply&)> reply) override
    {
        AppApiEnvironment::sendSetPort(port, [this, reply](const SetPortReply& answer) {
            {
                QMutexLocker l(&mutex);
                setPortReplies.append(answer ? *answer : QStringLiteral("failed: ") + answer.error());
            }
            reply(answer);
        });
    }
    void ingestInsights(QList<TimedInsightsBatch> group) override
    {
        QMutexLocker l(&mutex);
        for (const TimedInsightsBatch& b : std::as_const(group)) batches.append(b.batch);
    }
    QStringList replies() { QMutexLocker l(&mutex); return setPortReplies; }
    QList<InsightsBatch> insights() { QMutexLocker l(&mutex); return batches; }

private:
    QMutex mutex;
    QStringList setPortReplies;
    QList<InsightsBatch> batches;
};

} // namespace

class TestE2eApi : public QObject {
    Q_OBJECT

public:
    TestE2eApi() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    std::shared_ptr<RecordingEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;

    Service* service(const QString& name) { return test::service(name); }

    // What the command-line tool sends: the secret from the user's base folder.
    test::Headers auth() { return {test::cliSecretHeader()}; }

    QString pageUrl(const QString& path) const { return QString("http://demo.test:%1%2").arg(m_httpPort).arg(path); }

    QByteArray fetch(const QString& path) { return test::fetch(pageUrl(path)).text; }

    // A post to the site's repair location, as its error page sends it; origin empty:
    // none sent. Answers the status line and the body.
    QPair<QByteArray, QJsonObject> postRepair(const QByteArray& origin)
    {
        QStringList options{"-X", "POST"};
        if (!origin.isEmpty()) options << "-H" << "Origin: " + origin;
        const QByteArray answer = test::fetch(pageUrl("/__zenk/fpm/repair"), options).text;
        const qsizetype bodyAt = answer.indexOf("\r\n\r\n");
        return {answer.left(answer.indexOf("\r\n")), QJsonDocument::fromJson(answer.mid(bodyAt + 4)).object()};
    }

    QByteArray siteOrigin() const { return "http://demo.test:" + QByteArray::number(m_httpPort); }

    static QString slowMarker() { return test::testRoot() + "/slow-page-started"; }

    qint64 fpmMaster()
    {
        Service* fpm = service("FPM-8.2");
        return fpm && fpm->process().task() ? qint64(fpm->process().task()->pid()) : -1;
    }

    // The pool dies with its workers; its socket stops answering.
    void crashThePool()
    {
        userprocesses::killOwn(Fpm::staleProcesses("8.2"));
        QVERIFY(test::waitFor([] { return !FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 10000));
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "curl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        QVERIFY(test::writeFile(sites + "/demo/index.php",
                                "<?php\n$value = dump('hello');\n$db = new PDO('sqlite::memory:');\n"
                                "$db->query('create table t (a)');\n$db->query('select * from t')->fetchAll();\n"
                                "echo 'page says ', $value;\n"));
        QVERIFY(test::writeFile(sites + "/demo/slow.php", "<?php\nfile_put_contents('" + slowMarker().toUtf8()
                                + "', 'started');\nusleep(1500000);\necho 'slow page done';\n"));
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_apiPort = m_stack.ports().api;
        ZenkConfig::update([](ZenkConfig& config) { config.dumps = true; });

        m_env = std::make_shared<RecordingEnvironment>();
        m_server = std::make_unique<InternalAPIServer>(m_env);
    }

    void startWiresPhpAndHandsThePortToTheHelper()
    {
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
        QVERIFY2(test::waitFor([&] { return !m_env->replies().isEmpty(); }, 10000), qPrintable(m_stack.helper().output()));
        QCOMPARE(m_env->replies().first(), QString("Port set to %1").arg(m_apiPort));
        QFile ini(Paths::phpConfigPath() + "82/php.ini");
        QVERIFY2(ini.open(QIODevice::ReadOnly), qPrintable(ini.fileName()));
        const QByteArray text = ini.readAll();
        QVERIFY(text.contains("dump-loader.php"));
        QVERIFY(text.contains("extension="));
    }

    void servicesRun()
    {
        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()); }, 15000));
        const test::HttpResult status = test::httpRequest(m_apiPort, "GET", "/cli/status", {}, auth());
        QCOMPARE(status.status, 200);
        QCOMPARE(status.object().value("fpm").toObject().value("healthy").toBool(), true);
    }

    void aPageDumpReachesTheRouteAndThePageSocket()
    {
        QWebSocket page;
        QStringList frames;
        connect(&page, &QWebSocket::textMessageReceived, this, [&](const QString& t) { frames.append(t); });
        // The application's own dump page: it carries the page cookie.
        QNetworkRequest pageRequest(QUrl(QString("ws://127.0.0.1:%1/ws").arg(m_apiPort)));
        const QByteArray secret = apisecret::read(Paths::baseDir()).value_or(QByteArray());
        pageRequest.setRawHeader("Cookie", QByteArray(apisecret::pageCookieName) + '=' + apisecret::pageToken(secret));
        page.open(pageRequest);
        QVERIFY(test::waitFor([&] { return page.state() == QAbstractSocket::ConnectedState; }, 5000));
        QVERIFY(test::waitFor([&] { return m_server->connectedSessions().snapshot().size() == 1; }, 2000));

        QByteArray response;
        test::waitFor([&] { response = fetch("/"); return response.startsWith("HTTP/1.1 200"); }, 15000);
        QVERIFY2(response.contains("page says hello"), response.constData());

        QElapsedTimer timer;
        timer.start();
        QJsonArray dumps;
        const bool arrived = test::waitFor([&] {
            dumps = test::httpRequest(m_apiPort, "GET", "/cli/dumps?type=dumps", {}, auth()).object().value("dumps").toArray();
            return !dumps.isEmpty();
        }, 1000);
        QVERIFY2(arrived, "the dump did not reach GET /cli/dumps within a second");
        QCOMPARE(dumps.first().toObject().value("data").toObject().value("dump").toObject().value("v").toString(), QString("hello"));
        QVERIFY(test::waitFor([&] { return !frames.isEmpty(); }, 1000));
        QVERIFY(frames.first().contains("hello"));

        // The page's one batch carried its envelope and closed the request.
        QVERIFY(test::waitFor([&] { return !m_env->insights().isEmpty(); }, 2000));
        const InsightsBatch batch = m_env->insights().first();
        QVERIFY(batch.envelope.has_value());
        QCOMPARE(batch.envelope->kind.value_or(QString()), QString("web"));
        QCOMPARE(batch.envelope->sapi.value_or(QString()), QString("fpm-fcgi"));
        QCOMPARE(batch.envelope->final.value_or(false), true);
        QVERIFY(batch.count >= 1);
    }

    void siteRoutesReadTheRealSites()
    {
        const QJsonObject info = test::httpRequest(m_apiPort, "GET", "/cli/site-info?site=demo", {}, auth()).object();
        QVERIFY2(info.value("site").toObject().value("path").toString().contains("/My Sites/demo"),
                 qPrintable(QJsonDocument(info).toJson()));
        QCOMPARE(test::httpRequest(m_apiPort, "GET", "/cli/site-info?site=..", {}, auth()).object().value("site"), QJsonValue());
        const test::HttpResult services = test::httpRequest(
            m_apiPort, "POST", "/cli/site/services", "{\"site\":\"demo\",\"category\":\"cache\",\"kind\":\"native\",\"id\":\"file\"}",
            auth());
        QCOMPARE(services.status, 200);
        QCOMPARE(services.object().value("services").toObject().value("cache").toObject().value("current").toObject().value("kind").toString(),
                 QString("native"));
    }

    // A switch of dump capture while a slow page runs: the page finishes (no pool is
    // restarted), and the pool follows the switch from its next request on.
    void aCaptureSwitchLeavesARequestInFlightRunning()
    {
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        const qint64 master = fpmMaster();
        QVERIFY(master > 0);
        QFile::remove(slowMarker());
        QProcess slow;
        slow.setProcessChannelMode(QProcess::MergedChannels);
        slow.start("curl", test::curlArguments(pageUrl("/slow.php")));
        if (!test::waitFor([] { return QFileInfo::exists(slowMarker()); }, 10000)) {
            slow.waitForFinished(1000);
            QFAIL(qPrintable("the slow page did not start; curl said: " + QString::fromUtf8(slow.readAll())));
        }

        const test::HttpResult off = test::httpRequest(m_apiPort, "POST", "/cli/dumps/intercept", R"({"enabled":false})", auth());
        QCOMPARE(off.status, 200);
        QVERIFY(!ZenkConfig::load().dumps);
        QVERIFY(slow.waitForFinished(20000));
        const QByteArray page = slow.readAll();
        QVERIFY2(page.startsWith("HTTP/1.1 200") && page.contains("slow page done"), page.constData());
        QCOMPARE(fpmMaster(), master);
        QCOMPARE(service("FPM-8.2")->status(), Status::active);

        // Off: a page's dump is not captured. On again: it is, with the same pool.
        QCOMPARE(test::httpRequest(m_apiPort, "POST", "/cli/dumps/clear", "{}", auth()).status, 200);
        auto dumps = [&] {
            return test::httpRequest(m_apiPort, "GET", "/cli/dumps?type=dumps", {}, auth()).object().value("dumps").toArray();
        };
        QVERIFY(fetch("/").contains("page says hello"));
        QTest::qWait(1000);
        QVERIFY(dumps().isEmpty());
        QCOMPARE(test::httpRequest(m_apiPort, "POST", "/cli/dumps/intercept", R"({"enabled":true})", auth()).status, 200);
        QVERIFY(fetch("/").contains("page says hello"));
        QVERIFY2(test::waitFor([&] { return !dumps().isEmpty(); }, 5000), "capture did not resume without a restart");
        QCOMPARE(fpmMaster(), master);
    }

    // The error page's repair through nginx: only the site's own page is heard, a pool
    // that answers is left alone, a missing version is named, and a crashed pool is
    // restarted once.
    void theErrorPagesRepairThroughNginx()
    {
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        const qint64 master = fpmMaster();

        QCOMPARE(postRepair({}).first, QByteArray("HTTP/1.1 403 Forbidden"));
        QCOMPARE(postRepair("http://evil.example").first, QByteArray("HTTP/1.1 403 Forbidden"));
        QCOMPARE(postRepair("http://other.test").first, QByteArray("HTTP/1.1 403 Forbidden"));
        auto healthy = postRepair(siteOrigin());
        QCOMPARE(healthy.first, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(healthy.second.value("status").toString(), QString("healthy"));
        QCOMPARE(healthy.second.value("version").toString(), QString("8.2"));
        QTest::qWait(500);
        QCOMPARE(fpmMaster(), master);
        QVERIFY(fetch("/").contains("page says hello"));

        // The site isolated to a version that is not installed.
        const QString siteFile = Paths::kestroNginxPath() + "demo.test";
        QVERIFY(test::writeFile(siteFile, "# ISOLATED_PHP_VERSION=83\n"));
        const auto missing = postRepair(siteOrigin());
        QFile::remove(siteFile);
        QCOMPARE(missing.first, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(missing.second.value("status").toString(), QString("version-missing"));
        QCOMPARE(missing.second.value("version").toString(), QString("8.3"));
        QCOMPARE(missing.second.value("installed").toArray(), QJsonArray{"8.2"});
        QCOMPARE(fpmMaster(), master);

        // The pool crashes: the page gets the error page, its repair restarts the pool.
        // The service's own restart waits long enough for the page and the repair to
        // find the pool down.
        RestartBackoff::Policy slowRestarts;
        slowRestarts.firstDelayMs = 3000;
        service("FPM-8.2")->setRestartPolicy(slowRestarts);
        crashThePool();
        const QByteArray errorPage = fetch("/");
        QVERIFY2(errorPage.startsWith("HTTP/1.1 502") && errorPage.contains("Zenk couldn't reach PHP"), errorPage.constData());
        const auto restarting = postRepair(siteOrigin());
        QCOMPARE(restarting.first, QByteArray("HTTP/1.1 202 Accepted"));
        QCOMPARE(restarting.second.value("status").toString(), QString("restarting"));
        QVERIFY2(test::waitFor([&] { return !FpmRepair::shared().isRepairing(); }, 30000), "the repair did not end");
        QVERIFY(FpmRepair::isSocketAlive(Fpm::socketPath("8.2")));
        const qint64 restarted = fpmMaster();
        QVERIFY(restarted != master);
        QVERIFY(fetch("/").contains("page says hello"));

        // It crashes again at once: within the window the repair does not restart it
        // again; the service's own watch does, after its back-off's wait.
        const qint64 beforeSecondCrash = fpmMaster();
        crashThePool();
        const auto again = postRepair(siteOrigin());
        QCOMPARE(again.first, QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(again.second.value("status").toString(), QString("not-starting"));
        QVERIFY(again.second.value("retryAfter").toInt() > 0);
        QCOMPARE(again.second.value("log").toString(), Paths::logPath() + "php-fpm-82.log");
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 10000));
        QVERIFY(fpmMaster() != beforeSecondCrash);

        service("FPM-8.2")->restart(true);
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
    }

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        m_stack.stop();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(TestE2eApi)
#include "tst_e2e_api.moc"
