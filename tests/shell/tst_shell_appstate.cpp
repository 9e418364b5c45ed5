// The settings object: initial values, where each field is stored and which side
// effects an assignment has (configuration writes, FPM restarts, studio broadcasts,
// nginx rewrites), the site groups, and the studio badge rules.

#include "ShellFakes.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/StudioOrchestrator.h"
#include "desktop/StudioBadgeFailureNotices.h"
#include "desktop/StudioTools.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QThread>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

struct Fixture {
    std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>();
    RecordingStudioOrchestrator orchestrator;
    std::unique_ptr<AppState> state;
    void make() { state = std::make_unique<AppState>(effects, orchestrator); }
};

QByteArray configBytes() { return test::fileContents(ZenkConfig::filePath()); }

void writeWorkspaces(const QString& json)
{
    QVERIFY(test::writeFile(Paths::kestroConfigPath() + "workspaces.json", json.toUtf8()));
}

QString workspace(const QString& site, const QString& parent)
{
    return QString("{\"name\":\"%1\",\"site\":\"%1\",\"url\":\"http://%1.test\",\"path\":\"/w/%1\","
                   "\"parent_site\":\"%2\",\"parent_path\":\"/p/%2\",\"branch\":\"b\",\"secured\":false,"
                   "\"full_clone\":false,\"created_by\":\"cli\"}")
        .arg(site, parent);
}

} // namespace

class ShellAppStateTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        auto settings = UserDefaults::settings();
        settings->clear();
        settings->sync();
        QFile::remove(ZenkConfig::filePath());
        QFile::remove(Paths::kestroConfigPath() + "workspaces.json");
    }

    void aFreshInstallationStartsWithTheDefaults()
    {
        Fixture f;
        f.make();
        QVERIFY(f.state->showDockIcon());
        QVERIFY(f.state->freeModelsEnabled());
        QVERIFY(f.state->devServerAutoStartEnabled());
        QVERIFY(f.state->agentCompletionNotificationsEnabled());
        QVERIFY(!f.state->preservePayloads());
        QVERIFY(f.state->detectBreakpoints());
        QCOMPARE(f.state->logFontSize(), 12);
        QCOMPARE(UserDefaults::value("custom_site_groups").toMap(), (QVariantMap{{"Favorites", QStringList{}}}));
        QVERIFY(f.orchestrator.calls().isEmpty());
        QVERIFY(f.effects->calls.isEmpty());
        // The Node version arrives from the background detection.
        QVERIFY(test::waitFor([&] { return f.state->defaultNodeVersion() == "v22.1.0"; }));
    }

    void storedValuesOfTheWrongKindCountAsAbsent()
    {
        UserDefaults::setValue("show_dock_icon", "sometimes");
        UserDefaults::setValue("ai_free_models", false);
        UserDefaults::setValue("custom_site_groups", QVariantMap{{"Work", QStringList{"/a"}}, {"Bad", 3}});
        UserDefaults::setValue("dumps_hidden_kinds", QStringList{"queries", "nonsense", "jobs"});
        Fixture f;
        f.make();
        QVERIFY(f.state->showDockIcon());
        QVERIFY(!f.state->freeModelsEnabled());
        QCOMPARE(f.state->customSiteGroups(), (AppState::SiteGroups{{"Favorites", {}}}));
        QCOMPARE(UserDefaults::value("custom_site_groups").toMap(), (QVariantMap{{"Favorites", QStringList{}}}));
        QCOMPARE(f.state->hiddenDumpKinds(), (QSet<DumpDisplayKind>{DumpDisplayKind::queries, DumpDisplayKind::jobs}));
    }

    void siteGroupsAreStoredWholeAndCollapsedGroupsOnDemand()
    {
        UserDefaults::setValue("collapsed_site_groups", QStringList{"b", "a"});
        Fixture f;
        f.make();
        QCOMPARE(f.state->collapsedSiteGroups(), (QSet<QString>{"a", "b"}));
        f.state->setCustomSiteGroups({{"Favorites", {"/x"}}, {"Work", {"/y", "/z"}}});
        QCOMPARE(UserDefaults::value("custom_site_groups").toMap().value("Work").toStringList(), (QStringList{"/y", "/z"}));
        f.state->setCollapsedSiteGroups({"z", "c"});
        QCOMPARE(UserDefaults::value("collapsed_site_groups").toStringList(), (QStringList{"a", "b"}));
        f.state->persistCollapsedSiteGroups();
        QCOMPARE(UserDefaults::value("collapsed_site_groups").toStringList(), (QStringList{"c", "z"}));
    }

    // The loader reads the switch at every request: a switch must not restart (and so
    // cut the requests in flight of) any pool.
    void everyAssignmentOfInterceptDumpsWritesAndLeavesThePoolsRunning()
    {
        ZenkConfig::update([](ZenkConfig& c) { c.dumps = true; });
        Fixture f;
        f.effects->installed = {"8.4", "8.2"};
        f.effects->services = {"FPM-8.2", "FPM-8.4"};
        f.make();
        QVERIFY(f.state->interceptDumps());

        // The same value: written again all the same.
        ZenkConfig::update([](ZenkConfig& c) { c.dumps = false; });
        f.state->setInterceptDumps(true);
        QVERIFY(ZenkConfig::load().dumps);
        QCOMPARE(f.orchestrator.calls(), QStringList{"broadcastDumpsStatus"});

        f.state->setInterceptDumps(false);
        QVERIFY(!ZenkConfig::load().dumps);
        QCOMPARE(f.effects->calls, QStringList());
    }

    void adoptingTheConfiguredValueOnlyBroadcasts()
    {
        Fixture f;
        f.make();
        QVERIFY(!f.state->interceptDumps());
        ZenkConfig::update([](ZenkConfig& c) { c.dumps = true; });
        const QByteArray before = configBytes();
        f.state->syncInterceptDumpsFromConfig();
        QVERIFY(f.state->interceptDumps());
        QCOMPARE(configBytes(), before);
        QVERIFY(f.effects->calls.isEmpty());
        QCOMPARE(f.orchestrator.calls(), QStringList{"broadcastDumpsStatus"});
        // Equal values: nothing at all.
        f.state->syncInterceptDumpsFromConfig();
        QCOMPARE(f.orchestrator.calls().size(), 1);
    }

    void syncFromAnotherThreadHopsToTheMainThread()
    {
        Fixture f;
        f.make();
        ZenkConfig::update([](ZenkConfig& c) { c.dumps = true; });
        QThread* worker = QThread::create([&] { f.state->syncInterceptDumpsFromConfig(); });
        worker->start();
        worker->wait();
        delete worker;
        QVERIFY(!f.state->interceptDumps());
        QVERIFY(test::waitFor([&] { return f.state->interceptDumps(); }));
    }

    void sideEffectTable()
    {
        Fixture f;
        f.make();
        f.state->setDetectBreakpoints(false);
        QVERIFY(ZenkConfig::load().debug);
        QVERIFY(!ZenkConfig::load().detectBreakpoints);

        f.state->setShowSitesWithoutDriver(true);
        f.state->setShowSitesWithoutDriver(true);
        QCOMPARE(f.effects->calls.count("reloadSites"), 2);
        QCOMPARE(UserDefaults::value("show_sites_without_driver").toString(), QString("true"));

        f.state->setStudioBadgeEnabled(false);
        QCOMPARE(f.effects->calls.mid(2), (QStringList{"writeStudioNginxConfig", "reloadNginx"}));
        QVERIFY(!ZenkConfig::load().aiAssistant.enabled);
        f.state->setStudioBadgeEnabled(false);
        QCOMPARE(f.effects->calls.size(), 4);

        QSignalSpy freeModels(f.state.get(), &AppState::freeModelsEnabledChanged);
        f.state->setFreeModelsEnabled(false);
        QCOMPARE(f.orchestrator.calls(), QStringList{"broadcastModels"});
        QCOMPARE(freeModels.size(), 1);
        f.state->setDevServerAutoStartEnabled(false);
        QCOMPARE(f.orchestrator.calls().last(), QString("devAutostartDefaultChanged:false"));
        QVERIFY(!DevServerAutoStartMode::defaultEnabled());
        f.state->setWorkspaceBaseFromOrigin(true);
        QCOMPARE(f.orchestrator.calls().last(), QString("refreshAllWorkspaceLists"));
        f.state->setPreservePayloads(true);
        QCOMPARE(f.orchestrator.calls().last(), QString("broadcastDumpsStatus"));
        QCOMPARE(UserDefaults::value("dumps_preserve_payloads").toString(), QString("true"));

        f.state->setStudioEnabled(true);
        QCOMPARE(f.effects->calls.last(), QString("setDevtoolsEnabled:1"));
        f.state->setHiddenDumpKinds({DumpDisplayKind::logs, DumpDisplayKind::cache});
        QCOMPARE(UserDefaults::value("dumps_hidden_kinds").toStringList(), (QStringList{"cache", "logs"}));
    }

    void studioBadgeRulesForSitesAndSubDomains()
    {
        ZenkConfig::update([](ZenkConfig& c) {
            c.aiAssistant.enabled = true;
            c.aiAssistant.disabledSites = {"acme"};
            c.aiAssistant.enabledSites = {"blog", "www.acme"};
        });
        Fixture f;
        f.make();
        QVERIFY(!f.state->isStudioBadgeEnabled("acme"));
        QVERIFY(!f.state->isStudioBadgeEnabled("shop.acme"));
        // A site's own choice wins over that of the site it lies under.
        QVERIFY(f.state->isStudioBadgeEnabled("www.acme"));
        QVERIFY(f.state->isStudioBadgeEnabled("api.www.acme"));
        QVERIFY(!f.state->isStudioBadgeEnabled("ACME."));
        QVERIFY(f.state->isStudioBadgeEnabled("acme2"));
        QVERIFY(f.state->isStudioBadgeEnabled("xacme"));
        QVERIFY(f.state->isStudioBadgeEnabled("not a site"));
        f.state->setStudioBadgeEnabled(false);
        QVERIFY(f.state->isStudioBadgeEnabled("blog"));
        QVERIFY(f.state->isStudioBadgeEnabled("www.blog"));
        QVERIFY(!f.state->isStudioBadgeEnabled("acme2"));
        QVERIFY(!f.state->isStudioBadgeEnabled("not a site"));
    }

    void settingABadgeModeMovesTheSiteAndItsWorkspaces()
    {
        writeWorkspaces("{\"workspaces\":[" + workspace("shop-fix", "shop") + "," + workspace("other", "blog") + ","
                        + workspace("shop-ui", "Shop") + "]}");
        UserDefaults::setValue("studioBadgeFailureNotifiedSites", QStringList{"shop", "shop-ui", "blog"});
        Fixture f;
        f.make();

        f.state->setStudioBadge(StudioBadgeMode::off, "Shop");
        QCOMPARE(f.state->studioBadgeDisabledSites(), (QStringList{"shop", "shop-fix", "shop-ui"}));
        QCOMPARE(ZenkConfig::load().aiAssistant.disabledSites, (QStringList{"shop", "shop-fix", "shop-ui"}));
        QCOMPARE(f.effects->calls, (QStringList{"writeStudioNginxConfig", "reloadNginx"}));
        // Turning it off keeps the failure notices.
        QCOMPARE(StudioBadgeFailureNotices::notifiedSites(), (QStringList{"shop", "shop-ui", "blog"}));

        f.state->setStudioBadge(StudioBadgeMode::on, "shop");
        QCOMPARE(f.state->studioBadgeEnabledSites(), (QStringList{"shop", "shop-fix", "shop-ui"}));
        QVERIFY(f.state->studioBadgeDisabledSites().isEmpty());
        QCOMPARE(StudioBadgeFailureNotices::notifiedSites(), QStringList{"blog"});

        // Already on: nothing changes, nothing is reloaded.
        f.effects->calls.clear();
        f.state->setStudioBadge(StudioBadgeMode::on, "shop");
        QVERIFY(f.effects->calls.isEmpty());
        // A workspace site follows its parent.
        f.state->setStudioBadge(StudioBadgeMode::off, "shop-fix");
        QVERIFY(f.effects->calls.isEmpty());
        QVERIFY(f.state->studioBadgeDisabledSites().isEmpty());
        // A name that does not normalise changes nothing.
        f.state->setStudioBadge(StudioBadgeMode::off, "bad/name");
        QVERIFY(f.effects->calls.isEmpty());

        f.state->setStudioBadge(StudioBadgeMode::followDefault, "shop");
        QVERIFY(f.state->studioBadgeEnabledSites().isEmpty());
        QVERIFY(f.state->studioBadgeDisabledSites().isEmpty());
    }

    void anUnreadableWorkspaceRegistryCountsAsNoWorkspaces()
    {
        writeWorkspaces("{\"workspaces\":[{\"site\":\"only-a-site\"}]}");
        Fixture f;
        f.make();
        f.state->setStudioBadge(StudioBadgeMode::off, "only-a-site");
        QCOMPARE(f.state->studioBadgeDisabledSites(), QStringList{"only-a-site"});
    }
};

QTEST_GUILESS_MAIN(ShellAppStateTest)
#include "tst_shell_appstate.moc"
