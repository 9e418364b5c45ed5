// The Node pane's choices: the page for the user's shell, what a version row shows, and
// the nvm set-up run off the main thread.
#include "tests/support/TestSupport.h"

#include "core/Shell.h"
#include "runtimes/NodeSettingsModel.h"
#include "runtimes/NodeVersion.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace zenk;

// Drives NodeSettingsModel through its hooks, which replace the shell lookup, nvm, version
// detection, clipboard and event reporting with lambdas. Tests of background work hold a hook on a
// semaphore, check the model while it waits, then release it and let the event loop deliver the
// result. The table-driven tests take their rows from the matching _data slot.
class NodeSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void pageForTheShell_data()
    {
        QTest::addColumn<QByteArray>("shellEnv");
        QTest::addColumn<bool>("nvm");
        QTest::addColumn<QString>("page");
        QTest::newRow("bash with nvm") << QByteArray("/bin/bash") << true << "versions";
        QTest::newRow("bash without") << QByteArray("/bin/bash") << false << "installNvm";
        QTest::newRow("zsh with nvm") << QByteArray("/usr/bin/zsh") << true << "versions";
        QTest::newRow("zsh without") << QByteArray("/usr/bin/zsh") << false << "installNvm";
        // The shell is judged before nvm: with fish the page is the same whether nvm is there or
        // not.
        QTest::newRow("fish with nvm") << QByteArray("/usr/bin/fish") << true << "unsupportedShell";
        QTest::newRow("fish without") << QByteArray("/usr/bin/fish") << false << "unsupportedShell";
        // An empty value stands for an unset SHELL; pageForTheShell() removes the variable for
        // this row instead of setting it to an empty string.
        QTest::newRow("no SHELL") << QByteArray() << true << "unsupportedShell";
    }
    void pageForTheShell()
    {
        QFETCH(QByteArray, shellEnv);
        QFETCH(bool, nvm);
        QFETCH(QString, page);
        const QByteArray saved = qgetenv("SHELL");
        if (shellEnv.isEmpty())
            qunsetenv("SHELL");
        else
            qputenv("SHELL", shellEnv);
        // The hooks are given by position: userShell, userHasNvm, installNvm. This one reads the
        // real SHELL through Shell::detectUserShell(), while setNvmInstalled() below supplies the
        // nvm answer directly.
        NodeSettingsModel model({[] { return Shell::detectUserShell(); }, {}, {}});
        model.setNvmInstalled(nvm);
        QCOMPARE(model.page(), page);
        qputenv("SHELL", saved);
    }

    // Each row lists the exact items in display order. While an install or update runs, progress
    // takes the place of the Install or Update button, and a stopped run adds the copy button
    // after it.
    void rowStates_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("installed, up to date") << true << false << false << false << 0.0 << false << QStringList{"Installed"};
        QTest::newRow("installed, checking") << true << true << false << false << 0.0 << false << QStringList{"Installed", "progress"};
        QTest::newRow("update available") << true << false << true << false << 0.0 << false << QStringList{"Installed", "Update"};
        QTest::newRow("update after a stop") << true << false << true << false << 0.0 << true
                                             << QStringList{"Installed", "Update", "Copy Installer Output"};
        // These two rows fix the limit for Stop: at exactly 10 s it is still hidden, at 11 s it
        // shows. The install rows below check the same limit.
        QTest::newRow("updating, 10 s") << true << false << true << true << 10.0 << false << QStringList{"Installed", "progress"};
        QTest::newRow("updating, 11 s") << true << false << true << true << 11.0 << false
                                        << QStringList{"Installed", "progress", "Stop"};
        QTest::newRow("not installed") << false << false << false << false << 0.0 << false << QStringList{"Install"};
        QTest::newRow("stopped install") << false << false << false << false << 0.0 << true
                                         << QStringList{"Install", "Copy Installer Output"};
        QTest::newRow("installing, 10 s") << false << false << false << true << 10.0 << false << QStringList{"progress"};
        QTest::newRow("installing, 11 s") << false << false << false << true << 11.0 << false << QStringList{"progress", "Stop"};
    }
    void rowStates()
    {
        QFETCH(bool, installed);
        QFETCH(bool, checking);
        QFETCH(bool, update);
        QFETCH(bool, busy);
        QFETCH(double, seconds);
        QFETCH(bool, stopped);
        QFETCH(QStringList, items);
        // statusItems() is static and works from its arguments alone, so no model or record is
        // needed here.
        QCOMPARE(NodeSettingsModel::statusItems(installed, checking, update, busy, seconds, stopped), items);
    }

    void versionLabels()
    {
        // An installed version shows its line and the full number; one that isn't installed shows
        // the line alone, even when a full number is passed.
        QCOMPARE(NodeSettingsModel::versionLabel("22", "22.11.0", true), QString("22 (22.11.0)"));
        QCOMPARE(NodeSettingsModel::versionLabel("22", "22.11.0", false), QString("22"));
    }

    // The list shows the cached lines at once and the detected ones when detection answers;
    // without nvm it empties and the install page shows; nvm is asked off the main thread.
    void loadingTheVersions_data()
    {
        QTest::addColumn<int>("cached");
        QTest::addColumn<bool>("nvm");
        QTest::addColumn<bool>("loadingAtOnce");
        QTest::addColumn<int>("shownAtOnce");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("shownAfter");
        QTest::newRow("cache shows at once") << 1 << true << false << 1 << "versions" << 2;
        // Loading is reported at once just for an empty cache. With cached lines there is
        // something to show, so the list doesn't claim to be waiting.
        QTest::newRow("empty cache waits") << 0 << true << true << 0 << "versions" << 2;
        QTest::newRow("nvm gone empties the list") << 1 << false << false << 1 << "installNvm" << 0;
    }
    void loadingTheVersions()
    {
        QFETCH(int, cached);
        QFETCH(bool, nvm);
        QFETCH(bool, loadingAtOnce);
        QFETCH(int, shownAtOnce);
        QFETCH(QString, page);
        QFETCH(int, shownAfter);
        const QList<NodeVersionPtr> detected{std::make_shared<NodeVersion>("22.11.0"), std::make_shared<NodeVersion>("20.x")};
        // mid(0, 1) keeps the first record and mid(0, 0) gives an empty list. The cache shares its
        // record objects with the detected list.
        const QList<NodeVersionPtr> cache = detected.mid(0, cached);
        // Starts with no permits, so userHasNvm blocks until the test calls release(). The checks
        // made right after loadVersions() therefore see the state before nvm has answered.
        QSemaphore answer;
        // Atomic because the hook writes it on the worker and the test reads it on the main
        // thread.
        std::atomic<bool> askedOnMain{false};
        QThread* mainThread = QThread::currentThread();
        NodeSettingsModel::Hooks hooks;
        hooks.userShell = [] { return std::optional<QString>("zsh"); };
        hooks.userHasNvm = [&] {
            askedOnMain = QThread::currentThread() == mainThread;
            // On the main thread this would hang the test, as the matching release() comes later
            // on that same thread.
            answer.acquire();
            return nvm;
        };
        hooks.cachedVersions = [&] { return cache; };
        hooks.detectVersions = [&](std::function<void(const QList<NodeVersionPtr>&)> done) { done(detected); };
        NodeSettingsModel model(std::move(hooks));
        model.loadVersions();
        QCOMPARE(model.loadingVersions(), loadingAtOnce);
        QCOMPARE(model.versions().size(), shownAtOnce);
        // Until nvm has answered, the versions page stays up, even in the row where nvm turns out
        // to be gone.
        QCOMPARE(model.page(), QString("versions"));
        answer.release();
        // Waits for page and row count together, since the result arrives through the event loop.
        // In the first row the page is "versions" from the start, and the count going from 1 to 2
        // shows that detection has answered.
        QVERIFY(test::waitFor([&] { return model.page() == page && model.versions().size() == shownAfter; }));
        QVERIFY(!model.loadingVersions());
        QVERIFY(!askedOnMain);
        // The row must hold the detected record itself, compared by pointer, not a copy of it.
        // Skipped for an empty list, where constFirst() would be invalid.
        if (shownAfter)
            QCOMPARE(model.versions().constFirst().value<QObject*>(), detected.constFirst().get());
    }

    // The list says it is checking while nvm is asked, and when nvm gave no answer (a login
    // shell past its time limit) it says why instead of showing the bare catalogue.
    void aDetectionWithoutAnswerSaysWhy()
    {
        QSemaphore answer;
        // The hook below captures this by reference, so clearing it later changes what the next
        // detection reports.
        QString failure = "your login shell (/bin/bash) did not finish in time (60 s)";
        NodeSettingsModel::Hooks hooks;
        hooks.userShell = [] { return std::optional<QString>("bash"); };
        hooks.userHasNvm = [&] {
            answer.acquire();
            return true;
        };
        hooks.cachedVersions = [] { return QList<NodeVersionPtr>{}; };
        hooks.detectVersions = [](std::function<void(const QList<NodeVersionPtr>&)> done) {
            // Detection still hands over a line although the failure is set, so the model can't
            // tell the failed case from the list; it has to ask detectionFailure.
            done({std::make_shared<NodeVersion>("22.x")});
        };
        hooks.detectionFailure = [&] { return failure; };
        NodeSettingsModel model(std::move(hooks));
        QSignalSpy changed(&model, &NodeSettingsModel::changed);
        model.loadVersions();
        // nvm is still held by the semaphore here, so this is the message shown during the check.
        QCOMPARE(model.versionsMessage(), QString("Checking installed Node versions…"));
        answer.release();
        QVERIFY(test::waitFor([&] { return !model.loadingVersions(); }));
        QCOMPARE(model.versionsMessage(),
                 QString("Zenk couldn't list your Node versions: your login shell (/bin/bash) did not finish in time "
                         "(60 s). The list shows the lines nvm offers; open the pane again to retry."));
        // The next detection that gets its answer clears the reason.
        failure.clear();
        // This load blocks in userHasNvm again, because the first one used up its permit; it needs
        // its own release().
        model.loadVersions();
        answer.release();
        QVERIFY(test::waitFor([&] { return model.versionsMessage().isEmpty(); }));
    }

    // A row's label and status come from its record; Stop marks the record, and the copy
    // button hands over everything the installs printed.
    void rowsFollowTheirRecord()
    {
        QStringList copied;
        NodeSettingsModel::Hooks hooks;
        hooks.copyText = [&](const QString& text) { copied << text; };
        QStringList opened;
        hooks.openUrl = [&](const QString& url) { opened << url; };
        NodeSettingsModel model(std::move(hooks));
        NodeVersion installed("22.11.0");
        // rowLabel() reads this flag and the version from the record: "22.11.0" becomes "22
        // (22.11.0)", while the uninstalled "20.x" becomes plain "20".
        installed.setInstalled(true);
        NodeVersion available("20.x");
        QCOMPARE(model.rowLabel(&installed), QString("22 (22.11.0)"));
        QCOMPARE(model.rowLabel(&available), QString("20"));
        QCOMPARE(model.rowItems(&available), QStringList{"Install"});
        // The same record now gives different items with no call on the model, so rowItems() reads
        // the record anew each time.
        available.setWasStopped(true);
        QCOMPARE(model.rowItems(&available), (QStringList{"Install", "Copy Installer Output"}));
        // A row without a record has no items, and asking for them must not crash.
        QCOMPARE(model.rowItems(nullptr), QStringList{});
        model.copyInstallerOutput(&available);
        // Comparing the whole list also shows that the hook ran exactly once; the same holds for
        // the opened page below.
        QCOMPARE(copied, QStringList{available.output()});
        model.openDocumentation();
        QCOMPARE(opened, QStringList{"https://zenk.dev/docs/1/advanced-usage/node-versions"});
    }

    // The set-up runs on a worker: the click returns at once, the page says it is busy,
    // a second click starts nothing, and the page follows the result.
    void installNvmRunsOnAWorker()
    {
        // Keeps the set-up running until the test releases it, so the busy state can be checked
        // without depending on timing.
        QSemaphore release;
        std::atomic<int> runs{0};
        std::atomic<bool> onMainThread{false};
        QThread* mainThread = QThread::currentThread();
        // The second hook says that nvm is there, which is what moves the page to "versions" once
        // the set-up ends. Until then setNvmInstalled(false) keeps the install page up.
        NodeSettingsModel model({[] { return std::optional<QString>("bash"); }, [] { return true; },
                                 [&] {
                                     ++runs;
                                     onMainThread = QThread::currentThread() == mainThread;
                                     release.acquire();
                                 }});
        model.setNvmInstalled(false);
        QCOMPARE(model.page(), QString("installNvm"));
        model.installNvm();
        QVERIFY(model.installingNvm());
        // The second click comes while the first set-up is still running and must be ignored.
        model.installNvm();
        QVERIFY(test::waitFor([&] { return runs == 1; }));
        QVERIFY(!onMainThread);
        // Gives a wrongly started second run 50 ms to show up in the counter before it is checked.
        QTest::qWait(50);
        QCOMPARE(runs.load(), 1);
        QCOMPARE(model.page(), QString("installNvm"));
        // Hands out one permit, enough for the single run expected.
        release.release();
        QVERIFY(test::waitFor([&] { return !model.installingNvm(); }));
        QCOMPARE(model.page(), QString("versions"));
        QCOMPARE(runs.load(), 1);
    }
    // A set-up that left nvm in place loads the versions at once while the pane is shown;
    // a failed one, or one that ends with the pane closed, loads nothing.
    void aFinishedSetUpLoadsTheVersions_data()
    {
        QTest::addColumn<bool>("paneShown");
        QTest::addColumn<bool>("nvmAfter");
        QTest::addColumn<int>("loads");
        // Loading needs both conditions, so the other two rows each turn one of them off and
        // expect no load.
        QTest::newRow("shown, nvm in place") << true << true << 1;
        QTest::newRow("shown, set-up failed") << true << false << 0;
        QTest::newRow("closed, nvm in place") << false << true << 0;
    }
    void aFinishedSetUpLoadsTheVersions()
    {
        QFETCH(bool, paneShown);
        QFETCH(bool, nvmAfter);
        QFETCH(int, loads);
        // Counts loads: loadVersions() reads the cached versions, so one read means one load.
        int cacheReads = 0;
        NodeSettingsModel::Hooks hooks;
        hooks.userShell = [] { return std::optional<QString>("bash"); };
        hooks.userHasNvm = [nvmAfter] { return nvmAfter; };
        hooks.installNvm = [] {};
        hooks.cachedVersions = [&] {
            ++cacheReads;
            return QList<NodeVersionPtr>{std::make_shared<NodeVersion>("22.11.0")};
        };
        hooks.detectVersions = [](std::function<void(const QList<NodeVersionPtr>&)> done) { done({}); };
        hooks.trackEvent = [](const QString&) {};
        NodeSettingsModel model(std::move(hooks));
        model.setNvmInstalled(false);
        // Shown while the install page is up, so opening the pane doesn't itself load versions and
        // the count belongs to the finished set-up.
        if (paneShown)
            model.shown();
        QSignalSpy finished(&model, &NodeSettingsModel::nvmInstallFinished);
        model.installNvm();
        QVERIFY(test::waitFor([&] { return !model.installingNvm(); }));
        QCOMPARE(finished.size(), 1);
        // The signal's argument tells whether nvm is in place after the set-up, not merely that
        // the set-up ended; the installNvm hook here does nothing in any row.
        QCOMPARE(finished.constFirst().constFirst().toBool(), nvmAfter);
        // The load reads the cache as it starts, in the same turn that ends the set-up.
        QCOMPARE(cacheReads, loads);
    }

    // "open_node_settings" goes out once each time the versions page comes into view while
    // the pane is shown: on opening, and when nvm turns up; not for a reload, not for the
    // other pages, not while the pane is closed.
    void theVersionsPageReportsEachAppearanceOnce()
    {
        // Captured by reference in userShell, so resetting it near the end makes the same model
        // see a user without a supported shell.
        std::optional<QString> shell("bash");
        QStringList events;
        NodeSettingsModel::Hooks hooks;
        hooks.userShell = [&] { return shell; };
        hooks.userHasNvm = [] { return true; };
        hooks.detectVersions = [](std::function<void(const QList<NodeVersionPtr>&)> done) { done({}); };
        hooks.trackEvent = [&](const QString& name) { events << name; };
        NodeSettingsModel model(std::move(hooks));
        const QStringList once{"open_node_settings"};

        // The pane hasn't been shown yet, so a complete load that ends on the versions page must
        // report nothing.
        model.loadVersions();
        QVERIFY(test::waitFor([&] { return !model.loadingVersions(); }));
        QVERIFY(events.isEmpty());

        model.shown();
        QCOMPARE(events, once);
        // The versions page is already in view, so reloading it is not a new appearance.
        model.loadVersions();
        QVERIFY(test::waitFor([&] { return !model.loadingVersions(); }));
        QCOMPARE(events, once);

        model.setNvmInstalled(false);
        QCOMPARE(model.page(), QString("installNvm"));
        QCOMPARE(events, once);
        // The page went away when nvm did and now comes back with the pane open, which counts as a
        // second appearance.
        model.setNvmInstalled(true);
        QCOMPARE(events, once + once);

        model.hidden();
        // The same change as above, but with the pane hidden, so it adds no event. Showing the
        // pane afterwards adds the third.
        model.setNvmInstalled(false);
        model.setNvmInstalled(true);
        QCOMPARE(events, once + once);
        model.shown();
        QCOMPARE(events, once + once + once);

        model.hidden();
        shell.reset();
        model.shown();
        QCOMPARE(model.page(), QString("unsupportedShell"));
        // Opening the pane on the unsupported-shell page adds no event, so the count stays at the
        // three from before.
        QCOMPARE(events.size(), 3);
    }
};

QTEST_GUILESS_MAIN(NodeSettingsTest)
#include "tst_nodesettings.moc"
