// The internal API inside the running service stack: the start-up's configuration,
// the real helper (as root) receiving "set-port", nginx and PHP-FPM serving a parked
// site whose php.ini the server wired to the dump loader, and a page's dump() reaching
// the command-line route and a page socket.
#include "ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/AppApiEnvironment.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "shell/startup/Zenk.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

using namespace zenk;
using test::Continuation;
using test::UpToDateHelper;

namespace {

// The application's environment, recording what reaches the helper and the insights.
class RecordingEnvironment : public AppApiEnvironment {
public:
    void sendSetPort(int port, std::function<void(const QString&)> reply) override
    {
        AppApiEnvironment::sendSetPort(port, [this, reply](const QString& text) {
            {
                QMutexLocker l(&mutex);
                setPortReplies.append(text);
            }
            reply(text);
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

void writeAll(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

} // namespace

class TestE2eApi : public QObject {
    Q_OBJECT

public:
    TestE2eApi()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath()) + "/Application Support";
        QDir().mkpath(data);
        qputenv("XDG_DATA_HOME", data.toUtf8());
    }

private:
    test::HelperProcess m_helper;
    std::shared_ptr<RecordingEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;

    Service* service(const QString& name) { return ServicesManager::shared().service(name); }

    // What the command-line tool sends: the secret from the user's base folder.
    test::Headers auth()
    {
        const auto secret = apisecret::read(Paths::baseDir());
        return {{apisecret::headerName, secret.value_or(QByteArray())}};
    }

    QByteArray fetch(const QString& path)
    {
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start("curl", {"-s", "-S", "-i", "--max-time", "10", "--resolve",
                            QString("demo.test:%1:127.0.0.1").arg(m_httpPort), QString("http://demo.test:%1%2").arg(m_httpPort).arg(path)});
        curl.waitForFinished(20000);
        return curl.readAll();
    }

private slots:
    void initTestCase()
    {
        for (const char* program : {"nginx", "php-fpm8.2", "curl"}) {
            QVERIFY2(!QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin"}).isEmpty(),
                     qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        const auto registered = registerAppDBusService();
        QVERIFY2(registered, registered ? "" : qPrintable(registered.error()));
        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();

        m_httpPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", m_httpPort);
        UserDefaults::setValue("zenk_dns_port", test::freePort());
        const QString bin = Paths::binPath();
        QVERIFY(QFile::link("/usr/bin/php8.2", bin + "php82"));
        writeAll(bin + "php82-fpm",
                 "#!/bin/sh\nif [ \"$(id -u)\" = 0 ]; then set -- -R \"$@\"; fi\nexec /usr/sbin/php-fpm8.2 \"$@\"\n",
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                     | QFile::ReadOther | QFile::ExeOther);
        UserDefaults::setValue("activeVersion", "8.2");
        const QString sites = test::testRoot() + "/My Sites";
        writeAll(sites + "/demo/index.php",
                 "<?php\n$value = dump('hello');\n$db = new PDO('sqlite::memory:');\n"
                 "$db->query('create table t (a)');\n$db->query('select * from t')->fetchAll();\n"
                 "echo 'page says ', $value;\n");
        UserDefaults::setValue("zenk_sites_path", sites);

        Zenk::setHelperInstallation(std::make_shared<UpToDateHelper>());
        Continuation continuation;
        Zenk::initialize(continuation);
        QCOMPARE(continuation.finished, 1);
        m_apiPort = test::freePort();
        ZenkConfig::update([&](ZenkConfig& config) {
            config.studio = false;
            config.dumps = true;
            config.apiPort = m_apiPort;
        });
        QVERIFY(QFile::link(Paths::baseDir() + "/zenk82.sock", Paths::baseDir() + "/zenk.sock"));

        m_env = std::make_shared<RecordingEnvironment>();
        m_server = std::make_unique<InternalAPIServer>(m_env);
    }

    void startWiresPhpAndHandsThePortToTheHelper()
    {
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
        QVERIFY2(test::waitFor([&] { return !m_env->replies().isEmpty(); }, 10000), qPrintable(m_helper.output()));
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
        for (const QString& name : QStringList{"Nginx", "FPM-8.2"}) {
            QVERIFY2(test::waitFor([&] { return service(name) && service(name)->status() == Status::active; }, 30000),
                     qPrintable(name + " did not become active\n" + (service(name) ? service(name)->logs() : QString())));
        }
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

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        ServicesManager::shared().stopAll();
        test::waitFor([&] {
            for (Service* s : ServicesManager::shared().services()) {
                if (s->status() == Status::active) return false;
            }
            return true;
        }, 20000);
        m_server.reset();
        m_helper.stop();
    }
};

QTEST_GUILESS_MAIN(TestE2eApi)
#include "tst_e2e_api.moc"
