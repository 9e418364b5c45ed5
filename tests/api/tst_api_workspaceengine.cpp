// The workspace engine's leases and its own sidecar, driven by a scripted clock: when
// the sidecar starts, how long it outlives the last lease, stale leases, a lease taken
// while it stops, and the hand-over with Studio.
#include "api/WorkspaceEngine.h"

#include <QRegularExpression>
#include <QtTest>

using namespace zenk;

namespace {

struct Sidecars {
    int started = 0;
    int terminated = 0;
    bool failNext = false;
    std::function<void()> pendingDone; // the stop of the last terminated sidecar, until the test ends it
};

class FakeSidecar : public WorkspaceSidecar {
public:
    explicit FakeSidecar(Sidecars* s) : m_s(s), m_failed(s->failNext) { s->failNext = false; }
    void start() override { ++m_s->started; }
    bool failed() const override { return m_failed; }
    void terminate(int graceMs, std::function<void()> done) override
    {
        QCOMPARE(graceMs, 5000);
        ++m_s->terminated;
        m_s->pendingDone = std::move(done);
    }

private:
    Sidecars* m_s;
    bool m_failed;
};

struct Rig {
    double now = 1000;
    bool studio = false;
    int wentAway = 0;
    Sidecars sidecars;
    QList<QVariantMap> started;
    std::unique_ptr<WorkspaceEngine> engine;
    Rig()
    {
        WorkspaceEngine::Hooks hooks;
        hooks.now = [this] { return now; };
        hooks.studioOn = [this] { return studio; };
        hooks.makeSidecar = [this] { return std::make_unique<FakeSidecar>(&sidecars); };
        hooks.sidecarWentAway = [this] { ++wentAway; };
        hooks.track = [this](const QString& name, const QVariantMap& p) {
            if (name == "workspace_engine_started") started << p;
        };
        engine = std::make_unique<WorkspaceEngine>(hooks);
    }
    // The check at `at` seconds after the start of the script.
    void checkAt(double at)
    {
        now = 1000 + at;
        engine->stopIfIdle();
    }
    void finishStop()
    {
        auto done = std::exchange(sidecars.pendingDone, {});
        QVERIFY(done);
        done();
        QCoreApplication::processEvents();
    }
};

} // namespace

class ApiWorkspaceEngineTest : public QObject {
    Q_OBJECT

private slots:
    void withStudioOnLeasesAreOnlyRecorded()
    {
        Rig r;
        r.studio = true;
        const QString lease = r.engine->acquire("mcp");
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(lease).hasMatch());
        QCOMPARE(r.sidecars.started, 0);
        QVERIFY(!r.engine->isChecking());
        QCOMPARE(r.engine->leases().held.size(), 1);
    }

    // Acquire and release at 0 s: the checks at 15 s and 45 s keep the sidecar, the one at
    // 60 s stops it; the check after that finds nothing to stop.
    void theSidecarOutlivesTheLastLeaseByAMinute()
    {
        Rig r;
        const QString lease = r.engine->acquire("inspector");
        QCOMPARE(r.sidecars.started, 1);
        QVERIFY(r.engine->isChecking());
        QCOMPARE(r.started, (QList<QVariantMap>{{{"source", "inspector"}}}));
        r.engine->release(lease);
        struct Step { double at; int terminated; };
        for (const Step& s : {Step{15, 0}, Step{45, 0}, Step{59.9, 0}, Step{60, 1}, Step{75, 1}}) {
            r.checkAt(s.at);
            QCOMPARE(r.sidecars.terminated, s.terminated);
        }
        QCOMPARE(r.wentAway, 1);
        QVERIFY(r.engine->isStopping());
        QVERIFY(!r.engine->isChecking());
        r.finishStop();
        QVERIFY(!r.engine->isStopping());
        QCOMPARE(r.sidecars.started, 1); // no lease held: it stays stopped
    }

    void aStaleLeaseEndsAtItsExpiryNotAtTheCheck()
    {
        Rig r;
        r.engine->acquire("cli"); // never released
        r.checkAt(1799);
        QCOMPARE(r.sidecars.terminated, 0);
        r.checkAt(1830); // expires as of 1,800 s: the idle minute counts from there
        QCOMPARE(r.engine->leases().held.size(), 0);
        QCOMPARE(r.engine->leases().lastReleased, std::optional<double>(1000 + 1800));
        QCOMPARE(r.sidecars.terminated, 0);
        r.checkAt(1860);
        QCOMPARE(r.sidecars.terminated, 1);
    }

    void theStopCountsFromTheLaterOfTwoReleases()
    {
        Rig r;
        const QString a = r.engine->acquire("cli"), b = r.engine->acquire("mcp");
        QCOMPARE(r.sidecars.started, 1);
        r.now = 1010;
        r.engine->release(a);
        r.checkAt(75);
        QCOMPARE(r.sidecars.terminated, 0); // b still held
        r.now = 1000 + 80;
        r.engine->release(b);
        r.engine->release(b); // not held any more: does not move the end
        r.engine->release("never-issued");
        QCOMPARE(r.engine->leases().lastReleased, std::optional<double>(1080));
        r.checkAt(135);
        QCOMPARE(r.sidecars.terminated, 0);
        r.checkAt(140);
        QCOMPARE(r.sidecars.terminated, 1);
    }

    void aLeaseTakenWhileStoppingStartsTheSidecarOnceTheStopEnds()
    {
        Rig r;
        r.engine->release(r.engine->acquire("cli"));
        r.checkAt(60);
        QVERIFY(r.engine->isStopping());
        r.engine->acquire("cli");
        QCOMPARE(r.sidecars.started, 1);
        r.finishStop();
        QCOMPARE(r.sidecars.started, 2);
        QVERIFY(r.engine->hasSidecar());
        QVERIFY(r.engine->isChecking());
    }

    void aFailedSidecarIsReplacedAtTheNextLease()
    {
        Rig r;
        r.sidecars.failNext = true;
        r.engine->acquire("cli");
        r.engine->acquire("cli");
        QCOMPARE(r.sidecars.started, 2);
    }

    void handOverWithStudio()
    {
        Rig r;
        // Studio switched off with no lease: the engine refuses the sidecar.
        std::unique_ptr<WorkspaceSidecar> offered = std::make_unique<FakeSidecar>(&r.sidecars);
        QVERIFY(!r.engine->adoptHelper(offered));
        QVERIFY(offered);
        // With a lease held (taken while Studio was on), it takes it over without a restart.
        r.studio = true;
        r.engine->acquire("cli");
        r.studio = false;
        QVERIFY(r.engine->adoptHelper(offered));
        QVERIFY(!offered);
        QCOMPARE(r.sidecars.started, 0);
        QVERIFY(r.engine->isChecking());
        // Studio switched on again: the same sidecar goes back, the checks stop.
        auto back = r.engine->takeHelper();
        QVERIFY(back);
        QVERIFY(!r.engine->isChecking());
        QVERIFY(!r.engine->takeHelper());
        QCOMPARE(r.engine->leases().held.size(), 1);
    }

    void shutdownStopsTheEnginesSidecar()
    {
        Rig r;
        r.engine->acquire("cli");
        r.engine->shutdown();
        QCOMPARE(r.sidecars.terminated, 1);
        QCOMPARE(r.wentAway, 1);
        QVERIFY(!r.engine->hasSidecar());
        QVERIFY(!r.engine->isChecking());
    }
};

QTEST_GUILESS_MAIN(ApiWorkspaceEngineTest)
#include "tst_api_workspaceengine.moc"
