// The studio pages' dumps feed through the orchestrator's dispatch, against the real dump
// store: subscription, snapshots from the studio start mark, delivery of captured batches
// to the session of the dumps' site, clearing, the status message and the lenient
// preserve flag.
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/DumpsFeed.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Drives the dumps feed from both of its ends, with in-memory recorders in place of the browser
// and the sidecar link. Page messages enter through the orchestrator as JSON text, while captured
// dumps go into the store and from there to the feed's delivery, so a test can compare what a page
// was pushed with what it gets on request. The settings are a plain value the test may replace at
// any time. Tests attach pages, send or capture something, then read the pages' recorded messages,
// clearing them between steps.
struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    DevtoolsDumpStore store;
    // In order: dumps enabled, logs preserved, and the minimum query duration in seconds.
    DumpsFeed::State state{true, false, 0.25};
    // Requests are only noted here and never change `state`, so a test can tell a request apart
    // from a real change of the setting.
    QList<bool> preserveRequests;
    // Declared last so that it is destroyed first: it was given a pointer to `link`, and its feed
    // one to `store`.
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        // The folder is captured by value because the callback is kept beyond this constructor,
        // where the local is gone.
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [](const QString&, const QVariantMap&) {};
        env.enabled = [] { return true; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        // Only these two sites get a folder. A page's site "shop.test" belongs to the folder
        // "shop"; any other name has none.
        QDir().mkpath(path("shop"));
        QDir().mkpath(path("blog"));
        DumpsFeed::Sources sources;
        sources.store = &store;
        // Read at the time of the call, so assigning `state` later in a test is seen without
        // setting the sources again.
        sources.state = [this] { return state; };
        sources.setPreserve = [this](bool value) { preserveRequests.append(value); };
        feed().setSources(sources);
    }
    DumpsFeed& feed() { return runners::RunnerHub::of(*orchestrator).dumpsFeed(); }
    QString path(const QString& site) const { return sites.path() + "/" + site; }
    // Connects a page and forgets whatever the connection itself sent it, after letting queued
    // work run. What the page holds later was therefore caused by the test's own steps.
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        browser->clear();
        return browser;
    }
    // Sends the message as compact JSON text and runs the event loop once, so answers that were
    // queued are recorded before this returns.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
    // Stores one web request's dumps as the intake does and hands the kept ones to the
    // orchestrator's sessions.
    QList<QPair<QString, QJsonObject>> capture(const QList<QJsonObject>& dumps, bool webRequest = false)
    {
        QList<QPair<QString, QJsonObject>> captured;
        for (const auto& kept : store.record(dumps, webRequest, false))
            if (kept) captured.append(*kept);
        feed().deliver(orchestrator->sessions(), captured);
        return captured;
    }
    // A dump belongs to a site by its full folder path, not by its host name. Dumps share the
    // request "r1" unless a test names another.
    QJsonObject dump(const QString& site, const QString& label, const QString& request = "r1") const
    {
        return {{"payload_type", "dump"}, {"site_path", path(site)}, {"request_id", request}, {"label", label}};
    }
};

// A dump without a label adds an empty string, so the list is as long as the array.
QStringList labels(const QJsonArray& dumps)
{
    QStringList list;
    for (const QJsonValue& d : dumps) list.append(d.toObject().value("label").toString());
    return list;
}

} // namespace

// Each test body builds its own Rig, so no subscriptions, settings or stored dumps carry over and
// the store's numbering starts at d1 again.
class StudioDumpsFeedTest : public QObject {
    Q_OBJECT
private slots:
    void subscribeAnswersStatusThenSnapshotOnce();
    void capturedBatchesReachTheirSite();
    void clearRestartsOnlyTheStudioFeed();
    void statusFollowsTheSettings();
    void preserveFlagIsReadLeniently_data();
    void preserveFlagIsReadLeniently();
    void pagesThatLeaveOrUnsubscribeGetNothing();
};

void StudioDumpsFeedTest::subscribeAnswersStatusThenSnapshotOnce()
{
    Rig rig;
    // Captured before any page exists, so the page can learn of these dumps only from its
    // snapshot.
    rig.capture({rig.dump("shop", "a"), rig.dump("blog", "x"), rig.dump("shop", "b")}, true);
    auto browser = rig.attach();
    rig.page(browser, {{"type", "dumps.subscribe"}});
    rig.page(browser, {{"type", "dumps.subscribe"}});
    // Subscribing twice is answered twice in full, yet leaves a single subscriber, so later dumps
    // are not delivered double.
    QCOMPARE(browser->types(false), QStringList({"dumps.status", "dumps.snapshot", "dumps.status", "dumps.snapshot"}));
    const QJsonArray snapshot = browser->ofType("dumps.snapshot").first().value("dumps").toArray();
    QCOMPARE(labels(snapshot), QStringList({"a", "b"}));
    // The store's ids travel with the dump: "d" and the global sequence.
    QCOMPARE(snapshot.at(0).toObject().value("id").toString(), QString("d1"));
    // The blog's dump "x" took d2 in between: numbers are shared by all sites, and one site's
    // snapshot can have gaps.
    QCOMPARE(snapshot.at(1).toObject().value("id").toString(), QString("d3"));
    QCOMPARE(rig.feed().subscribers("shop").size(), 1);

    // A new web request starts the studio feed again (the store's rule).
    rig.capture({rig.dump("shop", "c", "r2")}, true);
    // The page is still subscribed and was pushed "c" already. The clear also drops the old
    // snapshots, which `first()` would otherwise return.
    browser->clear();
    rig.page(browser, {{"type", "dumps.subscribe"}});
    QCOMPARE(labels(browser->ofType("dumps.snapshot").first().value("dumps").toArray()), QStringList({"c"}));
}

void StudioDumpsFeedTest::capturedBatchesReachTheirSite()
{
    Rig rig;
    auto subscribed = rig.attach();
    auto watching = rig.attach();
    auto blogPage = rig.attach("blog.test");
    rig.page(subscribed, {{"type", "dumps.subscribe"}});
    subscribed->clear();

    rig.capture({rig.dump("shop", "one"), rig.dump("blog", "other"), rig.dump("shop", "two")});
    // One activity message for the whole batch comes first, then one payload for each of the
    // site's two dumps, in capture order.
    QCOMPARE(subscribed->types(false), QStringList({"dumps.activity", "dumps.payload", "dumps.payload"}));
    QCOMPARE(subscribed->ofType("dumps.payload").at(0).value("dump").toObject().value("label").toString(), QString("one"));
    QCOMPARE(subscribed->ofType("dumps.payload").at(1).value("dump").toObject().value("label").toString(), QString("two"));
    // A page that did not subscribe hears only that something was captured.
    QCOMPARE(watching->types(false), QStringList({"dumps.activity"}));
    QCOMPARE(blogPage->types(false), QStringList({"dumps.activity"}));

    // A batch without a payload of the site sends the site's pages nothing at all.
    subscribed->clear();
    watching->clear();
    rig.capture({rig.dump("blog", "only blog")});
    QCOMPARE(subscribed->types(false), QStringList());
    QCOMPARE(watching->types(false), QStringList());
}

void StudioDumpsFeedTest::clearRestartsOnlyTheStudioFeed()
{
    Rig rig;
    rig.capture({rig.dump("shop", "a"), rig.dump("shop", "b")});
    auto first = rig.attach();
    auto second = rig.attach();
    rig.page(first, {{"type", "dumps.subscribe"}});
    first->clear();
    // The clear comes from a page that is not subscribed: the notice goes to the site's
    // subscribers, not back to the sender.
    rig.page(second, {{"type", "dumps.clear"}});
    QCOMPARE(first->types(false), QStringList({"dumps.cleared"}));
    QVERIFY(second->ofType("dumps.cleared").isEmpty());
    rig.page(second, {{"type", "dumps.subscribe"}});
    QCOMPARE(second->ofType("dumps.snapshot").first().value("dumps").toArray().size(), 0);
    // The command-line routes read the whole buffer, which the clear left alone.
    QCOMPARE(rig.store.entries(normalizedSitePath(rig.path("shop"))).size(), 2);

    // Dumps captured after the clear are in the feed again.
    rig.capture({rig.dump("shop", "c")});
    // Without this, `first()` would find the empty snapshot from the earlier subscription.
    second->clear();
    rig.page(second, {{"type", "dumps.subscribe"}});
    QCOMPARE(labels(second->ofType("dumps.snapshot").first().value("dumps").toArray()), QStringList({"c"}));

    // A session whose site has no folder cannot clear anything and says nothing.
    auto ghost = rig.orchestrator->sessionForSite("ghost");
    auto ghostPage = std::make_shared<RecordingBrowser>();
    // Called on the feed directly, with no event loop run afterwards: the snapshot must be there
    // when the call returns. Being subscribed, this page would be the one to hear a clear.
    rig.feed().subscribe(*ghost, ghostPage);
    QCOMPARE(ghostPage->ofType("dumps.snapshot").first().value("dumps").toArray().size(), 0);
    rig.feed().clear(*ghost);
    QVERIFY(ghostPage->ofType("dumps.cleared").isEmpty());
}

void StudioDumpsFeedTest::statusFollowsTheSettings()
{
    Rig rig;
    auto shop = rig.attach();
    auto blog = rig.attach("blog.test");
    auto quiet = rig.attach("blog.test");
    rig.page(shop, {{"type", "dumps.status.request"}});
    const QJsonObject status = shop->ofType("dumps.status").first();
    QCOMPARE(status.value("enabled").toBool(), true);
    // The setting is in seconds and the message in milliseconds: 0.25 becomes 250.
    QCOMPARE(status.value("minQueryDuration").toDouble(), 250.0);
    QCOMPARE(status.value("preserveLogs").toBool(), false);
    // Asked for by one page: only that page hears it.
    QVERIFY(rig.attach()->ofType("dumps.status").isEmpty());

    rig.page(shop, {{"type", "dumps.subscribe"}});
    rig.page(blog, {{"type", "dumps.subscribe"}});
    shop->clear();
    blog->clear();
    // Turns both flags round and changes the duration, so a stale value in any of the three fields
    // would show.
    rig.state = {false, true, 0.1};
    rig.orchestrator->broadcastDumpsStatus();
    QCoreApplication::processEvents();
    for (const auto& page : {shop, blog}) {
        QCOMPARE(page->types(false), QStringList({"dumps.status"}));
        const QJsonObject changed = page->ofType("dumps.status").first();
        QCOMPARE(changed.value("enabled").toBool(), false);
        QCOMPARE(changed.value("preserveLogs").toBool(), true);
        QCOMPARE(changed.value("minQueryDuration").toDouble(), 100.0);
    }
    // Connected to the same site as `blog` but never subscribed, so the broadcast passes it by.
    QVERIFY(quiet->ofType("dumps.status").isEmpty());
}

// Non-zero numbers count as true, and so do the strings "YES", "t" and "1". Any other value falls
// back to false, and none is an error.
void StudioDumpsFeedTest::preserveFlagIsReadLeniently_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << QJsonObject{{"value", true}} << true;
    QTest::newRow("false") << QJsonObject{{"value", false}} << false;
    QTest::newRow("number") << QJsonObject{{"value", 2.5}} << true;
    QTest::newRow("zero") << QJsonObject{{"value", 0}} << false;
    QTest::newRow("YES") << QJsonObject{{"value", "YES"}} << true;
    QTest::newRow("t") << QJsonObject{{"value", "t"}} << true;
    QTest::newRow("1") << QJsonObject{{"value", "1"}} << true;
    QTest::newRow("no") << QJsonObject{{"value", "no"}} << false;
    // A string outside the accepted words is false, even one that reads like a yes.
    QTest::newRow("on") << QJsonObject{{"value", "on"}} << false;
    QTest::newRow("null") << QJsonObject{{"value", QJsonValue::Null}} << false;
    // A message without a value still counts as a request, one for false, rather than being
    // ignored.
    QTest::newRow("missing") << QJsonObject{} << false;
}

void StudioDumpsFeedTest::preserveFlagIsReadLeniently()
{
    QFETCH(QJsonObject, message);
    QFETCH(bool, expected);
    Rig rig;
    auto page = rig.attach();
    message.insert("type", "dumps.preserve.set");
    rig.page(page, message);
    // Comparing the whole list also proves that the setter ran exactly once.
    QCOMPARE(rig.preserveRequests, QList<bool>({expected}));
    // The status follows the setting's own change, not the request.
    QVERIFY(page->ofType("dumps.status").isEmpty());
}

void StudioDumpsFeedTest::pagesThatLeaveOrUnsubscribeGetNothing()
{
    Rig rig;
    auto leaving = rig.attach();
    auto unsubscribing = rig.attach();
    auto staying = rig.attach();
    for (const auto& page : {leaving, unsubscribing, staying}) rig.page(page, {{"type", "dumps.subscribe"}});
    rig.page(unsubscribing, {{"type", "dumps.unsubscribe"}});
    rig.orchestrator->browserDisconnected(leaving);
    QCoreApplication::processEvents();
    // The leaving page never unsubscribed; its disconnection alone has to remove it.
    QCOMPARE(rig.feed().subscribers("shop"), QList<BrowserSocket>({staying}));
    for (const auto& page : {leaving, unsubscribing, staying}) page->clear();
    rig.capture({rig.dump("shop", "late")});
    QVERIFY(leaving->all().isEmpty());
    // Unsubscribing ends the payloads only. The page is still connected to the site, so it hears
    // of activity like a page that never subscribed.
    QCOMPARE(unsubscribing->types(false), QStringList({"dumps.activity"}));
    QCOMPARE(staying->types(false), QStringList({"dumps.activity", "dumps.payload"}));
}

// Runs the tests under a QCoreApplication, without a display; the event processing in Rig needs
// that application object.
QTEST_GUILESS_MAIN(StudioDumpsFeedTest)
#include "tst_studio_dumps_feed.moc"
