// Sharing end to end: a PHP site served by real nginx and php-fpm, the shipped tunnel
// client under PHP 8.2 with a token stored through its standard input, the stand-in
// tunnel service and relay. The account's browser sign-in (the shared OAuth client:
// PKCE, a 20-character state, HTTP Basic at the token endpoint, all checked by the
// stand-in) goes through the product web site's page to zenk://oauth, which a second
// launch of the application hands to this one (the running copy), whose delegate routes
// it to the waiting sign-in; the account is recorded in the integrations list with the
// name, e-mail, team and token of the answer. A GET on the relay's public port returns the page, the
// client's dashboard lists it, Stop makes the share idle, and quitting leaves no client.
// The site's server carries the product's own locations as the application writes them
// (page routes proxied to the API, the studio widget and its token): a path that nginx
// routes there, however it is spelled, never gets through the share.
#include "desktop/StudioOrchestrator.h"
#include "integrations/tunnel/LantaroCli.h"
#include "integrations/tunnel/LantaroShare.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/tunnel/LantaroPlatform.h"
#include "shell/SingleInstance.h"
#include "startup/Zenk.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/shell/ShellFakes.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/ForegroundServer.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;
using namespace zenk::test;
using namespace zenk::tunnel;
using Phase = LantaroShareController::Phase;

namespace {
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Reply {
    int status = 0;
    QByteArray body;
};

Reply get(QNetworkAccessManager& network, const QUrl& url, const QByteArray& host = {})
{
    QNetworkRequest request(url);
    if (!host.isEmpty()) request.setRawHeader("Host", host);
    QNetworkReply* reply = network.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(20000);
    Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return r;
}
// One request written byte for byte on a fresh connection, and the whole answer (the
// server closes): the hop-by-hop headers and a length the network classes would not send.
QByteArray rawExchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
        answer += socket.readAll();
    return answer + socket.readAll();
}
} // namespace

class TestE2eTunnel : public QObject {
    Q_OBJECT
    QTemporaryDir dir{QDir::tempPath() + "/zenk-share-XXXXXX"};
    StandinServer standin;
    std::unique_ptr<ForegroundServer> fpm;
    std::unique_ptr<ForegroundServer> nginx;
    quint16 webPort = 0;
    quint16 apiPort = 0;
    QNetworkAccessManager network;

private slots:
    void initTestCase()
    {
        const QString fpmPath = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin"});
        const QString nginxPath = QStandardPaths::findExecutable("nginx", {"/usr/sbin"});
        QVERIFY2(!fpmPath.isEmpty() && !nginxPath.isEmpty(), "php-fpm8.2 and nginx are needed (scripts/setup installs them)");
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        qputenv("ZENK_LANTARO_URL", standin.baseUrl().toUtf8());

        const QString p = dir.path();
        webPort = freePort();
        apiPort = freePort();
        QVERIFY(QDir().mkpath(p + "/tmp"));
        // With ?headers the page also tells which request headers reached PHP and how
        // long the body was, and answers with a hop-by-hop header of its own.
        mustWriteFile(p + "/site/index.php",
                      "<?php if (isset($_GET['headers'])) {\n"
                      "    header('Upgrade: h2c');\n"
                      "    header('X-Page: kept');\n"
                      "}\n"
                      "echo 'shared-page-marker host=', $_SERVER['HTTP_HOST'];\n"
                      "if (isset($_GET['headers'])) {\n"
                      "    foreach (['HTTP_UPGRADE', 'HTTP_KEEP_ALIVE', 'HTTP_PROXY_CONNECTION', 'HTTP_TE', 'HTTP_TRAILER',\n"
                      "              'HTTP_X_TRACE', 'HTTP_ORIGIN',\n"
                      "              'HTTP_SEC_FETCH_SITE', 'HTTP_SEC_FETCH_MODE', 'HTTP_X_ZENK_HOST'] as $k) { echo \"\\n$k=\", $_SERVER[$k] ?? '-'; }\n"
                      "    echo \"\\nbody=\", strlen(file_get_contents('php://input'));\n"
                      "}\n");
        mustWriteFile(p + "/fpm.conf",
                      QStringLiteral("[global]\npid = %1/fpm.pid\nerror_log = %1/fpm.log\ndaemonize = no\n"
                                     "[pool]\nlisten = %1/fpm.sock\npm = static\npm.max_children = 2\n%2")
                          .arg(p, geteuid() == 0 ? QStringLiteral("user = root\ngroup = root\n") : QString())
                          .toUtf8());
        // The product's own locations, as the application writes them into every site's
        // server: the page routes go to the API (here a server that names itself), the
        // studio's widget and token come from the widget's folder.
        QVERIFY(QDir().mkpath(p + "/error_pages"));
        mustWriteFile(p + "/error_pages/502-handler.conf", Zenk::errorPagesHandlerConf(p + "/error_pages/", apiPort).toUtf8());
        mustWriteFile(p + "/widget/loader.js", "studio-widget-marker\n");
        mustWriteFile(p + "/widget/token.php", "<?php echo 'studio-token-marker';\n");
        mustWriteFile(p + "/studio-widget.conf", Zenk::studioWidgetLocationConf(p + "/widget").toUtf8());
        QVERIFY(QFile::copy("/etc/nginx/fastcgi_params", p + "/fastcgi_params"));
        // Only the shared site's name reaches PHP; any other Host gets 421.
        mustWriteFile(p + "/nginx.conf",
                      QStringLiteral("%1pid %2/nginx.pid;\nerror_log %2/nginx-error.log;\nevents { worker_connections 64; }\n"
                                     "http { access_log off; %3\n"
                                     "map $host $zenk_sock { default \"unix:%2/fpm.sock\"; }\n"
                                     "server { listen 127.0.0.1:%5; location / { return 200 \"zenk-api-marker\\n\"; } }\n"
                                     "server { listen 127.0.0.1:%4 default_server; return 421; }\n"
                                     "server { listen 127.0.0.1:%4; server_name shop.test; root %2/site;"
                                     " include %2/error_pages/*.conf; include %2/studio-widget.conf; location / {"
                                     " include /etc/nginx/fastcgi_params;"
                                     " fastcgi_param SCRIPT_FILENAME %2/site/index.php; fastcgi_pass unix:%2/fpm.sock; } } }\n")
                          .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p,
                               QString::fromUtf8(nginxTempPaths(p + "/tmp")))
                          .arg(webPort)
                          .arg(apiPort)
                          .toUtf8());
        QStringList fpmArgs{fpmPath, "-n", "-y", p + "/fpm.conf", "-F"};
        if (geteuid() == 0) fpmArgs << "-R";
        fpm = std::make_unique<ForegroundServer>(fpmArgs, SIGTERM, QProcess::ForwardedChannels, 10000);
        QVERIFY(fpm->started());
        nginx = std::make_unique<ForegroundServer>(QStringList{nginxPath, "-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"},
                                                   SIGTERM, QProcess::ForwardedChannels, 10000);
        QVERIFY(nginx->started());
        QVERIFY2(waitFor([&] {
                     return get(network, QUrl(QString("http://127.0.0.1:%1/").arg(webPort)), "shop.test").status == 200;
                 }, 15000),
                 qPrintable("nginx with php-fpm did not serve the page: " + nginx->output() + fpm->output()
                            + readFile(p + "/nginx-error.log") + readFile(p + "/fpm.log")));

        // The bin folder as the application lays it out, with the shipped client.
        // (a space in its path, as a base folder may have)
        QVERIFY(QDir().mkpath(p + "/my bin"));
        QVERIFY(QFile::link("/usr/bin/php8.2", p + "/my bin/php82"));
        mustWriteFile(p + "/my bin/php82-fpm", "");
        QVERIFY(QFile::copy(sourceDir() + "/resources/bin/lantaro", p + "/my bin/lantaro"));
    }

    void shareASite()
    {
        const QString bin = dir.filePath("my bin");
        const auto php = LantaroCli::phpBinary(bin);
        QVERIFY(php);
        LantaroCli cli(*php, bin);
        const auto refused = cli.setToken("not-a-token");
        QVERIFY(!refused);
        QCOMPARE(refused.error().payload, QStringLiteral("Invalid token."));

        // This process is the running copy: its delegate hears what a later launch hands
        // over, and routes every zenk://oauth address to the waiting sign-in, as the
        // application wires it.
        RecordingEnvironment launch;
        FakeWindowHost windows;
        RecordingStudioOrchestrator orchestrator;
        AppState state(std::make_shared<RecordingEffects>(), orchestrator);
        AppDelegate delegate(launch, windows, state);
        SingleInstance running;
        QVERIFY(running.listen());
        connect(&running, &SingleInstance::messageReceived, &delegate, &AppDelegate::handleInstanceMessage);
        OAuthCallbackRouter router;
        QStringList announced;
        delegate.setOAuthHandler([&](const QString& url) {
            announced << url;
            router.route(url);
        });

        // The browser sign-in: the test browser approves at once, and the product web
        // site's page sends the answer to zenk://oauth, which the desktop opens with a
        // second launch of the application. The user presses Cancel in the meantime: the
        // authorisation still completes.
        QList<QUrl> forwarded;
        QList<QUrl> visited;
        test::AppProcess secondLaunch;
        IntegrationViewModel integrations(dir.filePath("config/integrations.plist"));
        LantaroPlatform::Setup platformSetup;
        platformSetup.oauth = LantaroPlatform::oauthSettings(QUrl(standin.baseUrl()), QUrl(standin.baseUrl() + "/site"));
        platformSetup.router = &router;
        platformSetup.php = [=] { return LantaroCli::phpBinary(bin); };
        platformSetup.binFolder = bin;
        platformSetup.home = QDir::homePath();
        platformSetup.integrations = &integrations;
        LantaroPlatform* platformRef = nullptr;
        platformSetup.openBrowser = [&](const QUrl& start) {
            QUrl next = start;
            for (int hop = 0; hop < 5 && next.scheme().startsWith("http"); ++hop) {
                visited << next;
                QNetworkRequest request(next);
                request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
                QNetworkReply* reply = network.get(request);
                QSignalSpy done(reply, &QNetworkReply::finished);
                done.wait(10000);
                next = next.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
                reply->deleteLater();
            }
            forwarded << next;
            platformRef->cancelConnect();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            QVERIFY2(secondLaunch.start({next.toString(QUrl::FullyEncoded)}, environment), qPrintable(secondLaunch.errorString()));
        };
        LantaroPlatform platform(platformSetup);
        platformRef = &platform;
        QList<LantaroAccountConnector::Status> statuses;
        connect(&platform, &LantaroAccountConnector::statusChanged, this, [&] { statuses << platform.status(); });
        platform.connectAccount();
        QTRY_VERIFY_WITH_TIMEOUT(platform.status() == LantaroAccountConnector::Status::connected
                                     || platform.status() == LantaroAccountConnector::Status::error, 20000);
        QVERIFY2(platform.status() == LantaroAccountConnector::Status::connected,
                 qPrintable(platform.errorMessage() + secondLaunch.diagnostics(4000)));
        using S = LantaroAccountConnector::Status;
        QCOMPARE(statuses, (QList<S>{S::waitingForBrowser, S::idle, S::savingToken, S::connected}));
        // The authorisation page, then the web site's page, then the application's address.
        QCOMPARE(visited.size(), 2);
        const QUrlQuery asked(visited.first());
        QCOMPARE(visited.first().path(), QStringLiteral("/oauth/authorize"));
        QCOMPARE(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded), standin.baseUrl() + "/site/integrations/lantaro");
        QCOMPARE(asked.queryItemValue("state").size(), 20);
        QCOMPARE(visited.at(1).path(), QStringLiteral("/site/integrations/lantaro"));
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(forwarded.first().scheme(), QStringLiteral("zenk"));
        // The second launch handed the address over and ended; this copy routed it.
        QTRY_VERIFY_WITH_TIMEOUT(!secondLaunch.isRunning(), 30000);
        QVERIFY2(secondLaunch.process().exitStatus() == QProcess::NormalExit && secondLaunch.process().exitCode() == 0,
                 qPrintable(secondLaunch.diagnostics()));
        QVERIFY2(secondLaunch.output().contains("Zenk is already running"), qPrintable(secondLaunch.diagnostics()));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(QUrl(announced.first()), forwarded.first());
        // The account as the answer named it, with the token the client now holds.
        QTRY_COMPARE(integrations.integrations(LantaroPlatform::type).size(), 1);
        const Integration account = integrations.integrations(LantaroPlatform::type).first();
        QCOMPARE(account.name, QStringLiteral("Stand-in User"));
        QCOMPARE(account.email, QStringLiteral("user@example.test"));
        QCOMPARE(account.organizationName, std::optional<QString>("Stand-in Team"));
        QVERIFY(account.accessToken.startsWith("lantaro-"));
        QCOMPARE(QFile::permissions(integrations.filePath()) & 0x0077, QFileDevice::Permissions());
        router.route(forwarded.first().toString());   // replayed: its state is spent, ignored
        QCOMPARE(platform.status(), LantaroAccountConnector::Status::connected);
        const auto configuration = cli.loadConfiguration();
        QVERIFY(configuration);
        QVERIFY(configuration->connected());
        QCOMPARE(configuration->token, account.accessToken);
        QCOMPARE(configuration->plan, QStringLiteral("pro"));
        QCOMPARE(QFile::permissions(QDir::homePath() + "/.lantaro/config.php") & 0x0077, QFileDevice::Permissions());

        LantaroShareSetup setup;
        setup.php = [=] { return LantaroCli::phpBinary(bin); };
        setup.clientPath = cli.clientPath();
        setup.workingFolder = bin;
        setup.extraEnvironment = {QString("ZENK_HTTP_PORT=%1").arg(webPort)};
        setup.accountConnected = [] { return LantaroConfiguration::cached() && LantaroConfiguration::cached()->connected(); };
        LantaroManager manager([&](const QString& path, QObject* parent) {
            return new LantaroShareController("http://" + QFileInfo(path).fileName(), setup, parent);
        });
        LantaroShareController* share = manager.controller("/sites/shop.test");
        share->start();
        QTRY_VERIFY_WITH_TIMEOUT(share->phase() != Phase::starting, 20000);
        QVERIFY2(share->phase() == Phase::running, qPrintable(share->phaseText()));
        const QUrl publicURL(share->phaseText());
        QTRY_VERIFY_WITH_TIMEOUT(share->dashboardURL().has_value(), 10000);

        // The relay routes by the share's host name; the client sends the site's own.
        const QUrl relay(QString("http://127.0.0.1:%1/index.php").arg(publicURL.port()));
        const Reply page = get(network, relay, publicURL.host().toUtf8());
        QCOMPARE(page.status, 200);
        QCOMPARE(page.body, QByteArray("shared-page-marker host=shop.test"));
        // The product's page routes are never relayed.
        QCOMPARE(get(network, QUrl(QString("http://127.0.0.1:%1/__zenk/dumps").arg(publicURL.port())),
                     publicURL.host().toUtf8()).status, 404);

        // However the path is spelled: each of these reaches one of the product's own
        // locations when asked of nginx directly, and none gets through the share, even
        // with the Origin and fetch headers of the site's own page.
        const QByteArray shareHost = publicURL.host().toUtf8() + ':' + QByteArray::number(publicURL.port());
        struct Bypass {
            const char* request;   // method and target
            const char* marker;    // what the product's location answers
        };
        const Bypass bypasses[] = {
            {"GET /__zenk/fpm/status", "zenk-api-marker"},
            {"GET /./__zenk/fpm/status", "zenk-api-marker"},
            {"GET //__zenk//fpm/status", "zenk-api-marker"},
            {"POST /a/../__zenk/fpm/repair", "zenk-api-marker"},
            {"POST /%2e/__zenk/fpm/repair", "zenk-api-marker"},
            {"POST /a/%2E%2E/__zenk/fpm/repair?x=/../index.php", "zenk-api-marker"},
            {"GET /a%2F..%2F__zenk/fpm/status", "zenk-api-marker"},
            {"POST /%5F%5Fzenk/studio/badge-failed", "zenk-api-marker"},
            {"GET /index.php/../__zenk/ai/ws", "zenk-api-marker"},
            {"GET /zenk-studio/token", "studio-token-marker"},
            {"GET /./zenk-studio/token?for=dashboard", "studio-token-marker"},
            {"GET /%7Aenk-studio/token", "studio-token-marker"},
            {"GET /x/..//zenk-studio/loader.js", "studio-widget-marker"},
        };
        for (const Bypass& bypass : bypasses) {
            const QByteArray line = QByteArray(bypass.request) + " HTTP/1.1\r\n";
            const QByteArray pageHeaders = "Connection: close\r\nContent-Length: 0\r\nOrigin: http://shop.test\r\n"
                                           "Sec-Fetch-Site: same-origin\r\nX-Zenk-Host: shop.test\r\n\r\n";
            const QByteArray direct = rawExchange(webPort, line + "Host: shop.test\r\n" + pageHeaders);
            QVERIFY2(direct.contains(bypass.marker), qPrintable(QString::fromUtf8(bypass.request) + " asked of nginx: " + QString::fromUtf8(direct)));
            const QByteArray relayed = rawExchange(quint16(publicURL.port()), line + "Host: " + shareHost + "\r\n" + pageHeaders);
            QVERIFY2(relayed.startsWith("HTTP/1.1 404") && !relayed.contains(bypass.marker),
                     qPrintable(QString::fromUtf8(bypass.request) + " through the share: " + QString::fromUtf8(relayed)));
        }
        // A path that resolves to the site's own page is still served.
        const QByteArray resolved = rawExchange(quint16(publicURL.port()), "GET /zenk-studio/../a/%2e%2e/index.php HTTP/1.1\r\n"
                                                "Host: " + shareHost + "\r\nConnection: close\r\n\r\n");
        QVERIFY2(resolved.startsWith("HTTP/1.1 200") && resolved.contains("shared-page-marker"), resolved.constData());

        // The relay drops hop-by-hop headers both ways and passes the others, with the
        // body, unchanged; the client drops the headers only a local page or nginx sends.
        const QByteArray relayed = rawExchange(
            quint16(publicURL.port()),
            "POST /index.php?headers=1 HTTP/1.1\r\nHost: " + shareHost
                + "\r\nConnection: close\r\nUpgrade: websocket\r\nKeep-Alive: timeout=5\r\n"
                  "Proxy-Connection: keep-alive\r\nTE: trailers\r\nTrailer: X-Sum\r\nX-Trace: kept\r\n"
                  "Origin: https://elsewhere.example\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"
                  "X-Zenk-Host: shop.test\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
        const auto [relayedHead, relayedBody] = [&] {
            const qsizetype split = relayed.indexOf("\r\n\r\n");
            return std::pair{relayed.left(split).toLower(), relayed.mid(split + 4)};
        }();
        QVERIFY2(relayedHead.startsWith("http/1.1 200"), relayed.constData());
        QCOMPARE(relayedBody, QByteArray("shared-page-marker host=shop.test\n"
                                         "HTTP_UPGRADE=-\nHTTP_KEEP_ALIVE=-\nHTTP_PROXY_CONNECTION=-\nHTTP_TE=-\n"
                                         "HTTP_TRAILER=-\nHTTP_X_TRACE=kept\nHTTP_ORIGIN=https://elsewhere.example\n"
                                         "HTTP_SEC_FETCH_SITE=-\nHTTP_SEC_FETCH_MODE=-\nHTTP_X_ZENK_HOST=-\nbody=5"));
        QVERIFY2(relayedHead.contains("\r\nx-page: kept"), relayedHead.constData());
        QVERIFY2(!relayedHead.contains("\r\nupgrade:"), relayedHead.constData());

        // A body over 10 MiB is refused before any of it is read or relayed.
        const QByteArray tooLarge = rawExchange(
            quint16(publicURL.port()), "POST /index.php HTTP/1.1\r\nHost: " + shareHost
                                           + "\r\nContent-Length: 10485761\r\nConnection: close\r\n\r\n");
        QVERIFY2(tooLarge.startsWith("HTTP/1.1 413"), tooLarge.constData());
        QVERIFY(tooLarge.endsWith("request too large\n"));

        const Reply dashboard = get(network, QUrl(*share->dashboardURL()));
        QCOMPARE(dashboard.status, 200);
        QVERIFY2(dashboard.body.contains("GET /index.php 200"), dashboard.body.constData());
        QVERIFY2(dashboard.body.contains("POST /index.php?headers=1 200"), dashboard.body.constData());
        // The refused request never reached the client.
        QVERIFY(!dashboard.body.contains("POST /index.php 200"));
        QVERIFY(!dashboard.body.contains("__zenk"));

        const qint64 pid = share->processId();
        share->stop();
        QTRY_COMPARE_WITH_TIMEOUT(share->phase(), Phase::idle, 10000);
        QVERIFY(::kill(pid_t(pid), 0) != 0);

        // Quitting kills a running client at once.
        share->start();
        QTRY_COMPARE_WITH_TIMEOUT(share->phase(), Phase::running, 20000);
        const qint64 second = share->processId();
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(second), 0) != 0, 5000);

        // Signing out blanks the client's token, forgets the cache and removes the account.
        QSignalSpy signedOut(&platform, &LantaroPlatform::disconnected);
        platform.disconnect(account);
        QVERIFY(signedOut.wait(10000));
        QCOMPARE(platform.status(), LantaroAccountConnector::Status::idle);
        QVERIFY(!LantaroConfiguration::cached());
        QTRY_VERIFY(integrations.integrations(LantaroPlatform::type).isEmpty());

        // A token set in the client outside this application is recorded when the
        // configuration is read; blanked outside it, the record goes.
        QVERIFY(cli.setToken("standin-lantaro-token"));
        const auto outside = cli.loadConfiguration();
        QVERIFY(outside);
        LantaroPlatform::syncIntegration(*outside, integrations);
        QTRY_COMPARE(integrations.integrations(LantaroPlatform::type).size(), 1);
        const Integration synced = integrations.integrations(LantaroPlatform::type).first();
        QCOMPARE(synced.name, QStringLiteral("Lantaro"));
        QCOMPARE(synced.accessToken, QStringLiteral("standin-lantaro-token"));
        QCOMPARE(synced.organizationName, std::optional<QString>("Pro plan"));
        const QString configPath = QDir::homePath() + "/.lantaro/config.php";
        QFile config(configPath);
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(config.readAll());
        config.close();
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(LantaroPlatform::signedOut(text).toUtf8());
        config.close();
        const auto blanked = cli.loadConfiguration();
        QVERIFY(blanked);
        QVERIFY(!blanked->connected());
        LantaroPlatform::syncIntegration(*blanked, integrations);
        QTRY_VERIFY(integrations.integrations(LantaroPlatform::type).isEmpty());
        const auto after = cli.loadConfiguration();
        QVERIFY(after);
        QVERIFY(!after->connected());
    }

    void cleanupTestCase()
    {
        nginx.reset();
        fpm.reset();
    }
};

QTEST_MAIN(TestE2eTunnel)
#include "tst_e2e_tunnel.moc"
