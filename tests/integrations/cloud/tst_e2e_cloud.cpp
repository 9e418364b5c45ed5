// The cloud deploy end to end: the browser sign-in against the stand-in cloud service
// with a test browser that approves at once, then a git site deployed by the real
// runner and cloud.phar under PHP 8.2, its questions answered through the API's prompt
// route, and a run stopped while it waits for an answer.
#include "api/ApiSecret.h"
#include "core/Shell.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudSignIn.h"
#include "tests/api/ApiServerFixture.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    std::unique_ptr<CloudAccountFile> accounts;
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
            CloudCli::resolveApplication(&network, CloudEndpoints::cloudBase(), accounts->accessTokens(), *repo,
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
        accounts = std::make_unique<CloudAccountFile>(dir.filePath("base/config/cloud-accounts.json"));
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
