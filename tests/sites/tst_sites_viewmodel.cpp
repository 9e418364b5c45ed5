// The sites view model, headless: selection and tabs, the inspector opening
// with its generations, search, recent sites, list loading, site actions,
// linked deployments and the composer's pending builds.
#include "SitesFixture.h"

#include "sites/KestroSiteLoader.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitePaths.h"
#include "sites/SitesViewModel.h"
#include "sites/SiteWizard.h"
#include "platform/SaveFile.h"

#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <sys/time.h>

using namespace zenk;
using namespace sitestest;

namespace {

// Stands in for the real wizard without running an installer. Starting a project merely turns it
// busy; the test then decides when and how the build ends by calling finish.
class FakeWizard : public SiteWizard
{
public:
    // When false, starting leaves the wizard idle, which is how a refused build looks to the
    // model.
    bool accept = true;
    QString host = QStringLiteral("shop");
    // Counts resets, so a test can prove that a form was left alone.
    int resets = 0;
    // The base class still does its own reset, so the form's fields behave as they do in the
    // application.
    void reset() override
    {
        ++resets;
        SiteWizard::reset();
    }
    void createProject() override
    {
        if (accept)
            setBusy(true);
    }
    // Linking goes through the same start, so accept and finish work for both kinds of build.
    void linkExistingProject() override { createProject(); }
    QString expectedHost() const override { return host; }
    // The outcome is set before busy turns false. A listener that reacts to the end of the busy
    // state reads these flags at that moment, and in the reverse order it would see the state from
    // before the build.
    void finish(bool ok, bool prompt = false)
    {
        setFinished(ok);
        setHasError(!ok);
        setBuiltWithPrompt(prompt);
        setBusy(false);
    }
};

// Carries a name so that a test can tell which of several links was loaded.
struct FakeRemote : RemoteSite
{
    QString name;
};

class FakeProvider : public RetrievesLinkedRemoteSitesProtocol
{
public:
    // Has to be filled before a site is selected, because the list is copied when the model asks
    // for it.
    QList<AnyLinkedRemoteSite> sites;
    // Answers on a later turn of the event loop, as a client that asks a service does,
    // and not at all once the owner has gone.
    void linkedRemoteSites(const KestroSite &, QObject *owner, Listed done) override
    {
        QTimer::singleShot(0, owner, [list = sites, done] { done(list); });
    }
};

// Builds a linked site whose id is its name plus "-id", so "prod" is picked as "prod-id". With an
// error given, loading hands over that error; otherwise it hands over a FakeRemote of the same
// name. Both arrive on a later turn of the event loop, and not once the owner is gone.
AnyLinkedRemoteSite remote(const QString &name, std::optional<RemoteSiteError> error = std::nullopt)
{
    AnyLinkedRemoteSite r;
    r.getType = [] { return QStringLiteral("brennock"); };
    r.getName = [name] { return name; };
    r.getId = [name] { return QVariant(name + "-id"); };
    r.loadRemoteSite = [name, error](QObject *owner, AnyLinkedRemoteSite::Loaded done) {
        QTimer::singleShot(0, owner, [name, error, done] {
            if (error)
                return done(std::unexpected(*error));
            auto s = std::make_shared<FakeRemote>();
            s->name = name;
            done(s);
        });
    };
    return r;
}

KestroSitePtr makeSite(const QString &name, const QString &path, const QString &url = {})
{
    return std::make_shared<KestroSite>(KestroSite::Fields{
        nullptr, name, QString(), url.isEmpty() ? "http://" + name + ".test" : url, path, "8.3"});
}

// Keeps the order of the list, so a comparison with the result checks the sorting as well as the
// content.
QStringList names(const QList<KestroSitePtr> &sites)
{
    QStringList out;
    for (const auto &s : sites)
        out << s->site();
    return out;
}

// Runs queued main-thread jobs.
void drain(int ms = 30)
{
    // Timers that fall due within this time fire as well, not just jobs already queued.
    QTest::qWait(ms);
}

} // namespace

// Each test gets a new model wired to recording hooks: notices, events, trashed paths and log
// lines end up in the members below. Much of the model's work arrives through the event loop or
// from a worker thread, so tests wait with drain, waitLoaded or the QTRY macros before they look
// at a result.
class SitesViewModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SitesViewModel> vm;
    // Lines the model logs. Tests clear it just before the step whose output they want to check.
    QStringList log;
    QList<NewSiteNotice> notices;
    QStringList events;
    QStringList trashed;
    // The answer of the trash hook; false plays a failing move, while the path is still recorded.
    bool trashWorks = true;
    // Whether the application counts as being in front, which decides if a finished build posts a
    // notice.
    bool appActive = false;
    QSet<QString> workspaces;
    int prunes = 0;
    std::shared_ptr<FakeProvider> provider;

    // Raised by the sitesLoaded signal, while seenLoads is raised by the test's waiting; the gap
    // between them is the number of loads not yet waited for.
    int loads = 0;
    // Waits until one more load than `seen` has published its list.
    bool waitLoaded()
    {
        // The target goes up by one with every call, so each expected load needs its own call.
        // With loads at 1 and seenLoads at 0 the target is 1 and the call returns at once: a load
        // that finished before the wait began is not missed.
        const int target = ++seenLoads;
        return QTest::qWaitFor([&] { return loads >= target; }, 5000);
    }
    int seenLoads = 0;

private slots:
    // The hooks are in place before the model is created, because the model asks some of them
    // while it starts. The counters are cleared before the signal is connected, so a test's first
    // waitLoaded looks for load number one.
    void init()
    {
        resetTree();
        SitesHooks::reset();
        log.clear();
        notices.clear();
        events.clear();
        trashed.clear();
        trashWorks = true;
        appActive = false;
        workspaces.clear();
        prunes = 0;
        provider = std::make_shared<FakeProvider>();
        auto &h = SitesHooks::shared();
        h.userHasNvm = [] { return false; };
        h.workspaceSites = [this] { return workspaces; };
        h.applicationIsActive = [this] { return appActive; };
        h.postNotification = [this](const NewSiteNotice &n) { notices << n; };
        h.trackEvent = [this](const QString &e) { events << e; };
        // The path is noted before the answer, so a failed move shows up in the list as well.
        h.moveToTrash = [this](const QString &p) {
            trashed << p;
            return trashWorks;
        };
        h.pruneSnapshots = [this](const QList<KestroSitePtr> &) { ++prunes; };
        h.lastSite = [] { return std::optional<QString>(); };
        h.remoteSiteProviders = {provider};
        sitepaths::setLogSink([this](const QString &l) { log << l; });
        vm = std::make_unique<SitesViewModel>();
        loads = 0;
        seenLoads = 0;
        connect(vm.get(), &SitesViewModel::sitesLoaded, this, [this] { ++loads; });
        // Short delays keep the run quick, but the waits in the inspector and highlight tests are
        // built on these 60 and 120 milliseconds and have to change with them.
        vm->setInspectorDelay(60);
        vm->setHighlightDuration(120);
        // Lets the start-up jobs run, so that the log lines they write can be thrown away and do
        // not mix with the test's own.
        drain();
        log.clear();
    }

    void cleanup()
    {
        // Background work of this test finishes before the hooks change again.
        QThreadPool::globalInstance()->waitForDone(10000);
        // Results the workers have queued for the main thread are delivered while the model still
        // exists. The model goes next, and the log sink and hooks it may call are taken away last.
        drain();
        vm.reset();
        drain();
        sitepaths::setLogSink({});
        SitesHooks::reset();
    }

    void initialState()
    {
        // A new model counts as loading although no load has been asked for yet.
        QVERIFY(vm->loading());
        QVERIFY(vm->selectedTab() == std::optional(SitesViewTab::general()));
        // nvm missing: settled once the start-up's look for nvm has come back from its worker.
        QTRY_VERIFY(!vm->loadingNodeVersions());
        QVERIFY(vm->composerWizard());
    }

    void selectingTheSameSiteChangesNothing()
    {
        const auto a = makeSite("a", "/s/a/");
        vm->select(a);
        drain();
        // Moved away from General on purpose: a wrongly repeated selection would set the tab back
        // and be noticed.
        vm->setSelectedTab(SitesViewTab{SitesViewTab::Kind::Environment, {}});
        drain();
        QSignalSpy spy(vm.get(), &SitesViewModel::selectedSiteChanged);
        vm->select(makeSite("a", "/s/a/")); // another object, same id
        drain();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(vm->selectedTab()->kind, SitesViewTab::Kind::Environment);
    }

    // The tab belongs to the site being looked at, so a site with another id starts at General
    // again, and the change is logged like one the user makes.
    void selectingAnotherSiteResetsTheTab()
    {
        vm->select(makeSite("a", "/s/a/"));
        drain();
        vm->setSelectedTab(SitesViewTab{SitesViewTab::Kind::Environment, {}});
        drain();
        log.clear();
        vm->select(makeSite("b", "/s/b/"));
        drain();
        QCOMPARE(vm->selectedTab()->kind, SitesViewTab::Kind::General);
        QVERIFY(log.contains("Selected tab: General"));
    }

    // Taking the tab away also drops the linked site, so no deployment stays selected without a
    // tab to show it.
    void noTabLogsNil()
    {
        provider->sites = {remote("prod")};
        vm->select(makeSite("a", "/s/a/"));
        QTRY_COMPARE(vm->linkedRemoteSites().size(), 1);
        vm->setSelectedLinkedSite(vm->linkedRemoteSites().first());
        drain();
        vm->setSelectedTab(std::nullopt);
        drain();
        QVERIFY(log.contains("Selected tab: nil"));
        QVERIFY(!vm->selectedLinkedSite());
    }

    void aLateLoadOfAnEarlierLinkIsDropped()
    {
        // The first link's load fails slowly; the second answers at once. The first's
        // error must not replace the second's site when it finally arrives.
        AnyLinkedRemoteSite slow = remote("staging");
        // It answers even after its owner has gone: the model must still drop it.
        slow.loadRemoteSite = [](QObject *, AnyLinkedRemoteSite::Loaded done) {
            // The timer hangs on the application object instead of the owner, so the answer comes
            // even after the model has given up the first load.
            QTimer::singleShot(300, qApp, [done] {
                done(std::unexpected(RemoteSiteError{RemoteSiteError::Service::Brennock, RemoteSiteError::Case::ApiError,
                                                     "late"}));
            });
        };
        provider->sites = {slow, remote("prod")};
        vm->select(makeSite("a", "/s/a/"));
        QTRY_COMPARE(vm->linkedRemoteSites().size(), 2);
        vm->setSelectedLinkedSiteId(QVariant("staging-id"));
        // Picked before the first load can have answered, so both are under way and the faster
        // second one arrives first.
        vm->setSelectedLinkedSiteId(QVariant("prod-id"));
        QTRY_VERIFY(vm->selectedRemoteSite());
        // Longer than the 300 milliseconds of the slow answer, so it has certainly been delivered
        // before the checks.
        QTest::qWait(500);
        drain();
        QVERIFY(vm->selectedRemoteSite());
        QCOMPARE(std::static_pointer_cast<FakeRemote>(vm->selectedRemoteSite())->name, QStringLiteral("prod"));
        QVERIFY2(vm->remoteError().isEmpty(), qPrintable(vm->remoteError()));
        QCOMPARE(vm->selectedLinkedSiteId(), std::optional<QVariant>(QVariant("prod-id")));
    }

    // Opening shows the panel at once and selects the site after the delay. Hiding the panel in
    // between has to cancel the second half; the wait of 150 milliseconds outlasts the delay of
    // 60, so a timer still in force would have selected the site.
    void inspectorHiddenBeforeCompletion()
    {
        const auto a = makeSite("a", "/s/a/");
        vm->openInspector(a);
        QVERIFY(vm->inspectorOpening());
        QVERIFY(vm->inspectorVisible());
        QCOMPARE(vm->pendingInspectorSite(), a);
        vm->setInspectorVisible(false);
        QVERIFY(!vm->inspectorOpening());
        QVERIFY(!vm->pendingInspectorSite());
        QTest::qWait(150);
        QVERIFY(!vm->selectedSite());
    }

    // An opening that meets another one still in progress does not wait again: the second site is
    // selected immediately. The first one's timer then runs out during the wait and must not put a
    // back.
    void inspectorSecondOpeningWins()
    {
        const auto a = makeSite("a", "/s/a/");
        const auto b = makeSite("b", "/s/b/");
        vm->openInspector(a);
        vm->openInspector(b);
        QCOMPARE(vm->selectedSite(), b);
        QVERIFY(!vm->inspectorOpening());
        QTest::qWait(150);
        QCOMPARE(vm->selectedSite(), b);
    }

    void inspectorCompletesAfterDelay()
    {
        const auto a = makeSite("a", "/s/a/");
        vm->openInspector(a);
        QVERIFY(!vm->selectedSite());
        QTRY_COMPARE(vm->selectedSite(), a);
        QVERIFY(!vm->inspectorOpening());
        // The generation ties a completion to the opening that started it; a completion with an
        // older number belongs to an opening that has been replaced.
        const qint64 g = vm->inspectorOpeningGeneration();
        vm->completeInspectorOpening(a, g - 1); // stale: nothing
        QVERIFY(!vm->inspectorOpening());
    }

    // The query is trimmed and compared without regard to case or accents, against name, path and
    // address. "~" matches the home folder, and an address that is no valid URL is still searched
    // as text.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("matches");
        QTest::newRow("trimmed, case") << "  Blog " << QStringList{"blog-api"};
        QTest::newRow("diacritics") << "café" << QStringList{"cafe-site"};
        QTest::newRow("home tilde") << "~/code/blog" << QStringList{"blog-api"};
        QTest::newRow("invalid url text") << "bad url" << QStringList{"odd"};
        // "legacy" occurs in the link's name alone, yet the result is its parent shop, since links
        // are not entries of the list themselves.
        QTest::newRow("through a link") << "legacy" << QStringList{"shop"};
        QTest::newRow("host") << "shop.test" << QStringList{"shop"};
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, matches);
        const QString home = QDir::homePath();
        auto shop = makeSite("shop", "/s/shop/");
        shop->setLinks({makeSite("shop-legacy", "/s/shop-legacy/")});
        vm->setParkedSites({makeSite("blog-api", home + "/code/blog-api/"), shop, makeSite("cafe-site", "/w/cafe/"),
                            makeSite("odd", "/o/", "bad url ::")});
        vm->setSearchText(query);
        QCOMPARE(names(vm->filteredSites()), matches);
    }

    // A blank query shows the whole list, but siteMatchesSearch says no for it. The list therefore
    // has to skip the match when the query is blank, or it would come out empty.
    void blankSearch()
    {
        vm->setParkedSites({makeSite("a", "/a/"), makeSite("b", "/b/")});
        vm->setSearchText("   ");
        QCOMPARE(vm->filteredSites().size(), 2);
        QVERIFY(!vm->siteMatchesSearch(vm->parkedSites().first()));
    }

    // The site opened last comes first and the others follow by the time of their folder, newest
    // first. Here c leads although b was changed later: c is 100 seconds old, b 10 and a 300. A
    // folder that does not exist goes to the end, and the limit is applied after sorting.
    void recentSites()
    {
        const QString a = mkdir(scratch() + "/a"), b = mkdir(scratch() + "/b"), c = mkdir(scratch() + "/c");
        const QDateTime now = QDateTime::currentDateTime();
        auto touch = [](const QString &p, const QDateTime &t) {
            struct timeval times[2];
            times[0].tv_sec = times[1].tv_sec = t.toSecsSinceEpoch();
            times[0].tv_usec = times[1].tv_usec = 0;
            QCOMPARE(::utimes(QFile::encodeName(p).constData(), times), 0);
        };
        // Set after all the folders are made, because creating something inside a folder would
        // change its time again.
        touch(a, now.addSecs(-300));
        touch(b, now.addSecs(-10));
        touch(c, now.addSecs(-100));
        SitesHooks::shared().lastSite = [c] { return std::optional<QString>(c + "/"); };
        vm->setParkedSites({makeSite("a", a + "/"), makeSite("b", b + "/"), makeSite("c", c + "/"), makeSite("gone", "/gone/")});
        QVERIFY(vm->recentSites(0).isEmpty());
        QCOMPARE(names(vm->recentSites(10)), (QStringList{"c", "b", "a", "gone"}));
        QCOMPARE(names(vm->recentSites(2)), (QStringList{"c", "b"}));
        // The last opened site is no longer in this list, so it is not brought back, and a limit
        // above the size returns what there is.
        vm->setParkedSites({makeSite("x", "/x/")});
        QCOMPARE(names(vm->recentSites(5)), QStringList{"x"});
    }

    // The list is what the front controller serves: every folder of a parked folder,
    // whether a framework, an index file or nothing at all is found in it (as the
    // command-line tool's "parked" lists them); only workspace copies stay out.
    void loadingListsEveryServedFolderAndSelects()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/plain");                              // no index file: served, answers 404
        writeText(p + "/blog/index.php", "");             // a front controller
        writeText(p + "/docs/index.html", "");            // static
        writeText(p + "/app/public/index.php", "");       // a public folder, no framework
        writeText(p + "/ws/index.php", "");               // a workspace
        writeConfig({p + "/"});
        workspaces = {"ws"};
        // The arguments are whether to keep the current list, whether to select a site, then the
        // name and the path of the wanted one.
        vm->loadSites(false, true, QString("nope"));
        QVERIFY(waitLoaded());
        QCOMPARE(names(vm->parkedSites()), (QStringList{"app", "blog", "docs", "plain"}));
        // The loader itself does list the workspace; it is the model that leaves it out of its own
        // list.
        QCOMPARE(names(KestroSiteLoader().loadSites()), (QStringList{"app", "blog", "docs", "plain", "ws"}));
        QCOMPARE(vm->selectedSite()->site(), QStringLiteral("app")); // unknown name: the first
        QVERIFY(!vm->loading());
        QVERIFY(vm->isFocused());
        // Pruning may come after the list has been published, so it is waited for separately.
        QTRY_VERIFY(prunes > 0);

        // This time the site is chosen by its path, which wins over the app site selected before.
        vm->loadSites(false, true, std::nullopt, p + "/plain/");
        QVERIFY(waitLoaded());
        QCOMPARE(vm->selectedSite()->site(), QStringLiteral("plain"));
    }

    // Folders that come and go in a parked folder, and a folder parked after the first
    // load, reach the list without a refresh, within a second.
    void parkedFoldersAreWatched()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/one");
        writeConfig({p + "/"});
        vm->loadSites(false, false);
        QVERIFY(waitLoaded());
        QCOMPARE(names(vm->parkedSites()), QStringList{"one"});

        mkdir(p + "/two");
        QTRY_COMPARE_WITH_TIMEOUT(names(vm->parkedSites()), (QStringList{"one", "two"}), 1000);
        QVERIFY(QDir(p + "/one").removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(names(vm->parkedSites()), QStringList{"two"}, 1000);

        // Parked as the command-line tool parks: the configuration replaced by a rename.
        const QString more = mkdir(scratch() + "/more");
        mkdir(more + "/three");
        const QByteArray config = "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"" + p.toUtf8() + "/\",\""
                                  + more.toUtf8() + "/\"]}";
        QVERIFY(saveToFile(kestro() + "/config.json", config).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(names(vm->parkedSites()), (QStringList{"three", "two"}), 1000);
        // The folder parked a moment ago has to be watched itself, not just read once when the
        // configuration changed.
        mkdir(more + "/four");
        QTRY_COMPARE_WITH_TIMEOUT(names(vm->parkedSites()), (QStringList{"four", "three", "two"}), 1000);
    }

    // With no site to choose, a load that is asked to select must clear the old selection instead
    // of leaving a site that is not listed.
    void emptyListSelectsNothing()
    {
        vm->select(makeSite("a", "/a/"));
        vm->loadSites(false, true);
        QVERIFY(waitLoaded());
        QVERIFY(!vm->selectedSite());
        QVERIFY(vm->parkedSites().isEmpty());
    }

    void keepCurrentListDoesNotFlashLoading()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/one");
        writeConfig({p + "/"});
        vm->loadSites(false, false);
        QVERIFY(waitLoaded());
        // The spies start after the first load, so they count the signals of the second one alone.
        QSignalSpy loadingSpy(vm.get(), &SitesViewModel::loadingChanged);
        QSignalSpy parkedSpy(vm.get(), &SitesViewModel::parkedSitesChanged);
        vm->loadSites(true, false);
        QVERIFY(waitLoaded());
        QCOMPARE(parkedSpy.count(), 1); // replaced once, never emptied
        for (const auto &args : loadingSpy)
            Q_UNUSED(args);
        QVERIFY(!vm->loading());
        QVERIFY(loadingSpy.count() <= 1); // only the completion's "false"
    }

    // Which of the two loads finishes first is left open, so after both nothing more than a
    // non-empty list is asked for. The third load starts with both folders in place and nothing
    // else running, so its result is certain.
    void overlappingLoadsLastCompletionStays()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/one");
        writeConfig({p + "/"});
        vm->loadSites(false, false);
        mkdir(p + "/two");
        vm->loadSites(true, false);
        QVERIFY(waitLoaded());
        // Two loads were started, so two completions are waited for; otherwise the third wait
        // below would be met by the second load.
        QVERIFY(waitLoaded());
        QVERIFY(vm->parkedSites().size() >= 1);
        vm->loadSites(false, false);
        QVERIFY(waitLoaded());
        QCOMPARE(names(vm->parkedSites()), (QStringList{"one", "two"}));
    }

    void unlinkRunsUnsecureFirst()
    {
        FakeTool tool;
        tool.install();
        auto site = makeSite("blog", scratch() + "/blog/");
        mkdir(scratch() + "/blog");
        // A secured site adds the "unsecure" call, which must come before "unlink" while the tool
        // still knows the site by name.
        site->setSecured("X");
        vm->select(site);
        bool done = false;
        vm->unlinkSelectedSite([&] { done = true; });
        QTRY_VERIFY(done);
        const auto calls = tool.calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).mid(1), (QStringList{"unsecure", "blog"}));
        QCOMPARE(calls.at(1).mid(1), (QStringList{"unlink", "blog"}));
        QVERIFY(waitLoaded());
    }

    // A folder that cannot be moved to the trash is logged, but the site is still taken out of the
    // tool. It is not secured, so no "unsecure" appears among the commands, and the trash gets the
    // path without its closing slash.
    void deleteGoesOnWhenTrashFails()
    {
        FakeTool tool;
        tool.install();
        mkdir(scratch() + "/blog");
        vm->select(makeSite("blog", scratch() + "/blog/"));
        trashWorks = false;
        bool done = false;
        vm->deleteSelectedSite([&] { done = true; });
        QTRY_VERIFY(done);
        QStringList commands;
        for (const auto &c : tool.calls())
            commands << c.value(1);
        QCOMPARE(commands, (QStringList{"unisolate", "unlink"}));
        QCOMPARE(trashed, QStringList{scratch() + "/blog"});
        QVERIFY(log.join('\n').contains("Couldn't move"));
        QVERIFY(waitLoaded());
    }

    // The selected object is newer than the one held as a link, though both have the same path.
    // Refreshing searches the links of the parked sites too, puts the selected object in the old
    // one's place and announces the list once.
    void refreshReplacesALinkInItsParent()
    {
        auto parent = makeSite("blog", "/s/blog/");
        auto link = makeSite("blog-old", "/s/blog-old/");
        parent->setLinks({link});
        vm->setParkedSites({parent});
        auto fresh = makeSite("blog-old", "/s/blog-old/");
        vm->select(fresh);
        QSignalSpy spy(vm.get(), &SitesViewModel::parkedSitesChanged);
        vm->refreshSelectedSite();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(vm->parkedSites().first()->links().first(), fresh);
        QCOMPARE(fresh->url(), QStringLiteral("http://blog-old.test"));
    }

    void driverOfASite()
    {
        FakeTool tool;
        tool.install();
        // The tool answers with a full class name in brackets; the part after the last backslash
        // is what the model keeps.
        tool.setReply("This site is served by [A\\B\\WordPressKestroDriver].");
        mkdir(scratch() + "/wp");
        vm->loadDriver(makeSite("wp", scratch() + "/wp/"));
        QTRY_COMPARE(vm->selectedSiteDriver(), QStringLiteral("WordPressKestroDriver"));
        QVERIFY(!vm->loadingDriver());
    }

    // --- linked deployments ---

    void linkSentinelShowsSheet()
    {
        // This id is the entry for linking a new site and no real deployment, so it opens the
        // sheet and leaves the selection empty.
        vm->setSelectedLinkedSiteId(QVariant(SitesViewModel::linkSiteSentinel()));
        QVERIFY(vm->showLinkSiteSheet());
        QVERIFY(!vm->selectedLinkedSite());
    }

    void unmatchedPickShowsNothing()
    {
        provider->sites = {remote("prod")};
        vm->select(makeSite("a", "/a/"));
        QTRY_COMPARE(vm->linkedRemoteSites().size(), 1);
        vm->setSelectedLinkedSiteId(QVariant("prod-id"));
        QTRY_VERIFY(vm->selectedRemoteSite());
        // No linked site has this id. The selection is emptied at once, while the loaded remote
        // site may go a little later, which is why it is waited for.
        vm->setSelectedLinkedSiteId(QVariant("other"));
        QVERIFY(!vm->selectedLinkedSite());
        QTRY_VERIFY(!vm->selectedRemoteSite());
        QVERIFY(!vm->selectedLinkedSiteId());
    }

    // ApiError shows the message it carries, and so does an error of the service Other, even as
    // Unknown. ScopeRejected, Unauthorized and Unknown of the two named services carry nothing
    // here and get fixed sentences. The enums travel as int and are cast back in the test.
    void remoteErrors_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<int>("errorCase");
        QTest::addColumn<QString>("carried");
        QTest::addColumn<QString>("shown");
        using S = RemoteSiteError::Service;
        using C = RemoteSiteError::Case;
        QTest::newRow("brennock scope") << int(S::Brennock) << int(C::ScopeRejected) << ""
                                        << "This Brennock account needs to be reconnected to grant the required permissions.";
        QTest::newRow("plumet api") << int(S::Plumet) << int(C::ApiError) << "Server Error" << "Server Error";
        QTest::newRow("unauthorized") << int(S::Plumet) << int(C::Unauthorized) << ""
                                      << "Unauthorized access. Please check your credentials.";
        QTest::newRow("unknown") << int(S::Brennock) << int(C::Unknown) << "" << "An unknown error occurred.";
        QTest::newRow("other error") << int(S::Other) << int(C::Unknown) << "The network connection was lost."
                                     << "The network connection was lost.";
    }

    void remoteErrors()
    {
        QFETCH(int, service);
        QFETCH(int, errorCase);
        QFETCH(QString, carried);
        QFETCH(QString, shown);
        const RemoteSiteError error{RemoteSiteError::Service(service), RemoteSiteError::Case(errorCase), carried};
        provider->sites = {remote("prod", error)};
        vm->select(makeSite("a", "/a/"));
        QTRY_COMPARE(vm->linkedRemoteSites().size(), 1);
        // Choosing a tab that carries a linked site's id also selects and loads that site. After
        // the failure the selection is gone but the message has to stay, as it is all the user
        // gets to see.
        vm->setSelectedTab(SitesViewTab{SitesViewTab::Kind::BrennockSite, QVariant("prod-id")});
        QTRY_COMPARE(vm->remoteError(), shown);
        QVERIFY(!vm->selectedRemoteSite());
        QVERIFY(!vm->selectedLinkedSite());
    }

    void clearingTheLinkedSelectionReturnsToGeneral()
    {
        vm->select(makeSite("a", "/a/"));
        vm->setSelectedTab(SitesViewTab{SitesViewTab::Kind::Deployments, {}});
        drain();
        log.clear();
        vm->clearLinkedSiteSelection();
        QCOMPARE(vm->selectedTab()->kind, SitesViewTab::Kind::General);
        QVERIFY(log.contains("Selected tab: General"));
    }

    // --- composer and pending builds ---

    void showWizardWithStarterKit()
    {
        auto *w = new FakeWizard;
        vm->setComposerWizard(w);
        vm->showSiteWizard(QString("acme/kit"), QString("shop"));
        QCOMPARE(w->customStarterKit(), QStringLiteral("acme/kit"));
        QCOMPARE(w->projectName(), QStringLiteral("shop"));
        QVERIFY(vm->composerPresented());
        // The first request for the keyboard focus comes through the event loop after the composer
        // is shown. Later calls, with the composer already open, raise the number directly.
        QTRY_COMPARE(vm->composerFocusRequest(), 1);
        QCOMPARE(events, QStringList{"show_site_wizard"});

        // A build in progress must not have its form overwritten, so the next call asks for focus
        // and leaves the starter kit alone.
        w->createProject(); // busy: the form stays
        vm->showSiteWizard(QString("other/kit"), std::nullopt);
        QCOMPARE(w->customStarterKit(), QStringLiteral("acme/kit"));
        QCOMPARE(vm->composerFocusRequest(), 2);

        // A call with a name but no starter kit does not reset the wizard.
        const int resets = w->resets;
        vm->showSiteWizard(std::nullopt, QString("name-only"));
        QCOMPARE(w->resets, resets);
    }

    // Toggling shows and hides the composer, except when the wizard has finished: then its result
    // would be lost from sight, so the composer stays and asks for focus.
    void toggleComposer()
    {
        auto *w = new FakeWizard;
        vm->setComposerWizard(w);
        vm->toggleComposer();
        QVERIFY(vm->composerPresented());
        vm->toggleComposer();
        QVERIFY(!vm->composerPresented());
        vm->toggleComposer();
        w->finish(true);
        const qint64 focus = vm->composerFocusRequest();
        vm->toggleComposer(); // finished wizard: focus instead of hiding
        QVERIFY(vm->composerPresented());
        QCOMPARE(vm->composerFocusRequest(), focus + 1);
    }

    // The model has to look at the busy state after starting. A wizard that did not turn busy will
    // never report an end, so a card and an observer for it would remain for good.
    void refusedBuildLeavesNoCard()
    {
        FakeWizard w;
        w.accept = false;
        vm->startCreateProjectBuild(&w);
        QVERIFY(!vm->pendingBuild());
        QVERIFY(!vm->hasPendingBuildObserver());
    }

    void failedBuildInBackground()
    {
        FakeWizard w;
        vm->startCreateProjectBuild(&w);
        QVERIFY(vm->pendingBuild());
        QCOMPARE(vm->pendingBuild()->host, QStringLiteral("shop"));
        // The host of a running build is reserved like that of an existing site. The comparison is
        // exact, so "Shop" is still free.
        QVERIFY(vm->isSiteNameTaken("shop"));
        QVERIFY(!vm->isSiteNameTaken("Shop"));
        w.finish(false);
        QTRY_VERIFY(!vm->pendingBuild());
        // The application is not in front, so the failure is told by a notice; its identifier
        // holds the host.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().title, QStringLiteral("Couldn't create shop.test"));
        QCOMPARE(notices.first().body, QStringLiteral("Something went wrong while running the installer."));
        QCOMPARE(notices.first().identifier, QStringLiteral("site.created.shop"));
        QVERIFY(!vm->hasPendingBuildObserver());
    }

    void successfulBuildRevealsAndFades()
    {
        FakeWizard w;
        // A wizard without a host: the title falls back to a general sentence, and the name to
        // highlight is an empty string, which is not the same as no highlight.
        w.host.clear();
        bool pendingAtNotice = false;
        // Replaces the recording hook to note also whether the card was still there at the moment
        // of the notice.
        SitesHooks::shared().postNotification = [&](const NewSiteNotice &n) {
            notices << n;
            pendingAtNotice = vm->pendingBuild().has_value();
        };
        vm->startLinkProjectBuild(&w);
        // The second argument says that the project was built with a prompt, which selects the
        // sentence about the agent.
        w.finish(true, true);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().title, QStringLiteral("Your app is ready"));
        QCOMPARE(notices.first().body, QStringLiteral("Your agent is building it in the background — open the studio to watch."));
        QVERIFY(pendingAtNotice); // the card stays until the reload is in
        QVERIFY(waitLoaded());
        QVERIFY(!vm->pendingBuild());
        QCOMPARE(vm->highlightedSiteName(), std::optional<QString>(QString()));
        QTRY_VERIFY(!vm->highlightedSiteName());
    }

    // In front, the user sees the new site in the list, so the highlight is set but no notice is
    // posted.
    void activeApplicationPostsNothing()
    {
        appActive = true;
        FakeWizard w;
        vm->startCreateProjectBuild(&w);
        w.finish(true);
        QVERIFY(waitLoaded());
        QVERIFY(notices.isEmpty());
        QCOMPARE(vm->highlightedSiteName(), std::optional<QString>("shop"));
    }

    // The first highlight would end 120 milliseconds after it began. The second starts some 60
    // milliseconds into it, and 80 more bring the time to about 140: past the first end, before
    // the second at about 180. The first fade must therefore recognise that the highlight is no
    // longer its own.
    void secondRevealKeepsItsHighlight()
    {
        appActive = true;
        FakeWizard a, b;
        b.host = "blog";
        vm->startCreateProjectBuild(&a);
        a.finish(true);
        QVERIFY(waitLoaded());
        QTest::qWait(60);
        vm->startCreateProjectBuild(&b);
        b.finish(true);
        QVERIFY(waitLoaded());
        QCOMPARE(vm->highlightedSiteName(), std::optional<QString>("blog"));
        QTest::qWait(80); // the first fade job has passed by now
        QCOMPARE(vm->highlightedSiteName(), std::optional<QString>("blog"));
        QTRY_VERIFY(!vm->highlightedSiteName());
    }

    void favouriteMirrorsIntoTheParkedSite()
    {
        // Records always point at the shared model.
        auto &shared = SitesViewModel::shared();
        auto parkedRecord = std::make_shared<SiteConfiguration>("/s/blog/", false);
        shared.setParkedSites({std::make_shared<KestroSite>(
            KestroSite::Fields{parkedRecord, "blog", QString(), "http://blog.test", "/s/blog/", "8.3"})});
        QSignalSpy spy(parkedRecord.get(), &SiteConfiguration::favoriteChanged);
        // A separate record for the same path: setting it has to reach the parked record through
        // the shared model, with one signal.
        SiteConfiguration older("/s/blog/", false); // an older site object's record
        older.setFavorite(true);
        QVERIFY(parkedRecord->favorite());
        QCOMPARE(spy.count(), 1);
        older.setFavorite(true); // the parked record already agrees: untouched
        QCOMPARE(spy.count(), 1);
        SiteConfiguration stranger("/s/blo", false);
        stranger.setFavorite(false);
        QVERIFY(parkedRecord->favorite());
        // The shared model outlives this test, so its list is emptied again.
        shared.setParkedSites({});
    }

    // With the nvm hook answering no, a load must still end with the loading flag off, or the view
    // would wait for versions that never come.
    void nodeVersionsWithoutNvm()
    {
        vm->loadSites(false, false);
        QVERIFY(waitLoaded());
        QVERIFY(vm->nodeVersions().isEmpty());
        QVERIFY(!vm->loadingNodeVersions());
    }

    void nodeVersionsWithNvm()
    {
        SitesHooks::shared().userHasNvm = [] { return true; };
        SitesHooks::shared().installedNodeVersions = [](std::function<void(QList<NodeVersionInfo>)> done) {
            QTimer::singleShot(10, [done] { done({{"20", "v20.1.0", false}}); });
        };
        // The model from init has already been told that nvm is missing, so a second one is
        // created after the hooks have changed.
        SitesViewModel model;
        QTRY_VERIFY(model.isNvmInstalled());
        QTRY_COMPARE(model.nodeVersions().size(), 1);
        QVERIFY(!model.loadingNodeVersions());
    }
};

QTEST_GUILESS_MAIN(SitesViewModelTest)
#include "tst_sites_viewmodel.moc"
