#include "tests/support/TestSupport.h"
#include "api/WorkspaceEngine.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/DevtoolsSwitch.h"
#include "services/ServicesManager.h"
#include "services/ZenkDevtools.h"
#include "shell/StudioWiring.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtTest>

using namespace zenk;
using zenk::test::waitFor;

namespace {

const QString kDevtools = QStringLiteral("Zenk Devtools");

void setStudio(bool on)
{
    ZenkConfig::update([on](ZenkConfig& config) { config.studio = on; });
    resetDevtoolsSwitch();
}

// The engine of these tests: the real class on a clock the test moves, reading the real
// Studio switch, starting a real devtools service when it must start one itself.
struct Engine {
    double now = 1000;
    int wentAway = 0;
    QPointer<ZenkDevtools> made; // the last service the engine started itself
    std::unique_ptr<WorkspaceEngine> engine;
    Engine()
    {
        WorkspaceEngine::Hooks hooks;
        hooks.now = [this] { return now; };
        hooks.studioOn = [] { return devtoolsSwitch(); };
        hooks.sidecarWentAway = [this] { ++wentAway; };
        hooks.makeSidecar = [this] {
            made = new ZenkDevtools;
            return runningServiceSidecar(made);
        };
        engine = std::make_unique<WorkspaceEngine>(hooks);
        installDevtoolsHandOver(*engine);
    }
    ~Engine()
    {
        setDevtoolsHandOver({});
        engine->shutdown();
    }
};

bool running(Service* service)
{
    return service && service->status() == Status::active && service->process().task()
           && !service->process().task()->hasExited();
}

} // namespace

class WorkspacesHandOverTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The sidecar program: a stand-in that runs until it is told to end.
        QDir().mkpath(Paths::binToolsPath());
        QFile program(ZenkDevtools::programPath());
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexec sleep 300\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void init()
    {
        ServicesManager& manager = ServicesManager::shared();
        setStudio(true);
        if (Service* old = manager.service(kDevtools)) {
            manager.removeService(kDevtools);
            QVERIFY(waitFor([old] { return !old->process().task() || old->process().task()->hasExited(); }, 10000));
        }
        manager.ensureDevtoolsService(nullptr);
        QVERIFY(waitFor([&] { return running(manager.service(kDevtools)); }, 10000));
    }

    // A lease held when Studio goes off: the same process keeps running under the
    // engine, out of the services list; Studio back on returns that very service.
    void leaseKeepsTheSidecarAcrossBothSwitches()
    {
        Engine e;
        ServicesManager& manager = ServicesManager::shared();
        QPointer<Service> service = manager.service(kDevtools);
        const auto task = service->process().task();
        const QString lease = e.engine->acquire(QStringLiteral("cli"));
        QVERIFY(!e.engine->hasSidecar()); // Studio on: nothing of its own

        setDevtoolsEnabled(false);
        QVERIFY(!manager.service(kDevtools));
        QVERIFY(!manager.services().contains(service.data()));
        QVERIFY(e.engine->hasSidecar());
        QVERIFY(e.engine->isChecking());
        QTest::qWait(300);
        QVERIFY(service);
        QVERIFY(running(service));
        QCOMPARE(service->process().task(), task);

        setDevtoolsEnabled(true);
        QCOMPARE(manager.service(kDevtools), service.data());
        QCOMPARE(service->parent(), &manager);
        QVERIFY(!e.engine->hasSidecar());
        QVERIFY(!e.engine->isChecking());
        QCOMPARE(service->process().task(), task);
        QVERIFY(running(service));
        // The lease survives the hand-overs.
        QVERIFY(e.engine->leases().held.contains(lease));
        QCOMPARE(e.wentAway, 0);
    }

    // No lease: the engine refuses and the services list stops the sidecar as usual.
    void noLeaseStopsTheSidecar()
    {
        Engine e;
        ServicesManager& manager = ServicesManager::shared();
        QPointer<Service> service = manager.service(kDevtools);
        const auto task = service->process().task();
        setDevtoolsEnabled(false);
        QVERIFY(!manager.service(kDevtools));
        QVERIFY(!e.engine->hasSidecar());
        QVERIFY(waitFor([task] { return task->hasExited(); }, 10000));

        // Switching on again has nothing to take back: a fresh service starts.
        setDevtoolsEnabled(true);
        Service* fresh = manager.service(kDevtools);
        QVERIFY(fresh);
        QVERIFY(waitFor([&] { return running(fresh); }, 10000));
        QVERIFY(fresh->process().task() != task);
    }

    // An adopted sidecar is the engine's: it ends a minute after the last lease ended.
    void adoptedSidecarStopsWhenIdle()
    {
        Engine e;
        ServicesManager& manager = ServicesManager::shared();
        const auto task = manager.service(kDevtools)->process().task();
        const QString lease = e.engine->acquire(QStringLiteral("mcp"));
        setDevtoolsEnabled(false);
        QVERIFY(e.engine->hasSidecar());
        e.engine->release(lease);
        e.now += 59;
        e.engine->stopIfIdle();
        QVERIFY(e.engine->hasSidecar());
        QVERIFY(!task->hasExited());
        e.now += 1;
        e.engine->stopIfIdle();
        QVERIFY(!e.engine->hasSidecar());
        QCOMPARE(e.wentAway, 1);
        QVERIFY(waitFor([task] { return task->hasExited(); }, 10000));
        QVERIFY(waitFor([&] { return !e.engine->isStopping(); }, 10000));
        QVERIFY(!e.engine->hasSidecar()); // no lease: not started again
    }

    // The engine's own sidecar (started for a lease while Studio was off) joins the
    // services list when Studio goes on, still the same process.
    void enginesOwnSidecarJoinsTheServicesList()
    {
        Engine e;
        ServicesManager& manager = ServicesManager::shared();
        setDevtoolsEnabled(false);
        QVERIFY(!manager.service(kDevtools));
        e.engine->acquire(QStringLiteral("cli"));
        QVERIFY(e.engine->hasSidecar());
        QVERIFY(e.made);
        QVERIFY(waitFor([&] { return running(e.made); }, 10000));
        const auto task = e.made->process().task();
        setDevtoolsEnabled(true);
        Service* joined = manager.service(kDevtools);
        QCOMPARE(joined, e.made.data());
        QCOMPARE(joined->process().task(), task);
        QVERIFY(!e.engine->hasSidecar());
        QVERIFY(!e.engine->isChecking());
        QVERIFY(waitFor([&] { return running(joined); }, 10000));
        // Only that one: switching on did not start a second sidecar.
        int devtools = 0;
        for (Service* s : manager.services()) devtools += s->name() == kDevtools;
        QCOMPARE(devtools, 1);
    }

    // The last sidecar goes with the test: left running, it would outlive this process.
    void cleanupTestCase()
    {
        ServicesManager& manager = ServicesManager::shared();
        if (Service* last = manager.service(kDevtools)) {
            const auto task = last->process().task();
            manager.removeService(kDevtools);
            QVERIFY(waitFor([task] { return !task || task->hasExited(); }, 10000));
        }
    }
};

QTEST_MAIN(WorkspacesHandOverTest)
#include "tst_workspaces_handover.moc"
