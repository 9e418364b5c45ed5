// The orchestrator and the workspace registry, on a real workspaces.json and real
// folders: stale records dropped and unlinked at the handshake, lists sent when the file
// changes, the "workspace.list" message and its cached tool information.
#include "StudioTestKit.h"

#include "sites/SiteWorkspace.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QDir>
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
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    std::mutex lock;
    QStringList unlinked;
    int changedNotices = 0;
    std::atomic<int> infoReads = 0;
    std::map<QString, WorkspaceInfo> info;

    QString registry() const { return dir.path() + "/workspaces.json"; }
    QString sites() const { return dir.path() + "/sites"; }

    Rig()
    {
        QDir().mkpath(sites() + "/shop");
        DevtoolsOrchestrator::Environment env;
        const QString file = registry();
        const QString parked = sites();
        env.parkedFolders = [parked] { return QStringList{parked}; };
        env.workspace = [file](const QString& site) -> std::optional<SiteWorkspace> {
            for (const SiteWorkspace& w : workspacefile::load(file).value_or(QList<SiteWorkspace>{}))
                if (w.site == site) return w;
            return std::nullopt;
        };
        env.enabled = [] { return true; };
        env.loadWorkspaces = [file] { return workspacefile::load(file); };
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
        env.readWorkspaceInfo = [this](const QString& site) -> std::pair<WorkspaceInfo, std::optional<QString>> {
            ++infoReads;
            std::lock_guard guard(lock);
            const auto it = info.find(site);
            return {it == info.end() ? WorkspaceInfo{} : it->second, std::nullopt};
        };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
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
        if (folder) QDir().mkpath(w.path);
        return w;
    }
    void write(const QList<SiteWorkspace>& list)
    {
        QFile f(registry());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(workspacefile::encodeFile(list));
    }
    QStringList sitesInFile() const
    {
        QStringList names;
        for (const SiteWorkspace& w : workspacefile::load(registry()).value_or(QList<SiteWorkspace>{})) names.append(w.site);
        return names;
    }
    QStringList unlinkedSites()
    {
        std::lock_guard guard(lock);
        return unlinked;
    }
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

QStringList hosts(const QJsonObject& list)
{
    QStringList names;
    for (const QJsonValue& w : list.value("workspaces").toArray()) names.append(w.toObject().value("host").toString());
    return names;
}

} // namespace

class StudioWorkspacesTest : public QObject {
    Q_OBJECT
private slots:
    void reconcileKeepsLiveWorkspaces();
    void reconcileDropsStaleWorkspaces();
    void handshakeReconciles();
    void registryChangeSendsLists();
    void siteNowServed();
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
    QFile file(rig.registry());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    auto parent = rig.page("shop");
    rig.orchestrator->reconcileStaleWorkspaces();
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
    twin.path = rig.dir.path() + "/copies/feat-twin";
    QDir().mkpath(twin.path);
    rig.write({gone, twin, rig.workspace("blog-x", "blog")});
    auto parent = rig.page("shop");
    auto other = rig.page("blog");
    rig.orchestrator->reconcileStaleWorkspaces();
    QThreadPool::globalInstance()->waitForDone();

    QCOMPARE(rig.sitesInFile(), QStringList({"blog-x"}));
    QCOMPARE(rig.unlinkedSites(), QStringList({"feat"}));
    QCOMPARE(lists(parent).size(), 1);
    QCOMPARE(hosts(lists(parent).first()), QStringList());
    QVERIFY(lists(other).isEmpty());
}

void StudioWorkspacesTest::handshakeReconciles()
{
    Rig rig;
    rig.write({rig.workspace("feat", "shop", false)});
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
    QCOMPARE(hosts(lists(parent).last()), QStringList({"feat"}));
    QCOMPARE(lists(lonely).size(), 1);
    QCOMPARE(hosts(lists(lonely).last()), QStringList());
    QVERIFY(rig.changedNotices >= 1);

    // The last workspace disappears: the parent's list empties out.
    rig.write({});
    rig.orchestrator->workspaceRegistryChanged();
    QCOMPARE(hosts(lists(parent).last()), QStringList());
}

void StudioWorkspacesTest::siteNowServed()
{
    Rig rig;
    auto waiting = rig.page("feat");               // a page, no folder yet
    rig.orchestrator->sessionForSite("idle");      // neither pages nor prompts
    QVERIFY(!rig.orchestrator->existingSession("feat")->sitePath());
    rig.write({rig.workspace("feat", "shop"), rig.workspace("idle", "shop")});
    rig.link.sent.clear();
    rig.orchestrator->workspaceRegistryChanged();

    const auto resolves = rig.link.ofType("repo.resolve");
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
    QTest::addColumn<bool>("hasHead");
    QTest::addColumn<QString>("shown");
    QTest::newRow("branch") << "feature/x" << "3f2a9c1" << true << "feature/x";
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
    QCOMPARE(lists(a).last().value("currentHost").toString(), QString("feat-a"));
    QCOMPARE(hosts(lists(a).last()), QStringList({"feat-a", "feat-b"}));
    QVERIFY(!rig.orchestrator->existingSession("feat-b"));
}

void StudioWorkspacesTest::toolInformationIsCached()
{
    Rig rig;
    WorkspaceInfo info;
    info.databaseDefault = "clone";
    info.unserved = {WorktreeCandidate{"/w/x", "x", "x", std::nullopt, false, "x.shop", "u", "s"}};
    rig.setInfo("shop", info);
    auto parent = rig.page("shop");

    // The first list does not wait for the tool; the read's answer brings a second one.
    rig.orchestrator->sendWorkspaceList("shop");
    QCOMPARE(lists(parent).size(), 1);
    QCOMPARE(lists(parent).first().value("worktrees").toArray().size(), 0);
    QTRY_COMPARE(lists(parent).size(), 2);
    QCOMPARE(lists(parent).last().value("worktrees").toArray().size(), 1);
    QCOMPARE(lists(parent).last().value("defaults").toObject().value("database").toString(), QString("clone"));
    QCOMPARE(rig.infoReads.load(), 1);

    // Fresh: served from the cache without a read.
    rig.orchestrator->workspaceListMessage("shop");
    rig.orchestrator->workspaceListMessage("shop");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rig.infoReads.load(), 1);

    // Stale: the cached answer now, one read behind it; an equal answer sends nothing.
    rig.orchestrator->setWorkspaceInfoMaxAgeMs(0);
    const int before = int(lists(parent).size());
    rig.orchestrator->workspaceListMessage("shop");
    rig.orchestrator->workspaceListMessage("shop");
    QTRY_COMPARE(rig.infoReads.load(), 2);
    QThreadPool::globalInstance()->waitForDone();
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
    parent->clear();
    feature->clear();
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
    QVERIFY(lists(parent).isEmpty());
    ask(parent);
    QCOMPARE(hosts(lists(parent).first()), QStringList({"feat"}));
    QVERIFY(lists(parent).first().value("currentHost").isNull());
    QVERIFY(parent->ofType("host.unsupported").isEmpty());
}

QTEST_GUILESS_MAIN(StudioWorkspacesTest)
#include "tst_studio_workspaces.moc"
