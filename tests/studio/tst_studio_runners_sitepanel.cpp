// The site panel's service selection through the orchestrator's dispatch: every failure
// of the choice answered with its message (and the category where the page should see
// it), a successful change rewriting the site's .env with a fresh "site.info" first, and
// the database path creating the trimmed name on the service before the .env names it;
// the share and cloud requests relayed to the shell's interfaces, or answered with an
// error naming the missing one.
#include "FakeCloudShip.h"
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "studio/sitepanel/SiteInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

Q_DECLARE_METATYPE(zenk::SiteServiceRecord)
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// The ids of the two services Rig has stored from the start. A message picks a stored service by
// its id, so the tests send these strings as serviceId and expect them back in the replies.
const QString kMysql = QStringLiteral("0F8B5D2C-1111-4A4A-9C9C-000000000001");
const QString kRedis = QStringLiteral("0F8B5D2C-1111-4A4A-9C9C-000000000002");

// One site, shop, known both on disk and to the site panel, with the panel's actions replaced by
// lambdas. Those lambdas capture this, so a Rig has to stay where it was built; its mutex already
// rules out copying and moving it.
struct Rig {
    QTemporaryDir sites;
    // The orchestrator is given this object's address. Members are destroyed in reverse order of
    // declaration, so the link has to stay above the orchestrator to outlive it.
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    // One entry per createDatabase call, written as type:name, for example mysql:shop_dev. A call
    // is logged even when createError makes it fail, so an empty list means the service was not
    // asked at all.
    QStringList created;
    // The site panel's own usage events, flattened to text by the track lambda in the constructor.
    // They are kept apart from studioEvents so that a test can compare either list exactly.
    QStringList tracked;
    QStringList studioEvents;  // what the orchestrator hands to usage analytics
    // The answer of createDatabase: nullopt means the database was created, a text is the error
    // the page should be shown.
    std::optional<QString> createError;
    // Read again at each site lookup, so setting it after construction still shows up in the next
    // site.info.
    bool secured = false;
    // Newest version first, which is also the order site.info must keep. 8.4 and 8.3 are the
    // installed ones, so isolating to 8.3 runs at once while 8.2 and 7.4 need an install.
    // isolateInstallsPhpFirst changes index 4, which is 8.2, so a new entry has to leave that
    // position alone or the test must follow it.
    QList<sitepanel::PanelPhpVersion> php{{"8.6", false}, {"8.5", false}, {"8.4", true}, {"8.3", true},
                                          {"8.2", false}, {"8.1", false}, {"8.0", false}, {"7.4", false}};
    // The fields are id, name, type, port, version and the .env lines the service brings with it.
    // Choosing the service for a site copies such lines into the site's file: DB_PORT=3306 gets
    // into the shop's .env this way.
    QList<SiteServiceRecord> stored{
        {kMysql, "MySQL", "mysql", "3306", "8.0", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_USERNAME=root"},
        {kRedis, "Redis", "redis", "6379", "7", "REDIS_HOST=127.0.0.1\nREDIS_PORT=6379"}};
    // Left empty by these tests. An install request is accepted all the same, as serviceInstall
    // shows; which types are offered is checked in servicesPayload with a catalogue of its own.
    QList<AvailableServiceEntry> catalogue;
    // The hosts whose PHP isolation was asked about, so that a test can see the question is put
    // for shop.test and not for the site name shop.
    QStringList hosts;
    std::mutex lock;   // the command-line stand-ins run on the pool
    QStringList commands, opened, phpInstalls, serviceInstalls, listed, used;
    sitepanel::SitePanelEnvironment::Progress phpProgress, serviceProgress;
    sitepanel::SitePanelEnvironment::PhpInstalled phpDone;
    sitepanel::SitePanelEnvironment::ServiceInstalled serviceDone;
    // With a value set, listDatabases or useDatabase fails with that text; nullopt lets the call
    // succeed.
    std::optional<QString> listError, useError;

    // Creates the orchestrator, then the site's files, then the panel's environment, which is
    // handed over only once its functions are filled in. No page is attached here, so a test can
    // still change fields or swap the share and cloud interfaces before the first message.
    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        // No site has a workspace in this rig; cloudRelayed relies on that for a ship request that
        // has to wait.
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        env.track = [this](const QString& event, const QVariantMap&) { studioEvents << event; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        QDir().mkpath(shopPath());
        // This folder lies among the parked ones, yet lookUpSite does not know it. A page on
        // orphan.test can thus be attached and still be told "Site not found".
        QDir().mkpath(folder + "/orphan");
        QFile dotenv(shopPath() + "/.env");
        // The tests lean on these four lines. There is no DB_PORT, so finding 3306 later proves
        // the service's lines were written; QUEUE_CONNECTION=redis is the value that unmanaged
        // must bring back; no cache line means the cache starts out unmanaged; APP_NAME shows that
        // unrelated lines survive a rewrite.
        if (dotenv.open(QIODevice::WriteOnly)) dotenv.write("APP_NAME=Shop\nDB_CONNECTION=mysql\nDB_DATABASE=shop\nQUEUE_CONNECTION=redis\n");
        sitepanel::SitePanelEnvironment panel;
        panel.lookUpSite = [this](const QString& key) -> std::optional<sitepanel::PanelSite> {
            // The path ends in a slash, and code that receives it appends file names directly.
            // Expected paths in the tests are therefore shopPath() plus "/".
            if (key == "shop") return sitepanel::PanelSite{"shop", shopPath() + "/", "http://shop.test", secured, "8.4"};
            return std::nullopt;
        };
        panel.tld = [] { return QStringLiteral("test"); };
        panel.activePhpVersion = [] { return QStringLiteral("8.4"); };
        // Logs the host and answers nullopt, meaning the site is not isolated, which site.info has
        // to show as a null isolatedPhpVersion.
        panel.isolatedPhpVersion = [this](const QString& host) -> std::optional<QString> {
            hosts << host;
            return std::nullopt;
        };
        // This and the two functions after it return the fields as they are at the moment of the
        // call, so a test can install a version or store a service halfway through and see it in
        // the next site.info.
        panel.phpVersions = [this] { return php; };
        panel.storedServices = [this] { return stored; };
        panel.serviceCatalogue = [this] { return catalogue; };
        // The lock is needed because this can run on a pool thread. The version is appended only
        // when there is one: secure gives shop:secure, isolate with 8.3 gives shop:isolate:8.3.
        panel.runSiteCommand = [this](const sitepanel::PanelSite& site, const QString& action, const QString& version) {
            std::lock_guard guard(lock);
            commands << site.name + ":" + action + (version.isEmpty() ? QString() : ":" + version);
        };
        panel.openInEditor = [this](const sitepanel::PanelSite& site) { opened << "editor:" + site.path; };
        panel.openFolder = [this](const QString& folder) { opened << "folder:" + folder; };
        // Logs the version and keeps both callbacks without calling either, so the install stays
        // unfinished until the test reports progress or completion. That gap lets a test check
        // that nothing was pinned too early.
        panel.installPhp = [this](const QString& version, sitepanel::SitePanelEnvironment::Progress progress,
                                  sitepanel::SitePanelEnvironment::PhpInstalled done) {
            phpInstalls << version;
            phpProgress = std::move(progress);
            phpDone = std::move(done);
        };
        // Works like installPhp, except that completion takes two optionals: the installed service
        // with no error, or no service with the error text.
        panel.installService = [this](const QString& type, sitepanel::SitePanelEnvironment::Progress progress,
                                      sitepanel::SitePanelEnvironment::ServiceInstalled done) {
            serviceInstalls << type;
            serviceProgress = std::move(progress);
            serviceDone = std::move(done);
        };
        // A service of nullopt stands for the site's default server and is logged as none. The
        // call is logged before listError is looked at, so a failing listing still leaves its
        // entry.
        panel.listDatabases = [this](const QString& siteAt, const std::optional<SiteServiceRecord>& service)
            -> std::expected<QStringList, QString> {
            std::lock_guard guard(lock);
            listed << siteAt + "|" + (service ? service->type : QString("none"));
            if (listError) return std::unexpected(*listError);
            return QStringList{"shop", "shop_test"};
        };
        // Answers nullopt on success and the error text otherwise. With useError set it returns
        // before touching the file. On success it replaces the whole .env by two lines, so a
        // site.info that shows the new name must have been read after this ran.
        panel.useDatabase = [this](const QString& name, const QString& siteAt, bool create) -> std::optional<QString> {
            std::lock_guard guard(lock);
            used << name + (create ? ":create" : ":use");
            if (useError) return useError;
            QFile dotenv(siteAt + ".env");
            if (dotenv.open(QIODevice::WriteOnly)) dotenv.write("DB_CONNECTION=mysql\nDB_DATABASE=" + name.toUtf8() + "\n");
            return std::nullopt;
        };
        panel.createDatabase = [this](const QString& name, const QString&, const SiteServiceRecord& service) {
            created << service.type + ":" + name;
            return createError;
        };
        // Picks the text by which keys are present, testing action first: an action gives
        // event:action, a service_type gives event:category:type, and anything else gives
        // event:category:kind. Choosing sync for the queue becomes
        // devtools_service_set:queue:native. An action that is present but empty still takes the
        // first form and ends in a bare colon.
        panel.track = [this](const QString& event, const QVariantMap& p) {
            if (p.contains("action")) tracked << event + ":" + p.value("action").toString();
            else if (p.contains("service_type")) tracked << event + ":" + p.value("category").toString() + ":" + p.value("service_type").toString();
            else tracked << event + ":" + p.value("category").toString() + ":" + p.value("kind").toString();
        };
        runners::RunnerHub::of(*orchestrator).sitePanel().setEnvironment(panel);
    }
    QString shopPath() const { return sites.path() + "/shop"; }
    // The file's current bytes, read afresh on each call. A file that cannot be opened gives an
    // empty array, the same as an empty file.
    QByteArray env() const
    {
        QFile f(shopPath() + "/.env");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Connects a page for the given host and returns its recorder. Events are processed before the
    // clear so that queued messages of the attach are dropped too; otherwise the exact comparisons
    // of message types in the tests would see them.
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        browser->clear();   // the attach's own state is not what these tests read
        return browser;
    }
    // Delivers a message as the page would send it, then processes the events pending at that
    // time. Replies produced on this thread are there on return. Work handed to a pool thread may
    // finish later, which is why such tests poll with QTRY_COMPARE instead of comparing at once.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
};

// A tunnel share that records what the studio asks of it.
struct FakeTunnel : sitepanel::TunnelShare {
    // What state() reports for whichever site is asked. Starting or stopping does not change it,
    // so a test that needs a running share sets running itself.
    State current;
    // What readConfig answers: a stored token on the plan "pro" by default, or an error text in
    // its place when a test assigns std::unexpected.
    ConfigRead config = Config{true, "pro"};
    std::optional<QString> tokenError;
    QStringList sites{"shop"};
    QStringList calls;
    // Set by observe and empty before that, so a test may push a state change only after a message
    // has made the studio observe the site.
    std::function<void(const State&)> listener;
    bool hasSite(const QString& site) override { return sites.contains(site); }
    State state(const QString&) override { return current; }
    // Keeps the listener and returns a dummy object as the observation's handle. Each call is
    // logged, which lets shareRelayed prove that several messages lead to a single observation.
    std::shared_ptr<void> observe(const QString& site, std::function<void(const State&)> changed) override
    {
        calls << "observe:" + site;
        listener = std::move(changed);
        return std::make_shared<int>(0);
    }
    // Calls back before returning, as storeToken does, so the fake adds no delay of its own to a
    // reply.
    void readConfig(std::function<void(const ConfigRead&)> done) override { done(config); }
    void storeToken(const QString& token, std::function<void(const std::optional<QString>&)> done) override
    {
        calls << "token:" + token;
        done(tokenError);
    }
    void start(const QString& site) override { calls << "start:" + site; }
    void stop(const QString& site) override { calls << "stop:" + site; }
};


} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot of the
// same name, which then runs once per row. Tests that talk to a page build a new Rig for each run,
// so no row sees the files or logs of another.
class StudioSitePanelTest : public QObject {
    Q_OBJECT
private slots:
    void failures_data();
    void failures();
    void nativeAndUnmanaged();
    void databaseOnAService();
    void databaseCreationFails();
    void shareAndCloudMissing();
    void siteInfo();
    void servicesPayload();
    void siteInfoRequestReachesEveryPage();
    void siteActionFailures_data();
    void siteActionFailures();
    void siteActions_data();
    void siteActions();
    void isolateInstallsPhpFirst();
    void isolateWhenTheInstallFails_data();
    void isolateWhenTheInstallFails();
    void serviceInstallRefused_data();
    void serviceInstallRefused();
    void serviceInstall_data();
    void serviceInstall();
    void serviceInstallFails();
    void databases_data();
    void databases();
    void databaseSet();
    void shareRelayed();
    void shareRefusals();
    void cloudRelayed();
};

// Each row is a site.service.set message that must be refused. An empty category column means the
// reply must not carry the key at all: that holds for an unknown category and also for an unknown
// site, even though that row names the valid category queue.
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
    // The number 1 has to be answered like an id nobody offers, with no conversion to text.
    QTest::newRow("native id not a string") << "shop.test" << QJsonObject{{"category", "queue"}, {"kind", "native"}, {"nativeId", 1}}
                                            << "Unknown native option for category queue" << "queue";
    QTest::newRow("service without id") << "shop.test" << QJsonObject{{"category", "queue"}, {"kind", "service"}}
                                        << "Missing serviceId" << "queue";
    QTest::newRow("unknown service") << "shop.test"
                                     << QJsonObject{{"category", "queue"}, {"kind", "service"}, {"serviceId", "0F8B5D2C-0000-0000-0000-000000000000"}}
                                     << "Service not found" << "queue";
    // The MySQL id is a stored one, so this gets past the lookup and fails on the type: mysql is
    // not a cache. The row before it uses an id that is not stored and gets a different message.
    QTest::newRow("mysql for the cache") << "shop.test" << QJsonObject{{"category", "cache"}, {"kind", "service"}, {"serviceId", kMysql}}
                                         << "Service does not belong to this category" << "cache";
    QTest::newRow("unknown kind") << "shop.test" << QJsonObject{{"category", "broadcasting"}, {"kind", "bogus"}}
                                  << "Unknown selection kind: bogus" << "broadcasting";
}

// Sends the row's message and checks the whole reply, then that nothing happened: the .env is byte
// for byte what it was, and no database was created. The type is added here, so the rows hold only
// what differs.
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
    // Presence is compared separately because reading a missing key also yields an empty string,
    // which would hide an empty category sent by mistake.
    QCOMPARE(result.contains("category"), !category.isEmpty());
    if (!category.isEmpty()) QCOMPARE(result.value("category").toString(), category);
    QCOMPARE(rig.env(), before);
    QVERIFY(rig.created.isEmpty());
}

// Walks one category through two choices on the same Rig. The second depends on the first: sync
// replaces the site's redis, and unmanaged then has to find redis again although the file no
// longer held it.
void StudioSitePanelTest::nativeAndUnmanaged()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "queue"}, {"kind", "native"}, {"nativeId", "sync"}});
    // The order matters to the page: the fresh state comes before the result, so when it hears of
    // the success it already has the new selection.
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

// Covers both ways a database service can be chosen. With a name the database is created first and
// the reply is awaited; without one the .env is changed within the call itself.
void StudioSitePanelTest::databaseOnAService()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "database"}, {"kind", "service"}, {"serviceId", kMysql},
                       {"database", "  shop_dev \n"}});
    // Polled because the creation need not finish within page(). The ten seconds are an upper
    // limit; the wait ends as soon as the result is there.
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    // The name was sent as two blanks, shop_dev, a blank and a line break, so this shows the
    // trimmed form reaching the service. The check on the .env below shows the same form being
    // written there.
    QCOMPARE(rig.created, QStringList{"mysql:shop_dev"});
    QCOMPARE(browser->ofType("site.action.result")[0].value("category").toString(), QString("database"));
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QVERIFY(rig.env().contains("DB_DATABASE=shop_dev"));
    QVERIFY(rig.env().contains("DB_PORT=3306"));
    // A name of blanks creates nothing and changes the .env at once (synchronously).
    browser->clear();
    rig.page(browser, {{"type", "site.service.set"}, {"category", "database"}, {"kind", "service"}, {"serviceId", kMysql},
                       {"database", "   "}});
    // Compared without waiting, which is the point of this half: with nothing to create, the
    // result must already be there when page() returns. The created list still holds just the
    // entry from the first half.
    QCOMPARE(browser->ofType("site.action.result").size(), 1);
    QCOMPARE(rig.created.size(), 1);
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
    QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
}

// The service's refusal has to stop the change before the .env is written. The page gets the
// server's own words as the error, and no site.info, since nothing about the site changed.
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

// Both interfaces are taken away: the first argument of setSeams is the tunnel share, the second
// the cloud. Each request then has to be answered in the message type its page code listens to:
// lantaro.status and cloud.status with an error field, but cloud.ship with a cloud.error whose
// text is in message.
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

// Follows one share through status, change, start, stop and token. The steps build on each other:
// the status request makes the studio observe the site, which is what fills tunnel->listener for
// the change pushed after it.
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
    // The whole object is compared, so the answer to a status request must leave out what is not
    // set: there is no sharedUrl and no error key here, unlike in the pushed form further down.
    QCOMPARE(reply, (QJsonObject{{"type", "lantaro.status"}, {"running", false}, {"tokenSet", true}, {"plan", "pro"},
                                 {"dashboardUrl", "http://127.0.0.1:4040"}}));
    // The share's changes reach the page in the full form, nulls included.
    tunnel->listener({true, QString("https://shop.lantaro.dev"), std::nullopt, std::nullopt});
    // A second message without any request from the page: the state pushed through the listener
    // was relayed by itself.
    QTRY_COMPARE(browser->ofType("lantaro.status").size(), 2);
    QCOMPARE(browser->ofType("lantaro.status")[1],
             (QJsonObject{{"type", "lantaro.status"}, {"running", true}, {"sharedUrl", "https://shop.lantaro.dev"},
                          {"dashboardUrl", QJsonValue::Null}, {"error", QJsonValue::Null}}));
    // Start only when not running; one observation per site.
    rig.page(browser, {{"type", "lantaro.start"}});
    // The fake does not start running by itself, so the test says so between the two start
    // messages. The second one must then not reach the tunnel, which leaves a single start:shop in
    // the log.
    tunnel->current.running = true;
    rig.page(browser, {{"type", "lantaro.start"}});
    rig.page(browser, {{"type", "lantaro.stop"}});
    QCOMPARE(tunnel->calls, (QStringList{"observe:shop", "start:shop", "stop:shop"}));
    // One event for two start messages: only the start that was carried out counts as a use of the
    // share.
    QCOMPARE(rig.studioEvents, QStringList{"devtools_lantaro_share"});
    tunnel->tokenError = QStringLiteral("lantaro rejected the token");
    rig.page(browser, {{"type", "lantaro.token.set"}, {"token", "tok"}});
    // Earlier replies are still recorded, so last() has something to read while the new one is
    // awaited. The rejected token must neither be reported as set nor add an event, although it
    // did reach the tunnel.
    QTRY_COMPARE(browser->ofType("lantaro.status").last().value("error").toString(), QString("lantaro rejected the token"));
    QVERIFY(!browser->ofType("lantaro.status").last().contains("tokenSet"));
    QCOMPARE(tunnel->calls.last(), QString("token:tok"));
    QCOMPARE(rig.studioEvents, QStringList{"devtools_lantaro_share"});
    // A stored token is recorded, and the page learns the account it belongs to.
    tunnel->tokenError.reset();
    rig.page(browser, {{"type", "lantaro.token.set"}, {"token", " tok2 "}});
    // The token was sent as " tok2 " and arrives as tok2. After the store succeeds, the reply
    // again carries tokenSet, here from the fake's config.
    QTRY_COMPARE(rig.studioEvents, (QStringList{"devtools_lantaro_share", "devtools_lantaro_token_set"}));
    QCOMPARE(tunnel->calls.last(), QString("token:tok2"));
    QTRY_COMPARE(browser->ofType("lantaro.status").last().value("tokenSet").toBool(), true);
}

// What the page is told instead of a share or a token: nothing reaches the tunnel client.
void StudioSitePanelTest::shareRefusals()
{
    Rig rig;
    auto tunnel = std::make_shared<FakeTunnel>();
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(tunnel, nullptr);
    auto browser = rig.attach();
    // Needs at least one recorded lantaro.status, as last() may not be used on an empty list.
    // After a clear, the tests below therefore wait for the count before they call it.
    auto lastError = [&] { return browser->ofType("lantaro.status").last().value("error").toString(); };

    // An empty token, one of blanks and a JSON null, which is what a default QJsonValue holds, all
    // get the same answer. None of them may reach storeToken, as the call log at the end confirms.
    for (const QJsonValue& token : {QJsonValue(""), QJsonValue("   "), QJsonValue()}) {
        QJsonObject message{{"type", "lantaro.token.set"}};
        if (!token.isUndefined()) message.insert("token", token);
        browser->clear();
        rig.page(browser, message);
        QTRY_COMPARE(browser->ofType("lantaro.status").size(), 1);
        QCOMPARE(lastError(), QString("Token cannot be empty"));
    }

    // The session's site is not one the tunnel can share (it went from the configuration).
    tunnel->sites.clear();
    rig.page(browser, {{"type", "lantaro.start"}});
    // Can be polled straight away because the last token refusal is still recorded; its different
    // text keeps the comparison from passing too soon.
    QTRY_COMPARE(lastError(), QString("Site not found"));
    browser->clear();
    rig.page(browser, {{"type", "lantaro.stop"}});
    // A message that must not come cannot be polled for, so the event loop gets 50 ms to deliver
    // one. Stopping a site the tunnel does not know stays silent, while starting it is answered
    // with an error.
    QTest::qWait(50);
    QVERIFY(browser->ofType("lantaro.status").isEmpty());

    // No PHP to run the tunnel client with: the status says so, with no token.
    tunnel->sites = {"shop"};
    tunnel->config = std::unexpected(QString("No PHP 8.2–8.5 installed for Lantaro"));
    rig.page(browser, {{"type", "lantaro.status.request"}});
    QTRY_COMPARE(browser->ofType("lantaro.status").size(), 1);
    // The tokenSet key must be there and be false. Comparing the QJsonValue itself matters,
    // because toBool() would also turn a missing key into false.
    QCOMPARE(browser->ofType("lantaro.status").last().value("tokenSet"), QJsonValue(false));
    QCOMPARE(lastError(), QString("No PHP 8.2–8.5 installed for Lantaro"));
    QVERIFY(!browser->ofType("lantaro.status").last().contains("plan"));

    // The observation is the only thing that got through: no token, start or stop, and no usage
    // event for any of the refused requests.
    QCOMPARE(tunnel->calls, QStringList{"observe:shop"});
    QVERIFY(rig.studioEvents.isEmpty());
}

// Only the cloud interface is given, the share stays null, so the cloud messages are shown to work
// without a tunnel.
void StudioSitePanelTest::cloudRelayed()
{
    Rig rig;
    auto cloud = std::make_shared<zenk::test::FakeCloudShip>();
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(nullptr, cloud);
    auto browser = rig.attach();
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_COMPARE(browser->ofType("cloud.status").size(), 1);
    QCOMPARE(browser->ofType("cloud.status")[0],
             (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", false}, {"shipping", false}}));
    rig.page(browser, {{"type", "cloud.connect"}});
    QCOMPARE(cloud->signIns, 1);
    // Without the worktree yet, the ship waits for it: nothing is refused or sent.
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(browser->ofType("cloud.error").isEmpty());
    // A ship that went ahead would show up as a script run on the link, so an empty list there
    // proves that the request is still held back.
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
}

// Calls the payload function directly and attaches no page, because an attach could add entries to
// rig.hosts and spoil the exact check on it. The environment is taken by reference from the hub
// and its functions read Rig's fields, so the changes made below are seen by the next call.
void StudioSitePanelTest::siteInfo()
{
    Rig rig;
    // Unknown keys answer exactly a null site.
    const auto& env = runners::RunnerHub::of(*rig.orchestrator).sitePanel().environment();
    QCOMPARE(sitepanel::siteInfoPayload(env, "orphan"), (QJsonObject{{"type", "site.info"}, {"site", QJsonValue::Null}}));

    QFile composer(rig.shopPath() + "/composer.json");
    QVERIFY(composer.open(QIODevice::WriteOnly));
    composer.write(R"({"require-dev": {"torvane/dunfy": "^1.0"}})");
    // Closing writes the buffered text to disk; before that, the payload could read an empty
    // composer.json and report no Dunfy.
    composer.close();
    rig.secured = true;
    const QJsonObject site = sitepanel::siteInfoPayload(env, "shop").value("site").toObject();
    QCOMPARE(site.value("name").toString(), QString("shop"));
    QCOMPARE(site.value("host").toString(), QString("shop.test"));
    // A single entry, although two payloads were built by now: the unknown key orphan ended the
    // first one before isolation was asked about.
    QCOMPARE(rig.hosts, QStringList{"shop.test"});   // isolation is read for the host
    QCOMPARE(site.value("path").toString(), rig.shopPath() + "/");
    QCOMPARE(site.value("secured"), QJsonValue(true));
    QCOMPARE(site.value("phpVersion").toString(), QString("8.4"));
    QCOMPARE(site.value("isolatedPhpVersion"), QJsonValue(QJsonValue::Null));
    QCOMPARE(site.value("defaultPhpVersion").toString(), QString("8.4"));
    QJsonArray versions;
    // The expected list is written out again instead of being taken from rig.php, so a wrong order
    // or a dropped version cannot pass. Arrays are compared in order, newest version first.
    for (const auto& [version, installed] : {std::pair{"8.6", false}, {"8.5", false}, {"8.4", true}, {"8.3", true},
                                             {"8.2", false}, {"8.1", false}, {"8.0", false}, {"7.4", false}})
        versions.append(QJsonObject{{"version", version}, {"installed", installed}});
    QCOMPARE(site.value("availablePhpVersions").toArray(), versions);
    QCOMPARE(site.value("hasDunfy"), QJsonValue(true));
    QCOMPARE(site.value("hasQueue"), QJsonValue(true));      // QUEUE_CONNECTION=redis
    QCOMPARE(site.value("hasDevCommand"), QJsonValue(false));
    QCOMPARE(site.value("databaseName").toString(), QString("shop"));
    const QJsonObject services = site.value("services").toObject();
    // QJsonObject returns its keys sorted, so this order says nothing about how the payload was
    // built; it shows that there are exactly these four categories.
    QCOMPARE(services.keys(), (QStringList{"broadcasting", "cache", "database", "queue"}));
    // The .env says only DB_CONNECTION=mysql, with no host or port, and that has to be enough to
    // recognise the stored MySQL service. The queue is matched to Redis in the same way.
    QCOMPARE(services.value("database").toObject().value("current").toObject(), (QJsonObject{{"kind", "service"}, {"id", kMysql}}));
    QCOMPARE(services.value("queue").toObject().value("current").toObject(), (QJsonObject{{"kind", "service"}, {"id", kRedis}}));
    // A Redis service is stored, but the .env has no line for the cache. Being installed does not
    // make a service the current choice.
    QCOMPARE(services.value("cache").toObject().value("current").toObject(), (QJsonObject{{"kind", "unmanaged"}}));

    // Without a .env: every category unmanaged, no database name, no queue.
    QVERIFY(QFile::remove(rig.shopPath() + "/.env"));
    const QJsonObject bare = sitepanel::siteInfoPayload(env, "shop").value("site").toObject();
    // Null and not an empty string, so that the page can tell "no name known" from a name that is
    // empty.
    QCOMPARE(bare.value("databaseName"), QJsonValue(QJsonValue::Null));
    QCOMPARE(bare.value("hasQueue"), QJsonValue(false));
    for (const char* category : {"database", "queue", "cache", "broadcasting"})
        QCOMPARE(bare.value("services").toObject().value(category).toObject().value("current").toObject(),
                 (QJsonObject{{"kind", "unmanaged"}}));
}

// Checks how stored services, catalogue and .env are combined for each category. It needs no Rig:
// the function takes a folder ending in a slash and the two lists, and everything it reports
// follows from them.
void StudioSitePanelTest::servicesPayload()
{
    QTemporaryDir site;
    QFile dotenv(site.path() + "/.env");
    QVERIFY(dotenv.open(QIODevice::WriteOnly));
    dotenv.write("CACHE_STORE=file\nBROADCAST_CONNECTION=log\nDB_CONNECTION=sqlite\n");
    dotenv.close();
    const QList<SiteServiceRecord> stored{{kRedis, "Redis", "redis", "6379", "7", ""},
                                          {"S-1", "Search", "meilisearch", "7700", "1", ""}};
    // Chosen to hit the filtering rules: redis is already stored, valkey appears twice,
    // meilisearch fits no category, and mariadb and mysql both belong to the database. For the
    // queue this must shrink to one offer, valkey under the name Valkey.
    const QList<AvailableServiceEntry> catalogue{{"redis", "Redis"}, {"valkey", "Valkey"}, {"valkey", "Valkey 8"},
                                                 {"meilisearch", "Meilisearch"}, {"mariadb", "MariaDB"}, {"mysql", "MySQL"}};
    const QJsonObject payload = sitepanel::siteServicesPayload(site.path() + "/", stored, catalogue);
    const QJsonArray redisOnly{QJsonObject{{"id", kRedis}, {"name", "Redis"}, {"type", "redis"}, {"port", "6379"}}};
    for (const char* category : {"queue", "cache"}) {
        const QJsonObject c = payload.value(category).toObject();
        QCOMPARE(c.value("installed").toArray(), redisOnly);
        // One entry per type, named after the catalogue's first of it; installed types left out.
        QCOMPARE(c.value("available").toArray(), (QJsonArray{QJsonObject{{"type", "valkey"}, {"name", "Valkey"}}}));
    }
    const QJsonObject database = payload.value("database").toObject();
    QCOMPARE(database.value("installed").toArray(), QJsonArray());
    // The size together with the two contains checks pins down the content but not the order, so
    // the database offers may be sorted differently without breaking this test.
    QCOMPARE(database.value("available").toArray().size(), 2);
    QVERIFY(database.value("available").toArray().contains(QJsonObject{{"type", "mysql"}, {"name", "MySQL"}}));
    QVERIFY(database.value("available").toArray().contains(QJsonObject{{"type", "mariadb"}, {"name", "MariaDB"}}));
    QCOMPARE(database.value("native").toArray(), (QJsonArray{QJsonObject{{"id", "sqlite"}, {"name", "SQLite"}, {"type", "native"}}}));
    QCOMPARE(payload.value("cache").toObject().value("native").toArray().size(), 3);
    QCOMPARE(payload.value("broadcasting").toObject().value("installed").toArray(), QJsonArray());
    QCOMPARE(payload.value("broadcasting").toObject().value("available").toArray(), QJsonArray());
    // The search service serves no category.
    QVERIFY(!QJsonDocument(payload).toJson().contains("meilisearch"));
    // The values sqlite, file and log in the .env name options that need no service, so each is
    // reported as native with that value as its id. The queue has no line in the file and stays
    // unmanaged.
    QCOMPARE(database.value("current").toObject(), (QJsonObject{{"kind", "native"}, {"id", "sqlite"}}));
    QCOMPARE(payload.value("cache").toObject().value("current").toObject(), (QJsonObject{{"kind", "native"}, {"id", "file"}}));
    QCOMPARE(payload.value("broadcasting").toObject().value("current").toObject(), (QJsonObject{{"kind", "native"}, {"id", "log"}}));
    QCOMPARE(payload.value("queue").toObject().value("current").toObject(), (QJsonObject{{"kind", "unmanaged"}}));
}

// Two pages are open on the same site and only one asks. Both must get exactly one site.info, so a
// page that did not ask is kept up to date as well.
void StudioSitePanelTest::siteInfoRequestReachesEveryPage()
{
    Rig rig;
    auto asking = rig.attach();
    auto other = rig.attach();
    asking->clear();   // the second page's attach is not what this reads
    rig.page(asking, {{"type", "site.info.request"}});
    QCOMPARE(asking->types(false), QStringList{"site.info"});
    QCOMPARE(other->types(false), QStringList{"site.info"});
    QCOMPARE(other->ofType("site.info")[0].value("site").toObject().value("name").toString(), QString("shop"));
}

// Messages for site.action that must be refused, with the action that has to be echoed and the
// error. The empty action is echoed as an empty string, and the error then ends after the colon
// and a blank.
void StudioSitePanelTest::siteActionFailures_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    QTest::newRow("site not found") << "orphan.test" << QJsonObject{{"action", "secure"}} << "secure" << "Site not found";
    QTest::newRow("empty action") << "shop.test" << QJsonObject{} << "" << "Unknown action: ";
    QTest::newRow("unknown action") << "shop.test" << QJsonObject{{"action", "reboot"}} << "reboot" << "Unknown action: reboot";
    QTest::newRow("isolate without version") << "shop.test" << QJsonObject{{"action", "isolate"}} << "isolate" << "Missing PHP version";
    QTest::newRow("isolate empty version") << "shop.test" << QJsonObject{{"action", "isolate"}, {"version", ""}} << "isolate"
                                           << "Missing PHP version";
    // The number 8.3 counts as no version at all, although the text "8.3" would name an installed
    // one.
    QTest::newRow("version not a string") << "shop.test" << QJsonObject{{"action", "isolate"}, {"version", 8.3}} << "isolate"
                                          << "Missing PHP version";
    // Versions are matched whole against the known list: 8.3.1 is not shortened to 8.3, even
    // though that one is installed.
    QTest::newRow("version with a patch") << "shop.test" << QJsonObject{{"action", "isolate"}, {"version", "8.3.1"}} << "isolate"
                                          << "Unknown PHP version: 8.3.1";
    QTest::newRow("unknown version") << "shop.test" << QJsonObject{{"action", "isolate"}, {"version", "5.6"}} << "isolate"
                                     << "Unknown PHP version: 5.6";
}

// Compares the complete reply, so an extra key such as a category would fail it. Neither a command
// nor a PHP install may have been started.
void StudioSitePanelTest::siteActionFailures()
{
    QFETCH(QString, site);
    QFETCH(QJsonObject, message);
    QFETCH(QString, action);
    QFETCH(QString, error);
    Rig rig;
    auto browser = rig.attach(site);
    message.insert("type", "site.action");
    rig.page(browser, message);
    QTRY_COMPARE(browser->types(false), QStringList{"site.action.result"});
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", action}, {"success", false}, {"error", error}}));
    QVERIFY(rig.commands.isEmpty());
    QVERIFY(rig.phpInstalls.isEmpty());
    // A refused action is tracked too, under the name the page sent. For the empty action the
    // entry is devtools_site_action: with nothing after the colon.
    QCOMPARE(rig.tracked, QStringList{"devtools_site_action:" + action});
}

// Lists for each action the commands it runs, what it opens and which messages come back. The
// opened column holds only the prefix, because the temporary folder's path is not known until the
// test has built its Rig.
void StudioSitePanelTest::siteActions_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("types");
    // Actions that change the site send a fresh site.info before the result. Opening the editor or
    // the folder changes nothing, so those rows expect the result alone.
    const QStringList changed{"site.info", "site.action.result"};
    QTest::newRow("open-ide") << QJsonObject{{"action", "open-ide"}} << QStringList() << QStringList{"editor:"}
                              << QStringList{"site.action.result"};
    QTest::newRow("open-finder") << QJsonObject{{"action", "open-finder"}} << QStringList() << QStringList{"folder:"}
                                 << QStringList{"site.action.result"};
    QTest::newRow("secure") << QJsonObject{{"action", "secure"}} << QStringList{"shop:secure"} << QStringList() << changed;
    QTest::newRow("unsecure") << QJsonObject{{"action", "unsecure"}} << QStringList{"shop:unsecure"} << QStringList() << changed;
    QTest::newRow("unisolate") << QJsonObject{{"action", "unisolate"}} << QStringList{"shop:unisolate"} << QStringList() << changed;
    // An installed version is pinned at once: no install messages.
    QTest::newRow("isolate installed") << QJsonObject{{"action", "isolate"}, {"version", "8.3"}} << QStringList{"shop:isolate:8.3"}
                                       << QStringList() << changed;
}

// The result is awaited first, since the command may run on a pool thread. Once it has arrived the
// command is over, so the logs can be read here without taking the lock.
void StudioSitePanelTest::siteActions()
{
    QFETCH(QJsonObject, message);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, types);
    Rig rig;
    auto browser = rig.attach();
    message.insert("type", "site.action");
    rig.page(browser, message);
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    QCOMPARE(browser->types(false), types);
    const QJsonObject result = browser->ofType("site.action.result")[0];
    QCOMPARE(result, (QJsonObject{{"type", "site.action.result"}, {"action", message.value("action")}, {"success", true}}));
    QCOMPARE(rig.commands, commands);
    // Completes the expected entries with the path of this run, so editor: becomes editor:
    // followed by the shop's folder and its closing slash.
    for (QString& o : opened) o += rig.shopPath() + "/";
    QCOMPARE(rig.opened, opened);
    QVERIFY(rig.phpInstalls.isEmpty());
}

// Follows the whole path for a version that is not installed: the install is requested, progress
// is relayed, and only after completion does the isolate command run. The test plays the installer
// and calls the kept callbacks itself.
void StudioSitePanelTest::isolateInstallsPhpFirst()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.action"}, {"action", "isolate"}, {"version", "8.2"}});
    QCOMPARE(rig.phpInstalls, QStringList{"8.2"});
    QVERIFY(rig.commands.isEmpty());   // nothing is pinned before the install ends
    // Progress and completion may come from any thread.
    std::thread([&] { rig.phpProgress(0.5); }).join();
    // Two by now: started, sent when the install was requested, and the 0.5 reported from the
    // other thread. The thread was joined, so only the delivery to the page is still awaited.
    QTRY_COMPARE(browser->ofType("php.install.progress").size(), 2);
    // Index 4 is 8.2. It has to be marked before phpDone is called, because the site.info sent on
    // completion reads this list.
    rig.php[4].installed = true;
    std::thread([&] { rig.phpDone({}); }).join();
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    // The two site.info messages have different causes: the first follows the finished install,
    // the second the pinning of the version. The result comes last, after both.
    QCOMPARE(browser->types(false), (QStringList{"php.install.progress", "php.install.progress", "php.install.progress",
                                                 "site.info", "site.info", "site.action.result"}));
    const auto progress = browser->ofType("php.install.progress");
    QCOMPARE(progress[0], (QJsonObject{{"type", "php.install.progress"}, {"version", "8.2"}, {"state", "started"}}));
    QCOMPARE(progress[1], (QJsonObject{{"type", "php.install.progress"}, {"version", "8.2"}, {"state", "progress"}, {"progress", 0.5}}));
    QCOMPARE(progress[2], (QJsonObject{{"type", "php.install.progress"}, {"version", "8.2"}, {"state", "completed"}}));
    // The first site.info (to every page) already shows the new version installed.
    const QJsonArray versions = browser->ofType("site.info")[0].value("site").toObject().value("availablePhpVersions").toArray();
    QCOMPARE(versions[4].toObject(), (QJsonObject{{"version", "8.2"}, {"installed", true}}));
    QCOMPARE(rig.commands, QStringList{"shop:isolate:8.2"});
    QCOMPARE(browser->ofType("site.action.result")[0].value("success").toBool(), true);
}

// The page learns why the install failed, in the installer's words.
void StudioSitePanelTest::isolateWhenTheInstallFails_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("error");
    QTest::newRow("the installer's sentence") << "Zenk couldn't install PHP 7.4: the download host answered 404."
                                              << "Failed to install PHP 7.4: the download host answered 404.";
    QTest::newRow("a reason of its own") << "No space left on device" << "Failed to install PHP 7.4: No space left on device";
    QTest::newRow("no reason") << "" << "Failed to install PHP 7.4";
}

// Completion is called on the test's own thread this time, with an error. The page gets started,
// failed and the result, but no site.info, and the version is never pinned because the command
// list stays empty.
void StudioSitePanelTest::isolateWhenTheInstallFails()
{
    QFETCH(QString, reason);
    QFETCH(QString, error);
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.action"}, {"action", "isolate"}, {"version", "7.4"}});
    rig.phpDone(std::unexpected(reason));
    QTRY_COMPARE(browser->ofType("site.action.result").size(), 1);
    QCOMPARE(browser->types(false), (QStringList{"php.install.progress", "php.install.progress", "site.action.result"}));
    QCOMPARE(browser->ofType("php.install.progress")[1].value("state").toString(), QString("failed"));
    QCOMPARE(browser->ofType("site.action.result")[0].value("error").toString(), error);
    QVERIFY(rig.commands.isEmpty());
}

// Refusals of site.service.install. Category and type are compared exactly, so a trailing blank or
// a capital letter is enough to be refused. Unlike site.service.set, the reply always carries the
// category as it was sent, even an unknown one or one for an unknown site.
void StudioSitePanelTest::serviceInstallRefused_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("error");
    QTest::newRow("trailing space") << "shop.test" << QJsonObject{{"category", "database "}, {"serviceType", "mysql"}}
                                    << "database " << "Unknown category: database ";
    QTest::newRow("redis for the database") << "shop.test" << QJsonObject{{"category", "database"}, {"serviceType", "redis"}}
                                            << "database" << "Service does not belong to this category";
    QTest::newRow("type in another case") << "shop.test" << QJsonObject{{"category", "cache"}, {"serviceType", "Redis"}}
                                          << "cache" << "Service does not belong to this category";
    QTest::newRow("site not found") << "orphan.test" << QJsonObject{{"category", "queue"}, {"serviceType", "valkey"}}
                                    << "queue" << "Site not found";
}

// The replies are compared without waiting, so a refusal has to be complete when page() returns.
// The installer must not have been called.
void StudioSitePanelTest::serviceInstallRefused()
{
    QFETCH(QString, site);
    QFETCH(QJsonObject, message);
    QFETCH(QString, category);
    QFETCH(QString, error);
    Rig rig;
    auto browser = rig.attach(site);
    message.insert("type", "site.service.install");
    rig.page(browser, message);
    QCOMPARE(browser->types(false), QStringList{"site.action.result"});
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", "site.service.install"}, {"category", category},
                          {"success", false}, {"error", error}}));
    QVERIFY(rig.serviceInstalls.isEmpty());
}

// The envUntouched column separates the row where the service is installed but not chosen for the
// site. Both services listen on other ports than the ones Rig has stored, 3307 and 6380, so the
// lines found afterwards can only come from the new service.
void StudioSitePanelTest::serviceInstall_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<SiteServiceRecord>("service");
    QTest::addColumn<QStringList>("lines");     // lines the .env must hold afterwards
    QTest::addColumn<bool>("envUntouched");
    const SiteServiceRecord maria{"0F8B5D2C-1111-4A4A-9C9C-0000000000AA", "MariaDB", "mariadb", "3307", "11",
                                  "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3307\nDB_DATABASE=zenk"};
    const SiteServiceRecord valkey{"0F8B5D2C-1111-4A4A-9C9C-0000000000BB", "Valkey", "valkey", "6380", "8",
                                   "REDIS_HOST=127.0.0.1\nREDIS_PORT=6380"};
    // The site keeps its database name; the service's own DB_DATABASE is dropped.
    QTest::newRow("database wired") << "database" << QJsonObject{} << maria
                                    << QStringList{"DB_PORT=3307", "DB_DATABASE=shop", "DB_CONNECTION=mysql"} << false;
    // The text "no" is not the value false, so the service is still wired; only the last row, with
    // a real false, leaves the .env alone. Valkey is written as the driver redis, under both
    // CACHE_DRIVER and CACHE_STORE.
    QTest::newRow("cache wired") << "cache" << QJsonObject{{"wire", "no"}} << valkey
                                 << QStringList{"REDIS_PORT=6380", "CACHE_DRIVER=redis", "CACHE_STORE=redis"} << false;
    QTest::newRow("not wired") << "queue" << QJsonObject{{"wire", false}} << valkey << QStringList() << true;
}

// Runs an install to its end, with progress and completion reported from other threads, and checks
// the messages, the .env and the selection shown to the page.
void StudioSitePanelTest::serviceInstall()
{
    QFETCH(QString, category);
    QFETCH(QJsonObject, extra);
    QFETCH(SiteServiceRecord, service);
    QFETCH(QStringList, lines);
    QFETCH(bool, envUntouched);
    Rig rig;
    const QByteArray before = rig.env();
    auto browser = rig.attach();
    QJsonObject message{{"type", "site.service.install"}, {"category", category}, {"serviceType", service.type}};
    for (auto it = extra.begin(); it != extra.end(); ++it) message.insert(it.key(), it.value());
    rig.page(browser, message);
    QCOMPARE(rig.serviceInstalls, QStringList{service.type});
    // Tracked at the request, before the install has ended, so the event says nothing about its
    // success.
    QCOMPARE(rig.tracked, QStringList{"devtools_service_install:" + category + ":" + service.type});
    std::thread([&] { rig.serviceProgress(0.25); }).join();
    // Stored before completion is reported, as the site.info that follows looks for the service in
    // this list. Without it the new selection could not be shown under its id.
    rig.stored << service;
    std::thread([&] { rig.serviceDone(service, std::nullopt); }).join();
    QTRY_COMPARE(browser->ofType("site.action.result").size(), 1);
    // Needs a wait of its own, because the second site.info comes after the result. Comparing the
    // types right after the result could miss it.
    QTRY_COMPARE(browser->ofType("site.info").size(), 2);   // the session's, then every page's
    QCOMPARE(browser->types(false), (QStringList{"service.install.progress", "service.install.progress", "service.install.progress",
                                                 "site.info", "site.action.result", "site.info"}));
    const auto progress = browser->ofType("service.install.progress");
    QCOMPARE(progress[1], (QJsonObject{{"type", "service.install.progress"}, {"category", category}, {"serviceType", service.type},
                                       {"state", "progress"}, {"progress", 0.25}}));
    QCOMPARE(progress[2].value("state").toString(), QString("completed"));
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", "site.service.install"}, {"category", category},
                          {"success", true}, {"serviceId", service.id}}));
    const QString env = QString::fromUtf8(rig.env());
    if (envUntouched) QCOMPARE(rig.env(), before);
    // The line break is part of the search, so DB_DATABASE=shop is not satisfied by a longer name
    // such as shop_dev. On failure the whole .env is printed.
    for (const QString& line : lines) QVERIFY2(env.contains(line + "\n"), qPrintable(env));
    if (!envUntouched) {
        // Read from the first site.info, the one sent before the result. It must already name the
        // new service, although the rig's older service of the same category is still stored next
        // to it.
        const QJsonObject current = browser->ofType("site.info")[0].value("site").toObject().value("services").toObject()
                                        .value(category).toObject().value("current").toObject();
        QCOMPARE(current, (QJsonObject{{"kind", "service"}, {"id", service.id}}));
    }
}

// Two failures at different points. In the first the install itself fails and nothing is written;
// in the second the install succeeds and the step after it, writing the .env, does not.
void StudioSitePanelTest::serviceInstallFails()
{
    Rig rig;
    const QByteArray before = rig.env();
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.service.install"}, {"category", "queue"}, {"serviceType", "redis"}});
    rig.serviceDone(std::nullopt, QStringLiteral("Port 6379 is already in use"));
    QTRY_COMPARE(browser->ofType("site.action.result").size(), 1);
    QCOMPARE(browser->types(false), (QStringList{"service.install.progress", "service.install.progress", "site.action.result"}));
    QCOMPARE(browser->ofType("service.install.progress")[1].value("state").toString(), QString("failed"));
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", "site.service.install"}, {"category", "queue"},
                          {"success", false}, {"error", "Port 6379 is already in use"}}));
    QCOMPARE(rig.env(), before);

    // Installed, but the .env cannot be written: the service stays, the page hears why.
    browser->clear();
    // The file and its folder both lose the right to write. The file alone would not be enough,
    // since in a writable folder it can be replaced by a new one whatever its own rights are. This
    // holds for an ordinary user; root may write regardless.
    QFile::setPermissions(rig.shopPath() + "/.env", QFile::ReadOwner);
    QFile::setPermissions(rig.shopPath(), QFile::ReadOwner | QFile::ExeOwner);
    rig.page(browser, {{"type", "site.service.install"}, {"category", "queue"}, {"serviceType", "valkey"}});
    rig.serviceDone(SiteServiceRecord{"V", "Valkey", "valkey", "6380", "8", "REDIS_PORT=6380"}, std::nullopt);
    QTRY_COMPARE(browser->ofType("site.action.result").size(), 1);
    // The rights are given back before the checks, because a failing QCOMPARE leaves the function
    // at once and the temporary folder could then not be emptied.
    QFile::setPermissions(rig.shopPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(rig.shopPath() + "/.env", QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(browser->ofType("site.action.result")[0].value("error").toString(), QString("Service installed but failed to update .env"));
    // With the .env not updated, the reply reports a failure without naming the service, and no
    // site.info is sent.
    QVERIFY(!browser->ofType("site.action.result")[0].contains("serviceId"));
    QVERIFY(browser->ofType("site.info").isEmpty());
}

// Pairs each request with its full reply and with the server that must have been asked. In the
// listed column none is the site's default server, used when no service is named, and mysql is the
// type of the chosen service.
void StudioSitePanelTest::databases_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<std::optional<QString>>("listError");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("listed");   // "" when the tool must not run
    QTest::newRow("default server") << "shop.test" << QJsonObject{} << std::optional<QString>()
                                    << QJsonObject{{"databases", QJsonArray{"shop", "shop_test"}}} << "none";
    QTest::newRow("a database service") << "shop.test" << QJsonObject{{"serviceId", kMysql}} << std::optional<QString>()
                                        << QJsonObject{{"databases", QJsonArray{"shop", "shop_test"}}, {"serviceId", kMysql}}
                                        << "mysql";
    // Redis is stored, but it holds no databases to list, so it is answered like an id that does
    // not exist. The id is sent back in both cases, which lets the page match the error to its
    // request.
    QTest::newRow("a redis service") << "shop.test" << QJsonObject{{"serviceId", kRedis}} << std::optional<QString>()
                                     << QJsonObject{{"databases", QJsonArray()}, {"error", "Service not found"}, {"serviceId", kRedis}}
                                     << "";
    QTest::newRow("unknown service") << "shop.test" << QJsonObject{{"serviceId", "nope"}} << std::optional<QString>()
                                     << QJsonObject{{"databases", QJsonArray()}, {"error", "Service not found"}, {"serviceId", "nope"}}
                                     << "";
    // An id that is not a string is treated as if none had been sent: the default server is listed
    // and the reply has no serviceId.
    QTest::newRow("id not a string") << "shop.test" << QJsonObject{{"serviceId", 7}} << std::optional<QString>()
                                     << QJsonObject{{"databases", QJsonArray{"shop", "shop_test"}}} << "none";
    QTest::newRow("listing fails") << "shop.test" << QJsonObject{} << std::optional<QString>("Zenk couldn't list the databases on this server")
                                   << QJsonObject{{"databases", QJsonArray()}, {"error", "Zenk couldn't list the databases on this server"}}
                                   << "none";
    QTest::newRow("site not found") << "orphan.test" << QJsonObject{} << std::optional<QString>()
                                    << QJsonObject{{"databases", QJsonArray()}, {"error", "Site not found"}} << "";
}

// The rows leave out the type, which is added to both the message and the expected reply here.
// Since whole objects are compared, a row without an error also proves that no error key was sent.
void StudioSitePanelTest::databases()
{
    QFETCH(QString, site);
    QFETCH(QJsonObject, message);
    QFETCH(std::optional<QString>, listError);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, listed);
    Rig rig;
    rig.listError = listError;
    auto browser = rig.attach(site);
    message.insert("type", "site.databases.request");
    rig.page(browser, message);
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.databases").size(), 1, 10000);
    reply.insert("type", "site.databases");
    QCOMPARE(browser->ofType("site.databases")[0], reply);
    // Either no call or exactly one, with the site's path and the type joined by a bar. A refused
    // request must not have reached the listing at all.
    QCOMPARE(rig.listed, listed.isEmpty() ? QStringList() : QStringList{rig.shopPath() + "/|" + listed});
}

// Three requests in a row: a change that works, one that the tool refuses, and one for a site that
// is not known. The log rig.used grows over all of them, which the last check counts on.
void StudioSitePanelTest::databaseSet()
{
    Rig rig;
    auto browser = rig.attach();
    rig.page(browser, {{"type", "site.database.set"}, {"database", "shop_v2"}});
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    QCOMPARE(rig.used, QStringList{"shop_v2:use"});   // no create unless asked
    QCOMPARE(browser->types(false), (QStringList{"site.info", "site.action.result"}));
    QCOMPARE(browser->ofType("site.info")[0].value("site").toObject().value("databaseName").toString(), QString("shop_v2"));
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", "site.database.set"}, {"success", true}}));
    QCOMPARE(rig.tracked, QStringList{"devtools_site_action:database-set"});

    browser->clear();
    rig.useError = QStringLiteral("Failed to update .env");
    rig.page(browser, {{"type", "site.database.set"}, {"database", "other"}, {"create", "yes"}});
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("site.action.result").size(), 1, 10000);
    // The text "yes" counts as asking for creation, while the first message had no create key and
    // led to :use. The call is logged although it then fails.
    QCOMPARE(rig.used.last(), QString("other:create"));
    QCOMPARE(browser->types(false), QStringList{"site.action.result"});
    QCOMPARE(browser->ofType("site.action.result")[0],
             (QJsonObject{{"type", "site.action.result"}, {"action", "site.database.set"}, {"success", false},
                          {"error", "Failed to update .env"}}));

    browser->clear();
    auto orphan = rig.attach("orphan.test");
    rig.page(orphan, {{"type", "site.database.set"}, {"database", "x"}});
    QCOMPARE(orphan->ofType("site.action.result")[0].value("error").toString(), QString("Site not found"));
    // Still two, shop_v2 and other: the request from orphan.test was refused before the database
    // tool was called.
    QCOMPARE(rig.used.size(), 2);
}

// QCoreApplication is enough, as the tests need an event loop but no windows. The .moc file is
// included because a class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(StudioSitePanelTest)
#include "tst_studio_runners_sitepanel.moc"
