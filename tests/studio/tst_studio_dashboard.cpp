// The build dashboard: its sockets never get a site session, its page messages against
// the scripted sidecar, the projects list (workspaces left out, query, limit, recent
// order), titles and favicons read from real loopback pages with their caches, and the
// agent activity notice.
#include "FakeSidecar.h"
#include "StudioTestKit.h"
#include "../siteswindow/inspector/LoopbackHttpServer.h"

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "studio/BuildDashboardSession.h"
#include "sites/SitesViewModel.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "sites/SiteAddress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/time.h>

using namespace zenk;
using zenk::test::FakeSidecar;
using zenk::test::LoopbackHttpServer;
using zenk::test::RecordingBrowser;

namespace {

// Both ends of the rig's socket use this one value: the fake sidecar is built with it, and the
// client's token callback returns it.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The arguments come in a different order from the fields: here the path precedes the address,
// while the fields take the address first. An empty `url` makes a site without an address.
KestroSitePtr makeSite(const QString& name, const QString& path, const QString& url)
{
    return std::make_shared<KestroSite>(KestroSite::Fields{nullptr, name, QString(), url, path, "8.3"});
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the members.
QStringList names(const QList<KestroSitePtr>& sites)
{
    QStringList out;
    for (const auto& s : sites) out << s->site();
    return out;
}

// A message without "projects", even the empty object that stands for no answer, gives an empty
// list. A test that expects no names must therefore check something else too, such as "total".
QStringList projectNames(const QJsonObject& message)
{
    QStringList out;
    for (const QJsonValue& p : message.value("projects").toArray()) out << p.toObject().value("name").toString();
    return out;
}

// Sets a folder's modification time `secondsAgo` seconds back.
void age(const QString& path, int secondsAgo)
{
    struct timeval times[2];
    // The first entry is the access time and the second the modification time. Both get the same
    // whole second, so two folders given the same age in one run tie, unless the clock ticks over
    // between the calls.
    times[0].tv_sec = times[1].tv_sec = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    times[0].tv_usec = times[1].tv_usec = 0;
    // The folder must exist already, as utimes creates nothing. A failed comparison returns from
    // this helper only; the test is marked as failed but its caller goes on.
    QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// The value lives in the configuration file, not in a rig, so it outlasts the test that sets it.
// Tests that use it therefore end by passing nullopt, which means no last site.
void setLastSite(const std::optional<QString>& path)
{
    ZenkConfig::update([path](ZenkConfig& config) { config.lastSite = path; });
}

// The application's notices ("ShowSettingsPanel", "openSites", ...) as they are posted.
struct NoticeLog {
    QList<QPair<QString, QVariantMap>> notices;
    QMetaObject::Connection connection;
    NoticeLog()
    {
        // There is no receiver object in this connection and the lambda holds `this`, so the log
        // has to stay where it was built. Copying or moving it would leave the lambda writing to
        // the old place.
        connection = QObject::connect(&AppEvents::shared(), &AppEvents::notified,
                                      [this](const QString& name, const QVariantMap& info) { notices.append({name, info}); });
    }
    // Nothing else would end the connection: the shared event object lives on after the test, and
    // its next notice would call a lambda whose log is gone.
    ~NoticeLog() { QObject::disconnect(connection); }
};

// The orchestrator with its real sidecar client against the scripted sidecar; the
// dashboard lists `sites` (the parked folder holds "shop" for a real site session).
struct Rig {
    // Declared first and so destroyed last: the folders are still on disk while the orchestrator
    // and the client shut down.
    QTemporaryDir root;
    FakeSidecar sidecar{kToken};
    // Stands before the orchestrator, which is handed a plain pointer to it. Members are destroyed
    // in reverse order, so the orchestrator goes while the client still exists.
    std::unique_ptr<DevtoolsClient> client;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    // Read through a callback each time the dashboard loads its sites, so a test may fill or
    // replace the list after the rig is built, even with pages attached.
    QList<KestroSitePtr> sites;
    // Names of sites the dashboard must leave out, also read at call time. This set is separate
    // from the orchestrator's own workspace lookup, which finds none in this rig.
    QSet<QString> workspaces;
    // The usage events that got past the orchestrator, in order, each with the properties that
    // were left.
    QList<QPair<QString, QVariantMap>> tracked;

    // The steps depend on each other: the sidecar has to listen before its port can be given to
    // the client, and the orchestrator needs the client. The two callbacks that join client and
    // orchestrator come last, when both exist.
    Rig()
    {
        sidecar.installDefaultReplies();
        QVERIFY(sidecar.listen());
        // The rig's root is the parked folder, so this directory is what lets a socket for
        // "shop.test" open a real site session.
        QDir().mkpath(root.path() + "/shop");
        client = std::make_unique<DevtoolsClient>("127.0.0.1", sidecar.port(), [] { return std::optional<QString>(kToken); });
        DevtoolsOrchestrator::Environment env;
        const QString folder = root.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        // This callback and the dashboard ones below hold `this`, so a rig must stay where it was
        // constructed.
        env.track = [this](const QString& name, const QVariantMap& props) { tracked.append({name, props}); };
        env.buildDashboard.loadSites = [this] { return sites; };
        env.buildDashboard.workspaceSites = [this] { return workspaces; };
        // The local suffix that tests rely on when they attach as "shop.test" or as the dashboard
        // key followed by ".test".
        env.buildDashboard.tld = [] { return QStringLiteral("test"); };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, client.get());
        client->onMessage = [this](const QJsonValue& m) { orchestrator->routeSidecarMessage(m); };
        client->onStatusChange = [this](const DevtoolsClient::Status& s) { orchestrator->clientStatusChanged(s); };
    }
    // Without an argument the socket is a dashboard page; a site's host name asks for a site
    // session instead. One round of the event loop delivers what was queued while connecting, but
    // answers from the sidecar cross a socket and still have to be waited for.
    std::shared_ptr<RecordingBrowser> attach(const QString& site = BuildDashboardSession::siteKey)
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        return browser;
    }
    // Takes raw bytes so that a test can also send frames that are not valid JSON. After the event
    // round, whatever the dashboard answers by itself has been recorded and can be checked without
    // waiting.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QByteArray& text)
    {
        orchestrator->receiveBrowserMessage(text, browser);
        QCoreApplication::processEvents();
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        page(browser, QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    // A folder of its own for a listed site, `secondsAgo` old.
    KestroSitePtr addSite(const QString& name, int secondsAgo, const QString& url = {})
    {
        // The folders sit one level below the parked folder, under "listed".
        const QString path = root.path() + "/listed/" + name;
        QDir().mkpath(path);
        // Has to come after the folder is made and before anything is written into it, since
        // adding an entry would set the modification time to now.
        age(path, secondsAgo);
        // The default host does not exist, so an ordinary listing finds no page to read a title
        // from. An empty `url` also selects this default; a site with no address at all has to be
        // built with makeSite and appended by hand.
        auto site = makeSite(name, path + "/", url.isEmpty() ? "http://" + name + ".invalid-tld/" : url);
        sites.append(site);
        return site;
    }
};

} // namespace

// Qt Test runs the private slots one by one and calls a slot once for each row of the slot named
// after it with "_data". Most tests build their own rig, so sockets, caches and recorded messages
// start empty; the configuration file and the application's event object lie outside it.
class StudioDashboardTest : public QObject {
    Q_OBJECT
private slots:
    void dashboardSocketsNeverGetASession_data();
    void dashboardSocketsNeverGetASession();
    void everyPageGetsTheModels();
    void openCodeMessagesGoToTheSidecar();
    void providersReachTheDashboard();
    void theEnginesStateReachesTheDashboard();
    void aProjectWithoutAddressSaysWhy();
    void modelsRefreshIsForced();
    void windowsOpenThroughTheShellsNotices_data();
    void windowsOpenThroughTheShellsNotices();
    void defaultModelWrittenOnlyWhenItDiffers();
    void otherFramesAreIgnored();
    void projectsListAndSearch();
    void recentActivityOrder_data();
    void recentActivityOrder();
    void dashboardAddress();
    void titlesAndFavicons();
    void agentActivity();
};

// Both rows must be recognised as the same dashboard key, so neither letter case nor the local
// suffix may matter.
void StudioDashboardTest::dashboardSocketsNeverGetASession_data()
{
    QTest::addColumn<QString>("site");
    QTest::newRow("as the page sends it") << "__zenk-build__";
    QTest::newRow("capitals and the local suffix") << "__ZENK-BUILD__.test";
}

// Follows one dashboard socket from connecting to closing and checks at each stage that the list
// of site sessions stays empty.
void StudioDashboardTest::dashboardSocketsNeverGetASession()
{
    QFETCH(QString, site);
    Rig rig;
    rig.addSite("alpha", 10);
    auto page = rig.attach(site);
    QVERIFY(!page->closed);
    QVERIFY(rig.orchestrator->sessions().isEmpty());
    QVERIFY(rig.orchestrator->hasBuildDashboard());
    QCOMPARE(rig.orchestrator->buildDashboard().browsers().size(), 1);
    // No site session's greeting reaches the page.
    QVERIFY(page->ofType("session.ready").isEmpty());
    QVERIFY(page->ofType("error").isEmpty());

    // Its frames reach the dashboard, analytics excepted, which go to the usage events.
    rig.page(page, {{"type", "projects.list"}});
    // Checked without waiting: the list is answered within the page call and needs nothing from
    // the sidecar.
    QCOMPARE(page->ofType("projects").size(), 1);
    // They pass the gate: the event's own properties and the widget's version only.
    rig.page(page, {{"type", "analytics.track"},
                    {"event", "studio_dashboard_opened"},
                    {"props", QJsonObject{{"from", "menu"}, {"widget_version", "1.2.3"}}}});
    // This event does not pass, so the count below stays at one after two analytics frames.
    rig.page(page, {{"type", "analytics.track"}, {"event", "studio_closed"}, {"props", QJsonObject()}});
    QCOMPARE(rig.tracked.size(), 1);
    QCOMPARE(rig.tracked[0].first, QString("studio_dashboard_opened"));
    // "from" was sent along but is gone, while "widget_version" is kept.
    QCOMPARE(rig.tracked[0].second, (QVariantMap{{"widget_version", "1.2.3"}}));
    QVERIFY(rig.orchestrator->sessions().isEmpty());

    // Closing drops the page; later frames of that socket reach nothing.
    rig.orchestrator->browserDisconnected(page);
    QCoreApplication::processEvents();
    QVERIFY(rig.orchestrator->buildDashboard().browsers().isEmpty());
    // The recorder outlives the disconnect because the test still holds it. Emptying it makes any
    // frame that is sent to the closed socket afterwards visible.
    page->clear();
    rig.page(page, {{"type", "projects.list"}});
    QVERIFY(page->all().isEmpty());
    QVERIFY(rig.orchestrator->sessions().isEmpty());
}

void StudioDashboardTest::everyPageGetsTheModels()
{
    Rig rig;
    auto first = rig.attach();
    // The first page asks for the list without force; the sidecar's answer reaches it.
    QTRY_COMPARE(first->ofType("models").size(), 1);
    // The two names come from the fake sidecar's default replies.
    QCOMPARE(first->ofType("models")[0].value("models").toArray(), (QJsonArray{"claude-sonnet", "gpt-5"}));
    QCOMPARE(rig.sidecar.receivedOfType("models.list").size(), 1);
    // The sidecar stops answering: what a second page gets now comes from the cache, and
    // the first page gets it again too.
    rig.sidecar.setReply("models.list", [](const QJsonObject&) { return QList<QJsonObject>{}; });
    auto second = rig.attach();
    // Not waited for: the sidecar has gone silent, so only the cached list can have produced this
    // message.
    QCOMPARE(second->ofType("models").size(), 1);
    QCOMPARE(second->ofType("models")[0].value("models").toArray(), (QJsonArray{"claude-sonnet", "gpt-5"}));
    QCOMPARE(first->ofType("models").size(), 2);
    // The cache does not replace the question: the second page's arrival sends its own request,
    // one from each page making two.
    QTRY_COMPARE(rig.sidecar.receivedOfType("models.list").size(), 2);
}

void StudioDashboardTest::openCodeMessagesGoToTheSidecar()
{
    Rig rig;
    auto page = rig.attach();
    // Waits for the connection and the first models answer, so that the frames below meet an open
    // socket and are not mixed up with the start.
    QTRY_VERIFY(rig.sidecar.openClients() == 1 && !page->ofType("models").isEmpty());
    // The nested object, the number and the null are there to show that the frame is passed on
    // whole, including fields the dashboard has no use for.
    const QJsonObject auth{{"type", "opencode.auth.set"},
                           {"provider", "anthropic"},
                           {"key", "sk-test"},
                           {"extra", QJsonObject{{"nested", QJsonArray{1, "two", QJsonValue()}}}}};
    const QJsonObject config{{"type", "opencode.config.get"}, {"requestId", 7}};
    rig.page(page, auth);
    rig.page(page, config);
    QTRY_COMPARE(rig.sidecar.receivedOfType("opencode.auth.set").size(), 1);
    // Compares the whole object, so a field that is added, lost or changed on the way fails the
    // test.
    QCOMPARE(rig.sidecar.receivedOfType("opencode.auth.set")[0], auth);
    QTRY_COMPARE(rig.sidecar.receivedOfType("opencode.config.get").size(), 1);
    // The page's own request id, the number 7, must arrive unchanged as well.
    QCOMPARE(rig.sidecar.receivedOfType("opencode.config.get")[0], config);
    // An update the sidecar announces comes back to the dashboard.
    rig.sidecar.push({{"type", "opencode.auth.updated"}, {"provider", "anthropic"}});
    QTRY_COMPARE(page->ofType("opencode.auth.updated").size(), 1);
    QCOMPARE(page->ofType("opencode.auth.updated")[0].value("provider").toString(), QString("anthropic"));
}

void StudioDashboardTest::providersReachTheDashboard()
{
    Rig rig;
    // The reply repeats the id of the request it answers. It offers two providers with only
    // "anthropic" connected, so the filtering can be seen.
    rig.sidecar.setReply("opencode.providers.list", [](const QJsonObject& request) {
        return QList<QJsonObject>{{{"type", "opencode.providers"},
                                   {"requestId", request.value("requestId")},
                                   {"connected", QJsonArray{"anthropic"}},
                                   {"all", QJsonArray{QJsonObject{{"id", "anthropic"}, {"models", QJsonObject{}}},
                                                      QJsonObject{{"id", "openai"}, {"models", QJsonObject{}}}}}}};
    });
    auto page = rig.attach();
    QTRY_COMPARE(rig.sidecar.openClients(), 1);
    rig.page(page, {{"type", "opencode.providers.list"}});
    QTRY_COMPARE(page->ofType("opencode.providers").size(), 1);
    // Once the answer is delivered nobody is waiting any more; the failed request at the end must
    // clear this mark too.
    QVERIFY(!rig.orchestrator->dashboardWaitingForProviders());
    const QJsonArray all = page->ofType("opencode.providers")[0].value("all").toArray();
    QCOMPARE(all.size(), 1);   // only the connected provider
    QCOMPARE(all[0].toObject().value("id").toString(), QString("anthropic"));
    // Asked again while the answer is fresh: from the cache, the sidecar is not asked.
    rig.page(page, {{"type", "opencode.providers.list"}});
    // The second answer is there as soon as the page call returns, which only the cache can do.
    QCOMPARE(page->ofType("opencode.providers").size(), 2);
    // Gives a wrongly sent request time to arrive; without the pause the count below could pass
    // too early.
    QTest::qWait(100);
    QCOMPARE(rig.sidecar.receivedOfType("opencode.providers.list").size(), 1);

    // A failed request is told to the waiting dashboard.
    rig.orchestrator->invalidateProviders();
    rig.sidecar.setReply("opencode.providers.list", [](const QJsonObject& request) {
        return QList<QJsonObject>{{{"type", "opencode.error"}, {"action", "opencode.providers.list"},
                                   {"requestId", request.value("requestId")}, {"error", "no engine"}}};
    });
    rig.page(page, {{"type", "opencode.providers.list"}});
    QTRY_COMPARE(page->ofType("opencode.error").size(), 1);
    QCOMPARE(page->ofType("opencode.error")[0].value("error").toString(), QString("no engine"));
    QVERIFY(!rig.orchestrator->dashboardWaitingForProviders());
}

void StudioDashboardTest::modelsRefreshIsForced()
{
    Rig rig;
    // Both lists are empty on purpose: an empty answer still counts as a cached one, so
    // has_value() turns true.
    rig.sidecar.setReply("opencode.providers.list", [](const QJsonObject& request) {
        return QList<QJsonObject>{{{"type", "opencode.providers"}, {"requestId", request.value("requestId")},
                                   {"connected", QJsonArray{}}, {"all", QJsonArray{}}}};
    });
    auto page = rig.attach();
    QTRY_COMPARE(page->ofType("models").size(), 1);
    rig.page(page, {{"type", "opencode.providers.list"}});
    QTRY_VERIFY(rig.orchestrator->cachedOpenCodeProviders().has_value());
    // Forced: the model list is asked for again and the provider cache is dropped.
    rig.page(page, {{"type", "models.refresh"}});
    // Checked before any answer can come back: the refresh itself empties the cache.
    QVERIFY(!rig.orchestrator->cachedOpenCodeProviders().has_value());
    // One request from attaching and one from the refresh.
    QTRY_COMPARE(rig.sidecar.receivedOfType("models.list").size(), 2);
    QTRY_COMPARE(page->ofType("models").size(), 2);
}

// An empty notice name means that the message must post nothing at all.
void StudioDashboardTest::windowsOpenThroughTheShellsNotices_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QVariantMap>("info");
    QTest::newRow("AI settings") << QJsonObject{{"type", "settings.open"}, {"pane", "ai"}} << "ShowSettingsPanel"
                                 << QVariantMap{{"panel", "ai"}};
    QTest::newRow("another pane") << QJsonObject{{"type", "settings.open"}, {"pane", "php"}} << QString() << QVariantMap();
    QTest::newRow("no pane") << QJsonObject{{"type", "settings.open"}} << QString() << QVariantMap();
    QTest::newRow("the sites window") << QJsonObject{{"type", "applications.open"}} << "openSites" << QVariantMap();
}

void StudioDashboardTest::windowsOpenThroughTheShellsNotices()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, notice);
    QFETCH(QVariantMap, info);
    Rig rig;
    auto page = rig.attach();
    // Created after the page is attached, so notices posted while connecting would not be counted.
    NoticeLog log;
    rig.page(page, message);
    QCoreApplication::processEvents();
    if (notice.isEmpty()) {
        QVERIFY(log.notices.isEmpty());
        return;
    }
    QCOMPARE(log.notices.size(), 1);
    QCOMPARE(log.notices[0].first, notice);
    QCOMPARE(log.notices[0].second, info);
}

void StudioDashboardTest::defaultModelWrittenOnlyWhenItDiffers()
{
    // The test runner gives every test its own HOME.
    Rig rig;
    auto page = rig.attach();
    // The root path already ends with a slash, so the file name is simply appended.
    const QString file = Paths::configRootPath() + "zenk.json";
    // One message with the model that must be stored afterwards and whether the file may have been
    // rewritten to get there.
    struct Step {
        QJsonObject message;
        const char* stored;
        bool written;
    };
    // The steps build on each other. The first stores "claude:opus" and the second finds it there,
    // so nothing is written. The third has no model, which differs from "claude:opus" and is
    // written as the empty string; the fourth sends that same empty string and leaves the file
    // alone.
    const Step steps[] = {{{{"type", "settings.model.set"}, {"model", "claude:opus"}}, "claude:opus", true},
                          {{{"type", "settings.model.set"}, {"model", "claude:opus"}}, "claude:opus", false},
                          {{{"type", "settings.model.set"}}, "", true},   // missing counts as ""
                          {{{"type", "settings.model.set"}, {"model", ""}}, "", false}};
    for (const Step& step : steps) {
        // The file may not exist before the first step. Once it does, its time is set far back, so
        // that any rewrite shows however quickly it follows.
        if (QFileInfo::exists(file)) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::fromSecsSinceEpoch(1000), QFileDevice::FileModificationTime));
        }
        rig.page(page, step.message);
        QCOMPARE(ZenkConfig::load().aiAssistant.defaultModel, QString(step.stored));
        // A time other than second 1000 means that the file was written during this step. The
        // stored model is compared first, because a file that was never created would also differ
        // from that time.
        QVERIFY2((QFileInfo(file).lastModified() != QDateTime::fromSecsSinceEpoch(1000)) == step.written, step.stored);
    }
    QVERIFY(rig.orchestrator->sessions().isEmpty());
}

void StudioDashboardTest::otherFramesAreIgnored()
{
    Rig rig;
    rig.addSite("alpha", 10);
    auto page = rig.attach();
    QTRY_VERIFY(rig.sidecar.openClients() == 1 && !page->ofType("models").isEmpty());
    QTest::qWait(100);   // the handshake's last requests
    // Empties the page's record, and the next line the sidecar's, so that the checks at the end
    // see only what the frames below caused.
    page->clear();
    rig.sidecar.clearReceived();
    NoticeLog log;
    // Covers text that is no JSON, a type that is a number, an object without a type, an array
    // instead of an object, and two well-formed messages whose types the dashboard does not
    // handle.
    for (const QByteArray frame : {QByteArray("not json"), QByteArray(R"({"type":7})"), QByteArray(R"({"pane":"ai"})"),
                                   QByteArray(R"(["projects.list"])"), QByteArray(R"({"type":"session.list"})"),
                                   QByteArray(R"({"type":"prompt","text":"hi"})")})
        rig.page(page, frame);
    // An answer or a forwarded frame would need a moment to cross the socket, so the empty records
    // mean something only after a pause.
    QTest::qWait(100);
    QVERIFY(page->all().isEmpty());
    QVERIFY(rig.sidecar.received().isEmpty());
    QVERIFY(log.notices.isEmpty());
    QVERIFY(rig.orchestrator->sessions().isEmpty());
}

void StudioDashboardTest::projectsListAndSearch()
{
    Rig rig;
    // Thirty sites, each ten seconds older than the one before; three are workspaces.
    for (int i = 0; i < 30; ++i) rig.addSite(QStringLiteral("site-%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i * 10);
    rig.workspaces = {"site-03", "site-07", "site-11"};
    auto page = rig.attach();
    auto other = rig.attach();

    rig.page(page, {{"type", "projects.list"}});
    QCOMPARE(page->ofType("projects").size(), 1);
    QCOMPARE(other->ofType("projects").size(), 1);   // every dashboard page
    const QJsonObject list = page->ofType("projects")[0];
    // Thirty sites less three workspaces. The total counts every listable site, while the list
    // itself stops at twelve.
    QCOMPARE(list.value("total").toInt(), 27);
    // The missing key tells a plain listing from a search, whose answer carries the query even
    // when it is empty.
    QVERIFY(!list.contains("query"));
    // site-00 to site-14 are fifteen names; without 03, 07 and 11 exactly twelve are left.
    QCOMPARE(projectNames(list), (QStringList{"site-00", "site-01", "site-02", "site-04", "site-05", "site-06",
                                               "site-08", "site-09", "site-10", "site-12", "site-13", "site-14"}));
    const QJsonObject entry = list.value("projects").toArray()[1].toObject();
    // Compared as a whole, so an entry with a usable address must carry no further keys.
    QCOMPARE(entry, (QJsonObject{{"name", "site-01"},
                                 {"url", "http://site-01.invalid-tld/"},
                                 {"path", rig.root.path() + "/listed/site-01/"},
                                 {"busy", false}}));

    struct Search {
        QString query;
        QStringList names;
    };
    // The query matches anywhere in the name: "e-2" finds the ten names from site-20 to site-29
    // but not site-02. "SITE-1" gives nine, as site-11 is a workspace. An empty query gives the
    // same twelve as the plain list.
    const Search searches[] = {
        // Letter case does not matter; the answer repeats the query as sent.
        {"SITE-1", {"site-10", "site-12", "site-13", "site-14", "site-15", "site-16", "site-17", "site-18", "site-19"}},
        {"e-2", {"site-20", "site-21", "site-22", "site-23", "site-24", "site-25", "site-26", "site-27", "site-28", "site-29"}},
        {"site-03", {}},   // a workspace is never listed
        {"", projectNames(list)},
    };
    for (const Search& search : searches) {
        page->clear();
        rig.page(page, {{"type", "projects.search"}, {"query", search.query}});
        // With no answer this is an empty object, so the next check fails on the total instead of
        // reading past the end of the list.
        const QJsonObject answer = page->ofType("projects").value(0);
        // The total stays at 27 whatever the query matches.
        QCOMPARE(answer.value("total").toInt(), 27);
        // toString() would also turn a missing query into an empty string, so the type is checked
        // first.
        QVERIFY(answer.value("query").isString());
        QCOMPARE(answer.value("query").toString(), search.query);
        QCOMPARE(projectNames(answer), search.names);
    }
    // A missing query counts as the empty one.
    page->clear();
    rig.page(page, {{"type", "projects.search"}});
    QCOMPARE(page->ofType("projects").value(0).value("query"), QJsonValue(""));

    // The last site comes first, however old its folder.
    setLastSite(rig.root.path() + "/listed/site-29/");
    page->clear();
    rig.page(page, {{"type", "projects.list"}});
    // At 1290 seconds site-29 is the oldest and would not even be among the first twelve; the rest
    // follow in their usual order.
    QCOMPARE(projectNames(page->ofType("projects").value(0)).mid(0, 3), (QStringList{"site-29", "site-00", "site-01"}));
    // The site moved to the front takes one of the twelve places and does not add a thirteenth.
    QCOMPARE(projectNames(page->ofType("projects").value(0)).size(), 12);
    setLastSite(std::nullopt);
}

void StudioDashboardTest::recentActivityOrder_data()
{
    QTest::addColumn<QList<int>>("ages");           // seconds; -1: the folder is missing
    QTest::addColumn<int>("last");                  // the index of the configuration's last site; -1 none, -2 a path of no site
    QTest::addColumn<QStringList>("order");
    // Ages of 300, 10 and 100 seconds belong to s0, s1 and s2, so the youngest, s1, leads and s0
    // ends the list.
    QTest::newRow("newest folder first") << QList<int>{300, 10, 100} << -1 << QStringList{"s1", "s2", "s0"};
    QTest::newRow("the last site first, even the oldest") << QList<int>{300, 10, 100} << 0 << QStringList{"s0", "s1", "s2"};
    // s0, s1 and s2 share an age and must stay in the order they were given, behind the younger
    // s3.
    QTest::newRow("ties keep their order") << QList<int>{50, 50, 50, 10} << -1 << QStringList{"s3", "s0", "s1", "s2"};
    // s3 and s1 have folders and are sorted by age; s0 and s2 have none and follow in their given
    // order.
    QTest::newRow("missing folders last, in order") << QList<int>{-1, 200, -1, 100} << -1 << QStringList{"s3", "s1", "s0", "s2"};
    QTest::newRow("a missing last site still first") << QList<int>{-1, 200, 100} << 0 << QStringList{"s0", "s2", "s1"};
    QTest::newRow("a last site of no listed site") << QList<int>{300, 10, 100} << -2 << QStringList{"s1", "s2", "s0"};
    QTest::newRow("no sites") << QList<int>{} << -1 << QStringList{};
}

void StudioDashboardTest::recentActivityOrder()
{
    QFETCH(QList<int>, ages);
    QFETCH(int, last);
    QFETCH(QStringList, order);
    QTemporaryDir root;
    QList<KestroSitePtr> sites;
    for (int i = 0; i < ages.size(); ++i) {
        const QString path = root.path() + QStringLiteral("/s%1").arg(i);
        // A negative age leaves the folder out, but the site is still added and points to a path
        // that does not exist.
        if (ages[i] >= 0) {
            QDir().mkpath(path);
            age(path, ages[i]);
        }
        sites << makeSite(QStringLiteral("s%1").arg(i), path + "/", QString());
    }
    // An index picks that site's own path, -2 a path below the root that belongs to no site, and
    // anything else clears the setting.
    setLastSite(last >= 0 ? std::optional<QString>(sites[last]->path()) : last == -2 ? std::optional<QString>(root.path() + "/elsewhere/") : std::nullopt);
    // The sorting is called directly on the class with a plain list, so this test needs neither an
    // orchestrator nor a sidecar.
    QCOMPARE(names(BuildDashboardSession::sitesByRecentActivity(sites)), order);
    setLastSite(std::nullopt);
}

// The application opens the dashboard page as the most recently active site serves it;
// a site whose address is no web address is passed over.
void StudioDashboardTest::dashboardAddress()
{
    QTemporaryDir root;
    auto site = [&](const QString& name, int secondsAgo, const QString& url) {
        const QString path = root.path() + "/" + name;
        QDir().mkpath(path);
        age(path, secondsAgo);
        return makeSite(name, path + "/", url);
    };
    const auto older = site("older", 300, "https://older.test");
    const auto newer = site("newer", 10, "http://newer.test/");
    // This site and the next are the most recently changed of the four, at 1 and 0 seconds, so
    // they are the first to be considered and have to be skipped. One address is malformed, the
    // other is valid but a mail address.
    const auto broken = site("broken", 1, "http://exa mple.test:port/");
    const auto mail = site("mail", 0, "mailto:someone@newer.test");
    setLastSite(std::nullopt);
    QCOMPARE(buildDashboardAddress({}), std::optional<QUrl>());
    // With only unusable addresses the result is empty, just as for an empty list.
    QCOMPARE(buildDashboardAddress({broken, mail}), std::optional<QUrl>());
    // "newer" wins at 10 seconds against 300. Its address ends with a slash and that of "older"
    // does not, yet both results have exactly one slash before the page's path.
    QCOMPARE(buildDashboardAddress({older, newer, broken, mail})->toString(), QString("http://newer.test/zenk-studio/dashboard.html"));
    setLastSite(older->path());
    // The last site beats the younger folder here too, and the result keeps that site's https
    // scheme.
    QCOMPARE(buildDashboardAddress({older, newer})->toString(), QString("https://older.test/zenk-studio/dashboard.html"));
    setLastSite(std::nullopt);
}

void StudioDashboardTest::titlesAndFavicons()
{
    LoopbackHttpServer server;
    // The title holds an entity, a line break and outer spaces, all of which must be resolved or
    // trimmed. The touch icon comes first but must not be taken; the address of the shortcut icon
    // has spaces around it and starts at the server's root.
    server.answer("/alpha/", {200, "text/html; charset=utf-8",
                              "<html><head><title>  Alpha &amp; Co\n </title>"
                              "<link rel=\"apple-touch-icon\" href=\"/touch.png\">"
                              "<link rel='shortcut icon' href=' /img/a.png '></head></html>",
                              0});
    // Unquoted attributes, and an icon address relative to the page, so it resolves to /beta/b.ico
    // and not to /b.ico.
    server.answer("/beta/", {200, "text/html", "<link rel=icon href=b.ico><p>no title here</p>", 0});
    server.answer("/gamma/", {200, "text/plain", "plain text, nothing to show", 0});
    server.answer("/delta/", {500, "text/html", "<title>Whoops, something broke</title>", 0});
    // The byte e9 alone is not valid UTF-8 and the header names no character set, so no title may
    // come from this page.
    server.answer("/latin/", {200, "text/html", QByteArray("<title>caf\xe9</title>"), 0});
    const QString base = server.base();

    Rig rig;
    // The growing ages fix the order of the list, which the message order checked further down
    // depends on.
    rig.addSite("alpha", 10, base + "/alpha/");
    rig.addSite("beta", 20, base + "/beta/");
    rig.addSite("gamma", 30, base + "/gamma/");
    rig.addSite("delta", 40, base + "/delta/");
    rig.addSite("latin", 50, base + "/latin/");
    rig.addSite("broken", 60, "http://exa mple.test:port/");
    rig.addSite("outside", 70, "http://example.com/");
    auto page = rig.attach();

    rig.page(page, {{"type", "projects.list"}});
    QCOMPARE(projectNames(page->ofType("projects").value(0)),
             (QStringList{"alpha", "beta", "gamma", "delta", "latin", "broken", "outside"}));
    // Two titles, from alpha and delta, and two favicons, from alpha and beta.
    QTRY_COMPARE(page->ofType("project.title").size(), 2);
    QTRY_COMPARE(page->ofType("project.favicon").size(), 2);
    // One request for each of the five sites on this server; "broken" has no address to ask and
    // "outside" points elsewhere.
    QTRY_COMPARE(server.requests().size(), 5);
    QTest::qWait(200);   // the plain and the undecodable page have nothing to say

    // The messages arrive in whatever order the pages answer, so they are picked by site and not
    // by position.
    auto byPage = [&](const QString& type, const QString& site) {
        QList<QJsonObject> out;
        for (const auto& m : page->ofType(type))
            if (m.value("site").toString() == site) out << m;
        return out;
    };
    QCOMPARE(byPage("project.title", "alpha").value(0).value("title").toString(), QString("Alpha & Co"));
    QCOMPARE(byPage("project.favicon", "alpha").value(0).value("favicon").toString(), base + "/img/a.png");
    QCOMPARE(byPage("project.favicon", "beta").value(0).value("favicon").toString(), base + "/beta/b.ico");
    QVERIFY(byPage("project.title", "beta").isEmpty());
    // An error page is read like any other.
    QCOMPARE(byPage("project.title", "delta").value(0).value("title").toString(), QString("Whoops, something broke"));
    for (const char* silent : {"gamma", "latin", "broken", "outside"}) {
        // Names the site in the failure text, as the loop would otherwise not show which one
        // spoke.
        QVERIFY2(byPage("project.title", silent).isEmpty() && byPage("project.favicon", silent).isEmpty(), silent);
    }
    for (const auto& request : server.requests()) {
        QCOMPARE(request.headers.value("user-agent"), QByteArray("ZenkApplications"));
        QCOMPARE(request.headers.value("x-zenk-internal"), QByteArray("1"));
    }
    QCOMPARE(rig.orchestrator->buildDashboard().cachedTitle("alpha"), std::optional<QString>("Alpha & Co"));

    // Listed again: cached titles and favicons come at once; a site with a cached title is
    // not fetched again, one without (even with a cached favicon) is.
    page->clear();
    // The record was just emptied, so the positions and counts below belong to this second listing
    // alone.
    rig.page(page, {{"type", "projects.list"}});
    // (The fetches started again answer later, on the same thread as this test's server.)
    QCOMPARE(page->types().mid(0, 5), (QStringList{"projects", "project.title", "project.favicon", "project.favicon", "project.title"}));
    // Position 3 is beta's favicon: alpha sends a title and a favicon, beta has no title, and
    // delta's title comes last.
    QCOMPARE(page->all().value(3).value("site").toString(), QString("beta"));
    // The five requests from before and three new ones, for beta, gamma and latin, none of which
    // has a cached title.
    QTRY_COMPARE(server.requests().size(), 8);
    QCOMPARE(server.count("/alpha/"), 1);
    QCOMPARE(server.count("/delta/"), 1);
    QCOMPARE(server.count("/beta/"), 2);
    QCOMPARE(server.count("/gamma/"), 2);
    QCOMPARE(server.count("/latin/"), 2);
    // Beta's favicon is sent twice in this round: at once from the cache, and again when its page
    // has been read anew.
    QTRY_COMPARE(byPage("project.favicon", "beta").size(), 2);
}

void StudioDashboardTest::agentActivity()
{
    Rig rig;
    // The listed site has the name and folder of the parked "shop", so activity in its session can
    // be shown under that name.
    rig.sites = {makeSite("shop", rig.root.path() + "/shop/", "http://shop.invalid-tld/")};
    auto dashboard = rig.attach();
    auto studio = rig.attach("shop.test");
    QTRY_COMPARE(studio->ofType("session.ready").size(), 1);
    // The sidecar's agent events carry only this id, so it is taken from the session's greeting to
    // make the pushed events belong to the shop session.
    const QString worktree = studio->ofType("session.ready")[0].value("worktreeId").toString();
    QVERIFY(!worktree.isEmpty());
    QCOMPARE(rig.orchestrator->sessions().size(), 1);   // the site's, not the dashboard's

    rig.sidecar.push({{"type", "agent.started"}, {"worktreeId", worktree}});
    QTRY_COMPARE(dashboard->ofType("project.activity").size(), 1);
    QCOMPARE(dashboard->ofType("project.activity")[0], (QJsonObject{{"type", "project.activity"}, {"site", "shop"}, {"busy", true}}));
    // The notice goes to dashboard pages only; the site's own page does not get it.
    QVERIFY(studio->ofType("project.activity").isEmpty());
    rig.page(dashboard, {{"type", "projects.list"}});
    // The state is remembered as well as announced: a list asked for while the agent works marks
    // the site as busy.
    QCOMPARE(dashboard->ofType("projects").last().value("projects").toArray()[0].toObject().value("busy").toBool(), true);

    // The end of the run must undo both, with a second notice that says false and a list without
    // the busy mark.
    rig.sidecar.push({{"type", "agent.completed"}, {"worktreeId", worktree}});
    QTRY_COMPARE(dashboard->ofType("project.activity").size(), 2);
    QCOMPARE(dashboard->ofType("project.activity")[1].value("busy").toBool(), false);
    rig.page(dashboard, {{"type", "projects.list"}});
    QCOMPARE(dashboard->ofType("projects").last().value("projects").toArray()[0].toObject().value("busy").toBool(), false);
}

// The dashboard's model menu and providers wait on the studio engine: its pages hear the
// engine's state, and one that comes while the engine is down learns why.
void StudioDashboardTest::theEnginesStateReachesTheDashboard()
{
    Rig rig;
    auto early = rig.attach();
    // The page's own request for models brings the engine up: the page hears it open.
    QTRY_VERIFY_WITH_TIMEOUT(!early->ofType("devtools.status").isEmpty()
                                 && early->ofType("devtools.status").last().value("status").toString() == "open",
                             10000);
    // Then the engine is lost, as the client reports a port it must not use.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::error, "Port 4421 is held by another user (uid 1001)"});
    // Both changes are given straight to the orchestrator, while the rig's real client stays
    // connected. The error comes first and the loss of the connection after it.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    QCoreApplication::processEvents();
    const auto heard = early->ofType("devtools.status");
    // Opening the engine may have sent statuses of its own, so only the last two messages are
    // compared.
    QVERIFY(heard.size() >= 2);
    QCOMPARE(heard[heard.size() - 2], (QJsonObject{{"type", "devtools.status"}, {"status", "error"},
                                                  {"message", "Port 4421 is held by another user (uid 1001)"}}));
    QCOMPARE(heard.last().value("status").toString(), QString("disconnected"));

    auto late = rig.attach();
    const auto told = late->ofType("devtools.status");
    // A page that comes late gets the reason first and then the present state. The plain
    // "disconnected" that followed the error must not have wiped its message.
    QCOMPARE(told.size(), 2);
    QCOMPARE(told[0].value("message").toString(), QString("Port 4421 is held by another user (uid 1001)"));
    QCOMPARE(told[1].value("status").toString(), QString("disconnected"));
    QVERIFY(rig.orchestrator->sessions().isEmpty());
}

// A folder whose name cannot be a host name is listed with the reason it has no address.
void StudioDashboardTest::aProjectWithoutAddressSaysWhy()
{
    Rig rig;
    rig.addSite("shop", 10);
    const QString path = rig.root.path() + "/listed/My Shop/";
    QDir().mkpath(path);
    // Appended by hand because addSite would replace the empty address with its default one.
    rig.sites.append(makeSite("My Shop", path, QString()));
    auto page = rig.attach();
    rig.page(page, {{"type", "projects.list"}});
    QCOMPARE(page->ofType("projects").size(), 1);
    QJsonObject byName;
    // Indexed by name, so the checks do not depend on which of the two folders counts as more
    // recent.
    for (const QJsonValue& p : page->ofType("projects")[0].value("projects").toArray()) byName.insert(p.toObject().value("name").toString(), p);
    QVERIFY(!byName.value("shop").toObject().contains("addressProblem"));
    QCOMPARE(byName.value("My Shop").toObject().value("url").toString(), QString());
    // The expected text comes from the function that judges site names, so the wording can change
    // without touching this test. Dereferencing it relies on "My Shop" being refused.
    QCOMPARE(byName.value("My Shop").toObject().value("addressProblem").toString(), *siteAddressProblem("My Shop"));
}

// Runs the tests with a core application only: there is an event loop for the sockets and timers,
// but no display is needed.
QTEST_GUILESS_MAIN(StudioDashboardTest)
#include "tst_studio_dashboard.moc"
