/*
 * Drives FpmRepair through its course with fake probes, restarts and reloads, and checks when a
 * run ends, what it restarts and what it reports. A typical test sets the hooks of a RepairRig,
 * starts a repair and spins the event loop until the completion callback fills a local variable.
 * Queued jobs move the rig's clock, so end times can be compared as plain numbers. Service
 * failures are simulated by feeding ShellEvents to Fpm objects in the rig's own registry, which
 * the repair reads for its diagnosis.
 */
#include "ServicesTestSupport.h"

#include "tests/support/TestSupport.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "services/FpmRepair.h"
#include "services/Fpm.h"
#include "services/Nginx.h"
#include "services/ServicesManager.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace zenk;
using namespace zenk::test;

namespace {

// A repair run against a virtual clock: every scheduled probe advances the clock by its
// delay and runs from the event loop, so the three waits take no real time.
struct RepairRig {
    double now = 0;
    // The 8.2 pool's socket (8.2 is the active version); other pools answer when their
    // version is in `healthyPools`.
    std::function<bool(double now)> socketUpAt = [](double) { return false; };
    // Runs before socketUpAt is asked, and only for probes of the 8.2 socket, so a test can change
    // a service's state between two probes.
    std::function<void(double now)> onProbe;
    QStringList healthyPools;
    QStringList restarts;  // versions whose pool was restarted, in order
    QList<double> restartTimes;
    std::function<void(const QString& version)> onRestart;
    int reloads = 0;
    QList<double> reloadTimes;
    QList<std::optional<QString>> notifications;
    QList<QPair<QString, QVariantMap>> events;
    ServicesManager registry;
    // Declared after the registry, so it is destroyed first, while the registry its environment
    // points to still exists.
    FpmRepair repair;

    RepairRig()
    {
        FpmRepair::Environment env;
        env.clock = [this] { return now; };
        env.probe = [this](const QString& path) {
            if (path != Fpm::socketPath(QStringLiteral("8.2"))) {
                for (const QString& version : healthyPools) {
                    if (path == Fpm::socketPath(version))
                        return true;
                }
                return false;
            }
            if (onProbe)
                onProbe(now);
            return socketUpAt(now);
        };
        // The delay is added when the job runs, not when it is queued: a job asked for at 1.0 with
        // a delay of 0.5 sees 1.5. The registry is the context object, so jobs run in its thread
        // even when another thread asks, and pending ones are dropped with it.
        env.schedule = [this](double seconds, std::function<void()> job) {
            QMetaObject::invokeMethod(
                &registry,
                [this, seconds, job = std::move(job)] {
                    now += seconds;
                    job();
                },
                Qt::QueuedConnection);
        };
        env.restartPool = [this](const QString& version) {
            restarts.append(version);
            restartTimes.append(now);
            if (onRestart)
                onRestart(version);
        };
        // The completion is queued, so it arrives after this call has returned, as with an
        // asynchronous reload, and adds nothing to the clock.
        env.reloadNginx = [this](std::function<void()> completion) {
            ++reloads;
            reloadTimes.append(now);
            QMetaObject::invokeMethod(&registry, std::move(completion), Qt::QueuedConnection);
        };
        env.notifyFailure = [this](const std::optional<QString>& reason) { notifications.append(reason); };
        env.track = [this](const QString& event, const QVariantMap& properties) { events.append({event, properties}); };
        env.registry = [this] { return &registry; };
        repair.setEnvironment(env);
    }

    // Gives the healthy property of the first finish event as text. Without such an event the
    // result is a null string, which equals neither "true" nor "false", so the caller's comparison
    // fails.
    QString finishedHealthy() const
    {
        for (const auto& e : events) {
            if (e.first == QStringLiteral("fpm_repair_finished"))
                return e.second.value(QStringLiteral("healthy")).toString();
        }
        return {};
    }
};

} // namespace

class FpmRepairTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and data row. The PID folder and UserDefaults
    // outlive a test, unlike the rig, so they have to be reset here.
    void init()
    {
        emptyFolder(Paths::pidPath());
        setInstalledVersions({QStringLiteral("8.2"), QStringLiteral("8.3"), QStringLiteral("8.4")});
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
    }

    void socketBackAfterTwoSeconds()
    {
        RepairRig rig;
        // The run needs a probe at exactly 2.0: steps that jumped over it would end later and fail
        // the check on finishedAt.
        rig.socketUpAt = [](double now) { return now >= 2.0; };
        std::optional<bool> outcome;
        double finishedAt = -1;
        rig.repair.repair([&](bool healthy) {
            outcome = healthy;
            finishedAt = rig.now;
        });
        QVERIFY(rig.repair.isRepairing());
        QVERIFY(waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, true);
        QCOMPARE(finishedAt, 2.0);
        QCOMPARE(rig.restarts, QStringList{"8.2"});
        // nginx is reloaded once even though the pool came back by itself, long before the 10
        // seconds after which a dead pool gets its reload.
        QCOMPARE(rig.reloads, 1);
        QVERIFY(!rig.repair.isRepairing());
        QVERIFY(!rig.repair.lastRepairError());
        QVERIFY(rig.notifications.isEmpty());
        QCOMPARE(rig.events.first().first, QStringLiteral("fpm_repair_triggered"));
        QCOMPARE(rig.finishedHealthy(), QStringLiteral("true"));
    }

    void activeFpmFailsGivesUpEarly()
    {
        RepairRig rig;
        auto* fpm = new Fpm(QStringLiteral("8.2"));
        rig.registry.appendService(fpm);
        rig.registry.appendService(new Fpm(QStringLiteral("8.4")));  // healthy: not in the diagnosis
        // The active version's FPM goes to error right after its restart.
        rig.onProbe = [fpm](double now) {
            // Once the service is in error, the lines are not fed again. Of the six, the NOTICE
            // line and the blank one are left out of the reason; the other four stay in order,
            // with white space at both ends cut off.
            if (now >= 0.5 && fpm->status() != Status::error) {
                for (const char* line : {"[13-Dec-2026] NOTICE: fpm is running\n", "   \t\n", "line two\n",
                                         "\tERROR: unable to bind listening socket for address 'zenk82.sock'\n",
                                         "ERROR: FPM initialization failed  \n", "last words\n"})
                    fpm->handleProcessEvent(ShellEvent::error(QString::fromLatin1(line)));
                fpm->handleProcessEvent(ShellEvent::failed(78));
                fpm->handleProcessEvent(ShellEvent::stopped());
            }
        };
        std::optional<bool> outcome;
        double finishedAt = -1;
        rig.repair.repair([&](bool healthy) {
            outcome = healthy;
            finishedAt = rig.now;
        });
        QVERIFY(waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
        QCOMPARE(finishedAt, 4.0);  // the first probe at or after 4 s
        QCOMPARE(rig.reloads, 0);   // nginx untouched
        const QString expected = QStringLiteral(
            "FPM-8.2:\nline two\nERROR: unable to bind listening socket for address 'zenk82.sock'\n"
            "ERROR: FPM initialization failed\nlast words");
        QCOMPARE(rig.repair.lastRepairError(), std::optional<QString>(expected));
        QCOMPARE(rig.notifications, (QList<std::optional<QString>>{expected}));
        QCOMPARE(rig.finishedHealthy(), QStringLiteral("false"));
    }

    void neverComesBack()
    {
        FakeMonitorClient helper;  // an nginx restart would go to the helper
        // No Fpm is registered in this rig, so there is no service error to end the run at 4
        // seconds and it goes through all its waits.
        RepairRig rig;
        rig.registry.appendService(new Nginx);
        std::optional<bool> outcome;
        double finishedAt = -1;
        rig.repair.repair([&](bool healthy) {
            outcome = healthy;
            finishedAt = rig.now;
        });
        QVERIFY(waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
        // The reload comes after 10 seconds without an answer, and 5 more seconds follow it before
        // the run gives up at 15.
        QCOMPARE(rig.reloadTimes, QList<double>{10.0});
        QCOMPARE(finishedAt, 15.0);
        // nginx is reloaded (gracefully), never restarted: a restart would cut every
        // site's requests and cannot bring one pool back.
        QTest::qWait(200);
        QVERIFY(helper.starts().isEmpty());
        QVERIFY(helper.stops().isEmpty());
        QCOMPARE(rig.restarts, QStringList{"8.2"});
        // With no service error to quote, the stored error is the default reason, while the hook
        // gets an empty optional that notificationBody() turns into its fixed sentence.
        QCOMPARE(rig.repair.lastRepairError(), std::optional<QString>(FpmRepair::defaultReason));
        QCOMPARE(rig.notifications, (QList<std::optional<QString>>{std::nullopt}));
        QCOMPARE(FpmRepair::notificationBody(std::nullopt),
                 QStringLiteral("PHP-FPM did not come back up. Check the Services panel."));
    }

    void comesBackAfterReload()
    {
        RepairRig rig;
        // Needs both the reload, made at 10.0, and the time, so the run can only succeed in the
        // wait after the reload. It then ends at 12.0 instead of using up the limit of 15.0.
        rig.socketUpAt = [&rig](double now) { return rig.reloads == 1 && now >= 12.0; };
        std::optional<bool> outcome;
        rig.repair.repair([&](bool healthy) { outcome = healthy; });
        QVERIFY(waitFor([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, true);
        QCOMPARE(rig.reloads, 1);
        QCOMPARE(rig.now, 12.0);
    }

    void secondRepairWhileOneRuns()
    {
        RepairRig rig;
        rig.socketUpAt = [](double now) { return now >= 1.0; };
        int firstCalls = 0;
        int secondCalls = 0;
        rig.repair.repair([&](bool) { ++firstCalls; });
        // The callback of a request made during a running repair is dropped, not kept for the end
        // of the first.
        rig.repair.repair([&](bool) { ++secondCalls; });
        QVERIFY(waitFor([&] { return firstCalls == 1; }));
        QTest::qWait(100);
        QCOMPARE(firstCalls, 1);
        QCOMPARE(secondCalls, 0);
        QCOMPARE(rig.restarts, QStringList{"8.2"});
        QCOMPARE(rig.events.count({QStringLiteral("fpm_repair_triggered"), QVariantMap{}}), 1);
        // Once it has ended, the next repair runs.
        rig.repair.repair([&](bool) { ++secondCalls; });
        QVERIFY(waitFor([&] { return secondCalls == 1; }));
    }

    void repairAskedFromAnotherThread()
    {
        // The internal API asks from its handler threads.
        RepairRig rig;
        rig.socketUpAt = [](double now) { return now >= 1.0; };
        // A healthy end adds 1 and a failed one 100, so the sum tells the cases apart: 1 is a
        // single success, 2 would be two, 100 a single failure.
        std::atomic<int> calls{0};
        std::thread asker([&] { rig.repair.repair([&](bool healthy) { calls += healthy ? 1 : 100; }); });
        // The main thread is blocked here and processes no events, so repair() must return without
        // waiting for it, or the test would hang. The queued jobs run once waitFor spins the loop.
        asker.join();
        QVERIFY(rig.repair.isRepairing());
        QVERIFY(waitFor([&] { return calls.load() != 0; }));
        QCOMPARE(calls.load(), 1);
        QCOMPARE(rig.restarts, QStringList{"8.2"});
    }

    void sharedInstancesLiveOnTheMainThread()
    {
        // An API handler thread may be the first to ask for the registry or the repair.
        ServicesManager* manager = nullptr;
        FpmRepair* repair = nullptr;
        // Queued calls and timers of a QObject run in the thread it lives in. This thread has no
        // Qt event loop and soon ends, so an object left in it would never get them. The join also
        // requires that creation does not wait for the main event loop.
        std::thread first([&] {
            manager = &ServicesManager::shared();
            repair = &FpmRepair::shared();
        });
        first.join();
        QCOMPARE(manager->thread(), QCoreApplication::instance()->thread());
        QCOMPARE(repair->thread(), QCoreApplication::instance()->thread());
        QVERIFY(!manager->services().isEmpty());
        for (Service* s : manager->services())
            QCOMPARE(s->thread(), QCoreApplication::instance()->thread());
    }

    // A repair of one pool leaves every other pool's socket and PID files, and the
    // global links, as they are: those pools keep serving their sites.
    void repairLeavesOtherPoolsFilesAndTheLinks()
    {
        RepairRig rig;
        rig.socketUpAt = [](double now) { return now >= 1.0; };
        const QString base = Paths::baseDir() + QLatin1Char('/');
        writeFile(Paths::pidPath() + "fpm-8_4.pid", "4711");
        writeFile(Paths::pidPath() + "fpm-8_4 (debug).pid", "4712");
        writeFile(Paths::pidPath() + "nginx.pid", "4713");
        writeFile(base + "zenk84.sock");
        writeFile(base + "zenk-debug84.sock");
        // QFile::link() does not replace an existing name, so links left behind have to go first.
        QFile::remove(base + "zenk.sock");
        QFile::remove(base + "zenk-debug.sock");
        QVERIFY(QFile::link(base + "zenk84.sock", base + "zenk.sock"));
        QVERIFY(QFile::link(base + "zenk-debug84.sock", base + "zenk-debug.sock"));
        bool done = false;
        rig.repair.repair([&](bool) { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(rig.restarts, QStringList{"8.2"});
        for (const QString& kept : {Paths::pidPath() + "fpm-8_4.pid", Paths::pidPath() + "fpm-8_4 (debug).pid",
                                    Paths::pidPath() + "nginx.pid", base + "zenk84.sock", base + "zenk-debug84.sock"})
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        QVERIFY(QFileInfo(base + "zenk.sock").isSymLink());
        QVERIFY(QFileInfo(base + "zenk-debug.sock").isSymLink());
    }

    // A site whose pool does not come back: however often its page asks, the pool is
    // restarted at most once per window, and the other versions' healthy pools never.
    void aFailingPoolIsRestartedAtMostOncePerWindow()
    {
        RepairRig rig;
        rig.socketUpAt = [](double) { return true; };
        // 8.3 is missing from this list, so its probes fail throughout, while socketUpAt answers
        // for 8.2 only. The failing pool is therefore not that of the active version.
        rig.healthyPools = {QStringLiteral("8.4")};
        auto* fpm = new Fpm(QStringLiteral("8.3"));
        rig.registry.appendService(fpm);
        rig.registry.appendService(new Fpm(QStringLiteral("8.2")));
        // Its restart fails at once, as a pool with a broken configuration does.
        rig.onRestart = [fpm](const QString&) {
            fpm->handleProcessEvent(ShellEvent::error(QStringLiteral("ERROR: [pool zenk83] cannot get uid\n")));
            fpm->handleProcessEvent(ShellEvent::failed(78));
        };

        using Outcome = FpmRepair::Outcome;
        std::optional<bool> firstOutcome;
        const FpmRepair::Answer first = rig.repair.repairPool("8.3", [&](bool healthy) { firstOutcome = healthy; });
        QCOMPARE(first.outcome, Outcome::restarting);
        QCOMPARE(first.log, Paths::logPath() + "php-fpm-83.log");
        // Asked again while it runs: nothing more.
        QCOMPARE(rig.repair.repairPool("8.3").outcome, Outcome::repairing);
        QCOMPARE(rig.repair.poolStatus("8.3").state, QStringLiteral("repairing"));
        QVERIFY(rig.repair.isRepairing());
        QVERIFY(waitFor([&] { return firstOutcome.has_value(); }));
        QCOMPARE(*firstOutcome, false);
        QCOMPARE(rig.now, 4.0);  // gave up early: the pool's service failed

        const QString reason = QStringLiteral("FPM-8.3:\nERROR: [pool zenk83] cannot get uid");
        // The page reloads and asks again, over and over, within the window.
        for (double at : {4.5, 10.0, 29.5}) {
            rig.now = at;
            std::optional<bool> outcome;
            const FpmRepair::Answer again = rig.repair.repairPool("8.3", [&](bool healthy) { outcome = healthy; });
            QCOMPARE(again.outcome, Outcome::notStarting);
            QCOMPARE(again.error, std::optional<QString>(reason));
            // The window is 30 seconds from the restart at 0.0, not from the failure at 4.0. The
            // remainder is rounded up to whole seconds: 25.5 becomes 26, 20 stays 20 and 0.5
            // becomes 1, so a client that waits this long does not ask too early.
            QCOMPARE(again.retryAfter, qCeil(30.0 - at));
            // Checked without running the event loop: a refused request calls back before
            // repairPool() returns.
            QCOMPARE(outcome, std::optional<bool>(false));
        }
        QCOMPARE(rig.restarts, QStringList{"8.3"});
        const FpmRepair::PoolStatus status = rig.repair.poolStatus("8.3");
        QCOMPARE(status.state, QStringLiteral("not-starting"));
        QCOMPARE(status.error, std::optional<QString>(reason));

        // The other versions' pools answer: asking for them restarts nothing.
        QCOMPARE(rig.repair.repairPool("8.2").outcome, Outcome::healthy);
        QCOMPARE(rig.repair.repairPool("8.4").outcome, Outcome::healthy);

        // Once the window has passed, one more restart.
        rig.now = 30.0;
        // The bound is inclusive: at exactly 30.0 a restart is allowed again.
        std::optional<bool> secondOutcome;
        QCOMPARE(rig.repair.repairPool("8.3", [&](bool healthy) { secondOutcome = healthy; }).outcome, Outcome::restarting);
        QVERIFY(waitFor([&] { return secondOutcome.has_value(); }));
        QCOMPARE(rig.restarts, (QStringList{"8.3", "8.3"}));
        QCOMPARE(rig.restartTimes, (QList<double>{0.0, 30.0}));
        // One notification for each run that failed; the three refused requests in between add
        // none.
        QCOMPARE(rig.notifications.size(), 2);
    }

    // Requests that must restart nothing: the pool answers (whatever the caller
    // claims), or there is no such version to restart.
    void nothingIsRestarted_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("state");
        // Newest first, the reverse of the order in which init() lists them. Only the answer for a
        // missing version carries the list.
        const QStringList all{"8.4", "8.3", "8.2"};
        QTest::newRow("healthy pool") << "8.2" << int(FpmRepair::Outcome::healthy) << QStringList() << "healthy";
        QTest::newRow("another healthy pool") << "8.4" << int(FpmRepair::Outcome::healthy) << QStringList() << "healthy";
        QTest::newRow("version not installed") << "8.1" << int(FpmRepair::Outcome::versionMissing) << all << "version-missing";
        QTest::newRow("not a version") << "" << int(FpmRepair::Outcome::versionMissing) << all << "version-missing";
        QTest::newRow("only the CLI binary") << "8.0" << int(FpmRepair::Outcome::versionMissing) << all << "version-missing";
    }

    void nothingIsRestarted()
    {
        QFETCH(QString, version);
        QFETCH(int, outcome);
        QFETCH(QStringList, installed);
        QFETCH(QString, state);
        // A PHP binary alone does not make a version repairable, so 8.0 has to count as missing.
        // The file is written for each row, though only one row asks for 8.0.
        writeFile(Paths::binPath() + "php80", "#!/bin/sh\n");
        RepairRig rig;
        rig.socketUpAt = [](double) { return true; };
        rig.healthyPools = {QStringLiteral("8.4")};
        // Five requests at the same clock time must get the same answer, since no restart was made
        // that could open a window.
        for (int i = 0; i < 5; ++i) {
            std::optional<bool> healthy;
            const FpmRepair::Answer answer = rig.repair.repairPool(version, [&](bool h) { healthy = h; });
            QCOMPARE(int(answer.outcome), outcome);
            QCOMPARE(answer.installed, installed);
            QCOMPARE(healthy, std::optional<bool>(answer.outcome == FpmRepair::Outcome::healthy));
        }
        QCOMPARE(rig.repair.poolStatus(version).state, state);
        QTest::qWait(50);
        QVERIFY(rig.restarts.isEmpty());
        QCOMPARE(rig.reloads, 0);
        QVERIFY(rig.events.isEmpty());
        QVERIFY(!rig.repair.isRepairing());
    }

    void longReasonIsCutOnlyInTheNotification()
    {
        RepairRig rig;
        auto* fpm = new Fpm(QStringLiteral("8.2"));
        rig.registry.appendService(fpm);
        const QString longLine = QString(300, QLatin1Char('x'));
        fpm->handleProcessEvent(ShellEvent::error(longLine + "\n"));
        fpm->handleProcessEvent(ShellEvent::failed(1));
        bool done = false;
        rig.repair.repair([&](bool) { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        const QString reason = QStringLiteral("FPM-8.2:\n") + longLine;
        QCOMPARE(rig.repair.lastRepairError(), std::optional<QString>(reason));
        // The heading takes 9 characters with its line break, so 151 of the 300 remain in the
        // body.
        QCOMPARE(FpmRepair::notificationBody(reason), reason.left(160));
        // Characters, not UTF-16 units: a character outside the BMP counts once.
        const QString wide = QString(159, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F418") + "tail";
        // The full text starts with 159 letters and one character stored as two UTF-16 units: 160
        // characters, but 161 units. A cut at 160 units would leave half a surrogate pair at the
        // end.
        QCOMPARE(FpmRepair::notificationBody(wide), QString(159, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F418"));
    }

    void isSocketAlive()
    {
        QLocalServer server;
        const QString path = testRoot() + QStringLiteral("/alive.sock");
        QVERIFY(server.listen(path));
        QVERIFY(FpmRepair::isSocketAlive(path));
        server.close();
        QVERIFY(!FpmRepair::isSocketAlive(path));
        QVERIFY(!FpmRepair::isSocketAlive(testRoot() + QStringLiteral("/missing.sock")));
        // 108 bytes plus the terminating NUL do not fit into a socket address.
        QString longPath = QStringLiteral("/tmp/");
        // The size is read before the append, so 108 - 5 = 103 letters are added to "/tmp/". The
        // path has to be refused as a whole; cut to fit, it would name another socket.
        longPath += QString(108 - longPath.size(), QLatin1Char('s'));
        QCOMPARE(longPath.size(), 108);
        QVERIFY(!FpmRepair::isSocketAlive(longPath));
    }
};

QTEST_GUILESS_MAIN(FpmRepairTest)
#include "tst_fpm_repair.moc"
