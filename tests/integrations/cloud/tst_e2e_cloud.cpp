// The cloud deploy end to end: the browser sign-in against the stand-in cloud service
// with a test browser that approves at once, then a git site deployed by the real
// runner and cloud.phar under PHP 8.2, its questions answered through the API's prompt
// route, and a run stopped while it waits for an answer.
#include "api/ApiSecret.h"
#include "core/Shell.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudSignIn.h"
#include "tests/api/ApiServerFixture.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

using namespace zenk;
using namespace zenk::cloud;
using Phase = CloudDeployController::Phase;

namespace {

QByteArray run(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(args.first(), args.mid(1));
    p.waitForFinished(30000);
    if (p.exitCode() != 0) qWarning() << args << p.readAllStandardError();
    return p.readAllStandardOutput();
}

void makeSite(const QString& folder, const QString& remote)
{
    QDir().mkpath(folder);
    run(folder, {"git", "init", "-q"});
    QFile f(folder + "/index.php");
    f.open(QIODevice::WriteOnly);
    f.write("<?php echo 'shop marker';\n");
    f.close();
    run(folder, {"git", "add", "index.php"});
    run(folder, {"git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "first"});
    run(folder, {"git", "remote", "add", "origin", remote});
}

// One request on a fresh connection, and the status code of the answer.
int statusOf(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& origin = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) return 0;
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n"
                 + (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(10000)) answer += socket.readAll();
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

bool alive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

class TestE2eCloud : public QObject {
    Q_OBJECT
    StandinServer standin;
    std::unique_ptr<test::ApiServerFixture> api;
    QTemporaryDir dir{QDir::tempPath() + "/zenk cloud-XXXXXX"};
    std::unique_ptr<IntegrationViewModel> integrations;
    std::unique_ptr<IntegrationCloudAccounts> accounts;
    QNetworkAccessManager network;

    CloudDeployServices services()
    {
        CloudDeployServices s;
        s.accounts = accounts.get();
        s.writeConfig = [this] { CloudCli::writeConfig(QDir::homePath(), accounts->accessTokens()); };
        const QString bin = dir.filePath("base/bin/");
        const QString resources = test::resourcesDir();
        const quint16 port = api->port;
        const QString secretFile = apisecret::filePath(api->env->baseDir());
        s.runnerCommand = [=](const QString& token, QString* why) {
            return CloudCli::runnerCommand(bin, resources, port, token, why, secretFile);
        };
        s.lookUpLink = [this](const QString& path, std::function<void(bool, std::optional<QString>)> done) {
            const auto repo = CloudCli::gitRemoteURL(path, CloudEndpoints::gitHost());
            if (!repo) return done(false, std::nullopt);
            CloudCli::resolveApplication(CloudEndpoints::cloudBase(), accounts->accessTokens(), *repo, {},
                                         [done](std::optional<CloudApplicationMatch> m) {
                                             done(m.has_value(), m ? m->url : std::nullopt);
                                         });
        };
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        qputenv("ZENK_CLOUD_URL", standin.baseUrl().toUtf8());
        api = std::make_unique<test::ApiServerFixture>();
        QDir().mkpath(dir.filePath("base/bin"));
        QVERIFY(QFile::link("/usr/bin/php8.2", dir.filePath("base/bin/php82")));
        integrations = std::make_unique<IntegrationViewModel>(dir.filePath("base/config/integrations.plist"));
        accounts = std::make_unique<IntegrationCloudAccounts>(*integrations);
    }

    void signInWithTheTestBrowser()
    {
        QStringList pages;
        // The browser's replies can land after this function has returned; they write into
        // `pages` only while this scope lives.
        QObject pagesAlive;
        CloudSignIn signIn(CloudEndpoints::cloudBase(), accounts.get(), [&](const QUrl& url) {
            // The browser asks for an icon first, then follows the service's redirect.
            const quint16 port = *signIn.listenerPort();
            for (const QUrl& u : {QUrl(QString("http://127.0.0.1:%1/favicon.ico").arg(port)), url}) {
                QNetworkReply* reply = network.get(QNetworkRequest(u));
                connect(reply, &QNetworkReply::finished, &pagesAlive,
                        [&pages, reply] { pages << QString::fromUtf8(reply->readAll()); });
                // A reply that finishes after the scope is gone is still released.
                connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            }
        });
        QSignalSpy finished(&signIn, &CloudSignIn::finished);
        signIn.connectAccount();
        QCOMPARE(signIn.status(), CloudSignIn::Status::startingServer);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(signIn.status(), CloudSignIn::Status::idle);
        QVERIFY(!signIn.listenerPort());   // the listener is gone
        QTRY_COMPARE(pages.size(), 2);
        QVERIFY(pages.join('\n').contains("No authorization code was received."));
        QVERIFY(pages.join('\n').contains("You're connected to Torvane Cloud."));
        QCOMPARE(accounts->accessTokens(), QStringList{"standin-cloud-token"});
        const QString id = accounts->accounts().first().id;

        // Signing in again keeps the organisation's record.
        signIn.connectAccount();
        QVERIFY(finished.wait(20000));
        QCOMPARE(accounts->accounts().size(), 1);
        QCOMPARE(accounts->accounts().first().id, id);
        // Both of the second round's replies are in before the list goes away.
        QTRY_COMPARE(pages.size(), 4);
    }

    // Where the service sends the browser: the address it answers, not followed.
    QUrl redirectOf(QNetworkReply* reply)
    {
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(10000);
        reply->deleteLater();
        return reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
    }
    QUrl redirectOf(const QUrl& url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return redirectOf(network.get(request));
    }

    // Only the code the sign-in's own browser brings back is taken. Anyone who finds the
    // port (a local user, a page's script probing ports) with a code of their own account
    // from the same service, without this sign-in's state, on another path, from another
    // Origin, or the right code a second time, is refused; the sign-in keeps waiting and
    // the planted code is never exchanged.
    void onlyTheSignInsOwnCodeIsTaken()
    {
        QUrl opened;
        CloudSignIn signIn(CloudEndpoints::cloudBase(), accounts.get(), [&](const QUrl& url) { opened = url; });
        QSignalSpy finished(&signIn, &CloudSignIn::finished);
        signIn.connectAccount();
        QTRY_COMPARE_WITH_TIMEOUT(signIn.status(), CloudSignIn::Status::waitingForBrowser, 20000);
        const quint16 port = *signIn.listenerPort();

        // Another account's session for the same port, with a state of its own.
        QNetworkRequest session(QUrl(CloudEndpoints::cloudBase() + "/api/cli/auth-sessions"));
        session.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* created = network.post(session, QByteArray("{\"port\":") + QByteArray::number(port)
                                                           + ",\"state\":\"planted\"}");
        QSignalSpy createdDone(created, &QNetworkReply::finished);
        QVERIFY(createdDone.wait(10000));
        created->deleteLater();
        const QUrl plantedAt = redirectOf(QUrl(QJsonDocument::fromJson(created->readAll())["redirect_url"].toString()));
        const QByteArray planted = QUrlQuery(plantedAt).queryItemValue("exchange_code").toUtf8();
        QVERIFY(!planted.isEmpty());

        const QUrl callback = redirectOf(opened);
        QCOMPARE(callback.port(), int(port));
        QCOMPARE(callback.path(), CloudSignIn::callbackPath);
        const QByteArray own = callback.query(QUrl::FullyEncoded).toUtf8();
        QVERIFY(own.contains("state="));

        struct Refused {
            const char* method;
            QByteArray target;
            QByteArray origin;
            int status;
        };
        const Refused refused[] = {
            {"GET", "/callback?exchange_code=" + planted, {}, 403},
            {"GET", "/callback?exchange_code=" + planted + "&state=planted", {}, 403},
            {"GET", "/callback?exchange_code=" + planted + "&state=", {}, 403},
            {"GET", "/?" + own, {}, 404},
            {"GET", "/callback/x?" + own, {}, 404},
            {"POST", "/callback?" + own, {}, 403},
            {"GET", "/callback?" + own, "http://evil.example", 403},
            {"GET", "/callback?" + own, "null", 403},
        };
        for (const Refused& attempt : refused) {
            QVERIFY2(statusOf(port, attempt.method, attempt.target, attempt.origin) == attempt.status,
                     (attempt.method + (' ' + attempt.target) + ' ' + attempt.origin).constData());
            QTest::qWait(50);
            QCOMPARE(signIn.status(), CloudSignIn::Status::waitingForBrowser);
        }
        // The browser's own return is taken, once: the same again, at once, is refused.
        QCOMPARE(statusOf(port, "GET", "/callback?" + own), 200);
        QCOMPARE(statusOf(port, "GET", "/callback?" + own), 403);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(finished.size(), 1);

        // The planted code was never traded: the service still takes it.
        QNetworkRequest trade(QUrl(CloudEndpoints::cloudBase() + "/api/cli/auth-sessions/exchange"));
        trade.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* traded = network.post(trade, "{\"exchange_code\":\"" + planted + "\"}");
        QSignalSpy tradedDone(traded, &QNetworkReply::finished);
        QVERIFY(tradedDone.wait(10000));
        traded->deleteLater();
        QCOMPARE(traded->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    // The browser only ever opens a web page: an authorization address of another scheme,
    // or plain http to another machine, fails the sign-in and opens nothing.
    void onlyAWebPageIsOpened()
    {
        for (const char* redirect : {"file:///home/user/.ssh/id_rsa", "javascript:alert(1)", "zenk://oauth?code=x",
                                     "http://cloud.example/cli/authorize/1", "smb://cloud.example/share"}) {
            standin.setState({{"cloud", QJsonObject{{"redirect_url", redirect}}}});
            QList<QUrl> opened;
            CloudSignIn signIn(CloudEndpoints::cloudBase(), accounts.get(), [&](const QUrl& url) { opened << url; });
            signIn.connectAccount();
            QTRY_COMPARE_WITH_TIMEOUT(signIn.status(), CloudSignIn::Status::error, 20000);
            QCOMPARE(signIn.errorMessage(), QStringLiteral("Received an invalid authorization URL."));
            QVERIFY2(opened.isEmpty(), redirect);
            QVERIFY(!signIn.listenerPort());
        }
        standin.setState({});
    }

    // The cloud tool's client sends the token only to the service's own scheme, host and
    // port: an address the service names that merely starts like its own (a longer host,
    // a user name before another host, another port) is refused before anything is sent,
    // as is a base that only looks like this machine.
    void theCloudToolSendsTheTokenOnlyToTheService()
    {
        const QString base = CloudEndpoints::cloudBase();
        const QString port = QString::number(QUrl(base).port());
        const QString script = dir.filePath("api-probe.php");
        QFile probe(script);
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.write("<?php require $argv[1];\n"
                    "try { $answer = (new TorvaneCloudCli\\Api($argv[2], 'standin-cloud-token'))->get($argv[3]);\n"
                    "      echo 'answered ', json_encode($answer); }\n"
                    "catch (TorvaneCloudCli\\Failed $e) { echo 'refused ', $e->getMessage(); }\n");
        probe.close();
        const QString refusedAddress = QStringLiteral("refused the service named an address outside itself");
        const struct {
            QString base;
            QString address;
            QString outcome;
        } cases[] = {
            {base, "/api/regions", "answered"},
            {base, base + "/api/regions", "answered"},
            {"https://cloud.torvane.com", "https://cloud.torvane.com.evil.example/upload", refusedAddress},
            {"https://cloud.torvane.com", "https://cloud.torvane.com@evil.example/upload", refusedAddress},
            {"https://cloud.torvane.com", "https://cloud.torvane.com:8443/upload", refusedAddress},
            {"https://cloud.torvane.com", "http://cloud.torvane.com/upload", refusedAddress},
            {base, base + "@127.0.0.2:" + port + "/api/regions", refusedAddress},
            {base, base + "0/api/regions", refusedAddress},
            {base, "@127.0.0.2:" + port + "/api/regions", refusedAddress},
            {"http://127.evil.example", "/api/regions", "refused refusing to send credentials to http://127.evil.example"},
        };
        for (const auto& c : cases) {
            QProcess php;
            php.start("/usr/bin/php8.2", {"-n", script, test::sourceDir() + "/tools/cloud-cli/src/bootstrap.php", c.base,
                                          c.address});
            QVERIFY(php.waitForFinished(60000));
            const QString output = QString::fromUtf8(php.readAllStandardOutput());
            QVERIFY2(output.startsWith(c.outcome) && (c.outcome != "answered" || output.contains("Europe")),
                     qPrintable(c.base + " " + c.address + ": " + output + php.readAllStandardError()));
        }
    }

    void secondSignInCancelsTheFirst()
    {
        CloudSignIn signIn(CloudEndpoints::cloudBase(), accounts.get(), [](const QUrl&) {});
        QSignalSpy finished(&signIn, &CloudSignIn::finished);
        signIn.connectAccount();
        QTRY_COMPARE(signIn.status(), CloudSignIn::Status::waitingForBrowser);
        const quint16 firstPort = *signIn.listenerPort();
        signIn.connectAccount();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Authorization was cancelled."));
        QTRY_COMPARE(signIn.status(), CloudSignIn::Status::waitingForBrowser);
        QVERIFY(signIn.listenerPort().has_value());
        Q_UNUSED(firstPort);
        signIn.cancel();
        QCOMPARE(signIn.status(), CloudSignIn::Status::idle);
        QVERIFY(!signIn.listenerPort());
    }

    // The runner sends the API secret only over a connection whose server end is this
    // user's: another user holding the bridge's port while Zenk is away gets nothing of
    // the run's last post, and the run says why.
    void theRunnerPostsOnlyToThisUsersApi()
    {
        const quint16 port = test::freePort();
        test::ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        const QString secretFile = apisecret::filePath(api->env->baseDir());
        const auto secret = apisecret::loadOrCreate(api->env->baseDir());
        QVERIFY(secret);
        QString why;
        const auto command = CloudCli::runnerCommand(dir.filePath("base/bin/"), test::resourcesDir(), port, "session-1", &why, secretFile);
        QVERIFY2(command, qPrintable(why));
        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = command->environment.cbegin(); it != command->environment.cend(); ++it) environment.insert(it.key(), it.value());
        runner.setProcessEnvironment(environment);
        runner.start(command->argv.first(), QStringList(command->argv.mid(1, 1)) << "version");
        QVERIFY(runner.waitForFinished(30000));
        const QByteArray errors = runner.readAllStandardError();
        QVERIFY2(errors.contains("Zenk's API is not reachable as this user"), errors.constData());
        QTest::qWait(200);
        QVERIFY2(foreign.connections() > 0, "the runner never tried the port: the check proves nothing");
        QVERIFY2(!foreign.received().contains(*secret) && !foreign.received().contains("/cli-exit"), foreign.received().constData());
    }

    void deployAGitSite()
    {
        const QString site = dir.filePath("sites/shop");
        makeSite(site, "git@github.com:me/shop.git");
        CloudDeployController c("shop", site, services());
        QVERIFY(c.connected());
        c.deploy();
        QCOMPARE(c.phase(), Phase::deploying);
        // The new application's region: a select.
        QTRY_VERIFY_WITH_TIMEOUT(c.pending().has_value(), 30000);
        QCOMPARE(c.pending()->kind, CloudPromptKind::select);
        QCOMPARE(c.pending()->options.size(), 2);
        c.answerPrompt(c.pending()->options.at(1).value, false);
        QTRY_VERIFY_WITH_TIMEOUT(c.pending().has_value(), 30000);
        QCOMPARE(c.pending()->kind, CloudPromptKind::text);
        c.answerPrompt("shop", false);
        QTRY_VERIFY_WITH_TIMEOUT(c.phase() != Phase::deploying, 60000);
        QVERIFY2(c.phase() == Phase::finished, qPrintable(c.output() + c.errorMessage().value_or("")));
        QCOMPARE(c.exitCode(), std::optional<int>(0));
        QVERIFY(c.deployDuration().has_value());
        QCOMPARE(c.stage(), CloudDeployStepTracker::Stage::releasing);
        // The lookup that follows finds the application the run created.
        QTRY_VERIFY_WITH_TIMEOUT(c.linked(), 20000);
        QCOMPARE(c.deployedURL(), std::optional<QString>("https://shop.cloud.test"));

        // The stand-in holds exactly the archive of HEAD.
        QFile uploaded(test::testRoot() + "/uploads/dep-1.tar");
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        QCOMPARE(uploaded.readAll(), run(site, {"git", "archive", "--format=tar", "HEAD"}));

        // The tool's configuration holds the token, readable by the user only.
        QCOMPARE(QFile::permissions(CloudCli::configPath(QDir::homePath())),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void stopWhileWaitingForAnAnswer()
    {
        const QString site = dir.filePath("sites/blog");
        makeSite(site, "https://github.com/me/blog");
        Shell* shell = nullptr;
        CloudDeployServices s = services();
        s.makeShell = [&shell] {
            auto sh = std::make_unique<Shell>();
            shell = sh.get();
            return sh;
        };
        CloudDeployController c("blog", site, s);
        c.ship();
        QTRY_VERIFY_WITH_TIMEOUT(c.pending().has_value(), 30000);
        const pid_t pid = shell->task()->pid();
        QVERIFY(alive(pid));
        c.stop();
        QCOMPARE(c.phase(), Phase::failed);
        QCOMPARE(c.exitCode(), std::optional<int>(-1));
        QVERIFY(!c.errorMessage());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    }

    void cleanupTestCase()
    {
        api.reset();
    }
};

QTEST_MAIN(TestE2eCloud)
#include "tst_e2e_cloud.moc"
