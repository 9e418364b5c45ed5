// The command-line tool's process routes on the orchestrator running on its own thread,
// called from another thread as the API's handlers call them: the name table, the
// control messages handed to the session, the ordered snapshots, and the probe of a
// Vite server the studio does not own.
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingLink;

namespace {

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.enabled = [] { return true; };
        for (const char* site : {"shop", "blog", "alpha"}) QDir().mkpath(folder + "/" + site + "/public");
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        orchestrator->startThread();
    }
    ~Rig() { orchestrator->stopThread(); }
    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile f(sites.path() + "/" + relative);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    template <typename Job>
    void onOrchestrator(Job job)
    {
        QMetaObject::invokeMethod(orchestrator.get(), job, Qt::BlockingQueuedConnection);
    }
    QStringList sessionKeys()
    {
        QStringList keys;
        onOrchestrator([&] {
            for (const auto& s : orchestrator->sessions()) keys.append(s->site);
        });
        return keys;
    }
};

} // namespace

class StudioProcessesTest : public QObject {
    Q_OBJECT
private slots:
    void processNames_data();
    void processNames();
    void controlHandsTheSessionItsMessage_data();
    void controlHandsTheSessionItsMessage();
    void unknownProcessMakesNoSession();
    void snapshotsInSiteOrder();
    void externalViteIsProbed();
};

void StudioProcessesTest::processNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("dev") << "dev" << "dev";
    QTest::newRow("vite") << "vite" << "vite";
    QTest::newRow("dunfy") << "dunfy" << "logs";
    QTest::newRow("queue") << "queue" << "queue";
    QTest::newRow("the kind itself is no name") << "logs" << "";
    QTest::newRow("case matters") << "Vite" << "";
    QTest::newRow("empty") << "" << "";
}

void StudioProcessesTest::processNames()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QCOMPARE(DevtoolsOrchestrator::cliProcessKind(name).value_or(QString()), kind);
}

void StudioProcessesTest::controlHandsTheSessionItsMessage_data()
{
    QTest::addColumn<QString>("process");
    QTest::addColumn<QString>("runner");   // the snapshot's runner that waits for the worktree
    QTest::newRow("dunfy") << "dunfy" << "dunfy";
    QTest::newRow("queue") << "queue" << "queue";
    QTest::newRow("dev") << "dev" << "dev";
}

void StudioProcessesTest::controlHandsTheSessionItsMessage()
{
    QFETCH(QString, process);
    QFETCH(QString, runner);
    Rig rig;
    // No session yet: the request makes one, which stays; the runner waits for the
    // worktree the session now asks the sidecar for.
    const auto snapshot = rig.orchestrator->controlProcess("Shop.test", process, true);
    QVERIFY(snapshot);
    QCOMPARE(snapshot->value("site").toString(), QString("shop"));
    for (const char* name : {"dev", "dunfy", "queue"})
        QCOMPARE(snapshot->value(name).toObject().value("pending").toBool(), runner == QLatin1String(name));
    QCOMPARE(rig.sessionKeys(), QStringList({"shop"}));
    QVERIFY(rig.link.connectRequests >= 1);
    QCOMPARE(rig.link.ofType("repo.resolve").size(), 1);

    // A stop goes to the same session and answers its snapshot.
    const auto stopped = rig.orchestrator->controlProcess("SHOP", process, false);
    QVERIFY(stopped);
    QCOMPARE(stopped->value("site").toString(), QString("shop"));
    QCOMPARE(rig.sessionKeys(), QStringList({"shop"}));
}

void StudioProcessesTest::unknownProcessMakesNoSession()
{
    Rig rig;
    QVERIFY(!rig.orchestrator->controlProcess("shop", "logs", true));
    QVERIFY(rig.sessionKeys().isEmpty());
    QVERIFY(rig.link.sent.isEmpty());
}

void StudioProcessesTest::snapshotsInSiteOrder()
{
    Rig rig;
    for (const char* site : {"shop", "alpha", "blog"}) rig.orchestrator->processStatus(site);
    const QJsonArray all = rig.orchestrator->processStatuses();
    QStringList order;
    for (const QJsonValue& snapshot : all) order.append(snapshot.toObject().value("site").toString());
    QCOMPARE(order, QStringList({"alpha", "blog", "shop"}));
    QCOMPARE(all.first().toObject().value("path").toString(), rig.sites.path() + "/alpha/");

    // The runner's recent output comes through the same road.
    const QJsonObject output = rig.orchestrator->runnerOutput("shop", "dunfy", 10);
    QVERIFY(output.contains("dunfy"));
    QVERIFY(output.value("dunfy").toArray().isEmpty());
}

void StudioProcessesTest::externalViteIsProbed()
{
    Rig rig;
    rig.orchestrator->setHotProbeTimeoutMs(300);
    rig.write("shop/package.json", R"({"scripts":{"dev":"vite"},"devDependencies":{"vite":"^5"}})");
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    rig.write("shop/public/hot", QStringLiteral("http://127.0.0.1:%1\n").arg(server.serverPort()).toUtf8());

    const QString external = runners::viteStateName(runners::ViteState::RunningExternal);
    const QString stopped = runners::viteStateName(runners::ViteState::Stopped);
    QCOMPARE(rig.orchestrator->processStatus("shop").value("vite").toObject().value("state").toString(), external);
    QVERIFY(server.waitForNewConnection(1000));
    delete server.nextPendingConnection();

    // Marked stale: no probe is made.
    rig.onOrchestrator([&] { runners::RunnerHub::of(*rig.orchestrator).site("shop")->vite.hotFileIsStale = true; });
    QCOMPARE(rig.orchestrator->processStatus("shop").value("vite").toObject().value("state").toString(), stopped);
    QVERIFY(!server.waitForNewConnection(300));

    // A server that does not answer: stopped.
    rig.onOrchestrator([&] { runners::RunnerHub::of(*rig.orchestrator).site("shop")->vite.hotFileIsStale = false; });
    const quint16 port = server.serverPort();
    server.close();
    rig.write("shop/public/hot", QStringLiteral("http://127.0.0.1:%1\n").arg(port).toUtf8());
    QCOMPARE(rig.orchestrator->processStatus("shop").value("vite").toObject().value("state").toString(), stopped);
}

QTEST_GUILESS_MAIN(StudioProcessesTest)
#include "tst_studio_processes.moc"
