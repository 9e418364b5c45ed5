// The setup run with fake installers: the phases seen on the main thread, one download
// at a time in list order, what a failing version or a failing Node install does, a
// second start during a run, a retry, and the PHP ring's overall progress.
#include "OnboardingSetupManager.h"
#include "runtimes/PhpVersion.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>

using namespace zenk;

namespace {

// Installs on a worker thread, as the real installers report from their own threads:
// two progress reports, then the outcome the test chose for the version.
struct FakeInstallers {
    // Read when a download starts. A test can change it between two runs, as the retry test does.
    QStringList failing;
    bool nodeOk = true;
    // Guards the appends to installed and events, which may come from different threads. The tests
    // read both lists after the run has ended.
    std::mutex lock;
    QStringList installed;  // in the order the downloads started
    // Downloads handed over and not yet finished; mostAtOnce keeps the highest value seen, which
    // shows whether two ever overlapped.
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<int> nodeInstalls = 0;
    std::atomic<int> serviceRuns = 0;
    QStringList events;
    // Holds every download until the test lets it go (for the "while running" cases).
    std::atomic<bool> hold = false;

    // The callbacks keep a pointer to this object, so it has to outlive the manager and the
    // workers. The tests declare it before the manager, which is therefore destroyed first.
    OnboardingSetupManager::Backend backend(const QStringList& versions)
    {
        OnboardingSetupManager::Backend b;
        // The list is captured by value, because callers pass temporaries and the manager calls
        // this later.
        b.phpVersionsToInstall = [versions] {
            QList<PhpVersion*> list;
            for (const QString& v : versions)
                list.append(PhpVersion::find(v));
            return list;
        };
        b.installPhp = [this](PhpVersion* version, std::function<void(double)> progress, std::function<void(bool)> done) {
            const QString name = version->version();
            {
                std::lock_guard guard(lock);
                installed.append(name);
            }
            // With 8.5 still running, a start of 8.2 would get 2 here, and mostAtOnce would keep
            // that for the check at the end.
            const int now = ++running;
            if (now > mostAtOnce)
                mostAtOnce = now;
            // Decided before the worker starts, so the worker does not touch the list and a later
            // change does not affect this download.
            const bool ok = !failing.contains(name);
            // The callbacks are copied into the task, since it goes on after installPhp has
            // returned.
            QThreadPool::globalInstance()->start([this, progress, done, ok] {
                while (hold)
                    QThread::msleep(5);
                progress(0.25);
                // A version chosen to fail also reports full progress first; only the value passed
                // to done tells the difference.
                progress(1.0);
                // Has to come before done(), which can lead to the next download. Counted down
                // afterwards, 8.5 could still be included when 8.2 starts, and the check would see
                // two at once.
                --running;
                done(ok);
            });
        };
        b.startServices = [this] {
            // The services step runs off the main thread.
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++serviceRuns;
        };
        // Stored as "event:phase", for example "onboarding_setup_failed:php_download", so that one
        // string comparison covers both.
        b.track = [this](const QString& event, const QVariantMap& properties) {
            std::lock_guard guard(lock);
            events.append(event + ":" + properties.value("phase").toString());
        };
        return b;
    }

    // Steps that lead to nvm's own install: no download can be resolved and installNode would fail
    // anyway. The run thus depends on installLatestNodeLts, whose calls are counted.
    NodeDownloadManager::Steps node()
    {
        NodeDownloadManager::Steps steps;
        steps.installNvm = [] {};
        // False until an install was tried, then whatever nodeOk says. With nodeOk false the
        // attempt still counts, but no version ever shows up. The count is not reset, so a second
        // run with the same object can find Node already there.
        steps.hasNvmNodeVersion = [this] { return nodeOk && nodeInstalls > 0; };
        steps.resolveLatestNodeDownload = [] { return std::optional<Zenk::NodeDownloadInfo>(); };
        steps.installNode = [](const QString&, const Zenk::NodeDownloadInfo&) { return false; };
        steps.installLatestNodeLts = [this] { ++nodeInstalls; };
        return steps;
    }
};

} // namespace

// Each test builds its own FakeInstallers and manager, so nothing carries over between tests or
// data rows.
class OnboardingSetupTest : public QObject {
    Q_OBJECT

private slots:
    // The first three columns configure the fakes; the others are the phases, downloads, counts
    // and events the run must leave behind.
    void phases_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<bool>("nodeOk");
        QTest::addColumn<QStringList>("phases");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<int>("nodeInstalls");
        QTest::addColumn<int>("serviceRuns");
        QTest::addColumn<QStringList>("events");

        const QStringList success = {"downloadingPHP", "downloadingNode", "startingServices", "done"};
        QTest::newRow("one version") << QStringList{"8.5"} << QStringList{} << true << success << QStringList{"8.5"} << 1
                                     << 1 << QStringList{};
        QTest::newRow("two versions in list order") << QStringList{"8.5", "8.2"} << QStringList{} << true << success
                                                    << QStringList{"8.5", "8.2"} << 1 << 1 << QStringList{};
        // 8.2 is listed as installed because the list records starts, not successes. Neither Node
        // nor the services are reached, hence the two zeros.
        QTest::newRow("the second version fails") << QStringList{"8.5", "8.2"} << QStringList{"8.2"} << true
                                                  << QStringList{"downloadingPHP", "failed"} << QStringList{"8.5", "8.2"}
                                                  << 0 << 0 << QStringList{"onboarding_setup_failed:php_download"};
        QTest::newRow("the first version fails, the second is not tried")
            << QStringList{"8.5", "8.2"} << QStringList{"8.5"} << true << QStringList{"downloadingPHP", "failed"}
            << QStringList{"8.5"} << 0 << 0 << QStringList{"onboarding_setup_failed:php_download"};
        // The count is 1 because the attempt was made, even though no version resulted; the
        // services still start.
        QTest::newRow("a failed Node install still ends in done") << QStringList{"8.2"} << QStringList{} << false << success
                                                                  << QStringList{"8.2"} << 1 << 1 << QStringList{};
        // The phase downloadingPHP is still passed through when there is no version to download.
        QTest::newRow("nothing to download") << QStringList{} << QStringList{} << true << success << QStringList{} << 1 << 1
                                             << QStringList{};
    }

    // Runs the manager once to its end and compares everything the fakes recorded with the row.
    void phases()
    {
        QFETCH(QStringList, versions);
        QFETCH(QStringList, failing);
        QFETCH(bool, nodeOk);
        FakeInstallers fake;
        fake.failing = failing;
        fake.nodeOk = nodeOk;
        OnboardingSetupManager manager(fake.backend(versions), fake.node());
        QStringList seen;
        QList<bool> onMainThread;
        // The phase is read when the signal arrives, so seen also proves that phaseName() is
        // already up to date at that moment.
        connect(&manager, &OnboardingSetupManager::phaseChanged, this, [&] {
            seen.append(manager.phaseName());
            onMainThread.append(QThread::currentThread() == thread());
        });
        QCOMPARE(manager.phaseName(), QString("idle"));
        manager.start();
        // Nothing changes inside the call: phases arrive on later turns of the loop.
        QVERIFY(seen.isEmpty());
        // The run counts as started at once, although no phase has been announced. The wait below
        // depends on this: otherwise it could pass before the run began.
        QVERIFY(manager.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning(), 10000);
        // A worker may still be returning from done() when the run has ended. Waiting for the pool
        // and then turning the loop once lets a late phase or call show up in the checks.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();

        QTEST(seen, "phases");
        QVERIFY(!onMainThread.contains(false));
        QTEST(fake.installed, "installed");
        // Not compared with 1, because the row without versions starts no download and leaves 0.
        QCOMPARE(fake.mostAtOnce.load() <= 1, true);
        QTEST(fake.nodeInstalls.load(), "nodeInstalls");
        QTEST(fake.serviceRuns.load(), "serviceRuns");
        QTEST(fake.events, "events");
        // Only the failed phase carries a message. A run whose Node install failed ends in done,
        // so its message must be empty.
        if (manager.phase() == OnboardingSetupManager::Phase::failed)
            QCOMPARE(manager.failureMessage(),
                     QString("We couldn't download PHP. Please check your internet connection and try again."));
        else
            QVERIFY(manager.failureMessage().isEmpty());
    }

    void aSecondStartDuringARunIsIgnored()
    {
        FakeInstallers fake;
        // Keeps the first download open, so the second start() is sure to fall into a running
        // setup.
        fake.hold = true;
        OnboardingSetupManager manager(fake.backend({"8.5", "8.2"}), fake.node());
        QStringList seen;
        connect(&manager, &OnboardingSetupManager::phaseChanged, this, [&] { seen.append(manager.phaseName()); });
        manager.start();
        // Turns the loop between the two calls, so that the second start() meets a run that is
        // already under way and not just a pending one.
        QCoreApplication::processEvents();
        manager.start();
        QCoreApplication::processEvents();
        fake.hold = false;
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning(), 10000);
        QCoreApplication::processEvents();
        // A second run would show up here as repeated versions, and below as repeated phases or a
        // second services run.
        QCOMPARE(fake.installed, (QStringList{"8.5", "8.2"}));
        QCOMPARE(seen, (QStringList{"downloadingPHP", "downloadingNode", "startingServices", "done"}));
        QCOMPARE(fake.serviceRuns.load(), 1);
    }

    void aRetryAfterAFailureStartsOverWithEveryVersion()
    {
        FakeInstallers fake;
        fake.failing = {"8.2"};
        OnboardingSetupManager manager(fake.backend({"8.5", "8.2"}), fake.node());
        manager.start();
        QTRY_COMPARE_WITH_TIMEOUT(manager.phaseName(), QString("failed"), 10000);
        QVERIFY(!manager.isRunning());
        // Changed between two runs, when no download is active to read the list.
        fake.failing.clear();
        manager.start();
        QTRY_COMPARE_WITH_TIMEOUT(manager.phaseName(), QString("done"), 10000);
        // The retry downloads 8.5 again although it succeeded the first time; a run does not
        // resume where the last one stopped.
        QCOMPARE(fake.installed, (QStringList{"8.5", "8.2", "8.5", "8.2"}));
        // Only the retry got as far as the services, since the first run ended in the PHP step.
        QCOMPARE(fake.serviceRuns.load(), 1);
    }

    // A Node.js that could not be installed does not stop the run, but the step says so,
    // with where to install it later, and the run is finished only once the user read it
    // and pressed "Continue"; a run with Node.js goes on at once. A retry starts without
    // the notice of the run before.
    void aFailedNodeInstallIsSaidAndWaitsForContinue()
    {
        FakeInstallers fake;
        fake.nodeOk = false;
        OnboardingSetupManager manager(fake.backend({"8.2"}), fake.node());
        int finished = 0;
        connect(&manager, &OnboardingSetupManager::finished, this, [&finished] { ++finished; });
        QVERIFY(manager.nodeNotice().isEmpty());
        // Without a notice there is nothing to continue from, so this call must not announce a
        // finished run.
        manager.continueAfterNotice();
        QCOMPARE(finished, 0);
        manager.start();
        QTRY_COMPARE_WITH_TIMEOUT(manager.phaseName(), QString("done"), 10000);
        QCOMPARE(manager.nodeNotice(), OnboardingSetupManager::nodeFailureMessage);
        // The text is spelled out as well as compared with the constant, so a changed wording has
        // to be confirmed here.
        QCOMPARE(manager.nodeNotice(), QString("Node.js could not be installed. Zenk works without it; you can install "
                                               "Node.js later in Settings \u2192 JavaScript."));
        QVERIFY(manager.waitsForContinue());
        QVERIFY(manager.failureMessage().isEmpty());
        // Gives a wrongly queued finished signal the chance to arrive before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(finished, 0);
        manager.continueAfterNotice();
        // No event loop runs between the call and this check, so the signal has to come from
        // within continueAfterNotice().
        QCOMPARE(finished, 1);

        fake.nodeOk = true;
        manager.start();
        // Waits for isRunning() and not for the phase name, which may still read "done" from the
        // first run right after start().
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning(), 10000);
        QCOMPARE(manager.phaseName(), QString("done"));
        QVERIFY(manager.nodeNotice().isEmpty());
        QVERIFY(!manager.waitsForContinue());
        // One from the button press and one from the second run, which needed no press.
        QCOMPARE(finished, 2);
    }

    void theDownloadingVersionAndProgressFollowTheReports()
    {
        FakeInstallers fake;
        // Stops the worker before its first report, so the name and label can be checked while the
        // progress is still 0.
        fake.hold = true;
        OnboardingSetupManager manager(fake.backend({"8.5", "8.2"}), fake.node());
        PhpVersionsManager* php = manager.phpManager();
        QCOMPARE(php->downloadLabel(), QString("Preparing download…"));
        QList<double> progress;
        connect(php, &PhpVersionsManager::downloadProgressChanged, this, [&] { progress.append(php->downloadProgress()); });
        manager.start();
        // The name is set on a later turn of the loop, so it is polled and not read directly after
        // start().
        QTRY_COMPARE(php->downloadingVersionName(), QString("8.5"));
        QCOMPARE(php->downloadLabel(), QString("Downloading PHP 8.5…"));
        QCOMPARE(php->versionNames(), (QStringList{"8.5", "8.2"}));
        QCOMPARE(php->downloadProgress(), 0.0);
        fake.hold = false;
        QTRY_VERIFY_WITH_TIMEOUT(!manager.isRunning(), 10000);
        // The last version stays named; every report arrived, none reset the value.
        QCOMPARE(php->downloadingVersionName(), QString("8.2"));
        QCOMPARE(progress, (QList<double>{0.25, 1.0, 0.25, 1.0}));
    }

    // The manager is created with new so that it can go away while a worker still holds its
    // progress and done callbacks. Both are then called after the deletion and must have no
    // effect.
    void releasingTheManagerDuringADownloadEndsTheRunSilently()
    {
        FakeInstallers fake;
        fake.hold = true;
        auto* manager = new OnboardingSetupManager(fake.backend({"8.5"}), fake.node());
        manager->start();
        QCoreApplication::processEvents();
        delete manager;
        // Has to be released before the wait below, which would otherwise never end because the
        // worker loops for as long as hold is set.
        fake.hold = false;
        // The worker uses members of fake, a local variable, so it has to be finished before the
        // test returns.
        QThreadPool::globalInstance()->waitForDone();
        // Handling one event can post another, so several turns are given for a wrongly continued
        // run to show itself.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // The download itself succeeded, so a run that was still alive would have gone on to Node
        // and the services.
        QCOMPARE(fake.nodeInstalls.load(), 0);
        QCOMPARE(fake.serviceRuns.load(), 0);
    }

    // The expected values give each version an equal share, split into a cli half followed by an
    // fpm half: (2 * index + (cli ? 0 : 1) + progress) / (2 * number of versions).
    void overallProgress_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("downloading");
        QTest::addColumn<bool>("cli");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("overall");

        const QStringList two = {"8.5", "8.2"};
        QTest::newRow("first cli starts") << two << "8.5" << true << 0.0 << 0.0;
        QTest::newRow("first cli done") << two << "8.5" << true << 1.0 << 0.25;
        QTest::newRow("first fpm done") << two << "8.5" << false << 1.0 << 0.5;
        // Index 1, cli, 0.5: (2 + 0 + 0.5) / 4 = 0.625.
        QTest::newRow("second cli halfway") << two << "8.2" << true << 0.5 << 0.625;
        QTest::newRow("second cli done") << two << "8.2" << true << 1.0 << 0.75;
        QTest::newRow("second fpm done") << two << "8.2" << false << 1.0 << 1.0;
        // Index 0, fpm, 0.5, a single version: (0 + 1 + 0.5) / 2 = 0.75.
        QTest::newRow("one version, fpm halfway") << QStringList{"8.5"} << "8.5" << false << 0.5 << 0.75;
        // A version outside the list has no position, so the result is 0 whatever its own
        // progress.
        QTest::newRow("unknown version") << two << "7.4" << false << 1.0 << 0.0;
        QTest::newRow("nothing downloading") << two << "" << true << 0.7 << 0.0;
        // With no versions there is nothing to divide by; the result has to be 0 and not an
        // invalid number.
        QTest::newRow("empty list") << QStringList{} << "8.5" << true << 1.0 << 0.0;
    }

    void overallProgress()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, downloading);
        QFETCH(bool, cli);
        QFETCH(double, progress);
        QFETCH(double, overall);
        QCOMPARE(PhpVersionsManager::overallProgress(versions, downloading, cli, progress), overall);
    }

    // The result combines the preferred version with the isolated ones, without duplicates and
    // without versions the program does not know.
    void versionsToInstall_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("isolated");
        QTest::addColumn<QStringList>("versions");
        QTest::newRow("nothing isolated") << "8.5" << QStringList{} << QStringList{"8.5"};
        QTest::newRow("an isolated older version follows") << "8.5" << QStringList{"8.2"} << QStringList{"8.5", "8.2"};
        // The preferred 8.2 does not come first: the order is that of the known list, here 8.4,
        // 8.2, 7.4, and not that of the arguments.
        QTest::newRow("known-list order") << "8.2" << QStringList{"7.4", "8.4"} << QStringList{"8.4", "8.2", "7.4"};
        QTest::newRow("the preferred one isolated too") << "8.2" << QStringList{"8.2"} << QStringList{"8.2"};
        QTest::newRow("unknown versions dropped") << "8.5" << QStringList{"9.9", "5.6"} << QStringList{"8.5"};
    }

    void versionsToInstall()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, isolated);
        QTEST(OnboardingSetupManager::versionsToInstall(preferred, isolated), "versions");
    }
};

// Runs with a QCoreApplication and no GUI; startServices compares against that application's
// thread.
QTEST_GUILESS_MAIN(OnboardingSetupTest)
#include "tst_onboarding_setup.moc"
