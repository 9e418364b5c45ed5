// The AI providers through the real sidecar, started the way the application starts it:
// from a fresh data folder, the launch step seeds zenk-devtools-helper from its built
// archive, the service runs it with the token the application writes and the port its
// preferences name, and the providers model is answered by it.
// Then every client of the sidecar (the providers model, the orchestrator's client, the
// status probe and the agents' MCP bridge) against a listener of another user on that
// port: none of them sends it the token.
#include "FakeSettingsTimer.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "desktop/StudioToolsUpdater.h"
#include "services/ZenkDevtools.h"
#include "settings/AiProvidersModel.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

using namespace zenk;

class SettingsProvidersE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An engine the sidecar starts reads no network and no settings of the user's.
        for (const char* proxy : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            qputenv(proxy, "http://127.0.0.1:9");
        qputenv("NO_PROXY", "127.0.0.1,localhost");
        qputenv("no_proxy", "127.0.0.1,localhost");
        qputenv("npm_config_registry", "http://127.0.0.1:9/");
        for (const char* flag : {"OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_DEFAULT_PLUGINS",
                                 "OPENCODE_DISABLE_LSP_DOWNLOAD"})
            qputenv(flag, "1");
        qunsetenv("OPENCODE_CONFIG");
        qunsetenv("OPENCODE_CONFIG_CONTENT");
    }

    void theProvidersComeFromTheRealSidecarOnTheFirstRun()
    {
        // A first run: nothing installed yet in the data folder.
        QVERIFY(!QFileInfo::exists(ZenkDevtools::programPath()));
        UserDefaults::setValue("devtools_port", test::freePort());

        // What every start runs before its services, onboarding's too.
        BundledToolUpdater::installApplicationTools();
        QVERIFY2(QFileInfo(ZenkDevtools::programPath()).isExecutable(),
                 qPrintable(ZenkDevtools::programPath() + " was not installed by the launch step"));

        ZenkDevtools service;
        service.start();
        auto stop = qScopeGuard([&service] { service.stop(); });
        QVERIFY2(ZenkDevtools::waitUntilHealthy(20000), qPrintable(service.logs()));
        // The status route answers the probe, with the token the application wrote.
        QCOMPARE(ZenkDevtools::probe().result, ZenkDevtools::ProbeResult::status);

        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();
        // The model reached the real sidecar (its token, its path, its port) and was
        // answered by it: here without an agent engine on the sidecar's PATH, which the
        // sidecar says instead of a provider list, and the model says once.
        QTRY_VERIFY_WITH_TIMEOUT(model.stateName() != "connecting", 60000);
        QCOMPARE(model.stateName(), QString("engineMissing"));
        QVERIFY(model.errorMessage().isEmpty());

        // The install, as an ordinary user runs it: this machine's npm, a global install
        // under a prefix in Zenk's tools folder. A local package stands in for the
        // registry's (no network here); it installs a program that ends at once.
        const QString package = QDir::homePath() + "/opencode-ai-package";
        test::mustCopyFiles(test::sourceDir() + "/tests/settings/fixtures/opencode-ai", package);
        qputenv("npm_config_update_notifier", "false");
        model.setEnginePackage(package);
        model.installEngine();
        QVERIFY(model.installingEngine());
        QTRY_VERIFY_WITH_TIMEOUT(!model.installingEngine(), 180000);
        QVERIFY2(model.engineInstallError().isEmpty(), qPrintable(model.engineInstallError()));
        const QString tools = Paths::binToolsPath();
        const QFileInfo link(QDir(tools).filePath("opencode"));
        QVERIFY(link.isSymLink());
        QVERIFY(link.isExecutable());
        QVERIFY2(link.canonicalFilePath().startsWith(QFileInfo(package).canonicalFilePath())
                     || link.canonicalFilePath().startsWith(QFileInfo(tools).canonicalFilePath()),
                 qPrintable(link.canonicalFilePath()));
        QVERIFY(QFileInfo(QDir(tools).filePath("opencode-ai/bin/opencode")).isExecutable());

        // The model asks the sidecar again, which now finds the engine (first on its PATH)
        // and tries to start it: the answer is no longer that it is missing.
        QTRY_VERIFY_WITH_TIMEOUT(model.stateName() != "connecting", 60000);
        QCOMPARE(model.stateName(), QString("unreachable"));
        QVERIFY(!model.errorMessage().isEmpty());
        QVERIFY2(!model.errorMessage().contains("not installed"), qPrintable(model.errorMessage()));
        model.stop();
    }

    void anotherUsersListenerGetsNoTokenFromAnyClient()
    {
        const auto made = ZenkDevtools::ensureToken(ZenkDevtools::dataFolder());
        QVERIFY2(made, made ? "" : qPrintable(made.error()));
        const QByteArray token = made->toLatin1();
        const quint16 port = test::freePort();
        test::ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        QVERIFY(foreign.uid() != ::geteuid());
        UserDefaults::setValue("devtools_port", port);

        // The providers model.
        FakeSettingsTimers timers;
        AiProvidersModel model(timers.factory());
        model.start();

        // The studio orchestrator's client.
        DevtoolsOrchestrator::Environment environment;
        environment.parkedFolders = [] { return QStringList(); };
        environment.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        environment.enabled = [] { return true; };
        DevtoolsOrchestrator studio(environment);
        QVERIFY(studio.client());
        QCOMPARE(studio.client()->port(), port);
        studio.link().connectToSidecar();
        QTRY_VERIFY(studio.client()->status().state != DevtoolsClient::State::connecting);

        // The status probe.
        QCOMPARE(ZenkDevtools::probe().result, ZenkDevtools::ProbeResult::offline);

        // The agents' MCP bridge, as an agent starts it.
        QProcess bridge;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSARINE_DATA_DIR", ZenkDevtools::dataFolder());
        env.insert("TESSARINE_PORT", QString::number(port));
        bridge.setProcessEnvironment(env);
        bridge.start(ZENK_SIDECAR_BINARY, {"mcp", "--worktree", "wt-1"});
        QVERIFY(bridge.waitForStarted(5000));
        bridge.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n");
        bridge.closeWriteChannel();
        QVERIFY(bridge.waitForFinished(15000));
        const QByteArray said = bridge.readAllStandardError();
        QVERIFY2(bridge.exitCode() != 0, said.constData());
        QVERIFY2(said.contains("held by another user"), said.constData());

        QTest::qWait(1500);
        QVERIFY(timers.made.first()->fire());
        QCOMPARE(model.stateName(), QString("unreachable"));
        model.stop();
        const QByteArray received = foreign.received();
        QVERIFY2(!received.contains(token), received.constData());
        // Only the bridge connected (to see whose socket took it); it wrote nothing.
        QVERIFY2(foreign.connections() <= 1, received.constData());
        QVERIFY2(!received.contains("GET ") && !received.contains("Upgrade"), received.constData());
        foreign.stop();
    }
};

QTEST_GUILESS_MAIN(SettingsProvidersE2E)
#include "tst_settings_providers_e2e.moc"
