// A studio page ships a git site to the stand-in cloud service through the whole road:
// the shell's cloud wiring fills the studio's cloud interface, the real sidecar runs the
// runner and our cloud tool under PHP 8.2 in its "cloud-deploy" terminal, the tool's
// questions come back through the internal API's "/cli-prompt" route to the page and the
// page's answers go back to it, and the run ends through "/cli-exit" with the readers'
// duration and address; the status then finds the application the run created.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "api/ApiSecret.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "shell/CloudWiring.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/api/ApiServerFixture.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;

namespace {

const QString kToken = QStringLiteral("e2e0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");

// The internal API's environment with the studio's relay of the runner's questions and
// exit, as the shell's environment hands them to the orchestrator.
class StudioApiEnvironment : public test::FakeApiEnvironment {
public:
    using FakeApiEnvironment::FakeApiEnvironment;
    DevtoolsOrchestrator* orchestrator = nullptr;
    void forwardCliPrompt(const QString& site, const QJsonObject& payload) override
    {
        if (orchestrator) orchestrator->forwardCliPrompt(site, payload);
    }
    void cliExited(const QString& site, int code, const std::optional<QString>& reason) override
    {
        if (orchestrator) orchestrator->cliExited(site, code, reason);
    }
};

QString allTerminalText(const std::shared_ptr<RecordingBrowser>& page)
{
    QString all;
    for (const QJsonObject& d : page->ofType("term.data"))
        if (d.value("terminalId").toString() == QLatin1String("cloud-deploy")) all += d.value("data").toString();
    return all;
}

} // namespace

class StudioCloudShipE2E : public QObject {
    Q_OBJECT
private slots:
    void shipThroughTheSidecar();
};

void StudioCloudShipE2E::shipThroughTheSidecar()
{
    const QString php = QStandardPaths::findExecutable("php8.2");
    ZENK_REQUIRE_INSTALLED(!php.isEmpty(), "php8.2 is not installed (scripts/setup installs it)");
    ZENK_REQUIRE_INSTALLED(QFile::exists(test::resourcesDir() + "/cloud.phar"),
                           "the cloud tool's archive was not built (zenk_cloud_phar)");

    StandinServer standin;
    QVERIFY2(standin.start(), qPrintable(standin.error()));
    qputenv("ZENK_CLOUD_URL", standin.baseUrl().toUtf8());

    // The internal API, relaying to the orchestrator made below.
    test::ApiServerFixture api(false);
    auto apiEnv = std::make_shared<StudioApiEnvironment>(api.env->baseDir());
    apiEnv->config.apiPort = api.port;
    api.env = apiEnv;
    api.server = std::make_unique<InternalAPIServer>(apiEnv);
    api.server->start();
    QCoreApplication::processEvents();

    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    QVERIFY(QFile::link(php, bin + "/php82"));
    const QString sites = dir.filePath("sites");
    const QString shop = sites + "/shop";
    QDir().mkpath(shop);
    {
        QFile index(shop + "/index.php");
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<?php echo 'shop';\n");
    }
    test::git(shop, {"init", "-q", "-b", "main"});
    test::git(shop, {"add", "-A"});
    test::git(shop, {"commit", "-q", "-m", "first"});
    test::git(shop, {"remote", "add", "origin", "git@github.com:me/shop.git"});

    // The shell's cloud wiring, signed in to the stand-in service.
    IntegrationViewModel integrations(dir.filePath("integrations.plist"));
    QQmlEngine engine;
    const quint16 apiPort = api.port;
    CloudWiring wiring(engine, {bin, test::resourcesDir(), QDir::homePath(), &integrations,
                                apisecret::filePath(apiEnv->baseDir()), [apiPort] { return std::optional<quint16>(apiPort); }, {}, {}});
    cloud::CloudAccount account;
    account.id = "acct";
    account.organizationName = "Me";
    account.accessToken = "standin-cloud-token";
    QVERIFY(wiring.accounts().save(account));

    zenk::test::SidecarProcess sidecar(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kToken);
    const quint16 port = zenk::test::freePort();
    QVERIFY(sidecar.start(port));
    DevtoolsClient client("127.0.0.1", port, [] { return std::optional<QString>(kToken); });
    client.setDelayUnitMs(100);
    DevtoolsOrchestrator::Environment env;
    env.parkedFolders = [sites] { return QStringList{sites}; };
    env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
    QStringList tracked;
    env.track = [&tracked](const QString& event, const QVariantMap&) { tracked << event; };
    DevtoolsOrchestrator orchestrator(env, &client);
    apiEnv->orchestrator = &orchestrator;
    client.onMessage = [&orchestrator](const QJsonValue& m) { orchestrator.routeSidecarMessage(m); };
    client.onStatusChange = [&orchestrator](const DevtoolsClient::Status& s) { orchestrator.clientStatusChanged(s); };

    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("session.ready").size(), 1, 15000);
    auto send = [&](const QJsonObject& m) { orchestrator.receiveBrowserMessage(QJsonDocument(m).toJson(QJsonDocument::Compact), page); };

    // Before the run: connected, no application deploys the repository yet.
    send({{"type", "cloud.status.request"}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("cloud.status").size(), 1, 20000);
    QCOMPARE(page->ofType("cloud.status")[0],
             (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", false}, {"shipping", false}}));

    send({{"type", "cloud.ship"}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("cloud.status").size(), 2, 10000);
    QCOMPARE(page->ofType("cloud.status")[1], (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}}));
    QCOMPARE(tracked.count("devtools_cloud_ship"), 1);

    // The new application's region, then its name: asked through the bridge, answered
    // by the page.
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("prompt.request").size(), 1, 30000);
    const QJsonObject region = page->ofType("prompt.request")[0];
    const QJsonArray options = region.value("options").toArray();
    QCOMPARE(options.size(), 2);
    const QJsonValue chosen = options.at(1).isObject() ? options.at(1).toObject().value("value") : options.at(1);
    send({{"type", "prompt.response"}, {"requestId", region.value("requestId")}, {"value", chosen}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("prompt.request").size(), 2, 30000);
    const QJsonObject name = page->ofType("prompt.request")[1];
    QVERIFY(name.value("requestId").toString() != region.value("requestId").toString());
    send({{"type", "prompt.response"}, {"requestId", name.value("requestId")}, {"value", "shop"}});

    // The end comes through the runner's own report; the readers find the duration and
    // the address in the terminal's output.
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("cloud.exited").size(), 1, 90000);
    const QJsonObject exited = page->ofType("cloud.exited")[0];
    QVERIFY2(exited.value("exitCode").toInt() == 0, qPrintable(QJsonDocument(exited).toJson() + allTerminalText(page)));
    // The runner's report travels beside the terminal's output and can overtake its last
    // lines: what the readers found by then is right, and the terminal shows the rest.
    if (exited.contains("duration"))
        QVERIFY(QRegularExpression("^\\d{1,2}(:\\d{2}){1,2}$").match(exited.value("duration").toString()).hasMatch());
    if (exited.contains("url")) QCOMPARE(exited.value("url").toString(), QString("https://shop.cloud.test"));
    QTRY_VERIFY_WITH_TIMEOUT(allTerminalText(page).contains("Deployment completed in"), 10000);
    QVERIFY(page->ofType("cloud.error").isEmpty());
    // Steps reached the release; the terminal showed the run from its own clear on.
    QTRY_VERIFY_WITH_TIMEOUT(!page->ofType("cloud.step").isEmpty()
                                 && page->ofType("cloud.step").last().value("stage").toString() == QLatin1String("releasing"),
                             10000);
    const QString shown = allTerminalText(page);
    QVERIFY2(shown.startsWith("\x1b[2J") || shown.startsWith("\x1b[3J"), qPrintable(shown.left(200)));
    QVERIFY(!shown.contains("ZENK_BRIDGE_SESSION"));   // the typed command line stays withheld

    // After success the status is sent again: the run's application now deploys the site.
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("cloud.status").size(), 3, 20000);
    QCOMPARE(page->ofType("cloud.status")[2], (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", true},
                                                           {"url", "https://shop.cloud.test"}, {"shipping", false}}));
    sidecar.kill();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    StudioCloudShipE2E test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_studio_cloud_ship_e2e.moc"
