// Dev-server auto-start: the per-site modes in the preferences store (apply, the per-kind
// switch, the one-time migration, workspace sites), and the studio's side through the
// orchestrator's dispatch: the pages' "autostart.*" messages, the relay's start and stop
// paths, the global default, and the page requests that start a site's stack.
#include "StudioTestKit.h"

#include "core/UserDefaults.h"
#include "desktop/StudioTools.h"
#include "platform/AppEvents.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;
using Mode = DevServerAutoStartMode::Mode;
using Change = DevServerAutoStartMode::Change;

Q_DECLARE_METATYPE(DevServerAutoStartMode::Mode)
Q_DECLARE_METATYPE(DevServerAutoStartMode::Change)

namespace {

void clearAutoStartKeys()
{
    const auto settings = UserDefaults::settings();
    for (const QString& key : settings->allKeys())
        if (key.startsWith(QLatin1String("devtools.autostart"))) settings->remove(key);
    settings->sync();
}

void touch(const QString& path, const QByteArray& content = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

struct Rig {
    QTemporaryDir sites;
    QTemporaryDir markers;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    bool studioOn = true;
    QList<QPair<QString, QVariantMap>> tracked;
    QList<QVariantMap> notices;
    QMetaObject::Connection listening;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [this](const QString& name, const QVariantMap& properties) { tracked.append({name, properties}); };
        env.enabled = [this] { return studioOn; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        for (const char* site : {"shop", "blog", "news"}) QDir().mkpath(path(site));
        runners::RunnerEnvironment renv = runners::RunnerEnvironment::application();
        renv.phpBinary = [](const QString&) -> std::optional<QString> { return QStringLiteral("/opt/zenk/bin/php84"); };
        renv.studioOn = [this] { return studioOn; };
        renv.log = [](const QString&) {};
        hub().setEnvironment(renv);
        hub().setMarkerFolder(markers.path());
        listening = QObject::connect(&AppEvents::shared(), &AppEvents::notified, [this](const QString& name, const QVariantMap& info) {
            if (name == DevServerAutoStartMode::changedNotification) notices.append(info);
        });
    }
    ~Rig() { QObject::disconnect(listening); }
    runners::RunnerHub& hub() { return runners::RunnerHub::of(*orchestrator); }
    QString path(const QString& site) const { return sites.path() + "/" + site; }
    QString marker(const QString& key) const { return markers.path() + "/" + md5HexDigest(key); }
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        settle();
        return browser;
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        settle();
    }
    void sidecar(const QJsonObject& message)
    {
        orchestrator->routeSidecarMessage(message);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    std::shared_ptr<DevtoolsSession> ready(const QString& key = "shop")
    {
        auto session = orchestrator->sessionForSite(key);
        session->resolveSite();
        sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", path(key)}, {"id", "r-" + key}, {"non_git", false}}}});
        sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-" + key}, {"id", "w-" + key}, {"branch", "main"}}}});
        return session;
    }
    void viteProject(const QString& key = "shop")
    {
        touch(path(key) + "/package.json", R"({"devDependencies":{"vite":"^6"},"scripts":{"dev":"vite"}})");
        touch(path(key) + "/package-lock.json");
    }
    QStringList viteRuns() const
    {
        QStringList worktrees;
        for (const QJsonObject& run : link.ofType("run_script.run"))
            if (run.value("terminalId").toString() == "vite") worktrees.append(run.value("worktreeId").toString());
        return worktrees;
    }
};

} // namespace

class StudioAutoStartTest : public QObject {
    Q_OBJECT
private slots:
    void init() { clearAutoStartKeys(); }
    void applyAnswersWhatToDoWithTheStack_data();
    void applyAnswersWhatToDoWithTheStack();
    void defaultAndModesReadLeniently();
    void migrationRunsOnce();
    void perKindSwitch();
    void workspaceSitesFollowTheirParent();
    void md5Names();
    void ownedServerAnswers_data();
    void ownedServerAnswers();
    void attachingPageLearnsItsSwitches();
    void pageTurnsASiteOff();
    void turningOnClearsFailuresAndTheMarker();
    void sameModeStillAnnounces();
    void globalDefaultOnStartsFollowers();
    void pageRequestsStartTheStack();
    void buildDashboardNeverStarts();
};

void StudioAutoStartTest::applyAnswersWhatToDoWithTheStack_data()
{
    QTest::addColumn<std::optional<QString>>("stored");   // the site's key before
    QTest::addColumn<bool>("defaultOn");
    QTest::addColumn<Mode>("next");
    QTest::addColumn<Change>("expected");
    const std::optional<QString> none;
    QTest::newRow("default→off, default on") << none << true << Mode::off << Change::stop;
    QTest::newRow("default→off, default off") << none << false << Mode::off << Change::none;
    QTest::newRow("default→on, default on") << none << true << Mode::on << Change::start;
    QTest::newRow("on→on") << std::optional<QString>("on") << true << Mode::on << Change::none;
    QTest::newRow("off→on") << std::optional<QString>("off") << false << Mode::on << Change::start;
    QTest::newRow("on→off") << std::optional<QString>("on") << false << Mode::off << Change::stop;
    QTest::newRow("off→off") << std::optional<QString>("off") << true << Mode::off << Change::none;
    QTest::newRow("off→default, default on") << std::optional<QString>("off") << true << Mode::followDefault << Change::start;
    QTest::newRow("off→default, default off") << std::optional<QString>("off") << false << Mode::followDefault << Change::none;
    QTest::newRow("on→default, default on") << std::optional<QString>("on") << true << Mode::followDefault << Change::start;
    QTest::newRow("on→default, default off") << std::optional<QString>("on") << false << Mode::followDefault << Change::stop;
    QTest::newRow("default→default, default on") << none << true << Mode::followDefault << Change::none;
    QTest::newRow("default→default, default off") << none << false << Mode::followDefault << Change::none;
}

void StudioAutoStartTest::applyAnswersWhatToDoWithTheStack()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(bool, defaultOn);
    QFETCH(Mode, next);
    QFETCH(Change, expected);
    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, defaultOn);
    UserDefaults::setValue(DevServerAutoStartMode::migratedKey, true);
    if (stored) UserDefaults::setValue("devtools.autostart.site.blog", *stored);
    // Per-kind keys of the older scheme go with every apply.
    UserDefaults::setValue("devtools.autostart.vite.blog", true);
    QCOMPARE(DevServerAutoStartMode::apply(next, "blog"), expected);
    QCOMPARE(DevServerAutoStartMode::mode("blog"), next);
    QVERIFY(!UserDefaults::contains("devtools.autostart.vite.blog"));
    QCOMPARE(UserDefaults::contains("devtools.autostart.site.blog"), next != Mode::followDefault);
}

void StudioAutoStartTest::defaultAndModesReadLeniently()
{
    // Nothing stored: every site follows the default, which is on.
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::followDefault);
    QVERIFY(DevServerAutoStartMode::effective("shop"));
    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, QStringLiteral("no"));
    QVERIFY(DevServerAutoStartMode::defaultEnabled());
    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, false);
    QVERIFY(!DevServerAutoStartMode::effective("shop"));
    UserDefaults::setValue("devtools.autostart.site.shop", QStringLiteral("ON"));
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::followDefault);
    UserDefaults::setValue("devtools.autostart.site.shop", QStringLiteral("on"));
    QVERIFY(DevServerAutoStartMode::effective("shop"));
    QCOMPARE(DevServerAutoStartMode::fromRaw("default"), std::optional<Mode>(Mode::followDefault));
    QCOMPARE(DevServerAutoStartMode::fromRaw("Off"), std::optional<Mode>());
}

void StudioAutoStartTest::migrationRunsOnce()
{
    UserDefaults::setValue("devtools.autostart.dev.blog", false);
    UserDefaults::setValue("devtools.autostart.vite.blog", true);
    UserDefaults::setValue("devtools.autostart.vite.news", true);
    UserDefaults::setValue("devtools.autostart.dev.", false);
    UserDefaults::setValue("devtools.autostart.dev.shop", QStringLiteral("maybe"));
    DevServerAutoStartMode::migrateIfNeeded();
    QCOMPARE(DevServerAutoStartMode::mode("blog"), Mode::off);
    QCOMPARE(DevServerAutoStartMode::mode("news"), Mode::followDefault);
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::followDefault);
    for (const char* key : {"devtools.autostart.dev.blog", "devtools.autostart.vite.blog", "devtools.autostart.vite.news",
                            "devtools.autostart.dev.", "devtools.autostart.dev.shop"})
        QVERIFY2(!UserDefaults::contains(key), key);
    QVERIFY(!UserDefaults::contains("devtools.autostart.site."));
    // Once only: keys written later stay.
    UserDefaults::setValue("devtools.autostart.dev.news", false);
    DevServerAutoStartMode::migrateIfNeeded();
    QVERIFY(UserDefaults::contains("devtools.autostart.dev.news"));
    QCOMPARE(DevServerAutoStartMode::mode("news"), Mode::followDefault);
}

void StudioAutoStartTest::perKindSwitch()
{
    UserDefaults::setValue(DevServerAutoStartMode::migratedKey, true);
    QVERIFY(DevServerAutoStartMode::setKindEnabled("vite", false, "blog"));
    QCOMPARE(DevServerAutoStartMode::mode("blog"), Mode::off);
    QVERIFY(DevServerAutoStartMode::setKindEnabled("vite", true, "blog"));
    QCOMPARE(DevServerAutoStartMode::mode("blog"), Mode::followDefault);
    QVERIFY(!DevServerAutoStartMode::setKindEnabled("vite", true, "blog"));
    // Off by the mode itself (no per-kind key false): switching a kind on leaves it off.
    QCOMPARE(DevServerAutoStartMode::apply(Mode::off, "shop"), Change::stop);
    QVERIFY(!DevServerAutoStartMode::setKindEnabled("vite", true, "shop"));
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::off);
    // With both kinds off, one back on keeps the site off.
    QVERIFY(DevServerAutoStartMode::setKindEnabled("dev", false, "news"));
    QVERIFY(!DevServerAutoStartMode::setKindEnabled("vite", false, "news"));
    QVERIFY(!DevServerAutoStartMode::setKindEnabled("dev", true, "news"));
    QCOMPARE(DevServerAutoStartMode::mode("news"), Mode::off);
    // Unknown kinds write nothing.
    QVERIFY(!DevServerAutoStartMode::setKindEnabled("queue", false, "news"));
    QVERIFY(!UserDefaults::contains("devtools.autostart.queue.news"));
}

void StudioAutoStartTest::workspaceSitesFollowTheirParent()
{
    UserDefaults::setValue(DevServerAutoStartMode::migratedKey, true);
    DevServerAutoStartMode::setMode(Mode::off, "blog");
    const QHash<QString, QString> current{{"blog-feature", "blog"}, {"shop-fix", "shop"}};
    QCOMPARE(DevServerAutoStartMode::syncWorkspaceSites({}, current), QSet<QString>({"blog-feature", "shop-fix"}));
    QCOMPARE(UserDefaults::stringValue("devtools.autostart.site.blog-feature"), std::optional<QString>("off"));
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.shop-fix"));
    // Nothing new, nothing gone: nothing touched.
    QCOMPARE(DevServerAutoStartMode::syncWorkspaceSites({"blog-feature", "shop-fix"}, current), QSet<QString>());
    UserDefaults::setValue("devtools.autostart.dev.blog-feature", true);
    QCOMPARE(DevServerAutoStartMode::syncWorkspaceSites({"blog-feature", "shop-fix"}, {{"shop-fix", "shop"}}),
             QSet<QString>({"blog-feature"}));
    QVERIFY(!UserDefaults::contains("devtools.autostart.site.blog-feature"));
    QVERIFY(!UserDefaults::contains("devtools.autostart.dev.blog-feature"));

    const QList<SiteWorkspace> records = [] {
        SiteWorkspace first, second, third;
        first.site = "Blog-Feature.test";
        first.parentSite = "Blog.test";
        second.site = "blog-feature";
        second.parentSite = "news";
        third.site = "shop-fix.test";
        third.parentSite = "SHOP";
        return QList<SiteWorkspace>{first, second, third};
    }();
    QCOMPARE(runners::workspaceParentSites(records), (QHash<QString, QString>{{"blog-feature", "blog"}, {"shop-fix", "shop"}}));
}

void StudioAutoStartTest::md5Names()
{
    QCOMPARE(md5HexDigest(""), QString("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(md5HexDigest("shop"), QString("fb54f3c5992b96d001bb16e8e92d968d"));
}

void StudioAutoStartTest::ownedServerAnswers_data()
{
    using Processes = QList<QPair<QString, QString>>;
    QTest::addColumn<runners::SiteRequestFacts>("facts");
    QTest::addColumn<std::optional<bool>>("expected");
    auto dev = [](bool bootFailed, Processes processes) {
        runners::SiteRequestFacts f;
        f.devOwned = true;
        f.devBootFailed = bootFailed;
        f.devProcesses = processes;
        return f;
    };
    auto vite = [](bool timedOut, bool failed) {
        runners::SiteRequestFacts f;
        f.viteOwned = true;
        f.viteStartupTimedOut = timedOut;
        f.viteFailed = failed;
        return f;
    };
    QTest::newRow("dev, nothing reported yet") << dev(false, {}) << std::optional<bool>(true);
    QTest::newRow("dev boot failed") << dev(true, {}) << std::optional<bool>(false);
    QTest::newRow("dev with vite running") << dev(false, {{"logs", "running"}, {"vite", "running"}}) << std::optional<bool>(true);
    QTest::newRow("dev with vite restarting") << dev(false, {{"vite", "restarting"}}) << std::optional<bool>(true);
    QTest::newRow("dev with vite failed") << dev(false, {{"vite", "failed"}}) << std::optional<bool>(false);
    QTest::newRow("dev with vite errored") << dev(false, {{"vite", "errored"}}) << std::optional<bool>(false);
    QTest::newRow("dev without vite") << dev(false, {{"queue", "running"}}) << std::optional<bool>(false);
    QTest::newRow("vite starting") << vite(false, false) << std::optional<bool>(true);
    QTest::newRow("vite timed out") << vite(true, false) << std::optional<bool>(false);
    QTest::newRow("vite failed") << vite(false, true) << std::optional<bool>(false);
    QTest::newRow("neither owned") << runners::SiteRequestFacts{} << std::optional<bool>();
}

void StudioAutoStartTest::ownedServerAnswers()
{
    QFETCH(runners::SiteRequestFacts, facts);
    QFETCH(std::optional<bool>, expected);
    QCOMPARE(runners::ownedServerAnswer(facts), expected);
}

void StudioAutoStartTest::attachingPageLearnsItsSwitches()
{
    Rig rig;
    DumpsFeed::State state;
    state.interceptDumps = true;
    state.preservePayloads = true;
    state.minimumQueryDurationSeconds = 0.25;
    DumpsFeed::Sources sources;
    sources.state = [&state] { return state; };
    rig.hub().dumpsFeed().setSources(sources);
    DevServerAutoStartMode::setMode(Mode::off, "shop");

    auto first = rig.attach();
    QCOMPARE(first->ofType("dumps.status"), QList<QJsonObject>({makeDumpsStatusMessage(true, 0.25, true)}));
    QCOMPARE(first->ofType("autostart.status").size(), 1);
    QCOMPARE(first->ofType("autostart.status").first().value("mode").toString(), QString("off"));
    const QStringList order = first->types(false);
    QVERIFY(order.indexOf("autostart.status") < order.indexOf("dumps.status"));

    // A second page gets its own, with the switches as they are now; the first gets none.
    state.interceptDumps = false;
    first->clear();
    auto second = rig.attach();
    QCOMPARE(second->ofType("dumps.status"), QList<QJsonObject>({makeDumpsStatusMessage(false, 0.25, true)}));
    QVERIFY(first->ofType("dumps.status").isEmpty());
}

void StudioAutoStartTest::pageTurnsASiteOff()
{
    Rig rig;
    rig.viteProject();
    auto session = rig.ready();
    auto browser = rig.attach();
    QCOMPARE(browser->ofType("autostart.status").first(),
             QJsonObject({{"type", "autostart.status"}, {"mode", "default"}, {"default", true}, {"enabled", true}}));
    rig.page(browser, {{"type", "vite.start"}});
    QCOMPARE(rig.viteRuns(), QStringList({"w-shop"}));
    browser->clear();
    rig.notices.clear();
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "off"}});
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::off);
    // The owned Vite and every runner terminal it did not own are stopped.
    QStringList killed;
    for (const QJsonObject& kill : rig.link.ofType("terminal.kill")) killed.append(kill.value("terminalId").toString());
    killed.sort();
    QCOMPARE(killed, QStringList({"dunfy-logs", "ostrel-dev", "queue-listen", "vite"}));
    QCOMPARE(browser->ofType("autostart.status").last(),
             QJsonObject({{"type", "autostart.status"}, {"mode", "off"}, {"default", true}, {"enabled", false}}));
    QCOMPARE(rig.notices, QList<QVariantMap>({{{"site", "shop"}}}));
    QCOMPARE(rig.tracked.last().first, QString("dev_autostart_site_set"));
    QCOMPARE(rig.tracked.last().second, (QVariantMap{{"mode", "off"}, {"source", "studio"}}));
    // A page request of a site that is off starts nothing, once the stopped Vite is gone.
    QVERIFY(rig.hub().site("shop")->vite.ownsRunningInstance);
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w-shop"}, {"terminalId", "vite"}, {"exitCode", 0}});
    QVERIFY(!rig.hub().site("shop")->vite.ownsRunningInstance);
    touch(rig.path("shop") + "/public/hot", "http://127.0.0.1:5173");
    QVERIFY(!runners::RunnerHub::ensureDevStack(*rig.orchestrator, "shop.test"));
    QCOMPARE(rig.viteRuns().size(), 1);
    // ... and the hot file nothing of ours serves is removed.
    QVERIFY(!QFile::exists(rig.path("shop") + "/public/hot"));

    // An unknown mode and a migrated change are not recorded; the mode stays.
    const qsizetype events = rig.tracked.size();
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "sometimes"}});
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "on"}, {"migrated", true}});
    QCOMPARE(DevServerAutoStartMode::mode("shop"), Mode::on);
    QCOMPARE(rig.tracked.size(), events);
}

void StudioAutoStartTest::turningOnClearsFailuresAndTheMarker()
{
    Rig rig;
    rig.viteProject();
    auto session = rig.ready();
    auto browser = rig.attach();
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "off"}});
    // Vite ran and failed: automatic starts stay away from it.
    rig.hub().setViteTimeouts(10000, 200);
    rig.page(browser, {{"type", "vite.start"}});
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w-shop"}, {"terminalId", "vite"}, {"exitCode", 1}});
    QVERIFY(rig.hub().site("shop")->vite.lastFailureExitCode.has_value());
    touch(rig.marker("shop"));
    touch(rig.marker("blog"));
    const qsizetype runs = rig.link.ofType("run_script.run").size();
    browser->clear();
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "on"}});
    QVERIFY(!rig.hub().site("shop")->vite.lastFailureExitCode.has_value());
    QVERIFY(!QFile::exists(rig.marker("shop")));
    QVERIFY(QFile::exists(rig.marker("blog")));
    QVERIFY(!browser->ofType("dev.status").isEmpty());
    QVERIFY(!browser->ofType("vite.status").isEmpty());
    // Nothing starts until the site's next page request...
    QCOMPARE(rig.link.ofType("run_script.run").size(), runs);
    QVERIFY(runners::RunnerHub::ensureDevStack(*rig.orchestrator, "SHOP.test"));
    QCOMPARE(rig.viteRuns().size(), 2);
}

void StudioAutoStartTest::sameModeStillAnnounces()
{
    Rig rig;
    auto browser = rig.attach();
    browser->clear();
    rig.page(browser, {{"type", "autostart.set"}, {"mode", "default"}});
    QCOMPARE(rig.notices, QList<QVariantMap>({{{"site", "shop"}}}));
    QCOMPARE(browser->types(false), QStringList({"autostart.status"}));
    QVERIFY(rig.tracked.isEmpty());
    QVERIFY(rig.link.ofType("terminal.kill").isEmpty());
}

void StudioAutoStartTest::globalDefaultOnStartsFollowers()
{
    Rig rig;
    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, false);
    DevServerAutoStartMode::setMode(Mode::off, "blog");
    DevServerAutoStartMode::setMode(Mode::on, "news");
    for (const char* key : {"shop", "blog", "news"}) {
        rig.orchestrator->sessionForSite(key);
        touch(rig.marker(key));
    }
    auto page = rig.attach("news.test");
    page->clear();
    rig.notices.clear();
    rig.orchestrator->devAutostartDefaultChanged(false);
    rig.settle();
    // Off stops nothing: only the statuses and the notification without a site.
    QCOMPARE(rig.notices, QList<QVariantMap>({QVariantMap()}));
    QCOMPARE(page->types(false), QStringList({"autostart.status"}));
    for (const char* key : {"shop", "blog", "news"}) QVERIFY(QFile::exists(rig.marker(key)));

    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, true);
    rig.orchestrator->devAutostartDefaultChanged(true);
    rig.settle();
    QVERIFY(!QFile::exists(rig.marker("shop")));
    QVERIFY(QFile::exists(rig.marker("blog")));
    QVERIFY(QFile::exists(rig.marker("news")));
}

void StudioAutoStartTest::pageRequestsStartTheStack()
{
    Rig rig;
    rig.viteProject();
    touch(rig.path("shop") + "/composer.json", R"({"require-dev":{"torvane/dunfy":"^1"}})");
    rig.hub().setIdleTimeouts(2000, 150, 2000);
    rig.ready();
    // Auto-start on by default; no page watches: Vite and the log tail start and stop
    // again after the grace period.
    QVERIFY(runners::RunnerHub::ensureDevStack(*rig.orchestrator, "shop"));
    QCOMPARE(rig.viteRuns(), QStringList({"w-shop"}));
    QVERIFY(rig.hub().site("shop")->vite.ownsRunningInstance);
    // A second request while it is up answers from the owned run, without a new start.
    QVERIFY(runners::RunnerHub::ensureDevStack(*rig.orchestrator, "shop"));
    QCOMPARE(rig.viteRuns().size(), 1);
    QStringList started;
    for (const QJsonObject& run : rig.link.ofType("run_script.run")) started.append(run.value("terminalId").toString());
    QCOMPARE(started, QStringList({"vite", "dunfy-logs"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("terminal.kill").size(), 2, 3000);

    // Studio off: page requests start nothing.
    rig.studioOn = false;
    QVERIFY(!runners::RunnerHub::ensureDevStack(*rig.orchestrator, "blog"));
    QVERIFY(rig.link.ofType("run_script.run").size() >= 1);
    QCOMPARE(rig.viteRuns().size(), 1);
}

void StudioAutoStartTest::buildDashboardNeverStarts()
{
    Rig rig;
    QVERIFY(!runners::RunnerHub::ensureDevStack(*rig.orchestrator, "__zenk-build__.test"));
    QVERIFY(!rig.orchestrator->existingSession("__zenk-build__"));
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
}

QTEST_GUILESS_MAIN(StudioAutoStartTest)
#include "tst_studio_autostart.moc"
