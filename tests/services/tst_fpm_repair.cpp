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
    std::function<bool(double now)> socketUpAt = [](double) { return false; };
    std::function<void(double now)> onProbe;
    int kills = 0;
    int reloads = 0;
    QList<double> reloadTimes;
    QList<std::optional<QString>> notifications;
    QList<QPair<QString, QVariantMap>> events;
    ServicesManager registry;
    FpmRepair repair;

    RepairRig()
    {
        FpmRepair::Environment env;
        env.clock = [this] { return now; };
        env.probe = [this](const QString& path) {
            if (path != FpmRepair::healthSocketPath())
                return false;
            if (onProbe)
                onProbe(now);
            return socketUpAt(now);
        };
        env.schedule = [this](double seconds, std::function<void()> job) {
            QMetaObject::invokeMethod(
                &registry,
                [this, seconds, job = std::move(job)] {
                    now += seconds;
                    job();
                },
                Qt::QueuedConnection);
        };
        env.killFpmProcesses = [this](std::function<void()> completion) {
            ++kills;
            QMetaObject::invokeMethod(&registry, std::move(completion), Qt::QueuedConnection);
        };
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
    void init()
    {
        emptyFolder(Paths::pidPath());
        setInstalledVersions({});
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
    }

    void socketBackAfterTwoSeconds()
    {
        RepairRig rig;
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
        QCOMPARE(rig.kills, 1);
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
        FakeMonitorClient helper;  // the nginx restart goes to the helper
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
        QCOMPARE(rig.reloadTimes, QList<double>{10.0});
        QCOMPARE(finishedAt, 20.0);
        QVERIFY(waitFor([&] { return helper.starts().size() == 1; }));
        QCOMPARE(helper.stops().size(), 1);
        QCOMPARE(helper.stops().first().name, QStringLiteral("Nginx"));
        QCOMPARE(rig.repair.lastRepairError(), std::optional<QString>(FpmRepair::defaultReason));
        QCOMPARE(rig.notifications, (QList<std::optional<QString>>{std::nullopt}));
        QCOMPARE(FpmRepair::notificationBody(std::nullopt),
                 QStringLiteral("PHP-FPM did not come back up. Check the Services panel."));
    }

    void comesBackAfterReload()
    {
        RepairRig rig;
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
        rig.repair.repair([&](bool) { ++secondCalls; });
        QVERIFY(waitFor([&] { return firstCalls == 1; }));
        QTest::qWait(100);
        QCOMPARE(firstCalls, 1);
        QCOMPARE(secondCalls, 0);
        QCOMPARE(rig.kills, 1);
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
        std::atomic<int> calls{0};
        std::thread asker([&] { rig.repair.repair([&](bool healthy) { calls += healthy ? 1 : 100; }); });
        asker.join();
        QVERIFY(rig.repair.isRepairing());
        QVERIFY(waitFor([&] { return calls.load() != 0; }));
        QCOMPARE(calls.load(), 1);
        QCOMPARE(rig.kills, 1);
    }

    void sharedInstancesLiveOnTheMainThread()
    {
        // An API handler thread may be the first to ask for the registry or the repair.
        ServicesManager* manager = nullptr;
        FpmRepair* repair = nullptr;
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

    void cleansPidFilesAndSocketsButKeepsLinks()
    {
        RepairRig rig;
        rig.socketUpAt = [](double) { return true; };
        const QString base = Paths::baseDir() + QLatin1Char('/');
        writeFile(Paths::pidPath() + "fpm-8_4.pid", "4711");
        writeFile(Paths::pidPath() + "fpm-8_4 (debug).pid", "4712");
        writeFile(Paths::pidPath() + "nginx.pid", "4713");
        writeFile(base + "zenk84.sock");
        writeFile(base + "zenk-debug84.sock");
        writeFile(base + "other.sock");
        QFile::remove(base + "zenk.sock");
        QFile::remove(base + "zenk-debug.sock");
        QVERIFY(QFile::link(base + "zenk84.sock", base + "zenk.sock"));
        QVERIFY(QFile::link(base + "zenk-debug84.sock", base + "zenk-debug.sock"));
        bool done = false;
        rig.repair.repair([&](bool) { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(!QFile::exists(Paths::pidPath() + "fpm-8_4.pid"));
        QVERIFY(!QFile::exists(Paths::pidPath() + "fpm-8_4 (debug).pid"));
        QVERIFY(QFile::exists(Paths::pidPath() + "nginx.pid"));
        QVERIFY(!QFileInfo::exists(base + "zenk84.sock"));
        QVERIFY(!QFileInfo::exists(base + "zenk-debug84.sock"));
        QVERIFY(QFileInfo(base + "zenk.sock").isSymLink());
        QVERIFY(QFileInfo(base + "zenk-debug.sock").isSymLink());
        QVERIFY(QFile::exists(base + "other.sock"));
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
        QCOMPARE(FpmRepair::notificationBody(reason), reason.left(160));
        // Characters, not UTF-16 units: a character outside the BMP counts once.
        const QString wide = QString(159, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F418") + "tail";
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
        longPath += QString(108 - longPath.size(), QLatin1Char('s'));
        QCOMPARE(longPath.size(), 108);
        QVERIFY(!FpmRepair::isSocketAlive(longPath));
    }
};

QTEST_GUILESS_MAIN(FpmRepairTest)
#include "tst_fpm_repair.moc"
