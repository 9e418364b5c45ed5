// End to end, with the application's own launch environment and delegate and the
// stand-in service: a second launch hands zenk://oauth?… over and the account is saved;
// a site whose zenk.yml links a Brennock site loads it through the sites model's
// providers; the tab shows the last deployment; SSH starts the (fake) terminal.
#include "ShellFakes.h"

#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockLinks.h"
#include "integrations/brennock/BrennockSignIn.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/qml/RemoteSitesGeneralTabModel.h"
#include "shell/AppDelegate.h"
#include "shell/SingleInstance.h"
#include "shell/SystemEnvironment.h"
#include "sites/KestroSite.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

#include <sys/stat.h>

using namespace zenk;

namespace {

QJsonObject answer(int status, const QJsonValue &json)
{
    return QJsonObject{{"status", status}, {"json", json}};
}

QJsonObject resource(qint64 id, const QJsonObject &attributes)
{
    return QJsonObject{{"data", QJsonObject{{"id", id}, {"attributes", attributes}}}};
}

} // namespace

class BrennockEndToEndTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    QString m_terminalLog;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        const QString root = zenk::test::testRoot();
        // The hosts, before the shared clients first read them.
        qputenv("ZENK_BRENNOCK_URL", m_standin.baseUrl().toUtf8());
        qputenv("ZENK_WEBSITE_URL", m_standin.baseUrl().toUtf8());
        // A fake terminal emulator that records its argv, first on PATH.
        const QString bin = root + QStringLiteral("/fakebin");
        QVERIFY(QDir().mkpath(bin));
        m_terminalLog = root + QStringLiteral("/terminal-argv.txt");
        QFile script(bin + QStringLiteral("/x-terminal-emulator"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + m_terminalLog + ".part'\nmv '"
                      + m_terminalLog + ".part' '" + m_terminalLog + "'\n").toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());

        const QString siteBase = QStringLiteral("/api/orgs/acme/servers/12/sites/34");
        const QString ended = QDateTime::currentDateTimeUtc().addSecs(-2 * 3600 - 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_standin.setState(QJsonObject{{"brennock", QJsonObject{
            {"issue", QJsonObject{{"access_token", "access-new"}, {"refresh_token", "refresh-new"}, {"expires_in", 3600}}},
            {"accounts", QJsonObject{{"access-new", QJsonObject{}}}},
            {"routes", QJsonObject{
                {"GET /api/me", answer(200, resource(77, QJsonObject{{"name", "Ada"}, {"email", "ada@example.test"}}))},
                {"GET /api/orgs?page%5Bsize%5D=100",
                 answer(200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", 1}, {"attributes", QJsonObject{{"slug", "acme"}, {"name", "Acme"}}}}}}})},
                {"GET /api/orgs/acme/servers/12", answer(200, resource(12, QJsonObject{{"name", "web-1"}, {"ip_address", "203.0.113.5"}}))},
                {"GET /api/orgs/acme/sites/34",
                 answer(200, resource(34, QJsonObject{{"name", "blog.example.test"}, {"user", "deployer"},
                                                      {"web_directory", "/home/deployer/blog.example.test/public"}, {"php_version", "php83"}}))},
                {"GET " + siteBase + "/deployments",
                 answer(200, QJsonObject{{"data", QJsonArray{QJsonObject{{"id", 9}, {"attributes", QJsonObject{{"ended_at", ended}}}}}}})},
                {"GET " + siteBase + "/deployments/9/log", answer(200, resource(9, QJsonObject{{"output", "Deployed."}}))}}}}}});
    }

    void signInThroughASecondLaunchThenLoadTheLinkedSite()
    {
        // The running application: its launch environment owns the single-instance socket
        // and hands forwarded URLs to the delegate, which routes oauth ones.
        SystemLaunchEnvironment launch;
        FakeWindowHost host;
        RecordingStudioOrchestrator orchestrator;
        AppState state(std::make_shared<RecordingEffects>(), orchestrator);
        AppDelegate delegate(launch, host, state);
        launch.setDelegate(&delegate);
        installSitesHooks(state);
        QVERIFY(!launch.forwardToRunningInstance({QStringLiteral("Zenk")}));

        QUrl opened;
        BrennockSignIn signIn(Brennock::shared(), OAuthCallbackRouter::shared(), [&](const QUrl &url) { opened = url; });
        QSignalSpy finished(&signIn, &BrennockSignIn::finished);
        signIn.connect(std::nullopt);
        QVERIFY(zenk::test::waitFor([&] { return opened.isValid(); }));

        // The browser approves; the web site's page sends the answer to zenk://oauth, which
        // the desktop starts as a second launch of the application.
        QNetworkAccessManager manager;
        QNetworkRequest request(opened);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QVERIFY(zenk::test::waitFor([&] { return reply->isFinished(); }));
        const QUrl back(QString::fromUtf8(reply->rawHeader("Location")));
        QCOMPARE(back.path(), QStringLiteral("/integrations/brennock"));
        const QString callback = QStringLiteral("zenk://oauth?") + back.query(QUrl::FullyEncoded);
        bool forwarded = false;
        QThread *second = QThread::create([&] {
            SingleInstance other{QString()};
            forwarded = other.forwardOrListen({QStringLiteral("Zenk"), callback});
        });
        second->start();
        QVERIFY(zenk::test::waitFor([&] { return second->isFinished(); }, 10000));
        delete second;
        QVERIFY(forwarded);

        QVERIFY(zenk::test::waitFor([&] { return finished.count() == 1; }, 10000));
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
        QVERIFY(zenk::test::waitFor([&] { return IntegrationViewModel::shared().integrations().size() == 1; }));
        const Integration saved = IntegrationViewModel::shared().integrations().first();
        QCOMPARE(saved.organizationSlug, std::optional<QString>(QStringLiteral("acme")));
        // On disk, private to the user.
        QVERIFY(zenk::test::waitFor([&] { return QFile::exists(IntegrationViewModel::shared().filePath()); }));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(IntegrationViewModel::shared().filePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        // A local site linked to the Brennock site in its zenk.yml.
        const QString folder = zenk::test::testRoot() + QStringLiteral("/sites/blog/");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(BrennockLinks::write(folder, {QStringLiteral("blog.example.test"), 12, 34, QStringLiteral("acme")}));
        KestroSite site(KestroSite::Fields{nullptr, QStringLiteral("blog"), QString(), QStringLiteral("http://blog.test"), folder, QString()});
        QObject window;
        const auto listed = zenk::test::answerOf<QList<AnyLinkedRemoteSite>>(
            [&](auto done) { site.linkedRemoteSites(&window, done); });
        QVERIFY(listed);
        const QList<AnyLinkedRemoteSite> links = *listed;
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().getId().toString(), QStringLiteral("Optional(12)-Optional(34)"));
        const auto answered = zenk::test::answerOf<std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError>>(
            [&](auto done) { links.first().loadRemoteSite(&window, done); });
        QVERIFY(answered);
        const auto loaded = *answered;
        QVERIFY2(loaded, qPrintable(loaded ? QString() : loaded.error().displayText()));
        auto brennockSite = std::dynamic_pointer_cast<BrennockSite>(*loaded);
        QVERIFY(brennockSite);

        RemoteSitesGeneralTabModel tab;
        tab.setSite(brennockSite, &Brennock::shared());
        tab.appear();
        QVERIFY(zenk::test::waitFor([&] { return tab.footerText() == QLatin1String("Last deployment: 2 hours ago"); }, 10000));
        QCOMPARE(tab.phpVersion(), QStringLiteral("8.3"));

        tab.ssh();
        QVERIFY(zenk::test::waitFor([&] { return QFile::exists(m_terminalLog); }, 10000));
        QFile argv(m_terminalLog);
        QVERIFY(argv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(argv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{"-e", "ssh", "-t", "--", "deployer@203.0.113.5", "cd /home/deployer/blog.example.test ; bash"}));
    }
};

QTEST_MAIN(BrennockEndToEndTest)
#include "tst_brennock_e2e.moc"
