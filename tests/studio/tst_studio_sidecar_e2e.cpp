// The orchestrator with the real sidecar program: a page of a parked site gets its
// session, a prompt makes a stand-in agent edit a file, the change list shows it, a
// commit request commits, a terminal echoes, and a killed sidecar resets the session
// until it is back on its port.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/InsightsTool.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;

namespace {

const QString kToken = QStringLiteral("e2e0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class StudioSidecarE2E : public QObject {
    Q_OBJECT
private slots:
    void siteSession();
    void theApplicationsToolReachesAnMcpClientWithItsSchema();
};

void StudioSidecarE2E::siteSession()
{
    QTemporaryDir sites;
    const QString shop = sites.path() + "/shop";
    QDir().mkpath(shop);
    {
        QFile index(shop + "/index.php");
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<?php echo 'shop';\n");
    }
    zenk::test::git(shop, {"init", "-q", "-b", "main"});
    zenk::test::git(shop, {"add", "-A"});
    zenk::test::git(shop, {"commit", "-q", "-m", "first"});

    zenk::test::SidecarProcess sidecar(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kToken);
    const quint16 port = zenk::test::freePort();
    QVERIFY(sidecar.start(port));

    DevtoolsClient client("127.0.0.1", port, [] { return std::optional<QString>(kToken); });
    client.setDelayUnitMs(100);
    DevtoolsOrchestrator::Environment env;
    const QString folder = sites.path();
    env.parkedFolders = [folder] { return QStringList{folder}; };
    env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
    DevtoolsOrchestrator orchestrator(env, &client);
    client.onMessage = [&orchestrator](const QJsonValue& m) { orchestrator.routeSidecarMessage(m); };
    client.onStatusChange = [&orchestrator](const DevtoolsClient::Status& s) { orchestrator.clientStatusChanged(s); };

    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("session.ready").size(), 1, 15000);
    QCOMPARE(page->ofType("session.ready")[0].value("branch").toString(), QString("main"));
    QCOMPARE(page->ofType("session.ready")[0].value("isNonGit").toBool(), false);

    // A prompt: the agent edits index.php, the page follows the run.
    auto send = [&](const QJsonObject& m) { orchestrator.receiveBrowserMessage(QJsonDocument(m).toJson(QJsonDocument::Compact), page); };
    send({{"type", "prompt"}, {"text", "change the greeting"}, {"agent", "claude"}});
    QTRY_VERIFY_WITH_TIMEOUT(!page->ofType("agent.completed").isEmpty(), 20000);
    QCOMPARE(readFile(shop + "/index.php"), QByteArray("<?php echo 'edited by the agent';\n"));
    QVERIFY(!page->ofType("chat.user_message").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!page->ofType("changes").isEmpty()
                                 && page->ofType("changes").last().value("diff").toString().contains("edited by the agent"),
                             15000);

    // A commit request: the agent commits, the page hears the end of the run.
    send({{"type", "repo.commit"}, {"prompt", "Commit the changes"}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("repo.commit.completed").size(), 1, 20000);
    QCOMPARE(QString::fromUtf8(zenk::test::git(shop, {"log", "-1", "--format=%s"})).trimmed(), QString("Agent commit"));
    QVERIFY(zenk::test::git(shop, {"status", "--porcelain"}).trimmed().isEmpty());

    // A terminal echoes.
    send({{"type", "term.spawn"}, {"terminalId", "e2e"}, {"cols", 80}, {"rows", 24}});
    send({{"type", "term.write"}, {"terminalId", "e2e"}, {"data", "echo e2e-$((6*7))\n"}});
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QString all;
            for (const auto& d : page->ofType("term.data")) all += d.value("data").toString();
            return all.contains("e2e-42");
        }(),
        15000);

    // Turning the Studio off would stop that terminal: the sidecar's status route says so.
    QStringList work{"<none>"};
    QObject context;
    orchestrator.runningWorkSummary(&context, [&](QStringList phrases) { work = phrases; });
    QTRY_COMPARE_WITH_TIMEOUT(work, QStringList{"1 terminal"}, 10000);

    // The sidecar dies: the page is told and the session forgets its worktree; back on
    // its port, the session is announced again.
    sidecar.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!page->ofType("devtools.status").isEmpty()
                                 && page->ofType("devtools.status").last().value("status").toString() == QLatin1String("disconnected"),
                             10000);
    QVERIFY(!orchestrator.existingSession("shop")->worktreeId());
    QVERIFY(sidecar.start(port));
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("session.ready").size(), 2, 20000);
}

// The application registers its host tool with the real sidecar as it does on every
// connection; an agent's MCP client (the sidecar's own bridge program, spoken to over
// stdio as an agent does) lists it with the schema the application described.
void StudioSidecarE2E::theApplicationsToolReachesAnMcpClientWithItsSchema()
{
    zenk::test::SidecarProcess sidecar(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kToken);
    const quint16 port = zenk::test::freePort();
    QVERIFY(sidecar.start(port));
    DevtoolsClient client("127.0.0.1", port, [] { return std::optional<QString>(kToken); });
    DevtoolsOrchestrator::Environment env;
    env.parkedFolders = [] { return QStringList(); };
    env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
    env.insightsSources = [] { return insightstool::Sources{}; };
    DevtoolsOrchestrator orchestrator(env, &client);
    client.onMessage = [&orchestrator](const QJsonValue& m) { orchestrator.routeSidecarMessage(m); };
    client.onStatusChange = [&orchestrator](const DevtoolsClient::Status& s) { orchestrator.clientStatusChanged(s); };
    client.connectToSidecar();
    QTRY_COMPARE_WITH_TIMEOUT(client.status().state, DevtoolsClient::State::open, 10000);

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSARINE_DATA_DIR", sidecar.dataDir());
    environment.insert("TESSARINE_PORT", QString::number(port));
    bridge.setProcessEnvironment(environment);
    bridge.start(ZENK_SIDECAR_BINARY, {"mcp", "--worktree", "wt-1"});
    QVERIFY(bridge.waitForStarted(5000));
    const auto rpc = [&bridge](const QJsonObject& request) {
        bridge.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
        zenk::test::waitFor([&bridge] {
            bridge.waitForReadyRead(50);
            return bridge.canReadLine() || bridge.state() != QProcess::Running;
        }, 10000);
        return QJsonDocument::fromJson(bridge.readLine()).object();
    };
    rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", QJsonObject{{"protocolVersion", "2025-06-18"}}}});
    // The registration travels on the application's socket; the list is asked until it has arrived.
    QJsonObject insights;
    zenk::test::waitFor([&] {
        const QJsonObject list = rpc({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
        for (const QJsonValue& tool : list.value("result").toObject().value("tools").toArray())
            if (tool.toObject().value("name").toString() == QLatin1String("GetZenkInsights"))
                insights = tool.toObject();
        return !insights.isEmpty();
    }, 10000);
    QVERIFY2(!insights.isEmpty(), bridge.readAllStandardError().constData());
    bridge.closeWriteChannel();
    bridge.waitForFinished(5000);

    // What the agent sees is the application's own description, as a JSON Schema of an object.
    const QJsonObject described = insightstool::toolDefinition();
    QCOMPARE(insights.value("description"), described.value("description"));
    const QJsonObject schema = insights.value("inputSchema").toObject();
    QCOMPARE(schema.value("type").toString(), QString("object"));
    QCOMPARE(schema, described.value("inputSchema").toObject());
    QCOMPARE(schema.value("properties").toObject().value("view").toObject().value("type").toString(), QString("string"));
}

QTEST_GUILESS_MAIN(StudioSidecarE2E)
#include "tst_studio_sidecar_e2e.moc"
