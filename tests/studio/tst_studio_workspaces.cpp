// The orchestrator and the workspace registry, on a real workspaces.json and real
// folders: stale records dropped and unlinked at the handshake, lists sent when the file
// changes, the "workspace.list" message and its cached tool information.
#include "StudioTestKit.h"

#include "core/UserDefaults.h"
#include "desktop/StudioTools.h"
#include "platform/AppEvents.h"
#include "sites/SiteWorkspace.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDir>
#include <QJsonArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

struct Rig {
    QTemporaryDir dir;
    // Declared before the orchestrator, which holds a plain pointer to it: members are destroyed
    // in reverse order, so the link outlives its user.
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    // Guards unlinked and info. All three are declared after the orchestrator and so are destroyed
    // before it, which is why the destructor first waits for the pool.
    std::mutex lock;
    QStringList unlinked;
    int changedNotices = 0;
    // Atomic because the reader counts before it takes the lock, and the tests load the number
    // without it.
    std::atomic<int> infoReads = 0;
    std::map<QString, WorkspaceInfo> info;

    QString registry() const { return dir.path() + "/workspaces.json"; }
    QString sites() const { return dir.path() + "/sites"; }

    Rig()
    {
        // Only "shop" has a folder among the parked sites; "blog" is a parent by name alone.
        QDir().mkpath(sites() + "/shop");
        DevtoolsOrchestrator::Environment env;
        const QString file = registry();
        const QString parked = sites();
        env.parkedFolders = [parked] { return QStringList{parked}; };
        // Reads the file on each call, so a record is seen as soon as it is written. The name must
        // match exactly, the first match wins, and an unreadable file counts as one without
        // workspaces.
        env.workspace = [file](const QString& site) -> std::optional<SiteWorkspace> {
            for (const SiteWorkspace& w : workspacefile::load(file).value_or(QList<SiteWorkspace>{}))
                if (w.site == site) return w;
            return std::nullopt;
        };
        env.enabled = [] { return true; };
        // Passes the result on as it is, without value_or: the orchestrator must be able to tell
        // an unreadable registry from an empty one, since the known hosts depend on that
        // difference.
        env.loadWorkspaces = [file] { return workspacefile::load(file); };
        // Removes by site name, so every record of that name goes, whatever its path: with two
        // "feat" records and one "blog-x", removing "feat" leaves only "blog-x".
        env.removeWorkspace = [file](const QString& site) {
            QString error;
            return workspacefile::update(
                file, [&](QList<SiteWorkspace>& list) { list.removeIf([&](const SiteWorkspace& w) { return w.site == site; }); },
                &error);
        };
        env.unlinkSite = [this](const QString& site) {
            std::lock_guard guard(lock);
            unlinked.append(site);
        };
        env.workspacesChanged = [this] { ++changedNotices; };
        env.workspaceBaseFromOrigin = [] { return false; };
        // A site without an entry in info gets a default WorkspaceInfo and no error, so tests that
        // never call setInfo() still get a valid answer.
        env.readWorkspaceInfo = [this](const QString& site) -> std::pair<WorkspaceInfo, std::optional<QString>> {
            ++infoReads;
            std::lock_guard guard(lock);
            const auto it = info.find(site);
            return {it == info.end() ? WorkspaceInfo{} : it->second, std::nullopt};
        };
        // Kept for restart(). The copied callbacks still point at this rig and its file, so the
        // next orchestrator sees the same registry and reports to the same lists.
        environment = env;
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
    }
    DevtoolsOrchestrator::Environment environment;
    // A new orchestrator on the same registry, as at the application's next start.
    void restart()
    {
        // The old orchestrator must go first. With the assignment alone the new one would be built
        // while the old one still lived, both on the same link.
        orchestrator.reset();
        orchestrator = std::make_unique<DevtoolsOrchestrator>(environment, &link);
    }

    // The pool's reads hold the rig: they end before it goes.
    ~Rig() { QThreadPool::globalInstance()->waitForDone(); }

    SiteWorkspace workspace(const QString& site, const QString& parent, bool folder = true)
    {
        SiteWorkspace w;
        w.name = site;
        w.site = site;
        w.url = "https://" + site + ".test";
        w.path = dir.path() + "/copies/" + site;
        w.parentSite = parent;
        w.parentPath = sites() + "/" + parent;
        w.branch = "zenk/" + site;
        w.createdBy = "studio";
        // A side effect to remember: calling workspace() again for a site brings back a folder
        // that the test has removed.
        if (folder) QDir().mkpath(w.path);
        return w;
    }
    // Replaces the whole registry; the file is flushed and closed when f goes out of scope, before
    // the caller goes on. A failed QVERIFY leaves only this helper, so the test is marked as
    // failed but its remaining lines still run.
    void write(const QList<SiteWorkspace>& list)
    {
        QFile f(registry());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(workspacefile::encodeFile(list));
    }
    // Sites in file order, with duplicates kept. A registry that cannot be read gives an empty
    // list, just like one without records.
    QStringList sitesInFile() const
    {
        QStringList names;
        for (const SiteWorkspace& w : workspacefile::load(registry()).value_or(QList<SiteWorkspace>{})) names.append(w.site);
        return names;
    }
    // The copy is made while the guard is still held, so the caller can compare it without the
    // lock.
    QStringList unlinkedSites()
    {
        std::lock_guard guard(lock);
        return unlinked;
    }
    // Creates the site's session if there is none and joins a recording page to it directly,
    // without going through browserConnected(). The initial messages are already recorded on
    // return, so a test that counts later ones of the same type clears the page first.
    std::shared_ptr<RecordingBrowser> page(const QString& site)
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->sessionForSite(site)->sendInitialState(browser);
        return browser;
    }
    void setInfo(const QString& site, const WorkspaceInfo& value)
    {
        std::lock_guard guard(lock);
        info[site] = value;
    }
};

QList<QJsonObject> lists(const std::shared_ptr<RecordingBrowser>& browser)
{
    return browser->ofType("workspace.list");
}

// Keeps the order of the message. A message without "workspaces" gives an empty list, the same as
// one with an empty array.
QStringList hosts(const QJsonObject& list)
{
    QStringList names;
    for (const QJsonValue& w : list.value("workspaces").toArray()) names.append(w.toObject().value("host").toString());
    return names;
}

// The settings do not belong to a Rig, so a test that changes them calls this at its start and at
// its end; otherwise one test's modes would reach the next.
void clearAutoStartKeys()
{
    const auto settings = UserDefaults::settings();
    // allKeys() returns a list of its own, so removing keys inside the loop does not disturb it.
    for (const QString& key : settings->allKeys())
        if (key.startsWith(QLatin1String("devtools.autostart"))) settings->remove(key);
    settings->sync();
    // Set after the loop, so that the removal cannot take it away again.
    UserDefaults::setValue(DevServerAutoStartMode::migratedKey, true);
}

// The sites named by "ZenkDevServerAutoStartChanged" while it lives.
struct AutoStartNotices {
    QStringList sites;
    // Connected without a receiver object, so Qt does not end the connection when this struct
    // goes. The destructor has to, or a later notice would write to a dead list. sites is declared
    // first and therefore exists before the first notice can arrive.
    QMetaObject::Connection connection = QObject::connect(
        &AppEvents::shared(), &AppEvents::notified, [this](const QString& name, const QVariantMap& info) {
            if (name == DevServerAutoStartMode::changedNotification) sites.append(info.value("site").toString());
        });
    ~AutoStartNotices() { QObject::disconnect(connection); }
    // Hands over the sites collected since the last call and starts again from empty, so each
    // check sees only its own step. Pending events run first to let queued notices in, and sorting
    // makes the result independent of the order of the notices.
    QStringList take()
    {
        QCoreApplication::processEvents();
        QStringList taken = std::exchange(sites, {});
        taken.sort();
        return taken;
    }
};

} // namespace

// Qt Test runs these slots in the order declared and calls a matching _data slot first for its
// rows. Tests that need an orchestrator build their own Rig and so start with a fresh folder; the
// thread pool, AppEvents and the auto-start settings are shared by the whole process.
class StudioWorkspacesTest : public QObject {
    Q_OBJECT
private slots:
    void reconcileKeepsLiveWorkspaces();
    void reconcileDropsStaleWorkspaces();
    void handshakeReconciles();
    void registryChangeSendsLists();
    void siteNowServed();
    void cloneWorkspaceAdoptsItsWorktree();
    void vanishedWorktreeReconciles_data();
    void vanishedWorktreeReconciles();
    void knownHostsFollowTheRegistry();
    void knownHostsReadAtStart();
    void workspaceEntries();
    void worktreeEntries_data();
    void worktreeEntries();
    void listMessage();
    void currentHostPerSession();
    void toolInformationIsCached();
    void pageAsksForItsList();
};

void StudioWorkspacesTest::reconcileKeepsLiveWorkspaces()
{
    Rig rig;
    rig.write({rig.workspace("feat-a", "shop"), rig.workspace("feat-b", "shop")});
    // The raw bytes are kept because comparing records would miss a needless rewrite that changes
    // only the formatting.
    QFile file(rig.registry());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    auto parent = rig.page("shop");
    rig.orchestrator->reconcileStaleWorkspaces();
    // Work handed to the pool must be over before the checks, or "nothing was dropped" could pass
    // merely because it was too early.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(rig.sitesInFile(), QStringList({"feat-a", "feat-b"}));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QVERIFY(rig.unlinkedSites().isEmpty());
    QVERIFY(lists(parent).isEmpty());
}

void StudioWorkspacesTest::reconcileDropsStaleWorkspaces()
{
    Rig rig;
    // Two records of one site, the first one's folder gone: the site-name removal drops
    // both; the other parent's live workspace stays.
    SiteWorkspace gone = rig.workspace("feat", "shop", false);
    SiteWorkspace twin = rig.workspace("feat", "shop", false);
    // Both records were made without a folder; only the twin gets one, at a path of its own. That
    // leaves one stale and one live record under the same site name.
    twin.path = rig.dir.path() + "/copies/feat-twin";
    QDir().mkpath(twin.path);
    rig.write({gone, twin, rig.workspace("blog-x", "blog")});
    auto parent = rig.page("shop");
    auto other = rig.page("blog");
    rig.orchestrator->reconcileStaleWorkspaces();
    QThreadPool::globalInstance()->waitForDone();

    QCOMPARE(rig.sitesInFile(), QStringList({"blog-x"}));
    // Two records were dropped, yet the site is unlinked once and its parent gets one list.
    QCOMPARE(rig.unlinkedSites(), QStringList({"feat"}));
    QCOMPARE(lists(parent).size(), 1);
    QCOMPARE(hosts(lists(parent).first()), QStringList());
    QVERIFY(lists(other).isEmpty());
}

void StudioWorkspacesTest::handshakeReconciles()
{
    Rig rig;
    rig.write({rig.workspace("feat", "shop", false)});
    // The open status alone must start the reconciling; the test does not call
    // reconcileStaleWorkspaces() itself.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::open, {}});
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(rig.sitesInFile().isEmpty());
    QCOMPARE(rig.unlinkedSites(), QStringList({"feat"}));
}

void StudioWorkspacesTest::registryChangeSendsLists()
{
    Rig rig;
    auto parent = rig.page("shop");
    auto lonely = rig.page("blog");   // a session without workspaces still gets its (empty) list
    rig.write({rig.workspace("feat", "shop")});
    rig.orchestrator->workspaceRegistryChanged();
    // Checked without running events or waiting, so the lists must have been sent by the time
    // workspaceRegistryChanged() returns.
    QCOMPARE(hosts(lists(parent).last()), QStringList({"feat"}));
    QCOMPARE(lists(lonely).size(), 1);
    QCOMPARE(hosts(lists(lonely).last()), QStringList());
    QVERIFY(rig.changedNotices >= 1);

    // The last workspace disappears: the parent's list empties out.
    rig.write({});
    rig.orchestrator->workspaceRegistryChanged();
    QCOMPARE(hosts(lists(parent).last()), QStringList());
}

void StudioWorkspacesTest::cloneWorkspaceAdoptsItsWorktree()
{
    Rig rig;
    SiteWorkspace feat = rig.workspace("feat", "shop");
    // With an id in the record the session looks for an existing worktree and must not create one,
    // hence the check below that no worktree.create was sent.
    feat.devtoolsWorktreeId = "w-feat";
    rig.write({feat});
    auto page = std::make_shared<RecordingBrowser>();
    rig.orchestrator->browserConnected(page, "feat.test");
    QCoreApplication::processEvents();

    // Twice: the first connection, then again after the sidecar connection was lost.
    for (int round = 0; round < 2; ++round) {
        // The page connected as "feat.test", but the session is found under the bare site name.
        const auto session = rig.orchestrator->existingSession("feat");
        // The parent's folder is registered, since the clone lives in its repository.
        QCOMPARE(rig.link.ofType("repo.resolve").size(), 1);
        QCOMPARE(rig.link.ofType("repo.resolve").first().value("path").toString(), rig.sites() + "/shop");
        QVERIFY(!rig.link.ofType("repo.resolve").first().contains("nonGit"));
        // Plays the sidecar's answer. The id it carries, r-shop, must come back in the
        // worktree.list request checked next.
        rig.orchestrator->routeSidecarMessage(
            QJsonObject{{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.sites() + "/shop"}, {"id", "r-shop"}}}});
        QCOMPARE(rig.link.ofType("worktree.list"), QList<QJsonObject>({{{"type", "worktree.list"}, {"repoId", "r-shop"}}}));
        QVERIFY(rig.link.ofType("worktree.create").isEmpty());
        // Knowing the repository is not enough: the worktree id stays unset until the list
        // confirms that the recorded one exists.
        QVERIFY(!session->worktreeId());

        // The first entry with the record's id is adopted.
        const QJsonArray worktrees{QJsonObject{{"id", "w-other"}, {"branch", "main"}},
                                   QJsonObject{{"id", "w-feat"}, {"branch", "zenk/feat"}},
                                   QJsonObject{{"id", "w-feat"}, {"branch", "later"}}};
        // Cleared just before the answer, so that the session.ready counted below can only come
        // from this list.
        page->clear();
        rig.orchestrator->routeSidecarMessage(QJsonObject{{"type", "worktree.list"}, {"repoId", "r-shop"}, {"worktrees", worktrees}});
        QCOMPARE(session->worktreeId(), std::optional<QString>("w-feat"));
        QCOMPARE(session->branch(), std::optional<QString>("zenk/feat"));
        QCOMPARE(session->repoId(), std::optional<QString>("r-shop"));
        QCOMPARE(page->ofType("session.ready").size(), 1);
        QCOMPARE(page->ofType("session.ready").first().value("worktreeId").toString(), QString("w-feat"));
        // The page learns it is a workspace, of which site, and the defaults for what the
        // record leaves out.
        const QJsonObject announced = page->ofType("session.ready").first().value("workspace").toObject();
        QCOMPARE(announced.value("host").toString(), QString("feat"));
        QCOMPARE(announced.value("url").toString(), QString("https://feat.test"));
        QCOMPARE(announced.value("branch").toString(), QString("zenk/feat"));
        QCOMPARE(announced.value("parentSite").toString(), QString("shop"));
        QCOMPARE(announced.value("parentUrl").toString(), QString("http://shop.test/"));
        QCOMPARE(announced.value("kind").toString(), QString("clone"));
        // The key is sent with a null value rather than left out, so the page can rely on it being
        // there.
        QVERIFY(announced.contains("baseBranch") && announced.value("baseBranch").isNull());
        QVERIFY(announced.value("database").isObject());
        QVERIFY(page->ofType("error").isEmpty());
        QCOMPARE(rig.sitesInFile(), QStringList({"feat"}));

        rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
        QVERIFY(!session->worktreeId());
        // Emptied before the link opens again, because opening sends the next repo.resolve.
        // Clearing afterwards would throw away the request that the second round expects, and not
        // clearing would make it count two.
        rig.link.sent.clear();
        rig.orchestrator->clientStatusChanged({DevtoolsClient::State::open, {}});
    }
}

void StudioWorkspacesTest::vanishedWorktreeReconciles_data()
{
    QTest::addColumn<QJsonValue>("worktrees");
    QTest::newRow("no entry with the id") << QJsonValue(QJsonArray{QJsonObject{{"id", "w-other"}, {"branch", "main"}}});
    // The id must match as a string; a number is treated like an entry that does not match, not as
    // a failure.
    QTest::newRow("an id that is no string") << QJsonValue(QJsonArray{QJsonObject{{"id", 7}, {"branch", "main"}}});
    QTest::newRow("no list") << QJsonValue();
}

void StudioWorkspacesTest::vanishedWorktreeReconciles()
{
    QFETCH(QJsonValue, worktrees);
    Rig rig;
    SiteWorkspace feat = rig.workspace("feat", "shop");
    feat.devtoolsWorktreeId = "w-feat";
    // Its copy was removed from another window; the other workspace is fine.
    QDir(feat.path).removeRecursively();
    // The record of "feat" is written although its folder is gone. "other" has its folder and must
    // survive, which shows that the cleanup picks out the dead workspace.
    rig.write({feat, rig.workspace("other", "shop")});
    auto page = rig.page("feat");
    // page() only joins the session, so the resolving that leads to the worktree.list request is
    // started by hand.
    rig.orchestrator->existingSession("feat")->resolveSite();
    rig.orchestrator->routeSidecarMessage(
        QJsonObject{{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.sites() + "/shop"}, {"id", "r-shop"}}}});
    page->clear();
    QJsonObject answer{{"type", "worktree.list"}, {"repoId", "r-shop"}};
    // The null row leaves the key out altogether, which tests an answer with no "worktrees" at all
    // rather than one holding null.
    if (!worktrees.isNull()) answer.insert("worktrees", worktrees);
    rig.orchestrator->routeSidecarMessage(answer);
    // The record is dropped and the site unlinked by work that may still be on the pool, so the
    // file is read only after this wait.
    QThreadPool::globalInstance()->waitForDone();

    QVERIFY(!rig.orchestrator->existingSession("feat")->worktreeId());
    QCOMPARE(page->ofType("error"),
             QList<QJsonObject>({{{"type", "error"},
                                  {"message", "This workspace no longer exists in Zenk. It may have been deleted from another window."}}}));
    QVERIFY(page->ofType("session.ready").isEmpty());
    QCOMPARE(rig.sitesInFile(), QStringList({"other"}));
    QCOMPARE(rig.unlinkedSites(), QStringList({"feat"}));
}

void StudioWorkspacesTest::knownHostsFollowTheRegistry()
{
    clearAutoStartKeys();
    Rig rig;
    // No file is an empty registry; one that cannot be decoded at start-up leaves the
    // hosts unknown.
    QCOMPARE(rig.orchestrator->knownWorkspaceHosts(), std::optional<QSet<QString>>(QSet<QString>{}));
    QFile unreadable(rig.registry());
    QVERIFY(unreadable.open(QIODevice::WriteOnly));
    unreadable.write("[ half");
    unreadable.close();
    // A restart is needed to reach the unknown state. The first orchestrator has already read an
    // empty registry, and an unreadable file would only make it keep that empty set, as the last
    // part of this test shows.
    rig.restart();
    AutoStartNotices notices;
    QVERIFY(!rig.orchestrator->knownWorkspaceHosts());
    DevServerAutoStartMode::setMode(DevServerAutoStartMode::off, "shop");
    DevServerAutoStartMode::setMode(DevServerAutoStartMode::on, "blog");

    // The first successful read only records the hosts; nothing is copied yet.
    rig.write({rig.workspace("shop-fix", "shop")});
    rig.orchestrator->workspaceRegistryChanged();
    QCOMPARE(rig.orchestrator->knownWorkspaceHosts(), std::optional<QSet<QString>>(QSet<QString>{"shop-fix"}));
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.shop-fix"));
    // The notices were connected before both setMode() calls, so this also shows that setting a
    // mode directly is not announced.
    QCOMPARE(notices.take(), QStringList());

    // New workspaces take their parent's mode and are announced, to the application and
    // to their own pages.
    auto newPage = rig.page("blog-new");
    // Removes what the page received on joining, so that the one autostart.status below comes from
    // the registry change.
    newPage->clear();
    rig.write({rig.workspace("shop-fix", "shop"), rig.workspace("shop-two", "shop"), rig.workspace("blog-new", "blog")});
    rig.orchestrator->workspaceRegistryChanged();
    QCOMPARE(rig.orchestrator->knownWorkspaceHosts(),
             std::optional<QSet<QString>>(QSet<QString>{"shop-fix", "shop-two", "blog-new"}));
    QCOMPARE(DevServerAutoStartMode::mode("shop-two"), DevServerAutoStartMode::off);
    QCOMPARE(DevServerAutoStartMode::mode("blog-new"), DevServerAutoStartMode::on);
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.shop-fix"));   // known already: untouched
    QCOMPARE(notices.take(), QStringList({"blog-new", "shop-two"}));
    QCOMPARE(newPage->ofType("autostart.status").size(), 1);
    QCOMPARE(newPage->ofType("autostart.status").first().value("mode").toString(), QString("on"));

    // A vanished workspace loses its setting; an unchanged one is not announced again.
    rig.write({rig.workspace("shop-fix", "shop"), rig.workspace("blog-new", "blog")});
    rig.orchestrator->workspaceRegistryChanged();
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.shop-two"));
    QCOMPARE(DevServerAutoStartMode::mode("blog-new"), DevServerAutoStartMode::on);
    // Losing the setting is announced as well, but only for the workspace that vanished.
    QCOMPARE(notices.take(), QStringList({"shop-two"}));

    // An unreadable registry keeps the set and touches no setting.
    QFile broken(rig.registry());
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{ not json");
    broken.close();
    rig.orchestrator->workspaceRegistryChanged();
    QCOMPARE(rig.orchestrator->knownWorkspaceHosts(), std::optional<QSet<QString>>(QSet<QString>{"shop-fix", "blog-new"}));
    QCOMPARE(DevServerAutoStartMode::mode("blog-new"), DevServerAutoStartMode::on);
    QCOMPARE(notices.take(), QStringList());
    clearAutoStartKeys();
}

void StudioWorkspacesTest::knownHostsReadAtStart()
{
    clearAutoStartKeys();
    Rig rig;
    AutoStartNotices notices;
    DevServerAutoStartMode::setMode(DevServerAutoStartMode::off, "shop");
    // Keys differing only in case and ".test" name one workspace site.
    SiteWorkspace upper = rig.workspace("Shop-Fix.test", "Shop.test");
    rig.write({rig.workspace("shop-fix", "shop"), upper});
    // The rig's first orchestrator started before the file was written; only a new one reads these
    // records at its start.
    rig.restart();
    QCOMPARE(rig.orchestrator->knownWorkspaceHosts(), std::optional<QSet<QString>>(QSet<QString>{"shop-fix"}));

    // Known from the start: the next change copies the parent's mode to a newcomer at once.
    rig.write({rig.workspace("shop-fix", "shop"), rig.workspace("shop-new", "shop")});
    rig.orchestrator->workspaceRegistryChanged();
    // In knownHostsFollowTheRegistry() the first readable registry was only recorded. Here the
    // start already supplied that baseline, so the first change counts "shop-new" as new and gives
    // it the "off" of "shop".
    QCOMPARE(DevServerAutoStartMode::mode("shop-new"), DevServerAutoStartMode::off);
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.shop-fix"));
    QCOMPARE(notices.take(), QStringList({"shop-new"}));
    clearAutoStartKeys();
}

void StudioWorkspacesTest::siteNowServed()
{
    Rig rig;
    auto waiting = rig.page("feat");               // a page, no folder yet
    rig.orchestrator->sessionForSite("idle");      // neither pages nor prompts
    QVERIFY(!rig.orchestrator->existingSession("feat")->sitePath());
    SiteWorkspace feat = rig.workspace("feat", "shop");
    feat.kind = "worktree";   // a repository of its own: its folder is registered
    rig.write({feat, rig.workspace("idle", "shop")});
    // Leaves only the requests caused by the registry change to be counted.
    rig.link.sent.clear();
    rig.orchestrator->workspaceRegistryChanged();

    const auto resolves = rig.link.ofType("repo.resolve");
    // Two sites gained a folder but one request goes out, for the site with a waiting page. Its
    // path is the workspace's own copy, whereas a clone resolves its parent's folder.
    QCOMPARE(resolves.size(), 1);
    QCOMPARE(resolves.first().value("path").toString(), rig.dir.path() + "/copies/feat");
    QCOMPARE(waiting->ofType("system").last().value("message").toString(), QString("feat.test is being served now — connecting."));
    QVERIFY(!rig.orchestrator->existingSession("idle")->sitePath());
}

void StudioWorkspacesTest::workspaceEntries()
{
    Rig rig;
    SiteWorkspace plain = rig.workspace("feat", "shop");
    QJsonObject entry = rig.orchestrator->workspaceEntry(plain);
    // The exact count makes this fail when a field is added or lost, even one that is not compared
    // below.
    QCOMPARE(entry.keys().size(), 10);
    QCOMPARE(entry.value("kind").toString(), QString("clone"));
    QCOMPARE(entry.value("createdAt").toString(), QString());
    QCOMPARE(entry.value("database").toObject(),
             QJsonObject({{"mode", "shared"}, {"name", QJsonValue()}, {"driver", QJsonValue()}}));
    QCOMPARE(entry.value("busy").toBool(), false);
    QCOMPARE(entry.value("status").toString(), QString("ready"));

    struct Case {
        const char* name;
        std::optional<qint32> pid;
        const char* status;
    };
    // A pid that cannot exist (beyond the kernel's limit) is gone.
    const Case cases[] = {{"live pid", qint32(::getpid()), "provisioning"},
                          {"dead pid", qint32(0x3fffffff), "ready"},
                          {"no pid", std::nullopt, "ready"}};
    for (const Case& c : cases) {
        SiteWorkspace w = plain;
        w.status = QStringLiteral("provisioning");
        w.provisioningPid = c.pid;
        QVERIFY2(rig.orchestrator->workspaceEntry(w).value("status").toString() == QLatin1String(c.status), c.name);
    }
    SiteWorkspace stored = plain;
    stored.kind = "worktree";
    stored.databaseMode = "clone";
    stored.databaseName = "feat_db";
    stored.createdAt = "2026-01-01T00:00:00Z";
    entry = rig.orchestrator->workspaceEntry(stored);
    QCOMPARE(entry.value("kind").toString(), QString("worktree"));
    QCOMPARE(entry.value("database").toObject().value("name").toString(), QString("feat_db"));
    QCOMPARE(entry.value("createdAt").toString(), QString("2026-01-01T00:00:00Z"));
}

void StudioWorkspacesTest::worktreeEntries_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("head");
    // A QString column cannot say "no head", so this flag tells the test whether to pass the head
    // or std::nullopt.
    QTest::addColumn<bool>("hasHead");
    QTest::addColumn<QString>("shown");
    QTest::newRow("branch") << "feature/x" << "3f2a9c1" << true << "feature/x";
    // Without a branch the head is shown in its place, and without a head the name "feature", each
    // marked as detached.
    QTest::newRow("detached with head") << "" << "3f2a9c1" << true << "3f2a9c1 (detached)";
    QTest::newRow("detached without head") << "" << "" << false << "feature (detached)";
}

void StudioWorkspacesTest::worktreeEntries()
{
    QFETCH(QString, branch);
    QFETCH(QString, head);
    QFETCH(bool, hasHead);
    QFETCH(QString, shown);
    WorktreeCandidate c{"/w/feature", branch, "feature", hasHead ? std::optional<QString>(head) : std::nullopt,
                        branch.isEmpty(), "feature.shop", "https://feature.shop.test", "https://serve"};
    const QJsonObject entry = DevtoolsOrchestrator::worktreeEntry(c);
    QCOMPARE(entry.value("branch").toString(), shown);
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order and not
    // in the order they were inserted.
    QCOMPARE(entry.keys(), QStringList({"branch", "host", "path", "serveUrl", "url"}));
    QCOMPARE(entry.value("path").toString(), QString("/w/feature"));
}

void StudioWorkspacesTest::listMessage()
{
    Rig rig;
    const QJsonObject list = rig.orchestrator->workspaceListMessage("shop");
    QCOMPARE(list.keys().size(), 8);
    QCOMPARE(list.value("workspaces").toArray(), QJsonArray());
    QCOMPARE(list.value("worktrees").toArray(), QJsonArray());
    QCOMPARE(list.value("defaults").toObject(), QJsonObject({{"database", QJsonValue()}}));
    // The folder of "shop" exists but is not a repository yet, so there is no branch to name.
    QVERIFY(list.value("parentBranch").isNull());
    QCOMPARE(list.value("baseFromOrigin").toBool(), false);
    QCOMPARE(list.value("parentSite").toString(), QString("shop"));
    QCOMPARE(list.value("parentUrl").toString(), QString("http://shop.test/"));

    // The parent's branch comes from its folder.
    test::git(rig.sites() + "/shop", {"init", "-q", "-b", "trunk"});
    QFile readme(rig.sites() + "/shop/README");
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("x");
    readme.close();
    test::git(rig.sites() + "/shop", {"add", "README"});
    // Right after init, HEAD names a branch that has no commit yet; this first commit makes
    // "trunk" a real one.
    test::git(rig.sites() + "/shop", {"commit", "-qm", "first"});
    auto session = rig.orchestrator->sessionForSite("shop");
    session->setSitePathForTesting(rig.sites() + "/shop");
    QCOMPARE(rig.orchestrator->workspaceListMessage("shop").value("parentBranch").toString(), QString("trunk"));
}

void StudioWorkspacesTest::currentHostPerSession()
{
    Rig rig;
    rig.write({rig.workspace("feat-a", "shop"), rig.workspace("feat-b", "shop")});
    auto parent = rig.page("shop");
    auto a = rig.page("feat-a");
    rig.orchestrator->sendWorkspaceList("shop");
    QVERIFY(lists(parent).last().value("currentHost").isNull());
    // One call for the parent also reaches the pages of its workspaces. The entries are the same
    // for them, and only currentHost differs: null for the parent, its own name for a workspace.
    QCOMPARE(lists(a).last().value("currentHost").toString(), QString("feat-a"));
    QCOMPARE(hosts(lists(a).last()), QStringList({"feat-a", "feat-b"}));
    // Sending the list must not create sessions for workspaces that nobody has opened.
    QVERIFY(!rig.orchestrator->existingSession("feat-b"));
}

void StudioWorkspacesTest::toolInformationIsCached()
{
    Rig rig;
    WorkspaceInfo info;
    info.databaseDefault = "clone";
    info.unserved = {WorktreeCandidate{"/w/x", "x", "x", std::nullopt, false, "x.shop", "u", "s"}};
    // Set before the first list, because that list starts the read which picks it up.
    rig.setInfo("shop", info);
    auto parent = rig.page("shop");

    // The first list does not wait for the tool; the read's answer brings a second one.
    rig.orchestrator->sendWorkspaceList("shop");
    QCOMPARE(lists(parent).size(), 1);
    QCOMPARE(lists(parent).first().value("worktrees").toArray().size(), 0);
    // The macro runs the event loop while it waits, which lets the pool's answer reach the
    // orchestrator and bring the second list.
    QTRY_COMPARE(lists(parent).size(), 2);
    QCOMPARE(lists(parent).last().value("worktrees").toArray().size(), 1);
    QCOMPARE(lists(parent).last().value("defaults").toObject().value("database").toString(), QString("clone"));
    QCOMPARE(rig.infoReads.load(), 1);

    // Fresh: served from the cache without a read.
    rig.orchestrator->workspaceListMessage("shop");
    rig.orchestrator->workspaceListMessage("shop");
    // A read started by mistake would finish and be counted here, so the unchanged number below
    // means that none was started.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rig.infoReads.load(), 1);

    // Stale: the cached answer now, one read behind it; an equal answer sends nothing.
    rig.orchestrator->setWorkspaceInfoMaxAgeMs(0);
    const int before = int(lists(parent).size());
    rig.orchestrator->workspaceListMessage("shop");
    rig.orchestrator->workspaceListMessage("shop");
    // Two requests on a stale answer share one read: the count goes from 1 to 2, not to 3.
    QTRY_COMPARE(rig.infoReads.load(), 2);
    QThreadPool::globalInstance()->waitForDone();
    // Gives a wrongly sent list time to arrive; without running events the next check would pass
    // too easily.
    QTest::qWait(50);
    QCOMPARE(int(lists(parent).size()), before);
}

void StudioWorkspacesTest::pageAsksForItsList()
{
    Rig rig;
    rig.write({rig.workspace("feat", "shop")});
    auto parent = std::make_shared<RecordingBrowser>();
    auto feature = std::make_shared<RecordingBrowser>();
    QDir().mkpath(rig.sites() + "/shop");
    rig.orchestrator->browserConnected(parent, "shop.test");
    rig.orchestrator->browserConnected(feature, "feat.test");
    QCoreApplication::processEvents();
    // Connecting can already send messages, so both pages start empty before the first request.
    parent->clear();
    feature->clear();
    // Sends the request as raw JSON text, the way a page does, and then runs events so that the
    // answer is recorded when ask() returns.
    auto ask = [&](const std::shared_ptr<RecordingBrowser>& page) {
        rig.orchestrator->receiveBrowserMessage(R"({"type":"workspace.list"})", page);
        QCoreApplication::processEvents();
    };
    // A workspace's page sees its parent's list with itself as the current host; only
    // the asking session's pages get it.
    ask(feature);
    QCOMPARE(lists(feature).size(), 1);
    QCOMPARE(lists(feature).first().value("parentSite").toString(), QString("shop"));
    QCOMPARE(lists(feature).first().value("currentHost").toString(), QString("feat"));
    // Unlike sendWorkspaceList(), an answer to a request does not go to the other sessions of the
    // same parent.
    QVERIFY(lists(parent).isEmpty());
    ask(parent);
    QCOMPARE(hosts(lists(parent).first()), QStringList({"feat"}));
    QVERIFY(lists(parent).first().value("currentHost").isNull());
    QVERIFY(parent->ofType("host.unsupported").isEmpty());
}

// Runs the tests on a QCoreApplication, so events work without a display. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(StudioWorkspacesTest)
#include "tst_studio_workspaces.moc"
