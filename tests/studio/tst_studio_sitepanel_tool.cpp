// The site panel with the application's own environment: the Kestro configuration,
// certificate and isolation files on disk, the PHP binaries of the bin folder and the
// product's command-line tool (its sqlite database commands and its site commands)
// answering studio page messages through the orchestrator.
#include "StudioTestKit.h"
#include "../sites/SitesFixture.h"

#include "core/UserDefaults.h"
#include "sites/SitesHooks.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#ifdef ZENK_TEST_HAS_STORED_SERVICES
#include "services/optional/ServiceViewModel.h"
#endif

#include <QFileInfo>
#include <QTest>

using namespace zenk;
using namespace sitestest;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

class StudioSitePanelToolTest : public QObject {
    Q_OBJECT

    QString site;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    std::shared_ptr<RecordingBrowser> browser;

    void page(const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
    }
    QJsonObject lastSite() const { return browser->ofType("site.info").last().value("site").toObject(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk").isExecutable(), "the zenk tool is not built");
        SitesHooks::shared().userHasNvm = [] { return false; };
        UserDefaults::setValue("zenk_http_port", 18080);
        UserDefaults::setValue("zenk_https_port", 18443);
    }

    void init()
    {
        resetTree();
        site = mkdir(scratch() + "/parked/shop");
        writeText(site + "/public/index.php", "<?php echo 'ok';");
        writeText(site + "/composer.json", R"({"require": {"torvane/dunfy": "^2.0"}})");
        writeText(site + "/.env", "APP_NAME=Shop\nDB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\nQUEUE_CONNECTION=database\n");
        writeConfig({scratch() + "/parked"});
        writeText(kestro() + "/Certificates/shop.test.crt", "certificate");
        writeText(kestro() + "/Nginx/shop.test", "# ISOLATED_PHP_VERSION=82\nserver {}\n");
        for (const char* v : {"82", "83"}) {
            writeText(base() + "/bin/php" + QByteArray(v), "#!/bin/sh\n");
            writeText(base() + "/bin/php" + QByteArray(v) + "-fpm", "#!/bin/sh\n");
        }
        QFile::link(qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk", base() + "/bin/zenk");
        UserDefaults::setValue("activeVersion", "8.3");

        DevtoolsOrchestrator::Environment env;
        const QString parked = scratch() + "/parked";
        env.parkedFolders = [parked] { return QStringList{parked}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, "shop.test");
        QCoreApplication::processEvents();
        browser->clear();
    }

    void cleanup()
    {
        browser.reset();
        orchestrator.reset();
    }

    // The runners start PHP in the version the site is isolated to, else the active one.
    void runnersUseTheSitesIsolatedPhp()
    {
        const auto php = runners::RunnerEnvironment::application().phpBinary;
        QCOMPARE(php("shop").value_or(QString()), base() + "/bin/php82");
        QVERIFY(QFile::remove(kestro() + "/Nginx/shop.test"));
        QCOMPARE(php("shop").value_or(QString()), base() + "/bin/php83");
        QVERIFY(!php("nosuchsite").has_value());
    }

    void siteInfoFromTheDisk()
    {
        page({{"type", "site.info.request"}});
        QTRY_COMPARE(browser->ofType("site.info").size(), 1);
        const QJsonObject info = lastSite();
        QCOMPARE(info.value("name").toString(), QString("shop"));
        QCOMPARE(info.value("host").toString(), QString("shop.test"));
        QCOMPARE(info.value("url").toString(), QString("https://shop.test"));
        QCOMPARE(info.value("path").toString(), site + "/");
        QCOMPARE(info.value("secured"), QJsonValue(true));
        QCOMPARE(info.value("isolatedPhpVersion").toString(), QString("82"));
        QCOMPARE(info.value("phpVersion").toString(), QString("8.2"));
        QCOMPARE(info.value("defaultPhpVersion").toString(), QString("8.3"));
        QStringList installed, all;
        for (const QJsonValue& v : info.value("availablePhpVersions").toArray()) {
            all << v.toObject().value("version").toString();
            if (v.toObject().value("installed").toBool()) installed << v.toObject().value("version").toString();
        }
        QCOMPARE(all, (QStringList{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
        QCOMPARE(installed, (QStringList{"8.3", "8.2"}));
        QCOMPARE(info.value("hasDunfy"), QJsonValue(true));
        QCOMPARE(info.value("hasQueue"), QJsonValue(true));
        QCOMPARE(info.value("databaseName").toString(), QString("database/database.sqlite"));
        const QJsonObject services = info.value("services").toObject();
        QCOMPARE(services.value("database").toObject().value("current").toObject(), (QJsonObject{{"kind", "native"}, {"id", "sqlite"}}));
        QCOMPARE(services.value("queue").toObject().value("current").toObject(), (QJsonObject{{"kind", "native"}, {"id", "database"}}));
    }

#ifdef ZENK_TEST_HAS_STORED_SERVICES
    // The services payload follows the services model's lists as they change.
    void servicesFromTheViewModel()
    {
        StoredService redis;
        redis.id = QUuid::createUuid();
        redis.type = {"redis"};
        redis.name = "Redis";
        redis.port = "6390";
        redis.version = "7";
        ServiceViewModel::shared().setStoredServices({redis});
        auto valkey = std::make_shared<AvailableService>();
        valkey->type = "valkey";
        valkey->label = "Valkey";
        ServiceViewModel::shared().setAvailableServices({valkey});
        page({{"type", "site.info.request"}});
        QTRY_COMPARE(browser->ofType("site.info").size(), 1);
        const QJsonObject queue = lastSite().value("services").toObject().value("queue").toObject();
        QCOMPARE(queue.value("installed").toArray(),
                 (QJsonArray{QJsonObject{{"id", redis.uuidText()}, {"name", "Redis"}, {"type", "redis"}, {"port", "6390"}}}));
        QCOMPARE(queue.value("available").toArray(), (QJsonArray{QJsonObject{{"type", "valkey"}, {"name", "Valkey"}}}));

        ServiceViewModel::shared().setStoredServices({});
        page({{"type", "site.info.request"}});
        QTRY_COMPARE(browser->ofType("site.info").size(), 2);
        QCOMPARE(lastSite().value("services").toObject().value("queue").toObject().value("installed").toArray(), QJsonArray());
    }
#endif

    void sqliteDatabasesThroughTheTool()
    {
        page({{"type", "site.database.set"}, {"database", "app"}, {"create", true}});
        QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 30000);
        QCOMPARE(browser->ofType("site.action.result")[0],
                 (QJsonObject{{"type", "site.action.result"}, {"action", "site.database.set"}, {"success", true}}));
        QVERIFY(QFileInfo::exists(site + "/database/app.sqlite"));
        QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
        QCOMPARE(lastSite().value("databaseName").toString(), QString("database/app.sqlite"));

        page({{"type", "site.databases.request"}});
        QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.databases").size(), 1, 30000);
        QCOMPARE(browser->ofType("site.databases")[0], (QJsonObject{{"type", "site.databases"}, {"databases", QJsonArray{"app"}}}));

        // The tool refuses a name that would leave the database folder; the page hears its words.
        page({{"type", "site.database.set"}, {"database", "../../etc"}});
        QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 2, 30000);
        const QJsonObject refused = browser->ofType("site.action.result")[1];
        QCOMPARE(refused.value("success").toBool(), false);
        QVERIFY(!refused.value("error").toString().isEmpty());
        QCOMPARE(browser->ofType("site.info").size(), 1);
        QVERIFY(readText(site + "/.env").contains("DB_DATABASE=database/app.sqlite\n"));
    }

    void unisolateThroughTheTool()
    {
        page({{"type", "site.action"}, {"action", "unisolate"}});
        QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 30000);
        QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
        // The site.info shows the disk after the tool: back on the active version.
        QCOMPARE(lastSite().value("isolatedPhpVersion"), QJsonValue(QJsonValue::Null));
        QCOMPARE(lastSite().value("phpVersion").toString(), QString("8.3"));
        QVERIFY(browser->ofType("site.action.result")[0].value("success").toBool());
    }
};

QTEST_GUILESS_MAIN(StudioSitePanelToolTest)
#include "tst_studio_sitepanel_tool.moc"
