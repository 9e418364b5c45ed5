// The rules of the remote-site tabs: the PHP version text, the SSH folder and names, the
// footer's relative time, the SSH launch's argv, and the environment sheets' errors
// reaching the sites window.
#include "integrations/brennock/Brennock.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/plumet/Plumet.h"
#include "integrations/qml/PlumetSiteTabsModel.h"
#include "integrations/qml/RemoteEnvironmentSheet.h"
#include "integrations/qml/RemoteSitesGeneralTabModel.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "integrations/qml/URLSitePreviewModel.h"
#include "sites/SitesViewModel.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>


using namespace zenk;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::shared_ptr<BrennockSite> brennockSite(const QString &user, const QString &ip, const QString &webDirectory)
{
    BrennockServer server = BrennockServer::fromJson(
        QJsonObject{{"id", 12}, {"attributes", QJsonObject{{"ip_address", ip}}}});
    return std::make_shared<BrennockSite>(
        QJsonObject{{"id", 34},
                    {"attributes", QJsonObject{{"name", "blog.example.test"}, {"user", user}, {"web_directory", webDirectory},
                                               {"php_version", "php83"}}}},
        server);
}

} // namespace

class RemoteTabsTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { RemoteTabHooks::reset(); }

    void phpVersionText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("php83") << "php83" << "8.3";
        QTest::newRow("8.4 stays") << "8.4" << "8.4";
        QTest::newRow("php8 unchanged") << "php8" << "php8";
        QTest::newRow("php unchanged") << "php" << "php";
        QTest::newRow("three digits") << "php810" << "8.10";
    }

    void phpVersionText()
    {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(RemoteSitesGeneralTabModel::phpVersionText(raw), shown);
    }

    void webDirectory_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("passed");
        QTest::newRow("trailing /public") << "/home/deployer/blog/public" << "/home/deployer/blog";
        QTest::newRow("/public-html kept") << "/home/deployer/public-html" << "/home/deployer/public-html";
        QTest::newRow("/public alone") << "/public" << "";
    }

    void webDirectory()
    {
        QFETCH(QString, raw);
        QFETCH(QString, passed);
        QCOMPARE(RemoteSitesGeneralTabModel::webDirectory(raw), passed);
    }

    void footerText_data()
    {
        QTest::addColumn<std::optional<QString>>("endedAt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no deployment") << std::optional<QString>() << "Last deployment: N/A";
        QTest::newRow("zone form") << std::optional<QString>("2026-03-10T12:00:00+0000") << "Last deployment: 2 days ago";
        QTest::newRow("UTC form") << std::optional<QString>("2026-03-12 11:00:00") << "Last deployment: 1 hour ago";
        QTest::newRow("date alone") << std::optional<QString>("2026-03-12") << "Last deployment: N/A";
        QTest::newRow("Unknown") << std::optional<QString>("Unknown") << "Last deployment: N/A";
    }

    void footerText()
    {
        QFETCH(std::optional<QString>, endedAt);
        QFETCH(QString, shown);
        const QDateTime now(QDate(2026, 3, 12), QTime(12, 0), Qt::UTC);
        QCOMPARE(RemoteSitesGeneralTabModel::lastDeploymentText(endedAt, now.toLocalTime()), shown);
    }

    void sshLaunchesTheTerminalWithArgv_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("webDirectory");
        QTest::addColumn<QString>("remoteCommand");   // empty: no button, nothing started
        QTest::newRow("plain (a plain folder needs no quotes)") << "deployer" << "203.0.113.5" << "/home/deployer/blog/public" << "cd /home/deployer/blog ; bash";
        QTest::newRow("quote in the folder") << "deployer" << "web.example.test" << "/home/it's" << "cd '/home/it'\\''s' ; bash";
        QTest::newRow("user with a shell character") << "deployer;rm" << "203.0.113.5" << "/x" << "";
        QTest::newRow("user with @") << "a@b" << "203.0.113.5" << "/x" << "";
        QTest::newRow("host with an option") << "deployer" << "-oProxyCommand=x" << "/x" << "";
        QTest::newRow("empty host") << "deployer" << "" << "/x" << "";
    }

    void sshLaunchesTheTerminalWithArgv()
    {
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(QString, webDirectory);
        QFETCH(QString, remoteCommand);
        QStringList started;
        QStringList events;
        RemoteTabHooks::shared().startDetached = [&](const QString &program, const QStringList &arguments) {
            started = QStringList{program} + arguments;
            return true;
        };
        RemoteTabHooks::shared().trackClick = [&](const QString &event, const QString &button) { events << event + ":" + button; };
        RemoteSitesGeneralTabModel model;
        model.setSite(brennockSite(user, host, webDirectory), nullptr);
        QCOMPARE(model.sshAvailable(), !remoteCommand.isEmpty());
        model.ssh();
        QCOMPARE(events, QStringList{"remote_site_click:SSH"});
        if (remoteCommand.isEmpty()) {
            QVERIFY(started.isEmpty());
            return;
        }
        QVERIFY(!started.isEmpty());
        const qsizetype ssh = started.indexOf(QStringLiteral("ssh"));
        QVERIFY2(ssh > 0, qPrintable(started.join(' ')));
        QCOMPARE(started.mid(ssh), (QStringList{"ssh", "-t", "--", user + "@" + host, remoteCommand}));
    }

    void visitAndConsoleOpenTheirAddresses()
    {
        QList<QUrl> opened;
        RemoteTabHooks::shared().openUrl = [&](const QUrl &url) { opened << url; };
        RemoteTabHooks::shared().trackClick = [](const QString &, const QString &) {};
        QTemporaryDir dir;
        IntegrationViewModel store(dir.filePath(QStringLiteral("integrations.plist")));
        Brennock client(store, ServiceHosts{QUrl("https://brennock.example.test"), {}, {}});
        RemoteSitesGeneralTabModel model;
        model.setSite(brennockSite("deployer", "203.0.113.5", "/x"), &client);
        model.visit();
        model.openBrennock();
        QCOMPARE(opened, (QList<QUrl>{QUrl("https://blog.example.test"),
                                      QUrl("https://brennock.example.test/servers/12/sites/34")}));
    }

    void environmentSheetErrorsReachTheSitesWindow()
    {
        StandinServer standin;
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        standin.setState(QJsonObject{
            {"plumet", QJsonObject{{"token", "pl"}, {"status", QJsonObject{{"/api/projects/12/environments/production/variables", 401}}}}},
            {"brennock", QJsonObject{{"accounts", QJsonObject{{"access-1", QJsonObject{}}}},
                                     {"routes", QJsonObject{{"GET /api/orgs/acme/servers/12/sites/34/environment",
                                                             QJsonObject{{"status", 403}, {"json", QJsonObject{{"message", "no"}}}}}}}}}});
        SitesViewModel sites;

        Plumet plumet{QUrl(standin.baseUrl())};
        auto environment = std::make_shared<PlumetSite>(
            QJsonObject{{"id", 1}, {"project_id", 12}, {"name", "production"}, {"vanity_domain", "app.example.test"}});
        PlumetSiteTabsModel plumetTabs;
        plumetTabs.setSite(environment, &plumet, &sites);
        plumetTabs.showEnvironment();
        QVERIFY(plumetTabs.showEnv());
        QVERIFY(plumetTabs.envLoading());
        QVERIFY(zenk::test::waitFor([&] { return !plumetTabs.envLoading(); }, 10000));
        QCOMPARE(sites.remoteError(), QStringLiteral("Unauthorized access. Please check your credentials."));
        QCOMPARE(plumetTabs.env(), QString());

        QTemporaryDir dir;
        IntegrationViewModel store(dir.filePath(QStringLiteral("integrations.plist")));
        Integration account;
        account.accessToken = QStringLiteral("access-1");
        account.organizationSlug = QStringLiteral("acme");
        store.saveIntegration(account);
        QVERIFY(zenk::test::waitFor([&] { return store.integrations().size() == 1; }));
        Brennock brennock(store, ServiceHosts{QUrl(standin.baseUrl()), {}, {}});
        auto site = brennockSite("deployer", "203.0.113.5", "/x");
        site->integrationId = account.id;
        RemoteSitesGeneralTabModel brennockTab;
        brennockTab.setSite(site, &brennock, &sites);
        brennockTab.showEnvironment();
        QVERIFY(zenk::test::waitFor([&] { return !brennockTab.envLoading(); }, 10000));
        QCOMPARE(sites.remoteError(), QStringLiteral("You don't have permission to access this Brennock resource."));
        brennockTab.closeEnvironment();
        QVERIFY(!brennockTab.showEnv());
    }

    void previewCapturesOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("capturable");
        QTest::newRow("https") << "https://blog.example.test" << true;
        QTest::newRow("http with a path") << "http://app.example.test/x?y=1" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://blog.example.test" << true;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("a name only") << "blog.example.test" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("empty") << "" << false;
    }
    void previewCapturesOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, capturable);
        QCOMPARE(URLSitePreviewModel::capturableUrl(address).has_value(), capturable);
        QList<QUrl> asked;
        RemoteTabHooks::shared().capturePreview = [&asked](const QUrl &url, auto) { asked << url; };
        URLSitePreviewModel model;
        model.setUrlString(address);
        QCOMPARE(asked.size(), capturable ? 1 : 0);
        QCOMPARE(model.isLoadingPreview(), capturable);
        RemoteTabHooks::reset();
    }

    // The picture of the address shown now; an answer for a replaced address is dropped,
    // and without the capture hook the preview shows its address and never loads.
    void previewKeepsThePictureOfTheCurrentAddress()
    {
        QList<std::function<void(std::optional<QImage>)>> answers;
        RemoteTabHooks::shared().capturePreview = [&answers](const QUrl &, std::function<void(std::optional<QImage>)> done) {
            answers << std::move(done);
        };
        URLSitePreviewModel model;
        QVERIFY(!model.isLoadingPreview());
        QVERIFY(!model.hasPreviewImage());
        model.setUrlString(QStringLiteral("https://one.example.test"));
        model.setUrlString(QStringLiteral("https://two.example.test"));
        QCOMPARE(answers.size(), 2);
        QImage red(64, 36, QImage::Format_RGB32);
        red.fill(Qt::red);
        answers.at(0)(red); // for the first address: dropped
        QVERIFY(model.isLoadingPreview());
        QVERIFY(!model.hasPreviewImage());
        answers.at(1)(std::nullopt); // no picture: the address stays
        QVERIFY(!model.isLoadingPreview());
        QVERIFY(!model.hasPreviewImage());
        QCOMPARE(model.caption(), QStringLiteral("two.example.test"));
        model.setUrlString(QStringLiteral("https://three.example.test"));
        answers.at(2)(red);
        QVERIFY(model.hasPreviewImage());
        QCOMPARE(model.previewImage()->pixelColor(1, 1), QColor(Qt::red));

        RemoteTabHooks::reset();
        URLSitePreviewModel unwired;
        unwired.setUrlString(QStringLiteral("https://four.example.test"));
        QVERIFY(!unwired.isLoadingPreview());
        QVERIFY(!unwired.hasPreviewImage());
        QCOMPARE(unwired.caption(), QStringLiteral("four.example.test"));
    }

    // Both tabs' sheets: an answer for a site the tab no longer shows changes nothing,
    // neither the sheet's loading state nor the sites window's remote error.
    void environmentSheetDropsTheAnswerOfAnEarlierSite()
    {
        SitesViewModel sites;
        RemoteEnvironmentSheet sheet;
        RemoteEnvironmentSheet::Loaded first;
        RequestOwner firstOwner;
        sheet.open([&](const RequestOwner &owner, const RemoteEnvironmentSheet::Loaded &done) {
            firstOwner = owner;
            first = done;
        }, &sites);
        QVERIFY(sheet.shown());
        QVERIFY(sheet.loading());
        sheet.reset(); // the tab shows another site now
        QVERIFY(!sheet.shown());
        QVERIFY(!sheet.loading());
        QVERIFY(firstOwner.gone()); // the first load's requests were ended with it
        RemoteEnvironmentSheet::Loaded second;
        sheet.open([&](const RequestOwner &, const RemoteEnvironmentSheet::Loaded &done) { second = done; }, &sites);
        // An answer that came through anyway changes nothing.
        first(RemoteSiteError{RemoteSiteError::Service::Plumet, RemoteSiteError::Case::Unauthorized, {}});
        QVERIFY(sheet.loading()); // the first answer did not end the second load
        QCOMPARE(sites.remoteError(), QString());
        second(std::nullopt);
        QVERIFY(!sheet.loading());
        QVERIFY(sheet.shown());
        QCOMPARE(sites.remoteError(), QString());
    }
};

QTEST_GUILESS_MAIN(RemoteTabsTest)
#include "tst_remote_tabs.moc"
