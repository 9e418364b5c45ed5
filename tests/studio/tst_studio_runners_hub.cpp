// The runners through the orchestrator's dispatch, against a recording sidecar link and
// recording pages: starts waiting for the worktree, the commands sent (with the PHP binary
// quoted), ownership until the terminal's exit, Vite's watchdogs and statuses, the
// command-line snapshot and output, and the language-server bridge with a scripted server.
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Makes missing parent folders and truncates an existing file, so tests can change a site's files
// between two messages. A failed open marks the test as failed and leaves just this helper.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A whole orchestrator with both its neighbours replaced: what it sends to the sidecar is recorded
// in link, and a test plays the sidecar's answers by hand. The folder and the link are declared
// before the orchestrator, so they outlive it on destruction. The callbacks hold a pointer to the
// rig, so it has to stay where it was built.
struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    QStringList logs;
    // Read at the moment the hub asks, so a test can switch it after the rig is built.
    bool autoStart = true;

    // The orchestrator has to exist before the hub is configured, because hub() looks the hub up
    // through it. The shop folder is made here too, so that the site can be found by the first
    // session.
    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [](const QString&, const QVariantMap&) {};
        env.enabled = [] { return true; };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        QDir().mkpath(shopPath());
        runners::RunnerEnvironment renv;
        renv.phpBinary = [](const QString& key) -> std::optional<QString> {
            if (key != QLatin1String("shop")) return std::nullopt;
            // The space and the apostrophe are there to test shell quoting. Expected commands
            // contain '/opt/it'\''s zenk/bin/php84': the quote is closed, an escaped apostrophe
            // follows, and the quote is opened again. The link records the command and runs
            // nothing, so the program need not exist.
            return QStringLiteral("/opt/it's zenk/bin/php84");
        };
        renv.siteAutoStart = [this](const QString&) { return autoStart; };
        renv.studioOn = [] { return true; };
        renv.log = [this](const QString& line) { logs.append(line); };
        hub().setEnvironment(renv);
        // Short enough for the watchdog tests to wait for real timers instead of faking them.
        hub().setViteTimeouts(300, 200);
    }
    runners::RunnerHub& hub() { return runners::RunnerHub::of(*orchestrator); }
    QString shopPath() const { return sites.path() + "/shop"; }
    // Processes events once before returning, so the statuses a new page is greeted with have
    // already been recorded. Tests that count messages call clear() afterwards.
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        return browser;
    }
    // Sends a message as a page would, in compact JSON. The second round of events lets work run
    // that was queued during the first, so a test can check the outcome right after the call.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Hands a message straight to the orchestrator, as the client would after receiving it from
    // the sidecar.
    void sidecar(const QJsonObject& message)
    {
        orchestrator->routeSidecarMessage(message);
        QCoreApplication::processEvents();
    }
    // Plays the sidecar's part in resolving the site, in the order the real one answers: first the
    // repository, then a worktree that names the same repository id. From then on commands carry
    // the worktree "w1", and terminal messages in the tests must name it as well. Without this
    // call starts stay queued.
    void ready()
    {
        auto session = orchestrator->sessionForSite("shop");
        session->resolveSite();
        sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", shopPath()}, {"id", "r1"}, {"non_git", false}}}});
        sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
    }
    // The dependency and the "dev" script make the site a Vite project. The empty lock file is
    // enough to choose pnpm, which gives the command "pnpm run dev".
    void viteProject()
    {
        writeFile(shopPath() + "/package.json", R"({"devDependencies":{"vite":"^6"},"scripts":{"dev":"vite"}})");
        writeFile(shopPath() + "/pnpm-lock.yaml", "");
    }
    // The newest state this page was told, or an empty string if it has had none since the last
    // clear().
    QString lastVite(const std::shared_ptr<RecordingBrowser>& browser) const
    {
        const auto all = browser->ofType("vite.status");
        return all.isEmpty() ? QString() : all.last().value("state").toString();
    }
};

} // namespace

// The tests build a Rig of their own, so no session, file or recorded message passes from one to
// another.
class StudioRunnersHubTest : public QObject {
    Q_OBJECT
private slots:
    void viteWaitsForTheWorktree();
    void viteStopByHandSuppressesAutoStart();
    void viteWatchdogs();
    void viteFailingExit();
    void logTailAndQueue();
    void devCommandRefusalsAndStart();
    void commandLineView();
    void commandLineRoutes();
    void devStackEvents();
    void languageServer();
    void languageServerMissing();
    void lastPageLeaving();
    void pollMarksALeftoverHotFile();
};

// The start arrives before the worktree is known. It must send nothing and announce nothing, then
// run exactly once when ready() supplies the worktree.
void StudioRunnersHubTest::viteWaitsForTheWorktree()
{
    Rig rig;
    rig.viteProject();
    auto browser = rig.attach();
    browser->clear();   // the statuses every new page gets
    rig.page(browser, {{"type", "vite.start"}});
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
    QVERIFY(browser->ofType("vite.status").isEmpty());
    QVERIFY(rig.logs.contains("[ZenkDevtools] vite.start skipped for shop: queued until the worktree resolves"));
    rig.ready();
    QCoreApplication::processEvents();
    const auto runs = rig.link.ofType("run_script.run");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].value("worktreeId").toString(), QString("w1"));
    QCOMPARE(runs[0].value("terminalId").toString(), QString("vite"));
    QCOMPARE(runs[0].value("command").toString(), QString("pnpm run dev"));
    const auto spawns = rig.link.ofType("terminal.spawn");
    // Other terminals may be spawned as well, so the test looks for the one that matters: Vite's
    // terminal, with its replay forced so that the page sees output from before it attached.
    QVERIFY(std::any_of(spawns.begin(), spawns.end(), [](const QJsonObject& m) {
        return m.value("terminalId").toString() == "vite" && m.value("forceReplay").toBool();
    }));
    QCOMPARE(rig.lastVite(browser), QString("running_owned"));
    QCOMPARE(browser->ofType("vite.status").last().value("packageManager").toString(), QString("pnpm"));
    // A second start while the hot file is there is refused and answered with a status.
    writeFile(rig.shopPath() + "/public/hot", "http://127.0.0.1:5173");
    // The refusal is seen in two numbers: no further run command, and one more status, so the page
    // that asked is not left waiting.
    const int before = browser->ofType("vite.status").size();
    rig.page(browser, {{"type", "vite.start"}});
    QCOMPARE(rig.link.ofType("run_script.run").size(), 1);
    QCOMPARE(browser->ofType("vite.status").size(), before + 1);
    QVERIFY(rig.logs.last().endsWith("Vite is already running"));
}

// A stop has two stages. The request sends terminal.kill, and the instance stays owned until the
// sidecar reports the exit. The stop by hand is remembered and blocks automatic starts, but not a
// start by hand.
void StudioRunnersHubTest::viteStopByHandSuppressesAutoStart()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    auto browser = rig.attach();
    // Not owned: a stop does nothing and says nothing.
    rig.page(browser, {{"type", "vite.stop"}});
    QVERIFY(rig.link.ofType("terminal.kill").isEmpty());
    rig.page(browser, {{"type", "vite.start"}});
    rig.page(browser, {{"type", "vite.stop"}});
    QCOMPARE(rig.link.ofType("terminal.kill").size(), 1);
    QCOMPARE(rig.link.ofType("terminal.kill")[0].value("terminalId").toString(), QString("vite"));
    QCOMPARE(rig.lastVite(browser), QString("running_owned"));   // until the exit
    // 143 is 128 + 15, the shell's code for a process ended by SIGTERM. It is not zero, yet it
    // must not be kept as a failure because the stop was requested.
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "vite"}, {"exitCode", 143}});
    QCOMPARE(rig.lastVite(browser), QString("stopped"));
    QVERIFY(!rig.hub().site("shop")->vite.lastFailureExitCode);   // the stop was asked for
    QVERIFY(!browser->ofType("vite.status").last().contains("exitCode"));
    // "auto" marks a start the page made by itself. It leaves the number of runs at 1, and the
    // same message without the mark raises it to 2.
    rig.page(browser, {{"type", "vite.start"}, {"auto", true}});
    QCOMPARE(rig.link.ofType("run_script.run").size(), 1);
    QVERIFY(rig.logs.last().endsWith("stopped by hand, auto-start is suppressed"));
    rig.page(browser, {{"type", "vite.start"}});
    QCOMPARE(rig.link.ofType("run_script.run").size(), 2);
}

// Covers the two timers that act when an expected event stays away: the hot file after a start,
// and the terminal's exit after a stop. No terminal.exited is sent in this test, so the changes
// come from the timers and the status request alone.
void StudioRunnersHubTest::viteWatchdogs()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    auto browser = rig.attach();
    rig.page(browser, {{"type", "vite.start"}});
    // No hot file within the start-up time: failed, still owned.
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastVite(browser), QString("failed"), 5000);
    // A failed start keeps its ownership, because the terminal has not exited and the process may
    // still be running. That is what lets a late hot file turn the state back to running.
    QVERIFY(rig.hub().site("shop")->vite.ownsRunningInstance);
    // The hot file shows up: running again at the next status.
    writeFile(rig.shopPath() + "/public/hot", "http://127.0.0.1:5173");
    rig.page(browser, {{"type", "vite.status.request"}});
    QCOMPARE(rig.lastVite(browser), QString("running_owned"));
    // A stop whose exit never comes is completed by the stop watchdog; the hot file goes.
    rig.page(browser, {{"type", "vite.stop"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastVite(browser), QString("stopped"), 5000);
    // The hot file belongs to the instance this session owned, so completing the stop removes it.
    // A file from another server is left alone, as pollMarksALeftoverHotFile checks.
    QVERIFY(!QFile::exists(rig.shopPath() + "/public/hot"));
}

// First a hot file without an owned instance, then an instance that exits by itself with code 1.
// Unlike the requested stop, this exit is kept as a failure and sent to the page.
void StudioRunnersHubTest::viteFailingExit()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    auto browser = rig.attach();
    // Somebody else's server owns the hot file: refused.
    writeFile(rig.shopPath() + "/public/hot", "http://127.0.0.1:5173");
    rig.page(browser, {{"type", "vite.start"}});
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
    QCOMPARE(rig.lastVite(browser), QString("running_external"));
    // With the file still there the next start would be refused in the same way.
    QFile::remove(rig.shopPath() + "/public/hot");
    rig.page(browser, {{"type", "vite.start"}});
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "vite"}, {"exitCode", 1}});
    QCOMPARE(rig.lastVite(browser), QString("stopped"));
    QCOMPARE(rig.hub().site("shop")->vite.lastFailureExitCode, std::optional<int>(1));
    // The page learns the failure with the state, not only from the terminal's exit after it.
    QCOMPARE(browser->ofType("vite.status").last().value("exitCode").toInt(), 1);
}

// The log tail and the queue worker follow one pattern: a check, a run command in a terminal with
// a fixed id, and a running flag that falls on the terminal's exit.
void StudioRunnersHubTest::logTailAndQueue()
{
    Rig rig;
    rig.ready();
    auto browser = rig.attach();
    browser->clear();   // the statuses every new page gets
    // Without the package: refused with a status.
    rig.page(browser, {{"type", "logs.start"}});
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
    QCOMPARE(browser->ofType("dunfy.status").size(), 1);
    QVERIFY(rig.logs.last().endsWith("torvane/dunfy is not installed"));
    // Added after the refusal without a new session, so the package check has to read
    // composer.json again at the next start. An entry under "require-dev" is enough.
    writeFile(rig.shopPath() + "/composer.json", R"({"require-dev":{"torvane/dunfy":"^1"}})");
    rig.page(browser, {{"type", "logs.start"}});
    const auto runs = rig.link.ofType("run_script.run");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].value("terminalId").toString(), QString("dunfy-logs"));
    // The C++ literal '\\'' stands for '\'' in the command. The leading "clear" empties the reused
    // terminal before the new output.
    QCOMPARE(runs[0].value("command").toString(), QString("clear && '/opt/it'\\''s zenk/bin/php84' ostrel dunfy --timeout=0"));
    QCOMPARE(browser->ofType("dunfy.status").last().value("running").toBool(), true);
    rig.page(browser, {{"type", "logs.start"}});
    QCOMPARE(rig.link.ofType("run_script.run").size(), 1);
    rig.page(browser, {{"type", "logs.stop"}});
    QCOMPARE(rig.link.ofType("terminal.kill").size(), 1);
    // A stop alone does not change the flag. It turns false with the exit message below.
    QCOMPARE(browser->ofType("dunfy.status").last().value("running").toBool(), true);
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "dunfy-logs"}, {"exitCode", 0}});
    QCOMPARE(browser->ofType("dunfy.status").last().value("running").toBool(), false);

    // Started in a site whose composer.json names no package for it: unlike the tail, the queue
    // worker has no such condition here.
    rig.page(browser, {{"type", "queue.start"}});
    QCOMPARE(rig.link.ofType("run_script.run").last().value("command").toString(),
             QString("clear && '/opt/it'\\''s zenk/bin/php84' ostrel queue:listen --tries=1 --timeout=0"));
    QCOMPARE(browser->ofType("queue.status").last().value("running").toBool(), true);
}

// The dev command is offered when the project supports its JSON output. While it runs it takes the
// place of the single runners, and its exit is judged by whether anything was heard from it.
void StudioRunnersHubTest::devCommandRefusalsAndStart()
{
    Rig rig;
    rig.ready();
    auto browser = rig.attach();
    rig.page(browser, {{"type", "dev.start"}});
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());
    QVERIFY(rig.logs.last().endsWith("the site has no usable `ostrel dev --json`"));
    QCOMPARE(browser->ofType("dev.status").last().value("available").toBool(), false);
    // A project that offers the JSON dev command.
    writeFile(rig.shopPath() + "/ostrel", "#!/usr/bin/env php\n");
    writeFile(rig.shopPath() + "/vendor/torvane/framework/src/Glimmant/Foundation/Console/DevCommand.php",
              "protected $signature = 'dev {--json}';");
    QDir().mkpath(rig.shopPath() + "/node_modules/@torvane/multiplex");
    rig.page(browser, {{"type", "dev.start"}});
    const auto runs = rig.link.ofType("run_script.run");
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].value("terminalId").toString(), QString("ostrel-dev"));
    QCOMPARE(runs[0].value("command").toString(), QString("clear && '/opt/it'\\''s zenk/bin/php84' ostrel dev --json"));
    QCOMPARE(browser->ofType("dev.status").last().value("running").toBool(), true);
    // The tail and Vite are refused while the stack runs.
    rig.page(browser, {{"type", "queue.start"}});
    QVERIFY(rig.logs.last().endsWith("the ostrel dev stack runs the queue worker"));
    // An exit without any output: the stack failed to boot.
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "ostrel-dev"}, {"exitCode", 255}});
    const QJsonObject status = browser->ofType("dev.status").last();
    QCOMPARE(status.value("running").toBool(), false);
    QCOMPARE(status.value("bootFailed").toBool(), true);
    QCOMPARE(status.value("exitCode").toInt(), 255);
    // Auto-start off for the site refuses an automatic start.
    rig.autoStart = false;
    // The mark is the string "yes" and not true: such a value also counts as automatic, so the
    // site's setting applies to it.
    rig.page(browser, {{"type", "dev.start"}, {"auto", "yes"}});
    QVERIFY(rig.logs.last().endsWith("auto-start is off for this site"));
    QCOMPARE(rig.link.ofType("run_script.run").size(), 1);
}

// Checks what a command-line caller gets: cleaned output lines and a snapshot of the runners, for
// a known site and for a name with no folder.
void StudioRunnersHubTest::commandLineView()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    auto session = rig.orchestrator->sessionForSite("shop");
    auto browser = rig.attach();
    rig.page(browser, {{"type", "vite.start"}});
    // The clear-screen code discards "stale" and the colour codes are stripped, which leaves "VITE
    // ready". In the next line the carriage return writes over the start, so "  Local: 1%" gives
    // way to "100%". Empty lines are dropped, so two lines remain.
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "vite"},
                 {"data", "stale\x1b[2J\x1b[32mVITE\x1b[0m ready\r\n  Local: 1%\r100%\r\n\r\n"}});
    const QJsonObject output = rig.hub().runnerOutput(session, "vite", 10);
    QCOMPARE(output.value("vite").toArray(), (QJsonArray{"VITE ready", "100%"}));
    QCOMPARE(rig.hub().runnerOutput(session, "nope", 10), QJsonObject());
    const QJsonObject snapshot = rig.hub().processesSnapshot(session, std::nullopt);
    QCOMPARE(snapshot.value("site").toString(), QString("shop"));
    QCOMPARE(snapshot.value("vite").toObject().value("state").toString(), QString("running_owned"));
    QCOMPARE(snapshot.value("vite").toObject().value("running").toBool(), true);
    QCOMPARE(snapshot.value("vite").toObject().value("packageManager").toString(), QString("pnpm"));

    // No folder has this name, so the path is null and nothing is available. Fields without a
    // meaning, such as packageManager, are left out rather than sent empty.
    auto unknown = rig.orchestrator->sessionForSite("ghost");
    const QJsonObject none = rig.hub().processesSnapshot(unknown, std::nullopt);
    QVERIFY(none.value("path").isNull());
    QCOMPARE(none.value("dev").toObject().value("available").toBool(), false);
    QCOMPARE(none.value("vite").toObject().value("state").toString(), QString("not_applicable"));
    QVERIFY(!none.value("vite").toObject().contains("packageManager"));
    QCOMPARE(none.value("dunfy").toObject().value("available").toBool(), false);
    QCOMPARE(none.value("queue").toObject().value("available").toBool(), false);
}

// The same views reached through the orchestrator by site name, as an outside caller uses them,
// with starting and stopping added.
void StudioRunnersHubTest::commandLineRoutes()
{
    Rig rig;
    rig.viteProject();
    writeFile(rig.shopPath() + "/composer.json", R"({"require":{"torvane/dunfy":"^1"}})");
    rig.ready();
    // An unknown process name gives no value at all, which a caller can tell from a snapshot, and
    // it starts nothing.
    QCOMPARE(rig.orchestrator->controlProcess("shop", "web", true), std::optional<QJsonObject>());
    QVERIFY(rig.link.ofType("run_script.run").isEmpty());

    // The tool's "dunfy" is the pages' "logs": the log tail starts and the answer is the
    // new snapshot.
    const auto started = rig.orchestrator->controlProcess("SHOP.test", "dunfy", true);
    QVERIFY(started);
    QCOMPARE(started->value("site").toString(), QString("shop"));
    QCOMPARE(started->value("dunfy").toObject().value("running").toBool(), true);
    QCOMPARE(rig.link.ofType("run_script.run").last().value("terminalId").toString(), QString("dunfy-logs"));
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "dunfy-logs"}, {"data", "one\r\ntwo\r\nthree\r\n"}});
    // The limit counts from the end: of the lines one, two and three, a limit of 2 returns the
    // last two.
    QCOMPARE(rig.orchestrator->runnerOutput("shop.test", "dunfy", 2),
             QJsonObject({{"dunfy", QJsonArray{"two", "three"}}}));
    const auto stopped = rig.orchestrator->controlProcess("shop", "dunfy", false);
    QVERIFY(stopped);
    QCOMPARE(rig.link.ofType("terminal.kill").last().value("terminalId").toString(), QString("dunfy-logs"));

    // A hot file nothing answers behind: the route probes it and reports "stopped", where
    // an unprobed snapshot would say another server runs Vite.
    writeFile(rig.shopPath() + "/public/hot", "http://127.0.0.1:9");
    auto session = rig.orchestrator->sessionForSite("shop");
    // The snapshot takes the file's presence as proof of a server unless it is given a probe
    // result. processStatus tries the address first, so the same file leads to two different
    // answers.
    QCOMPARE(rig.hub().processesSnapshot(session, std::nullopt).value("vite").toObject().value("state").toString(),
             QString("running_external"));
    QCOMPARE(rig.orchestrator->processStatus("shop").value("vite").toObject().value("state").toString(),
             QString("stopped"));

    // Opening a session is enough for a site to be listed, even though "blog" has no folder here.
    // The names are sorted so that the test does not depend on the order of the sessions.
    rig.orchestrator->sessionForSite("blog");
    QStringList listed;
    for (const QJsonValue& site : rig.orchestrator->processStatuses())
        listed.append(site.toObject().value("site").toString());
    listed.sort();
    QCOMPARE(listed, QStringList({"blog", "shop"}));
}

// Feeds the dev command's output through the terminal as the sidecar would, in pieces cut at
// awkward places. Lines of JSON become output messages and a process list, which is then read by a
// second page, by the command-line view and at the exit. The steps build on one another, so their
// order matters.
void StudioRunnersHubTest::devStackEvents()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    writeFile(rig.shopPath() + "/ostrel", "#!/usr/bin/env php\n");
    writeFile(rig.shopPath() + "/vendor/torvane/framework/src/Glimmant/Foundation/Console/DevCommand.php", "dev {--json}");
    QDir().mkpath(rig.shopPath() + "/node_modules/@torvane/multiplex");
    auto browser = rig.attach();
    auto session = rig.orchestrator->sessionForSite("shop");
    rig.page(browser, {{"type", "dev.start"}});
    // Drops the greeting and the start's own status, so that the counts below concern parsed
    // output alone.
    browser->clear();
    // Sends the text as it is, without adding a newline, so a chunk can end in the middle of a
    // line.
    auto data = [&](const QString& text) {
        rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "ostrel-dev"}, {"data", text}});
    };
    // The previous run's output, replayed by the reused terminal, is not parsed.
    data(R"({"v":1,"type":"start","label":"old"})" "\n");
    QVERIFY(browser->ofType("dev.output").isEmpty() && browser->ofType("dev.status").isEmpty());
    // The events after the `clear` and its screen codes belong to the new run. Two starts and one
    // output are taken, and the plain text is skipped. The last piece, ending in "out", has no
    // newline and is held back, so there is one dev.output so far. An output without a stream
    // counts as stdout.
    data("$ clear\x1b[H\x1b[2J" R"({"v":1,"type":"start","label":"vite","command":"npm run dev","pid":41})" "\n"
         R"({"v":1,"type":"start","label":"logs","pid":42})" "\nplain text\n"
         R"({"v":1,"type":"output","label":"vite","text":"VITE ready\n"})" "\n" R"({"v":1,"type":"out)");
    QCOMPARE(browser->ofType("dev.output").size(), 1);
    QCOMPARE(browser->ofType("dev.output")[0], (QJsonObject{{"type", "dev.output"}, {"label", "vite"}, {"stream", "stdout"}, {"text", "VITE ready\n"}}));
    QJsonArray processes = browser->ofType("dev.status").last().value("processes").toArray();
    QCOMPARE(processes.size(), 2);
    QCOMPARE(processes[0].toObject(), (QJsonObject{{"label", "vite"}, {"state", "running"}, {"command", "npm run dev"}, {"pid", 41}}));
    // The split line completes with the next chunk.
    data(R"(put","label":"logs","stream":"stderr","text":"tail"})" "\n"
         R"({"v":1,"type":"restarting","label":"logs","attempt":2,"max":5})" "\n"
         R"({"v":2,"type":"exit","label":"vite"})" "\n");
    QCOMPARE(browser->ofType("dev.output").last().value("stream").toString(), QString("stderr"));
    processes = browser->ofType("dev.status").last().value("processes").toArray();
    // A restart updates the entry in place: the pid 42 from the start stays, and the attempt and
    // maximum are added.
    QCOMPARE(processes[1].toObject(), (QJsonObject{{"label", "logs"}, {"state", "restarting"}, {"pid", 42}, {"attempt", 2}, {"max", 5}}));
    QCOMPARE(processes[0].toObject().value("state").toString(), QString("running"));   // version 2 lines are not ours

    // A page opened now learns every runner's state, then the dev command's output so far.
    auto later = rig.attach();
    // The order matters to a page: dev.status names the processes first, then one replay per
    // process fills in their output, then the other runners follow.
    QCOMPARE(later->types(false).mid(0, 7), QStringList({"autostart.status", "dev.status", "dev.replay", "dev.replay", "vite.status",
                                                         "dunfy.status", "queue.status"}));
    QCOMPARE(later->ofType("dev.status")[0].value("processes").toArray(), processes);
    QCOMPARE(later->ofType("dev.replay")[0],
             (QJsonObject{{"type", "dev.replay"}, {"label", "vite"}, {"lines", QJsonArray{QJsonObject{{"stream", "stdout"}, {"text", "VITE ready\n"}}}}}));
    QCOMPARE(later->ofType("dev.replay")[1],
             (QJsonObject{{"type", "dev.replay"}, {"label", "logs"}, {"lines", QJsonArray{QJsonObject{{"stream", "stderr"}, {"text", "tail"}}}}}));
    // The replay goes to the new page alone. The first page has already had these lines and would
    // show them twice.
    QVERIFY(browser->ofType("dev.replay").isEmpty());

    // The command-line view: the stack's own Vite and log tail.
    const QJsonObject snapshot = rig.hub().processesSnapshot(session, std::nullopt);
    // "running" speaks of the session's own Vite, which is not started here, so it is false while
    // "inDevStack" is true. The stack's process labelled "logs" answers for dunfy, and no process
    // is labelled for the queue.
    QCOMPARE(snapshot.value("vite").toObject().value("state").toString(), QString("in_dev_stack"));
    QCOMPARE(snapshot.value("vite").toObject().value("inDevStack").toBool(), true);
    QCOMPARE(snapshot.value("vite").toObject().value("running").toBool(), false);
    QCOMPARE(snapshot.value("dunfy").toObject().value("inDevStack").toBool(), true);
    QCOMPARE(snapshot.value("queue").toObject().value("inDevStack").toBool(), false);
    QCOMPARE(snapshot.value("dev").toObject().value("processes").toArray().size(), 2);
    const QJsonObject output = rig.hub().runnerOutput(session, "dev", 10);
    QCOMPARE(output.value("vite").toArray(), (QJsonArray{"VITE ready"}));
    QCOMPARE(output.value("logs").toArray(), (QJsonArray{"tail"}));

    // The stack ends: what still ran is exited, the "done" code wins over the terminal's.
    data(R"({"v":1,"type":"failed","label":"logs","code":3,"reason":"gave up"})" "\n" R"({"v":1,"type":"done","code":7})" "\n");
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "ostrel-dev"}, {"exitCode", 0}});
    const QJsonObject status = browser->ofType("dev.status").last();
    QCOMPARE(status.value("running").toBool(), false);
    QCOMPARE(status.value("bootFailed").toBool(), false);
    // The terminal reports 0 and the "done" event 7, and the page is told 7.
    QCOMPARE(status.value("exitCode").toInt(), 7);
    processes = status.value("processes").toArray();
    // At the exit a process still marked as running becomes exited and loses its pid, since that
    // number no longer refers to it. A failed one keeps its state, so the cause stays visible.
    QCOMPARE(processes[0].toObject().value("state").toString(), QString("exited"));
    QVERIFY(!processes[0].toObject().contains("pid"));
    QCOMPARE(processes[1].toObject().value("state").toString(), QString("failed"));
    // The reason given with the failure is added to that process's output as a line of its own.
    QCOMPARE(rig.hub().runnerOutput(session, "dev", 10).value("logs").toArray(), (QJsonArray{"tail", "gave up"}));
}

namespace {
// A language server of a few lines: answers every request with its method echoed back
// (in two writes, so the reply arrives in pieces) and leaves on "exit".
const char* kEchoServer = R"PY(
import sys, json
inp, out = sys.stdin.buffer, sys.stdout.buffer
while True:
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        c = inp.read(1)
        if not c: sys.exit(0)
        header += c
    n = int(header.split(b":")[1].strip())
    msg = json.loads(inp.read(n))
    if msg.get("method") == "exit": sys.exit(0)
    body = json.dumps({"jsonrpc": "2.0", "id": msg.get("id"), "result": {"echo": msg.get("method")}}).encode()
    frame = b"Content-Length: %d\r\n\r\n" % len(body) + body
    out.write(frame[:10]); out.flush(); out.write(frame[10:]); out.flush()
)PY";
} // namespace

// Tests the bridge between page messages and a server's standard input and output. The server
// echoes the method name, so a reply proves which request reached it.
void StudioRunnersHubTest::languageServer()
{
    Rig rig;
    QTemporaryDir bin;
    writeFile(bin.path() + "/echo-lsp.py", kEchoServer);
    // Replaces the rig's whole runner environment, not single fields, so the log callback is set
    // again. The script is run by an absolute path to python3, independent of the PATH.
    runners::RunnerEnvironment env;
    env.phpBinary = [](const QString&) { return std::optional<QString>("/bin/php"); };
    env.lsp.program = "/usr/bin/python3";
    env.lsp.arguments = {bin.path() + "/echo-lsp.py"};
    env.log = [](const QString&) {};
    rig.hub().setEnvironment(env);
    auto browser = rig.attach();
    // Must be dropped and not kept for later. Were it delivered after the start, the count of
    // replies below would be 3 instead of 2.
    rig.page(browser, {{"type", "lsp.tx"}, {"payload", QJsonObject{{"id", 0}}}});   // no server: nothing
    rig.page(browser, {{"type", "lsp.start"}});
    QCOMPARE(browser->ofType("lsp.ready").size(), 1);
    QVERIFY(!browser->ofType("lsp.ready")[0].contains("alreadyInitialized"));
    // A second start does not launch another server. The flag tells the page that it joined one
    // already in use.
    rig.page(browser, {{"type", "lsp.start"}});
    QCOMPARE(browser->ofType("lsp.ready").last().value("alreadyInitialized").toBool(), true);
    rig.page(browser, {{"type", "lsp.tx"}, {"payload", QJsonObject{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}}}});
    // The payload is JSON in a string here and an object in the line above. Both forms have to
    // reach the server as the same kind of message.
    rig.page(browser, {{"type", "lsp.tx"}, {"payload", R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})"}});
    // The server writes the first 10 bytes of a reply, "Content-Le", apart from the rest, so the
    // bridge has to gather bytes until the header and then the announced length are complete.
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("lsp.rx").size(), 2, 10000);
    QCOMPARE(browser->ofType("lsp.rx")[0].value("payload").toObject().value("result").toObject().value("echo").toString(),
             QString("initialize"));
    QCOMPARE(browser->ofType("lsp.rx")[1].value("payload").toObject().value("id").toInt(), 2);
    rig.page(browser, {{"type", "lsp.stop"}});
    QTRY_COMPARE_WITH_TIMEOUT(browser->ofType("lsp.exit").size(), 1, 10000);
}

// Two reasons why a server cannot start, both answered with an lsp.error sent right away, so the
// page does not wait for a server that will not come.
void StudioRunnersHubTest::languageServerMissing()
{
    Rig rig;
    runners::RunnerEnvironment env;
    env.lsp.program = "zenk-no-such-language-server";
    rig.hub().setEnvironment(env);
    auto browser = rig.attach();
    rig.page(browser, {{"type", "lsp.start"}});
    QCOMPARE(browser->ofType("lsp.error").size(), 1);
    QVERIFY(browser->ofType("lsp.error")[0].value("error").toString().contains("zenk-no-such-language-server"));
    // A site whose folder went away.
    QDir().mkpath(rig.sites.path() + "/gone");
    // The page connects while the folder exists, so the site is known, and the folder is removed
    // afterwards. The program is missing here too, yet the error speaks of the site: the folder is
    // checked first.
    auto ghost = rig.attach("gone.test");
    QVERIFY(QDir(rig.sites.path() + "/gone").removeRecursively());
    rig.page(ghost, {{"type", "lsp.start"}});
    QCOMPARE(ghost->ofType("lsp.error").size(), 1);
    QVERIFY(ghost->ofType("lsp.error")[0].value("error").toString().startsWith("Site not found"));
}

// Runners stop some time after the last page has left. The delay lets a reload, which is a
// disconnect soon followed by a connect, pass without ending them.
void StudioRunnersHubTest::lastPageLeaving()
{
    Rig rig;
    rig.viteProject();
    writeFile(rig.shopPath() + "/composer.json", R"({"require":{"torvane/dunfy":"^1"}})");
    rig.ready();
    rig.hub().setIdleTimeouts(60000, 200, 100);
    auto first = rig.attach();
    rig.page(first, {{"type", "vite.start"}});
    rig.page(first, {{"type", "logs.start"}});
    // A page that comes back in time calls the shutdowns off.
    rig.orchestrator->browserDisconnected(first);
    QCoreApplication::processEvents();
    auto second = rig.attach();
    // Longer than the 200 and 100 milliseconds set above, so a shutdown that had not been called
    // off would show up as a terminal.kill by now.
    QTest::qWait(400);
    QVERIFY(rig.link.ofType("terminal.kill").isEmpty());
    // Nobody comes back: both runners are stopped, as automatic stops.
    rig.orchestrator->browserDisconnected(second);
    QCoreApplication::processEvents();
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("terminal.kill").size(), 2, 5000);
    QStringList killed;
    for (const auto& k : rig.link.ofType("terminal.kill")) killed << k.value("terminalId").toString();
    killed.sort();
    QCOMPARE(killed, (QStringList{"dunfy-logs", "vite"}));
    // An automatic stop must not look like one by hand. With this flag set, Vite would refuse to
    // start by itself for the next page.
    QVERIFY(!rig.hub().site("shop")->vite.autoStartSuppressed);
}

// Nothing was started here, so the state rests on the hot file and the periodic probe of its
// address.
void StudioRunnersHubTest::pollMarksALeftoverHotFile()
{
    Rig rig;
    rig.viteProject();
    rig.ready();
    // Polls every 100 milliseconds, and keeps the idle shutdowns far beyond the length of the
    // test.
    rig.hub().setIdleTimeouts(100, 60000, 60000);
    // A hot file whose address nobody answers: external at first, stopped after two
    // failed probes, the file left where it is.
    const quint16 port = zenk::test::freePort();
    writeFile(rig.shopPath() + "/public/hot", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    auto browser = rig.attach();
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastVite(browser), QString("running_external"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.lastVite(browser), QString("stopped"), 10000);
    // The session does not own this file, so it is remembered as stale and not deleted. The state
    // can then say "stopped" although the file still exists.
    QVERIFY(QFile::exists(rig.shopPath() + "/public/hot"));
    QVERIFY(rig.hub().site("shop")->vite.hotFileIsStale);
}

// No window system is needed: the pages are recorded objects, and a QCoreApplication is enough for
// the timers and the language server's process.
QTEST_GUILESS_MAIN(StudioRunnersHubTest)
#include "tst_studio_runners_hub.moc"
