// Shipping a site to the cloud from the studio pages, through the orchestrator's dispatch
// against a recording sidecar link, recording pages and a scripted cloud: the start and
// its refusals, the "cloud-deploy" terminal's output (tail, steps, what is withheld until
// the run's clear-screen) and exit (the first report after a start dropped), every way a
// run ends, the failure reason and its second look, the tool's questions through the
// prompt bridge, the status with the repository's link, and the sidecar's loss.
#include "FakeCloudShip.h"
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "studio/sitepanel/CloudShipRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::FakeCloudShip;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    std::shared_ptr<FakeCloudShip> cloud = std::make_shared<FakeCloudShip>();
    QStringList tracked;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [this](const QString& event, const QVariantMap&) { tracked << event; };
        env.enabled = [] { return true; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        QDir().mkpath(shopPath());
        runners::RunnerEnvironment renv;
        renv.siteAutoStart = [](const QString&) { return false; };
        renv.studioOn = [] { return true; };
        renv.log = [](const QString&) {};
        hub().setEnvironment(renv);
        hub().shareAndCloud().setSeams(nullptr, cloud);
    }
    runners::RunnerHub& hub() { return runners::RunnerHub::of(*orchestrator); }
    QString shopPath() const { return sites.path() + "/shop"; }
    std::shared_ptr<sitepanel::CloudShipRun> run() { return hub().shareAndCloud().existingCloudRun(*orchestrator->sessionForSite("shop")); }
    std::shared_ptr<RecordingBrowser> attach()
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, "shop.test");
        QCoreApplication::processEvents();
        browser->clear();
        return browser;
    }
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
    void sidecar(const QJsonObject& message)
    {
        orchestrator->routeSidecarMessage(message);
        QCoreApplication::processEvents();
    }
    void ready()
    {
        orchestrator->sessionForSite("shop")->resolveSite();
        sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", shopPath()}, {"id", "r1"}, {"non_git", false}}}});
        sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
    }
    void output(const QString& data) { sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "cloud-deploy"}, {"data", data}}); }
    void exited(int code) { sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "cloud-deploy"}, {"exitCode", code}}); }
    // A page ready to ship: the worktree known, a run started and its stale exit report
    // consumed, the records cleared.
    std::shared_ptr<RecordingBrowser> running()
    {
        auto browser = attach();
        ready();
        page(browser, {{"type", "cloud.ship"}});
        exited(0);   // the report of the terminal the start killed
        browser->clear();
        link.sent.clear();
        return browser;
    }
};

QStringList typesOf(const std::shared_ptr<RecordingBrowser>& browser, const QStringList& wanted)
{
    QStringList out;
    for (const QString& type : browser->types())
        if (wanted.contains(type)) out << type;
    return out;
}

// What the page was sent, without the file lists (they come from the pool at their own
// time).
QList<QJsonObject> frames(const std::shared_ptr<RecordingBrowser>& browser)
{
    QList<QJsonObject> out;
    for (const QJsonObject& frame : browser->all())
        if (frame.value("type").toString() != QLatin1String("files")) out << frame;
    return out;
}

const QStringList kCloudTypes{"cloud.status", "cloud.step", "cloud.exited", "cloud.error", "term.data", "term.exited", "prompt.request"};

} // namespace

class StudioCloudShipTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine();
    void shipStartsOneRun();
    void refusals_data();
    void refusals();
    void shipWaitsForTheWorktree();
    void runEnds_data();
    void runEnds();
    void reasonFoundOnTheSecondLook();
    void sameReasonIsNotSentTwice();
    void outputWithheldUntilClearScreen();
    void staleExitDroppedThenRealExit();
    void cancel();
    void questionsAndAnswers();
    void status();
    void sidecarLost();
};

void StudioCloudShipTest::commandLine()
{
    sitepanel::CloudShip::RunnerCommand command{{"/opt/zenk bin/php84", "/res/runner.php", "ship"},
                                                {{"ZENK_BRIDGE_SESSION", "t-1"}, {"ZENK_CLOUD_PHAR", "/it's/$HOME/cloud.phar"}, {"X; rm", "y"}}};
    QCOMPARE(sitepanel::cloudRunnerCommandLine(command),
             QString("clear && ZENK_BRIDGE_SESSION='t-1' ZENK_CLOUD_PHAR='/it'\\''s/$HOME/cloud.phar' "
                     "'/opt/zenk bin/php84' '/res/runner.php' 'ship'"));
    QCOMPARE(sitepanel::eraseDisplayAt("abc\x1b[3Jdef\x1b[2Jghi"), qsizetype(10));
    QCOMPARE(sitepanel::eraseDisplayAt("abc\x1b[3Jdef"), qsizetype(3));
    QCOMPARE(sitepanel::eraseDisplayAt("abc\x1b[2Kdef\x1b["), qsizetype(-1));
}

void StudioCloudShipTest::shipStartsOneRun()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    rig.link.sent.clear();
    browser->clear();
    rig.page(browser, {{"type", "cloud.ship"}});

    QCOMPARE(rig.link.types(), (QStringList{"terminal.kill", "run_script.run", "terminal.spawn"}));
    for (const QJsonObject& sent : rig.link.sent) {
        QCOMPARE(sent.value("worktreeId").toString(), QString("w1"));
        QCOMPARE(sent.value("terminalId").toString(), QString("cloud-deploy"));
    }
    QCOMPARE(rig.link.ofType("terminal.spawn")[0].value("forceReplay").toBool(), true);
    QCOMPARE(rig.cloud->commandTokens.size(), 1);
    const QString token = rig.cloud->commandTokens[0];
    QVERIFY(!QUuid::fromString(token).isNull());
    QCOMPARE(rig.link.ofType("run_script.run")[0].value("command").toString(),
             QString("clear && ZENK_BRIDGE_SESSION='%1' ZENK_CLOUD_PHAR='/res/it'\\''s cloud.phar' "
                     "'/opt/zenk bin/php84' '/res/cloud/zenk-cloud-runner.php' 'ship'").arg(token));
    QCOMPARE(rig.cloud->configWrites, 1);
    QCOMPARE(PromptBridge::shared().siteForSession(token), std::optional<QString>("shop"));
    QCOMPARE(rig.tracked.count("devtools_cloud_ship"), 1);
    QCOMPARE(frames(browser), (QList<QJsonObject>{{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}}}));
    QVERIFY(rig.run()->running());
    QVERIFY(rig.run()->suppressing());
    QVERIFY(rig.run()->staleExitPending());

    // A second ship while the first runs is ignored.
    rig.link.sent.clear();
    browser->clear();
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(rig.link.sent.isEmpty());
    QVERIFY(frames(browser).isEmpty());
    QCOMPARE(rig.cloud->commandTokens.size(), 1);
    QCOMPARE(rig.tracked.count("devtools_cloud_ship"), 1);
}

void StudioCloudShipTest::refusals_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("runner");
    QTest::addColumn<bool>("sidecarTakes");
    QTest::addColumn<QList<QJsonObject>>("pages");
    QTest::addColumn<QStringList>("sidecar");
    QTest::newRow("signed out") << false << true << true
                                << QList<QJsonObject>{{{"type", "cloud.status"}, {"connected", false}, {"shipping", false}}}
                                << QStringList{};
    QTest::newRow("no runner") << true << false << true
                               << QList<QJsonObject>{{{"type", "cloud.error"}, {"message", "The Torvane Cloud CLI could not be located."}}}
                               << QStringList{};
    QTest::newRow("sidecar refuses") << true << true << false << QList<QJsonObject>{}
                                     << QStringList{"terminal.kill", "run_script.run"};
}

void StudioCloudShipTest::refusals()
{
    QFETCH(bool, connected);
    QFETCH(bool, runner);
    QFETCH(bool, sidecarTakes);
    QFETCH(QList<QJsonObject>, pages);
    QFETCH(QStringList, sidecar);
    Rig rig;
    rig.cloud->isConnected = connected;
    rig.cloud->hasRunner = runner;
    auto browser = rig.attach();
    rig.ready();
    rig.link.sent.clear();
    browser->clear();
    rig.link.open = sidecarTakes;
    rig.page(browser, {{"type", "cloud.ship"}});
    QCOMPARE(frames(browser), pages);
    QCOMPARE(rig.link.types(), sidecar);
    QVERIFY(rig.tracked.isEmpty());
    const auto run = rig.run();
    QVERIFY(!run->running());
    QVERIFY(!run->suppressing());
    QVERIFY(!run->staleExitPending());
    QVERIFY(!run->promptToken());
    // No token stays behind for a runner to ask under.
    for (const QString& token : rig.cloud->commandTokens) QVERIFY(!PromptBridge::shared().siteForSession(token));
}

void StudioCloudShipTest::shipWaitsForTheWorktree()
{
    Rig rig;
    auto browser = rig.attach();
    rig.link.sent.clear();
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(rig.run()->pendingShip());
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
    QVERIFY(typesOf(browser, kCloudTypes).isEmpty());
    QVERIFY(rig.cloud->commandTokens.isEmpty());

    rig.ready();
    QVERIFY(!rig.run()->pendingShip());
    QCOMPARE(rig.link.ofType("run_script.run").size(), 1);
    QCOMPARE(rig.link.ofType("run_script.run")[0].value("worktreeId").toString(), QString("w1"));
    QCOMPARE(browser->ofType("cloud.status").last(), (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"shipping", true}}));
}

void StudioCloudShipTest::runEnds_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<std::optional<QString>>("reason");   // the runner's own, with its report
    QTest::addColumn<QJsonObject>("exited");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("status");
    const std::optional<QString> none;
    QTest::newRow("success with duration and url")
        << "\x1b[2JDeployment completed in 1:23\nhttps://shop.cloud.example\n" << 0 << none
        << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 0}, {"duration", "1:23"}, {"url", "https://shop.cloud.example"}}
        << QStringList{} << false << true;
    QTest::newRow("success without duration line")
        << "\x1b[2Jdone\n" << 0 << none << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 0}} << QStringList{} << false << true;
    QTest::newRow("failure, empty tail") << QString() << 1 << none << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 1}}
                                         << QStringList{"The Cloud CLI exited without output (exit 1)."} << false << false;
    QTest::newRow("failure, escapes only") << "\x1b[2J\x1b[H  \n" << 3 << none << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 3}}
                                           << QStringList{"The Cloud CLI exited without output (exit 3)."} << false << false;
    QTest::newRow("failure with reason in withheld output")
        << "Deployment failed: quota exceeded\n" << 1 << none << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 1}}
        << QStringList{"quota exceeded"} << false << false;
    QTest::newRow("failure, output without reason") << "\x1b[2Jworking\n" << 1 << none
                                                     << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 1}} << QStringList{} << false << false;
    QTest::newRow("cancelled question") << "Deployment failed: never shown\n" << 130 << none
                                        << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 130}} << QStringList{} << false << false;
    QTest::newRow("cancelled") << "Deployment failed: never shown\n" << -1 << none
                               << QJsonObject{{"type", "cloud.exited"}, {"exitCode", -1}} << QStringList{} << true << false;
    QTest::newRow("other negative") << QString() << -9 << none << QJsonObject{{"type", "cloud.exited"}, {"exitCode", -9}}
                                    << QStringList{} << false << false;
    QTest::newRow("runner's reason") << "Deployment failed: mined\n" << 2 << std::optional<QString>("Not logged in")
                                     << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 2}} << QStringList{"Not logged in"} << false
                                     << false;
    QTest::newRow("runner's reason on cancel") << QString() << -1 << std::optional<QString>("Stopped")
                                               << QJsonObject{{"type", "cloud.exited"}, {"exitCode", -1}} << QStringList{"Stopped"} << true
                                               << false;
    QTest::newRow("runner's reason on success") << "https://shop.cloud.example\n" << 0 << std::optional<QString>("Warned")
                                                << QJsonObject{{"type", "cloud.exited"}, {"exitCode", 0}, {"url", "https://shop.cloud.example"}}
                                                << QStringList{"Warned"} << false << true;
}

void StudioCloudShipTest::runEnds()
{
    QFETCH(QString, tail);
    QFETCH(int, exitCode);
    QFETCH(std::optional<QString>, reason);
    QFETCH(QJsonObject, exited);
    QFETCH(QStringList, errors);
    QFETCH(bool, killed);
    QFETCH(bool, status);
    Rig rig;
    rig.hub().shareAndCloud().setCloudSecondLookMs(150);
    auto browser = rig.running();
    const QString token = *rig.run()->promptToken();
    if (!tail.isEmpty()) rig.output(tail);
    browser->clear();
    // The runner's own exit report, through the orchestrator as the internal API hands it.
    rig.orchestrator->cliExited("shop", exitCode, reason);
    QTRY_VERIFY(!browser->ofType("cloud.exited").isEmpty());
    QCOMPARE(browser->ofType("cloud.exited"), QList<QJsonObject>{exited});
    QVERIFY(!rig.run()->running());
    QVERIFY(!rig.run()->promptToken());
    QVERIFY(!PromptBridge::shared().siteForSession(token));
    if (status) QTRY_VERIFY(!browser->ofType("cloud.status").isEmpty());
    // The second look has had its time.
    QTest::qWait(400);
    QStringList seen;
    for (const QJsonObject& error : browser->ofType("cloud.error")) seen << error.value("message").toString();
    QCOMPARE(seen, errors);
    QCOMPARE(rig.link.ofType("terminal.kill").size(), killed ? 1 : 0);
    QCOMPARE(browser->ofType("cloud.status").size(), status ? 1 : 0);
    if (status)
        QCOMPARE(browser->ofType("cloud.status")[0],
                 (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", false}, {"shipping", false}}));
    // The error, when there is one, follows the exit.
    if (!errors.isEmpty()) QCOMPARE(typesOf(browser, {"cloud.exited", "cloud.error"}).first(), QString("cloud.exited"));

    // The run is over: a second report changes nothing.
    browser->clear();
    rig.orchestrator->cliExited("shop", 1, QString("again"));
    QCoreApplication::processEvents();
    QVERIFY(frames(browser).isEmpty());
}

void StudioCloudShipTest::reasonFoundOnTheSecondLook()
{
    Rig rig;   // the real 0.6 s wait
    auto browser = rig.running();
    rig.output("\x1b[2Jbuilding\n");
    rig.exited(1);
    QCOMPARE(browser->ofType("term.exited").size(), 1);
    QCOMPARE(browser->ofType("cloud.exited").size(), 1);
    QVERIFY(browser->ofType("cloud.error").isEmpty());
    QVERIFY(rig.run()->secondLookArmed());
    // The reason arrives after the exit report, within the wait.
    rig.output("Deployment failed: build script exited 2\n");
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("cloud.error").size(), 1, 3000);
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(browser->ofType("cloud.error")[0].value("message").toString(), QString("build script exited 2"));
    QVERIFY(!rig.run()->secondLookArmed());
    QTest::qWait(700);
    QCOMPARE(browser->ofType("cloud.error").size(), 1);
}

void StudioCloudShipTest::sameReasonIsNotSentTwice()
{
    Rig rig;
    rig.hub().shareAndCloud().setCloudSecondLookMs(100);
    auto browser = rig.running();
    rig.output("\x1b[2JDeployment failed: no space\n");
    rig.exited(1);
    QCOMPARE(browser->ofType("cloud.error").size(), 1);
    QTRY_VERIFY(!rig.run()->secondLookArmed());
    QCOMPARE(browser->ofType("cloud.error").size(), 1);
    QCOMPARE(*rig.run()->reasonSent(), QString("no space"));

    // A new run forgets the last reason and a pending look: the same text is news again.
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(!rig.run()->reasonSent());
    QVERIFY(rig.run()->tail().isEmpty());
    rig.exited(0);   // the killed terminal's report
    rig.output("\x1b[2JDeployment failed: no space\n");
    rig.exited(1);
    QCOMPARE(browser->ofType("cloud.error").size(), 2);
}

void StudioCloudShipTest::outputWithheldUntilClearScreen()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    rig.output("an earlier run's line\n");   // before any run: shown as it is
    QCOMPARE(browser->ofType("term.data").size(), 1);
    rig.page(browser, {{"type", "cloud.ship"}});
    browser->clear();

    // The replay of the old terminal, a sequence split over two chunks: withheld.
    rig.output("old output\n\x1b[");
    rig.output("2J\nSTEP building Building your application\n");
    QVERIFY(browser->ofType("term.data").isEmpty());
    // The step tracker saw the withheld text all the same.
    QCOMPARE(browser->ofType("cloud.step"),
             (QList<QJsonObject>{{{"type", "cloud.step"}, {"label", "Building your application"}, {"stage", "building"}}}));
    QVERIFY(rig.run()->suppressing());
    // The run's own clear: forwarded from the sequence on, ESC[2J before an earlier ESC[3J.
    rig.output("withheld\x1b[3Jfresh \x1b[2J screen");
    QCOMPARE(browser->ofType("term.data").size(), 1);
    QCOMPARE(browser->ofType("term.data")[0],
             (QJsonObject{{"type", "term.data"}, {"terminalId", "cloud-deploy"}, {"data", "\x1b[2J screen"}}));
    QVERIFY(!rig.run()->suppressing());
    rig.output("next");
    QCOMPARE(browser->ofType("term.data").last().value("data").toString(), QString("next"));
    QCOMPARE(rig.run()->tail(), QString("old output\n\x1b[2J\nSTEP building Building your application\nwithheld\x1b[3Jfresh \x1b[2J screennext"));
    // The same step again is no news.
    rig.output("STEP building Building your application\n");
    QCOMPARE(browser->ofType("cloud.step").size(), 1);

    // The tail keeps the newest 65,536 characters.
    const QString big = QString(70000, QLatin1Char('a')) + QStringLiteral("END");
    rig.output(big);
    QCOMPARE(rig.run()->tail().size(), qsizetype(65536));
    QVERIFY(rig.run()->tail().endsWith("aaaEND"));

    // While shipping, the status carries the step.
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_VERIFY(!browser->ofType("cloud.status").isEmpty());
    QCOMPARE(browser->ofType("cloud.status").last().value("step").toObject(),
             (QJsonObject{{"label", "Building your application"}, {"stage", "building"}}));
    QCOMPARE(browser->ofType("cloud.status").last().value("shipping").toBool(), true);
}

void StudioCloudShipTest::staleExitDroppedThenRealExit()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    rig.page(browser, {{"type", "cloud.ship"}});
    browser->clear();
    rig.exited(137);   // the killed terminal's report
    QVERIFY(frames(browser).isEmpty());
    QVERIFY(rig.run()->running());
    QVERIFY(!rig.run()->staleExitPending());
    rig.output("\x1b[2Jhttps://shop.cloud.example\n");
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "cloud-deploy"}});   // no code: 0
    QCOMPARE(typesOf(browser, {"term.exited", "cloud.exited"}), (QStringList{"term.exited", "cloud.exited"}));
    QCOMPARE(browser->ofType("term.exited")[0], (QJsonObject{{"type", "term.exited"}, {"terminalId", "cloud-deploy"}, {"exitCode", 0}}));
    QCOMPARE(browser->ofType("cloud.exited")[0],
             (QJsonObject{{"type", "cloud.exited"}, {"exitCode", 0}, {"url", "https://shop.cloud.example"}}));
    // Without a run, the terminal's reports pass as any terminal's.
    rig.exited(5);
    QCOMPARE(browser->ofType("term.exited").size(), 2);
    QCOMPARE(browser->ofType("cloud.exited").size(), 1);
}

void StudioCloudShipTest::cancel()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    rig.link.sent.clear();
    browser->clear();
    rig.page(browser, {{"type", "cloud.ship.cancel"}});
    QVERIFY(frames(browser).isEmpty());
    QVERIFY(rig.link.sent.isEmpty());

    browser = rig.running();
    // The deploy's terminal stays attached while it runs; other terminals detach.
    rig.page(browser, {{"type", "term.detach"}, {"terminalId", "cloud-deploy"}});
    QVERIFY(rig.link.ofType("terminal.detach").isEmpty());
    rig.page(browser, {{"type", "term.detach"}, {"terminalId", "vite"}});
    QCOMPARE(rig.link.ofType("terminal.detach").size(), 1);

    rig.page(browser, {{"type", "cloud.ship.cancel"}});
    QCOMPARE(frames(browser), (QList<QJsonObject>{{{"type", "cloud.exited"}, {"exitCode", -1}}}));
    QCOMPARE(rig.link.ofType("terminal.kill").size(), 1);
    QCOMPARE(rig.link.ofType("terminal.kill")[0].value("terminalId").toString(), QString("cloud-deploy"));
    rig.page(browser, {{"type", "term.detach"}, {"terminalId", "cloud-deploy"}});
    QCOMPARE(rig.link.ofType("terminal.detach").size(), 2);
}

void StudioCloudShipTest::questionsAndAnswers()
{
    Rig rig;
    auto first = rig.running();
    const QString token = *rig.run()->promptToken();
    PromptBridge& bridge = PromptBridge::shared();

    // The runner asks: the question waits in the bridge and reaches the pages.
    const QJsonObject asked{{"type", "prompt.request"}, {"session", token}, {"requestId", "q1"}, {"promptType", "confirm"},
                            {"label", "Create the application?"}};
    const auto q1 = bridge.enqueue("q1", token, asked);
    rig.orchestrator->forwardCliPrompt("shop", asked);
    QTRY_COMPARE(first->ofType("prompt.request").size(), 1);
    // A page attaching now: the question goes to every page again.
    auto second = rig.attach();
    QCoreApplication::processEvents();
    auto third = std::make_shared<RecordingBrowser>();
    rig.orchestrator->browserConnected(third, "shop.test");
    QTRY_COMPARE(third->ofType("prompt.request").size(), 1);
    QCOMPARE(third->ofType("prompt.request")[0], asked);
    QCOMPARE(first->ofType("prompt.request").size(), 3);

    // Answers: no id is ignored; an answer wakes the runner's wait.
    rig.page(first, {{"type", "prompt.response"}, {"value", "yes"}});
    QVERIFY(!q1->response);
    rig.page(first, {{"type", "prompt.response"}, {"requestId", "q1"}, {"value", QJsonArray{"a", 1}}, {"cancelled", 0}});
    QVERIFY(q1->response.has_value());
    QCOMPARE(*q1->response, (QJsonObject{{"value", QJsonArray{"a", 1}}, {"cancelled", false}}));
    QVERIFY(rig.run()->running());
    bridge.withdraw("q1", q1);
    first->clear();
    // Answered: nothing to send again to a page that attaches.
    auto fourth = std::make_shared<RecordingBrowser>();
    rig.orchestrator->browserConnected(fourth, "shop.test");
    QCoreApplication::processEvents();
    QVERIFY(fourth->ofType("prompt.request").isEmpty());

    // A cancelled answer ("YES" counts) ends the run as 130, with no reason mined.
    const auto q2 = bridge.enqueue("q2", token, asked);
    rig.output("\x1b[2JDeployment failed: not this\n");
    rig.page(first, {{"type", "prompt.response"}, {"requestId", "q2"}, {"cancelled", "YES"}});
    QCOMPARE(*q2->response, (QJsonObject{{"value", QJsonValue::Null}, {"cancelled", true}}));
    QCOMPARE(first->ofType("cloud.exited"), (QList<QJsonObject>{{{"type", "cloud.exited"}, {"exitCode", 130}}}));
    QVERIFY(!bridge.siteForSession(token));
    bridge.withdraw("q2", q2);
    QTest::qWait(800);
    QVERIFY(first->ofType("cloud.error").isEmpty());

    // A run ending with a question still waiting answers it cancelled.
    rig.page(first, {{"type", "cloud.ship"}});
    rig.exited(0);
    const QString next = *rig.run()->promptToken();
    QVERIFY(next != token);
    const auto q3 = bridge.enqueue("q3", next, asked);
    rig.orchestrator->cliExited("shop", 1, QString("gone"));
    QTRY_VERIFY(q3->response.has_value());
    QCOMPARE(*q3->response, PromptBridge::cancelledAnswer());
    bridge.withdraw("q3", q3);
}

void StudioCloudShipTest::status()
{
    Rig rig;
    auto browser = rig.attach();
    // Connected, the folder's remote linked to an application with an address.
    rig.cloud->remote = "acme/shop";
    rig.cloud->link = sitepanel::CloudShip::Link{QString("https://shop.cloud.example")};
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_COMPARE(browser->ofType("cloud.status").size(), 1);
    QCOMPARE(browser->ofType("cloud.status")[0], (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", true},
                                                              {"url", "https://shop.cloud.example"}, {"shipping", false}}));
    {
        std::lock_guard guard(rig.cloud->lock);
        QCOMPARE(rig.cloud->remoteFolders, QStringList{rig.shopPath() + "/"});
        QCOMPARE(rig.cloud->linkLookups, QStringList{"acme/shop"});
    }
    // Linked without an address; then no application; then no remote at all.
    rig.cloud->link = sitepanel::CloudShip::Link{};
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_COMPARE(browser->ofType("cloud.status").size(), 2);
    QCOMPARE(browser->ofType("cloud.status")[1],
             (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", true}, {"shipping", false}}));
    rig.cloud->link.reset();
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_COMPARE(browser->ofType("cloud.status").size(), 3);
    QCOMPARE(browser->ofType("cloud.status")[2].value("linked").toBool(), false);
    rig.cloud->remote.reset();
    rig.page(browser, {{"type", "cloud.status.request"}});
    QTRY_COMPARE(browser->ofType("cloud.status").size(), 4);
    QCOMPARE(browser->ofType("cloud.status")[3],
             (QJsonObject{{"type", "cloud.status"}, {"connected", true}, {"linked", false}, {"shipping", false}}));
    {
        std::lock_guard guard(rig.cloud->lock);
        QCOMPARE(rig.cloud->linkLookups.size(), 3);   // none without a remote
    }
    // Signed out: at once, without a lookup.
    rig.cloud->isConnected = false;
    rig.page(browser, {{"type", "cloud.status.request"}});
    QCOMPARE(browser->ofType("cloud.status").size(), 5);
    QCOMPARE(browser->ofType("cloud.status")[4], (QJsonObject{{"type", "cloud.status"}, {"connected", false}, {"shipping", false}}));
    // Sign-in: handed to the cloud, nothing answered.
    browser->clear();
    rig.page(browser, {{"type", "cloud.connect"}});
    QCOMPARE(rig.cloud->signIns, 1);
    QVERIFY(frames(browser).isEmpty());
}

void StudioCloudShipTest::sidecarLost()
{
    Rig rig;
    auto browser = rig.running();
    const QString token = *rig.run()->promptToken();
    rig.output("\x1b[2Jsome output");
    rig.orchestrator->handleSidecarStopped();
    QTRY_COMPARE(browser->ofType("cloud.exited").size(), 1);
    QCOMPARE(browser->ofType("cloud.exited")[0], (QJsonObject{{"type", "cloud.exited"}, {"exitCode", -1}}));
    QVERIFY(!rig.run()->running());
    QVERIFY(rig.run()->tail().isEmpty());
    QVERIFY(!rig.run()->promptToken());
    QVERIFY(!PromptBridge::shared().siteForSession(token));

    // A ship waiting for the worktree is forgotten, and nothing more is sent for an idle run.
    rig.page(browser, {{"type", "cloud.ship"}});
    QVERIFY(rig.run()->pendingShip());
    browser->clear();
    rig.orchestrator->handleSidecarStopped();
    QCoreApplication::processEvents();
    QVERIFY(!rig.run()->pendingShip());
    QVERIFY(browser->ofType("cloud.exited").isEmpty());
}

QTEST_GUILESS_MAIN(StudioCloudShipTest)
#include "tst_studio_cloud_ship.moc"
