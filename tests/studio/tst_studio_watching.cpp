// The site-tree watcher on real folders (inotify), its path filter, and a session's
// watching: started with the first page, kept for the same root, fed into one
// debounced refresh of the file list and the change list, stopped with the last page.
#include "StudioTestKit.h"

#include "studio/DevtoolsFileWatcher.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Creates missing parent folders first, so one call can produce folder events as well as the file
// write. Append mode makes a second call on the same path grow the file rather than truncate it. A
// failed open marks the test as failed, but QVERIFY2 returns only from this helper and the calling
// test runs on.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(path));
    f.write(bytes);
}

// Waits long enough for a batch and the session's debounce to have run.
void settle(int ms = 1200)
{
    // qWait keeps the event loop spinning, so watcher notifications and timers are delivered
    // during the wait; a plain sleep would hold them back and make every "nothing happened" check
    // pass for the wrong reason.
    QTest::qWait(ms);
}

// One orchestrator over a temporary sites folder, with a recording link in place of the sidecar.
// Member order matters: the orchestrator holds a pointer to link, so it is declared last and
// destroyed first, and the folder is removed after both.
struct SessionRig {
    QTemporaryDir sites;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;

    SessionRig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        // No site has a workspace of its own here, so the session takes its path from the parked
        // folder or from what a test sets.
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        // The folders exist before any watcher starts, so later writes into them are plain file
        // events. Only app is expected to count; the other three lie under ignored names.
        QDir().mkpath(folder + "/shop/app");
        QDir().mkpath(folder + "/shop/node_modules/pkg");
        QDir().mkpath(folder + "/shop/storage/logs");
        QDir().mkpath(folder + "/shop/.git/objects");
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
    }
    QString shop() const { return sites.path() + "/shop"; }
    // Connects a page by host name; "shop.test" lands in the session that sessionForSite("shop")
    // returns. Events are processed before returning so that callers can check the watcher
    // straight away.
    std::shared_ptr<RecordingBrowser> attach()
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, "shop.test");
        QCoreApplication::processEvents();
        return browser;
    }
    // Plays the sidecar's two answers by hand: the resolved repo, then a worktree that refers to
    // it by the same id, r1. No page is attached yet, so the session has no watcher when this
    // returns.
    std::shared_ptr<DevtoolsSession> ready()
    {
        auto session = orchestrator->sessionForSite("shop");
        session->resolveSite();
        orchestrator->routeSidecarMessage(QJsonObject{
            {"type", "repo.resolved"}, {"repo", QJsonObject{{"path", shop()}, {"id", "r1"}, {"non_git", false}}}});
        orchestrator->routeSidecarMessage(QJsonObject{
            {"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
        return session;
    }
    // Counts since the last time link.sent was cleared, so tests clear it before they start
    // counting.
    int diffRequests() const { return int(link.ofType("diff.get").size()); }
};

} // namespace

class StudioWatchingTest : public QObject {
    Q_OBJECT
private slots:
    void relevantPaths_data();
    void relevantPaths();
    void rescanEventsAlwaysCount();
    void realPaths();
    void watcherOnRealFolders();
    void startTwiceWatchesOnce();
    void newFoldersAreWatched();
    void sessionWatchesWhilePagesAreAttached();
    void sessionWatchesTheResolvedRoot();
    void refreshesAreDebounced();
};

void StudioWatchingTest::relevantPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("relevant");
    const QString r = "/home/me/Sites/shop";
    QTest::newRow("root") << r << true;
    QTest::newRow("root with slash") << r + "/" << true;
    QTest::newRow("source file") << r + "/app/User.php" << true;
    QTest::newRow("ignored folder") << r + "/node_modules/x/y.js" << false;
    // The ignored name is the last component here, so the folder itself is rejected and not just
    // what lies below it.
    QTest::newRow("ignored deep") << r + "/app/cache/node_modules" << false;
    // A bare startsWith on the root would accept this path; the match has to end at a component
    // boundary.
    QTest::newRow("sibling with the root's prefix") << "/home/me/Sites/shopping/x" << false;
    QTest::newRow("outside") << "/tmp/x" << false;
    QTest::newRow("empty components") << r + "//app//x" << true;
    // Components are compared whole: node_modules_backup is not node_modules.
    QTest::newRow("ignored name as part of a name") << r + "/node_modules_backup/x" << true;
}

void StudioWatchingTest::relevantPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, relevant);
    QCOMPARE(DevtoolsFileWatcher::isRelevantPath("/home/me/Sites/shop", path, {"node_modules"}), relevant);
}

void StudioWatchingTest::rescanEventsAlwaysCount()
{
    const QString root = "/srv/shop";
    const QSet<QString> ignored{"node_modules"};
    // The second field is the rescan flag. One path is ignored and the other lies outside the
    // root, so without the flag nothing in this batch counts.
    const QList<DevtoolsFileWatcher::Event> ignoredOnly{{root + "/node_modules/a", false}, {"/elsewhere", false}};
    QVERIFY(!DevtoolsFileWatcher::isRelevantBatch(root, ignoredOnly, ignored));
    QList<DevtoolsFileWatcher::Event> withRescan = ignoredOnly;
    // Same ignored folder, but flagged: a rescan means single events may have been lost, so its
    // path cannot be used to dismiss the batch.
    withRescan.append({root + "/node_modules/b", true});
    QVERIFY(DevtoolsFileWatcher::isRelevantBatch(root, withRescan, ignored));
    QVERIFY(!DevtoolsFileWatcher::isRelevantBatch(root, {}, ignored));
}

void StudioWatchingTest::realPaths()
{
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QDir().mkpath(real + "/target/inner");
    QVERIFY(QFile::link(real + "/target", real + "/link"));
    QCOMPARE(resolvedRealPath(real + "/link"), real + "/target");
    QCOMPARE(resolvedRealPath(real + "/link/../target/./inner/"), real + "/target/inner");
    // A path that does not exist comes back unchanged, whereas canonicalFilePath would return an
    // empty string.
    QCOMPARE(resolvedRealPath(real + "/missing/x"), real + "/missing/x");
}

void StudioWatchingTest::watcherOnRealFolders()
{
    QTemporaryDir dir;
    const QString root = resolvedRealPath(dir.path());
    QDir().mkpath(root + "/app");
    QDir().mkpath(root + "/node_modules/pkg");
    int changes = 0;
    DevtoolsFileWatcher watcher(root, {"node_modules"}, [&changes] { ++changes; });
    // A short batch latency keeps the test quick; each settle(400) below then spans four of these
    // windows.
    watcher.setLatencyMs(100);
    watcher.start();
    QVERIFY(watcher.isWatching());
    // The ignored folder is not even watched.
    QCOMPARE(watcher.watchedFolderCount(), 2);

    touch(root + "/node_modules/pkg/index.js");
    settle(400);
    QCOMPARE(changes, 0);

    // A burst of writes in one batch: one call.
    for (int i = 0; i < 20; ++i) touch(root + QStringLiteral("/app/f%1.php").arg(i));
    // QTRY_COMPARE stops as soon as the count reaches 1, so a second call for the same burst would
    // only show up after the further wait below.
    QTRY_COMPARE(changes, 1);
    settle(400);
    QCOMPARE(changes, 1);

    touch(root + "/composer.json");
    QTRY_COMPARE(changes, 2);

    // Stopped: nothing more.
    watcher.stop();
    touch(root + "/app/late.php");
    settle(400);
    QCOMPARE(changes, 2);
}

void StudioWatchingTest::startTwiceWatchesOnce()
{
    QTemporaryDir dir;
    const QString root = resolvedRealPath(dir.path());
    int changes = 0;
    DevtoolsFileWatcher watcher(root, {}, [&changes] { ++changes; });
    watcher.setLatencyMs(100);
    watcher.start();
    watcher.start();
    touch(root + "/a.txt");
    QTRY_COMPARE(changes, 1);
    // Two registrations of the same root would report the one write twice; the extra wait gives a
    // second call time to arrive.
    settle(400);
    QCOMPARE(changes, 1);

    // A root that does not exist leaves the watcher idle.
    DevtoolsFileWatcher missing(root + "/missing", {}, [] {});
    missing.start();
    QVERIFY(!missing.isWatching());
}

void StudioWatchingTest::newFoldersAreWatched()
{
    QTemporaryDir dir;
    const QString root = resolvedRealPath(dir.path());
    int changes = 0;
    DevtoolsFileWatcher watcher(root, {"vendor"}, [&changes] { ++changes; });
    watcher.setLatencyMs(100);
    watcher.start();
    // Nested folders appear in one step after the start, so src/deep may exist before src is being
    // watched; the watcher has to pick up the whole new subtree.
    QDir().mkpath(root + "/src/deep");
    QDir().mkpath(root + "/vendor/pkg");
    QTRY_COMPARE(changes, 1);
    QTRY_COMPARE(watcher.watchedFolderCount(), 3);   // root, src, src/deep; not vendor
    touch(root + "/src/deep/x.php");
    QTRY_COMPARE(changes, 2);
    touch(root + "/vendor/pkg/y.php");
    settle(400);
    QCOMPARE(changes, 2);
    // Moving the root away is a change of everything.
    QVERIFY(QDir().rename(root, root + "-moved"));
    QTRY_COMPARE(changes, 3);
    // Moved back so that QTemporaryDir finds its folder and can delete it at the end of the test.
    QVERIFY(QDir().rename(root + "-moved", root));
}

void StudioWatchingTest::sessionWatchesWhilePagesAreAttached()
{
    SessionRig rig;
    auto session = rig.ready();
    QVERIFY(!session->fileWatcher());
    auto first = rig.attach();
    const DevtoolsFileWatcher* watcher = session->fileWatcher();
    QVERIFY(watcher && watcher->isWatching());
    QCOMPARE(watcher->root(), resolvedRealPath(rig.shop()));
    QCOMPARE(watcher->ignoredComponents().size(), 14);
    QVERIFY(watcher->ignoredComponents().contains("storage"));

    auto second = rig.attach();
    QCOMPARE(session->fileWatcher(), watcher);   // the same watcher keeps running

    // Drops the requests made while resolving and attaching; the counts below are running totals
    // from here, going 0, 1 and then staying at 1.
    rig.link.sent.clear();
    touch(rig.shop() + "/node_modules/pkg/a.js");
    touch(rig.shop() + "/storage/logs/app.log");
    touch(rig.shop() + "/.git/objects/x");
    settle();
    QCOMPARE(rig.diffRequests(), 0);

    // Forgets the lists sent on attach, so the "files" message found below must come from this
    // refresh.
    first->clear();
    touch(rig.shop() + "/app/User.php");
    QTRY_COMPARE(rig.diffRequests(), 1);
    QTRY_VERIFY(!first->ofType("files").isEmpty());
    // Listed paths are relative to the site root.
    QVERIFY(first->ofType("files").last().value("files").toArray().contains(QJsonValue("app/User.php")));
    settle(600);
    QCOMPARE(rig.diffRequests(), 1);

    rig.orchestrator->browserDisconnected(first);
    QCoreApplication::processEvents();
    QVERIFY(session->fileWatcher());   // one page is still there
    rig.orchestrator->browserDisconnected(second);
    QCoreApplication::processEvents();
    QVERIFY(!session->fileWatcher());
    touch(rig.shop() + "/app/Other.php");
    settle();
    QCOMPARE(rig.diffRequests(), 1);
}

void StudioWatchingTest::sessionWatchesTheResolvedRoot()
{
    SessionRig rig;
    QTemporaryDir links;
    QVERIFY(QFile::link(rig.shop(), links.path() + "/shop-link"));
    auto session = rig.orchestrator->sessionForSite("shop");
    session->setSitePathForTesting(links.path() + "/shop-link/");
    auto page = rig.attach();
    QVERIFY(session->fileWatcher());
    // Both the link and the trailing slash are gone from the root, so event paths and root share
    // one spelling.
    QCOMPARE(session->fileWatcher()->root(), QFileInfo(rig.shop()).canonicalFilePath());
    const DevtoolsFileWatcher* watcher = session->fileWatcher();
    session->startFileWatch();
    QCOMPARE(session->fileWatcher(), watcher);

    // Another folder replaces the watcher.
    QDir().mkpath(rig.sites.path() + "/copy");
    session->setSitePathForTesting(rig.sites.path() + "/copy");
    session->startFileWatch();
    QVERIFY(session->fileWatcher());
    // The root is compared rather than the pointer, since a new watcher could be allocated at the
    // old address.
    QCOMPARE(session->fileWatcher()->root(), QFileInfo(rig.sites.path() + "/copy").canonicalFilePath());
}

void StudioWatchingTest::refreshesAreDebounced()
{
    SessionRig rig;
    auto session = rig.ready();
    rig.link.sent.clear();
    // Requests come at about 0, 100 and 200 ms, each asking for 250 ms. The check at about 350 ms
    // is past the first one's due time of 250 but before the last one's 450, so a timer that did
    // not restart would already have fired.
    session->scheduleWorkspaceRefresh(250);
    QTest::qWait(100);
    session->scheduleWorkspaceRefresh(250);
    QTest::qWait(100);
    session->scheduleWorkspaceRefresh(250);
    QTest::qWait(150);
    QCOMPARE(rig.diffRequests(), 0);   // the last request restarted the wait
    QTRY_COMPARE(rig.diffRequests(), 1);
    settle(400);
    QCOMPARE(rig.diffRequests(), 1);
}

// Needs a core application for timers and file notifications, but no display.
QTEST_GUILESS_MAIN(StudioWatchingTest)
#include "tst_studio_watching.moc"
