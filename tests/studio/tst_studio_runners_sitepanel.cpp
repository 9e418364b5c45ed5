// The site panel's service selection through the orchestrator's dispatch: every failure
// of the choice answered with its message (and the category where the page should see
// it), a successful change rewriting the site's .env with a fresh "site.info" first, and
// the database path creating the trimmed name on the service before the .env names it;
// the share and cloud requests relayed to the shell's interfaces, or answered with an
// error naming the missing one.
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

const QString kMysql = QStringLiteral("0F8B5D2C-1111-4A4A-9C9C-000000000001");
const QString kRedis = QStringLiteral("0F8B5D2C-1111-4A4A-9C9C-000000000002");

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    QStringList created;
    QStringList tracked;
    std::optional<QString> createError;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        QDir().mkpath(shopPath());
        QDir().mkpath(folder + "/orphan");
        QFile dotenv(shopPath() + "/.env");
        if (dotenv.open(QIODevice::WriteOnly)) dotenv.write("APP_NAME=Shop\nDB_CONNECTION=mysql\nDB_DATABASE=shop\nQUEUE_CONNECTION=redis\n");
        sitepanel::SitePanelEnvironment panel;
        panel.sitePath = [this](const QString& key) -> std::optional<QString> {
            if (key == "shop") return shopPath();
            return std::nullopt;
        };
        panel.storedServices = [] {
            return QList<SiteServiceRecord>{
                {kMysql, "MySQL", "mysql", "3306", "8.0", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_USERNAME=root"},
                {kRedis, "Redis", "redis", "6379", "7", "REDIS_HOST=127.0.0.1\nREDIS_PORT=6379"}};
        };
        panel.createDatabase = [this](const QString& name, const QString&, const SiteServiceRecord& service) {
            created << service.type + ":" + name;
            return createError;
        };
        panel.track = [this](const QString& event, const QVariantMap& p) {
            tracked << event + ":" + p.value("category").toString() + ":" + p.value("kind").toString();
        };
        panel.siteInfo = [](const QString& key) { return std::optional<QJsonObject>(QJsonObject{{"type", "site.info"}, {"site", key}}); };
        runners::RunnerHub::of(*orchestrator).sitePanel().setEnvironment(panel);
    }
    QString shopPath() const { return sites.path() + "/shop"; }
    QByteArray env() const
    {
        QFile f(shopPath() + "/.env");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        browser->clear();   // the attach's own state is not what these tests read
        return browser;
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
};

// A tunnel share that records what the studio asks of it.
struct FakeTunnel : sitepanel::TunnelShare {
    State current;
    Config config{true, "pro"};
    std::optional<QString> tokenError;
    QStringList calls;
    std::function<void(const State&)> listener;
    State state(const QString&) override { return current; }
    std::shared_ptr<void> observe(const QString& site, std::function<void(const State&)> changed) override
    {
        calls << "observe:" + site;
        listener = std::move(changed);
        return std::make_shared<int>(0);
    }
    void readConfig(std::function<void(const Config&)> done) override { done(config); }
    void storeToken(const QString& token, std::function<void(const std::optional<QString>&)> done) override
    {
        calls << "token:" + token;
        done(tokenError);
    }
    void start(const QString& site) override { calls << "start:" + site; }
    void stop(const QString& site) override { calls << "stop:" + site; }
};

struct FakeCloud : sitepanel::CloudShip {
    bool isConnected = true;
    int signIns = 0;
    bool connected() override { return isConnected; }
    void signIn() override { ++signIns; }
};

} // namespace

class StudioSitePanelTest : public QObject {
    Q_OBJECT
private slots:
    void failures_data();
    void failures();
    void nativeAndUnmanaged();
    void databaseOnAService();
    void databaseCreationFails();
    void shareAndCloudMissing();
    void shareRelayed();
    void cloudRelayed();
};

void StudioSitePanelTest::failures_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("category");   // "" for none
    QTest::newRow("category in another case") << "shop.test" << QJsonObject{{"category", "Database"}, {"kind", "unmanaged"}}
                                              << "Unknown category: Database" << "";
    QTest::newRow("no category") << "shop.test" << QJsonObject{{"kind", "unmanaged"}} << "Unknown category: " << "";
    QTest::newRow("site not found") << "orphan.test" << QJsonObject{{"category", "queue"}, {"kind", "unmanaged"}} << "Site not found"
                                    << "";
    QTest::newRow("native of another category") << "shop.test" << QJsonObject{{"category", "cache"}, {"kind", "native"}, {"nativeId", "sync"}}
                                                << "Unknown native option for category cache" << "cache";
    QTest::newRow("native id not a string") << "shop.test" << QJsonObject{{"category", "queue"}, {"kind", "native"}, {"nativeId", 1}}
                                            << "Unknown native option for category queue" << "queue";
    QTest::newRow("service without id") << "shop.test" << QJsonObject{{"category", "queue"}, {"kind", "service"}}
                                        << "Missing serviceId" << "queue";
    QTest::newRow("unknown service") << "shop.test"
                                     << QJsonObject{{"category", "queue"}, {"kind", "service"}, {"serviceId", "0F8B5D2C-0000-0000-0000-000000000000"}}
                                     << "Service not found" << "queue";
    QTest::newRow("mysql for the cache") << "shop.test" << QJsonObject{{"category", "cache"}, {"kind", "service"}, {"serviceId", kMysql}}
                                         << "Service does not belong to this category" << "cache";
    QTest::newRow("unknown kind") << "shop.test" << QJsonObject{{"category", "broadcasting"}, {"kind", "bogus"}}
                                  << "Unknown selection kind: bogus" << "broadcasting";
}

void StudioSitePanelTest::failures()
{
    QFETCH(QString, site);
    QFETCH(QJsonObject, message);
    QFETCH(QString, error);
    QFETCH(QString, category);
    Rig rig;
    const QByteArray before = rig.env();
    auto browser = rig.attach(site);
    message.insert("type", "site.service.set");
    rig.page(browser, message);
    QCOMPARE(browser->types(false), QStringList{"site.action.result"});   // no site.info after a failure
    const QJsonObject result = browser->ofType("site.action.result")[0];
    QCOMPARE(result.value("action").toString(), QString("site.service.set"));
    QCOMPARE(result.value("success").toBool(), false);
    QCOMPARE(result.value("error").toString(), error);
    QCOMPARE(result.contains("category"), !category.isEmpty());
    if (!category.isEmpty()) QCOMPARE(result.value("category").toString(), category);
    QCOMPARE(rig.env(), before);
    QVERIFY(rig.created.isEmpty());
}

void StudioSitePanelTest::nativeAndUnmanaged()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "queue"}, {"kind", "native"}, {"nativeId", "sync"}});
    QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QVERIFY(!browser->ofType("site.action.result")[0].contains("error"));
    QVERIFY(rig.env().contains("QUEUE_CONNECTION=sync\n"));
    QVERIFY(rig.env().contains("APP_NAME=Shop\n"));
    QCOMPARE(rig.tracked, QStringList{"devtools_service_set:queue:native"});
    // Unmanaged gives the site its own earlier value back.
    browser->clear();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "queue"}, {"kind", "unmanaged"}});
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QVERIFY(rig.env().contains("QUEUE_CONNECTION=redis"));
}

void StudioSitePanelTest::databaseOnAService()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "database"}, {"kind", "service"}, {"serviceId", kMysql},
                       {"database", "  shop_dev \n"}});
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    QCOMPARE(rig.created, QStringList{"mysql:shop_dev"});
    QCOMPARE(browser->ofType("site.action.result")[0].value("category").toString(), QString("database"));
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QVERIFY(rig.env().contains("DB_DATABASE=shop_dev"));
    QVERIFY(rig.env().contains("DB_PORT=3306"));
    // A name of blanks creates nothing and changes the .env at once (synchronously).
    browser->clear();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "database"}, {"kind", "service"}, {"serviceId", kMysql},
                       {"database", "   "}});
    QCOMPARE(browser->ofType("site.action.result").size(), 1);
    QCOMPARE(rig.created.size(), 1);
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
}

void StudioSitePanelTest::databaseCreationFails()
{
    Rig rig;
    rig.createError = QStringLiteral("Access denied for user 'root'");
    const QByteArray before = rig.env();
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "database"}, {"kind", "service"}, {"serviceId", kMysql},
                       {"database", "shop_dev"}});
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    QCOMPARE(browser->ofType("site.action.result")[0].value("error").toString(), QString("Access denied for user 'root'"));
    QVERIFY(browser->ofType("site.info").isEmpty());
    QCOMPARE(rig.env(), before);
}

void StudioSitePanelTest::shareAndCloudMissing()
{
    Rig rig;
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(nullptr, nullptr);
    auto browser = rig.attach();
    rig.page(browser, {{"type", "lantaro.start"}});
    QCOMPARE(browser->ofType("lantaro.status").size(), 1);
    QCOMPARE(browser->ofType("lantaro.status")[0].value("running").toBool(), false);
    QVERIFY(browser->ofType("lantaro.status")[0].value("error").toString().contains("TunnelShare is missing"));
    rig.page(browser, {{"type", "cloud.status.request"}});
    QVERIFY(browser->ofType("cloud.status")[0].value("error").toString().contains("CloudShip is missing"));
    QCOMPARE(browser->ofType("cloud.status")[0].value("connected").toBool(), false);
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(browser->ofType("cloud.error")[0].value("message").toString().contains("CloudShip is missing"));
}

void StudioSitePanelTest::shareRelayed()
{
    Rig rig;
    auto tunnel = std::make_shared<FakeTunnel>();
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(tunnel, nullptr);
    auto browser = rig.attach();
    tunnel->current.dashboardUrl = "http://127.0.0.1:4040";
    rig.page(browser, {{"type", "lantaro.status.request"}});
    QTRY_COMPARE(browser->ofType("lantaro.status").size(), 1);
    const QJsonObject reply = browser->ofType("lantaro.status")[0];
    QCOMPARE(reply, (QJsonObject{{"type", "lantaro.status"}, {"running", false}, {"tokenSet", true}, {"plan", "pro"},
                                 {"dashboardUrl", "http://127.0.0.1:4040"}}));
    // The share's changes reach the page in the full form, nulls included.
    tunnel->listener({true, QString("https://shop.lantaro.dev"), std::nullopt, std::nullopt});
    QTRY_COMPARE(browser->ofType("lantaro.status").size(), 2);
    QCOMPARE(browser->ofType("lantaro.status")[1],
             (QJsonObject{{"type", "lantaro.status"}, {"running", true}, {"sharedUrl", "https://shop.lantaro.dev"},
                          {"dashboardUrl", QJsonValue::Null}, {"error", QJsonValue::Null}}));
    // Start only when not running; one observation per site.
    rig.page(browser, {{"type", "lantaro.start"}});
    tunnel->current.running = true;
    rig.page(browser, {{"type", "lantaro.start"}});
    rig.page(browser, {{"type", "lantaro.stop"}});
    QCOMPARE(tunnel->calls, (QStringList{"observe:shop", "start:shop", "stop:shop"}));
    tunnel->tokenError = QStringLiteral("lantaro rejected the token");
    rig.page(browser, {{"type", "lantaro.token.set"}, {"token", "tok"}});
    QTRY_COMPARE(browser->ofType("lantaro.status").last().value("error").toString(), QString("lantaro rejected the token"));
    QVERIFY(!browser->ofType("lantaro.status").last().contains("tokenSet"));
    QCOMPARE(tunnel->calls.last(), QString("token:tok"));
}

void StudioSitePanelTest::cloudRelayed()
{
    Rig rig;
    auto cloud = std::make_shared<FakeCloud>();
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(nullptr, cloud);
    auto browser = rig.attach();
    rig.page(browser, {{"type", "cloud.status.request"}});
    QCOMPARE(browser->ofType("cloud.status")[0], (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"shipping", false}}));
    rig.page(browser, {{"type", "cloud.connect"}});
    QCOMPARE(cloud->signIns, 1);
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(browser->ofType("cloud.error")[0].value("message").toString().contains("cloud-deploy runner is missing"));
}

QTEST_GUILESS_MAIN(StudioSitePanelTest)
#include "tst_studio_runners_sitepanel.moc"
