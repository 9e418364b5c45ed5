// The runners' pure parts: the shell quoting of command lines (checked through /bin/sh),
// the cleaning of terminal output, the start decisions of the dev command, Vite, the log
// tail and the queue worker, Vite's state and project readings, the LSP framing across
// chunks and its bounds, and the command-line tool's output readers.
#include "core/CliOutput.h"
#include "studio/runners/LspBridge.h"
#include "studio/runners/LspFraming.h"
#include "studio/runners/OstrelDev.h"
#include "studio/runners/RunnerDecisions.h"
#include "studio/runners/RunnerText.h"
#include "studio/runners/ViteSupport.h"
#include "studio/runners/YerrowRunner.h"
#include "studio/sitepanel/PageScraping.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using namespace zenk::runners;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

const QString ESC = QStringLiteral("\x1b");

} // namespace

class StudioRunnersTest : public QObject {
    Q_OBJECT
private slots:
    void shellQuoting_data();
    void shellQuoting();
    void phpCommandLine();
    void runnerNames();
    void outputLines_data();
    void outputLines();
    void devStart_data();
    void devStart();
    void viteStart_data();
    void viteStart();
    void tailStart_data();
    void tailStart();
    void viteStatus_data();
    void viteStatus();
    void cliViteStatus_data();
    void cliViteStatus();
    void applicability();
    void hotFileAndProbeTargets();
    void finishRequestedStop();
    void lspFrames();
    void lspSplitAtEveryByte();
    void lspCases_data();
    void lspCases();
    void cliJson_data();
    void cliJson();
    void cliError_data();
    void cliError();
    void cliLastAnswers();
    void titles_data();
    void titles();
    void favicons_data();
    void favicons();
    void localPages();
    void devEvents_data();
    void devEvents();
    void yerrowResults_data();
    void yerrowResults();
    void languageServerRunsFromTheStudiosPath();
};

void StudioRunnersTest::shellQuoting_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain path") << "/home/u/.config/zenk/bin/php84";
    QTest::newRow("spaces") << "/home/u/My Sites/bin/php 8";
    QTest::newRow("single quotes") << "it's 'quoted'";
    QTest::newRow("command injection") << "x'; touch /tmp/pwned; echo '";
    QTest::newRow("expansions") << "$HOME `id` $(id) *";
    QTest::newRow("empty") << "";
    QTest::newRow("backslashes and newline") << "a\\b\nc\"d";
}

void StudioRunnersTest::shellQuoting()
{
    // What the shell hands to the program is the value itself, byte for byte.
    QFETCH(QString, value);
    QProcess sh;
    sh.start("/bin/sh", {"-c", "printf '%s' " + shellQuote(value)});
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value);
}

void StudioRunnersTest::phpCommandLine()
{
    QCOMPARE(phpRunnerCommand("/opt/z/bin/php84", {"ostrel", "dev", "--json"}), QString("clear && '/opt/z/bin/php84' ostrel dev --json"));
    QCOMPARE(phpRunnerCommand("/a b/php8'2", {"ostrel", "dunfy", "--timeout=0"}),
             QString("clear && '/a b/php8'\\''2' ostrel dunfy --timeout=0"));
}

void StudioRunnersTest::runnerNames()
{
    QCOMPARE(runnerMessagePrefix("dev"), std::optional<QString>("dev"));
    QCOMPARE(runnerMessagePrefix("vite"), std::optional<QString>("vite"));
    QCOMPARE(runnerMessagePrefix("dunfy"), std::optional<QString>("logs"));
    QCOMPARE(runnerMessagePrefix("queue"), std::optional<QString>("queue"));
    QCOMPARE(runnerMessagePrefix("logs"), std::nullopt);
    QCOMPARE(runnerTerminal("dunfy"), std::optional<QString>("dunfy-logs"));
    QCOMPARE(runnerTerminal("queue"), std::optional<QString>("queue-listen"));
    QCOMPARE(runnerTerminal("dev"), std::nullopt);
    QCOMPARE(appendCapped(QString(65530, 'a'), QString(10, 'b')).size(), 65536);
    QVERIFY(appendCapped(QString(65530, 'a'), QString(10, 'b')).endsWith(QString(10, 'b')));
}

void StudioRunnersTest::outputLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("limit 0 gives one line") << "one\ntwo\nthree\n" << 0 << QStringList{"three"};
    QTest::newRow("carriage return overwrite, blank tail") << "a\rb\n\n  " << 10 << QStringList{"b"};
    QTest::newRow("only a clear") << ESC + "[2J" << 5 << QStringList{};
    QTest::newRow("after the last clear") << "old\n" + ESC + "[2Jmid\n" + ESC + "[3J" + ESC + "[Hnew\n" << 5 << QStringList{"new"};
    QTest::newRow("ESC c resets too") << "old\n" + ESC + "cfresh" << 5 << QStringList{"fresh"};
    QTest::newRow("colours and OSC titles removed")
        << ESC + "[1;32mok" + ESC + "[0m " + ESC + "]0;title" + QChar(7) + "done\n" + ESC + "]8;;x" + ESC + "\\link" << 5
        << QStringList{"ok done", "link"};
    QTest::newRow("progress redraws keep the last state") << "10%\r50%\r100%\r\nnext\r\n" << 5 << QStringList{"100%", "next"};
    QTest::newRow("lone escapes") << ESC + "7saved" + ESC + "8" << 5 << QStringList{"saved"};
    QTest::newRow("last lines") << "1\n2\n3\n4" << 2 << QStringList{"3", "4"};
    QTest::newRow("trailing CR piece empty keeps text") << "abc\r" << 3 << QStringList{"abc"};
    QTest::newRow("inner blank lines stay") << "a\n\nb" << 5 << QStringList{"a", "", "b"};
}

void StudioRunnersTest::outputLines()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QStringList, lines);
    QCOMPARE(recentOutputLines(text, limit), lines);
}

namespace {

// A site ready for every runner: worktree known, site resolves, nothing owned.
RunnerFacts readySite()
{
    RunnerFacts f;
    f.worktreeKnown = true;
    f.sitePathKnown = true;
    f.siteResolves = true;
    f.devSupported = true;
    f.viteApplicable = true;
    f.dunfyInstalled = true;
    return f;
}

template <typename Change>
RunnerFacts with(Change change)
{
    RunnerFacts f = readySite();
    change(f);
    return f;
}

void decisionColumns()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("status");
}

void compareDecision(const StartDecision& d)
{
    QFETCH(int, action);
    QFETCH(QString, reason);
    QFETCH(bool, status);
    QCOMPARE(int(d.action), action);
    QCOMPARE(d.reason, reason);
    QCOMPARE(d.sendStatus, status);
}

} // namespace

void StudioRunnersTest::devStart_data()
{
    QTest::addColumn<RunnerFacts>("facts");
    decisionColumns();
    const int P = StartDecision::Proceed, Q = StartDecision::Queue, R = StartDecision::Refuse;
    QTest::newRow("by hand, ready") << with([](RunnerFacts&) {}) << P << "" << false;
    QTest::newRow("auto while suppressed")
        << with([](RunnerFacts& f) { f.automatic = true; f.devAutoStartSuppressed = true; f.worktreeKnown = false; }) << R
        << "stopped by hand, auto-start is suppressed" << true;
    QTest::newRow("auto with studio off") << with([](RunnerFacts& f) { f.automatic = true; f.studioOn = false; }) << R
                                          << "auto-start is off for this site" << true;
    QTest::newRow("auto with site off") << with([](RunnerFacts& f) { f.automatic = true; f.siteAutoStartEnabled = false; }) << R
                                        << "auto-start is off for this site" << true;
    QTest::newRow("by hand ignores suppression")
        << with([](RunnerFacts& f) { f.devAutoStartSuppressed = true; f.siteAutoStartEnabled = false; }) << P << "" << false;
    QTest::newRow("worktree unknown, even unsupported")
        << with([](RunnerFacts& f) { f.worktreeKnown = false; f.devSupported = false; }) << Q << "queued until the worktree resolves" << false;
    QTest::newRow("no dev command") << with([](RunnerFacts& f) { f.devSupported = false; }) << R
                                    << "the site has no usable `ostrel dev --json`" << true;
    QTest::newRow("already running") << with([](RunnerFacts& f) { f.devOwned = true; }) << R << "the stack is already running" << true;
    QTest::newRow("boot failed may start again") << with([](RunnerFacts& f) { f.devOwned = true; f.devBootFailed = true; }) << P << ""
                                                 << false;
    QTest::newRow("external hot file") << with([](RunnerFacts& f) { f.hotFile = true; }) << R
                                       << "an external dev server owns public/hot" << true;
    QTest::newRow("stale hot file is no owner") << with([](RunnerFacts& f) { f.hotFile = true; f.hotFileStale = true; }) << P << ""
                                                << false;
    QTest::newRow("own vite") << with([](RunnerFacts& f) { f.viteOwned = true; f.hotFile = true; }) << R
                              << "Vite, Dunfy or the queue worker already runs on its own" << true;
    QTest::newRow("own queue worker") << with([](RunnerFacts& f) { f.queueOwned = true; }) << R
                                      << "Vite, Dunfy or the queue worker already runs on its own" << true;
    QTest::newRow("site does not resolve") << with([](RunnerFacts& f) { f.siteResolves = false; }) << R
                                           << "the site could not be resolved" << false;
}

void StudioRunnersTest::devStart()
{
    QFETCH(RunnerFacts, facts);
    const StartDecision d = decideDevStart(facts);
    compareDecision(d);
    QCOMPARE(d.clearSuppression, !facts.automatic);
    QCOMPARE(d.removeStaleHotFile, d.action == StartDecision::Proceed && facts.hotFileStale);
}

void StudioRunnersTest::viteStart_data()
{
    QTest::addColumn<RunnerFacts>("facts");
    decisionColumns();
    QTest::addColumn<bool>("release");
    QTest::addColumn<bool>("removeStale");
    const int P = StartDecision::Proceed, Q = StartDecision::Queue, R = StartDecision::Refuse;
    QTest::newRow("by hand, ready") << with([](RunnerFacts&) {}) << P << "" << false << false << false;
    QTest::newRow("auto while suppressed") << with([](RunnerFacts& f) { f.automatic = true; f.viteAutoStartSuppressed = true; }) << R
                                           << "stopped by hand, auto-start is suppressed" << true << false << false;
    QTest::newRow("auto, site off") << with([](RunnerFacts& f) { f.automatic = true; f.siteAutoStartEnabled = false; }) << R
                                    << "auto-start is off for this site" << true << false << false;
    QTest::newRow("dev stack runs vite") << with([](RunnerFacts& f) { f.devOwned = true; }) << R << "the ostrel dev stack runs Vite"
                                         << true << false << false;
    QTest::newRow("boot-failed stack released, then queued")
        << with([](RunnerFacts& f) { f.devOwned = true; f.devBootFailed = true; f.worktreeKnown = false; }) << Q
        << "queued until the worktree resolves" << false << true << false;
    QTest::newRow("no site path") << with([](RunnerFacts& f) { f.sitePathKnown = false; }) << R << "the site has no Vite" << true
                                  << false << false;
    QTest::newRow("not applicable") << with([](RunnerFacts& f) { f.viteApplicable = false; }) << R << "the site has no Vite" << true
                                    << false << false;
    QTest::newRow("external hot file") << with([](RunnerFacts& f) { f.hotFile = true; }) << R
                                       << "an external dev server owns public/hot" << true << false << false;
    QTest::newRow("stale hot file removed, start goes on")
        << with([](RunnerFacts& f) { f.hotFile = true; f.hotFileStale = true; }) << P << "" << false << false << true;
    QTest::newRow("already running") << with([](RunnerFacts& f) { f.hotFile = true; f.viteOwned = true; }) << R
                                     << "Vite is already running" << true << false << false;
    QTest::newRow("owned but timed out restarts")
        << with([](RunnerFacts& f) { f.hotFile = true; f.viteOwned = true; f.viteStartupTimedOut = true; }) << P << "" << false << false
        << false;
    QTest::newRow("owned, no hot file yet restarts") << with([](RunnerFacts& f) { f.viteOwned = true; }) << P << "" << false << false
                                                     << false;
}

void StudioRunnersTest::viteStart()
{
    QFETCH(RunnerFacts, facts);
    QFETCH(bool, release);
    QFETCH(bool, removeStale);
    const StartDecision d = decideViteStart(facts);
    compareDecision(d);
    QCOMPARE(d.releaseBootFailedDevStack, release);
    QCOMPARE(d.removeStaleHotFile, removeStale);
}

void StudioRunnersTest::tailStart_data()
{
    QTest::addColumn<RunnerFacts>("facts");
    QTest::addColumn<bool>("logs");
    decisionColumns();
    const int P = StartDecision::Proceed, Q = StartDecision::Queue, R = StartDecision::Refuse;
    QTest::newRow("logs ready") << with([](RunnerFacts&) {}) << true << P << "" << false;
    QTest::newRow("logs under a booted stack") << with([](RunnerFacts& f) { f.devOwned = true; f.worktreeKnown = false; }) << true << R
                                               << "the ostrel dev stack tails Dunfy" << true;
    QTest::newRow("queue under a booted stack") << with([](RunnerFacts& f) { f.devOwned = true; }) << false << R
                                                << "the ostrel dev stack runs the queue worker" << true;
    QTest::newRow("logs queued") << with([](RunnerFacts& f) { f.worktreeKnown = false; }) << true << Q
                                 << "queued until the worktree resolves" << false;
    QTest::newRow("logs twice") << with([](RunnerFacts& f) { f.dunfyOwned = true; }) << true << R << "Dunfy is already running" << false;
    QTest::newRow("queue twice") << with([](RunnerFacts& f) { f.queueOwned = true; }) << false << R
                                 << "the queue worker is already running" << false;
    QTest::newRow("logs, unknown site") << with([](RunnerFacts& f) { f.siteResolves = false; }) << true << R
                                        << "the site could not be resolved" << false;
    QTest::newRow("logs without the package") << with([](RunnerFacts& f) { f.dunfyInstalled = false; }) << true << R
                                              << "torvane/dunfy is not installed" << true;
    QTest::newRow("queue needs no package") << with([](RunnerFacts& f) { f.dunfyInstalled = false; }) << false << P << "" << false;
}

void StudioRunnersTest::tailStart()
{
    QFETCH(RunnerFacts, facts);
    QFETCH(bool, logs);
    const StartDecision d = logs ? decideLogTailStart(facts) : decideQueueStart(facts);
    compareDecision(d);
    QCOMPARE(d.releaseBootFailedDevStack, facts.devOwned && facts.devBootFailed);
}

namespace {
ViteSession viteWith(bool owned, bool timedOut = false, std::optional<int> failure = std::nullopt, bool stale = false)
{
    ViteSession v;
    v.ownsRunningInstance = owned;
    v.startupTimedOut = timedOut;
    v.lastFailureExitCode = failure;
    v.hotFileIsStale = stale;
    return v;
}
const std::optional<ViteApplicability> pnpm = ViteApplicability{true, VitePackageManager::Pnpm};
const std::optional<ViteApplicability> notVite = ViteApplicability{false, VitePackageManager::Npm};
} // namespace

void StudioRunnersTest::viteStatus_data()
{
    QTest::addColumn<ViteSession>("vite");
    QTest::addColumn<std::optional<ViteApplicability>>("applicability");
    QTest::addColumn<bool>("path");
    QTest::addColumn<bool>("hot");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("withManager");
    QTest::newRow("no path") << viteWith(true) << pnpm << false << true << "not_applicable" << false;
    QTest::newRow("no package.json") << viteWith(true) << std::optional<ViteApplicability>() << true << true << "not_applicable" << false;
    QTest::newRow("not applicable") << viteWith(false) << notVite << true << false << "not_applicable" << false;
    QTest::newRow("owned, timed out") << viteWith(true, true) << pnpm << true << false << "failed" << true;
    QTest::newRow("owned") << viteWith(true) << pnpm << true << false << "running_owned" << true;
    QTest::newRow("owned with failure mark is still running to pages") << viteWith(true, false, 1) << pnpm << true << true
                                                                       << "running_owned" << true;
    QTest::newRow("external") << viteWith(false) << pnpm << true << true << "running_external" << true;
    QTest::newRow("stale external") << viteWith(false, false, {}, true) << pnpm << true << true << "stopped" << true;
    QTest::newRow("stopped") << viteWith(false) << pnpm << true << false << "stopped" << true;
}

void StudioRunnersTest::viteStatus()
{
    QFETCH(ViteSession, vite);
    QFETCH(std::optional<ViteApplicability>, applicability);
    QFETCH(bool, path);
    QFETCH(bool, hot);
    QFETCH(QString, state);
    QFETCH(bool, withManager);
    const ViteSnapshot s = deriveViteSnapshot(vite, applicability, path, hot);
    QCOMPARE(viteStateName(s.state), state);
    QCOMPARE(s.packageManager.has_value(), withManager);
    if (withManager) QCOMPARE(packageManagerName(*s.packageManager), QString("pnpm"));
    QVERIFY(!s.exitCode);
}

void StudioRunnersTest::cliViteStatus_data()
{
    QTest::addColumn<ViteSession>("vite");
    QTest::addColumn<bool>("hot");
    QTest::addColumn<std::optional<bool>>("reachable");
    QTest::addColumn<QString>("state");
    QTest::addColumn<std::optional<int>>("exitCode");
    QTest::newRow("hot, probe not run") << viteWith(false) << true << std::optional<bool>() << "running_external" << std::optional<int>();
    QTest::newRow("hot, probe answered") << viteWith(false) << true << std::optional<bool>(true) << "running_external"
                                         << std::optional<int>();
    QTest::newRow("left-over hot file") << viteWith(false) << true << std::optional<bool>(false) << "stopped" << std::optional<int>();
    QTest::newRow("owned, timed out") << viteWith(true, true, 2) << false << std::optional<bool>() << "failed" << std::optional<int>();
    QTest::newRow("owned, failing exit") << viteWith(true, false, 2) << true << std::optional<bool>() << "failed" << std::optional<int>(2);
    QTest::newRow("owned") << viteWith(true) << false << std::optional<bool>(false) << "running_owned" << std::optional<int>();
}

void StudioRunnersTest::cliViteStatus()
{
    QFETCH(ViteSession, vite);
    QFETCH(bool, hot);
    QFETCH(std::optional<bool>, reachable);
    QFETCH(QString, state);
    QFETCH(std::optional<int>, exitCode);
    const ViteSnapshot s = deriveCliViteSnapshot(vite, pnpm, true, hot, reachable);
    QCOMPARE(viteStateName(s.state), state);
    QCOMPARE(s.exitCode, exitCode);
    QCOMPARE(deriveCliViteSnapshot(vite, pnpm, false, hot, reachable).state, ViteState::NotApplicable);
}

void StudioRunnersTest::applicability()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    QCOMPARE(detectViteApplicability(p).has_value(), false);
    struct Case {
        const char* json;
        std::optional<bool> applicable;
    };
    const QList<Case> cases = {
        {R"({"devDependencies":{"vite":"^6"},"scripts":{"dev":"vite"}})", true},
        {R"({"dependencies":{"vite":"x"},"scripts":{"dev":1}})", true},
        {R"({"devDependencies":{"vite":"^6"},"scripts":{"build":"vite build"}})", false},
        {R"({"devDependencies":{"webpack":"5"},"scripts":{"dev":"webpack"}})", false},
        {R"({"devDependencies":["vite"],"scripts":{"dev":"vite"}})", false},
        {R"(["vite"])", std::nullopt},
        {R"({not json)", std::nullopt},
    };
    for (const Case& c : cases) {
        writeFile(p + "/package.json", c.json);
        const auto a = detectViteApplicability(p);
        QVERIFY2(a.has_value() == c.applicable.has_value(), c.json);
        if (a) QVERIFY2(a->applicable == *c.applicable, c.json);
    }
    writeFile(p + "/package.json", R"({"devDependencies":{"vite":"^6"},"scripts":{"dev":"vite"}})");
    QCOMPARE(detectViteApplicability(p)->packageManager, VitePackageManager::Npm);
    writeFile(p + "/yarn.lock", "");
    QCOMPARE(detectPackageManager(p), VitePackageManager::Yarn);
    writeFile(p + "/pnpm-lock.yaml", "");
    QCOMPARE(detectPackageManager(p), VitePackageManager::Pnpm);
    writeFile(p + "/bun.lock", "");
    QCOMPARE(detectViteApplicability(p)->packageManager, VitePackageManager::Bun);
}

void StudioRunnersTest::hotFileAndProbeTargets()
{
    QTemporaryDir dir;
    const QString p = dir.path();
    QCOMPARE(readHotFile(p), std::nullopt);
    QCOMPARE(readHotFile(std::nullopt), std::nullopt);
    writeFile(p + "/public/hot", " \n\t\n");
    QVERIFY(hotFileExists(p));
    QCOMPARE(readHotFile(p), std::nullopt);
    writeFile(p + "/public/hot", "http://localhost:5173\n");
    QCOMPARE(readHotFile(p), std::optional<QString>("http://localhost:5173"));
    removeHotFile(p);
    QVERIFY(!hotFileExists(p));

    using T = QList<ProbeTarget>;
    QCOMPARE(probeTargets("http://localhost:5173"), (T{{"localhost", 5173}, {"127.0.0.1", 5173}, {"::1", 5173}}));
    QCOMPARE(probeTargets("https://[::1]"), (T{{"::1", 443}, {"127.0.0.1", 443}}));
    QCOMPARE(probeTargets("http://127.0.0.1"), (T{{"127.0.0.1", 80}, {"::1", 80}}));
    QCOMPARE(probeTargets("http://shop.test:8080/x"), (T{{"shop.test", 8080}}));
    QCOMPARE(probeTargets("not a url"), T{});
    // Nothing to probe counts as reachable without touching the network.
    QVERIFY(probeHotUrl("not a url", 100));
}

void StudioRunnersTest::finishRequestedStop()
{
    ViteSession v = viteWith(true, true, 3, true);
    QVERIFY(!v.finishRequestedStop());
    QVERIFY(v.ownsRunningInstance);
    v.markStopRequested(true);
    QVERIFY(v.autoStartSuppressed);
    QVERIFY(v.finishRequestedStop());
    QVERIFY(!v.ownsRunningInstance && !v.startupTimedOut && !v.lastFailureExitCode && !v.hotFileIsStale);
    ViteSession idle;
    idle.markStopRequested(false);
    QVERIFY(!idle.finishRequestedStop());
    QVERIFY(!idle.autoStartSuppressed);
}

void StudioRunnersTest::lspFrames()
{
    const QByteArray init = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    QCOMPARE(lspFrame(QJsonDocument::fromJson(init).object()).startsWith("Content-Length: "), true);
    const QByteArray framed = lspFrame(QJsonDocument::fromJson(init).object());
    const qsizetype split = framed.indexOf("\r\n\r\n");
    QCOMPARE(framed.left(split), "Content-Length: " + QByteArray::number(framed.size() - split - 4));
    QCOMPARE(QJsonDocument::fromJson(framed.mid(split + 4)).object(), QJsonDocument::fromJson(init).object());
    QCOMPARE(lspFrame(QJsonValue("é{raw}")), QByteArray("Content-Length: 7\r\n\r\n") + QString("é{raw}").toUtf8());
    QCOMPARE(lspFrame(QJsonValue(42)), QByteArray("Content-Length: 2\r\n\r\n42"));
    QCOMPARE(lspFrame(QJsonValue(true)), QByteArray("Content-Length: 4\r\n\r\ntrue"));
    QCOMPARE(lspFrame(QJsonValue()), QByteArray("Content-Length: 4\r\n\r\nnull"));
    QCOMPARE(lspFrame(QJsonValue(QJsonValue::Undefined)), QByteArray("Content-Length: 4\r\n\r\nnull"));
    QCOMPARE(lspExitFrame(), QByteArray("Content-Length: 33\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}"));
}

void StudioRunnersTest::lspSplitAtEveryByte()
{
    // Two messages in a stream (one with a multi-byte body); cut at every byte, the
    // reader gives the same two messages in order.
    const QByteArray stream = lspFrame(QJsonObject{{"id", 1}, {"result", "naïve ✓"}}) + lspFrame(QJsonArray{1, 2});
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        LspFrameReader reader;
        QList<QJsonValue> got = reader.feed(stream.left(cut)).messages;
        got += reader.feed(stream.mid(cut)).messages;
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].toObject().value("result").toString(), QString("naïve ✓"));
        QCOMPARE(got[1].toArray(), (QJsonArray{1, 2}));
        QCOMPARE(reader.buffered(), 0);
    }
    // Three chunks: nothing until the third.
    LspFrameReader reader;
    const QByteArray one = lspFrame(QJsonObject{{"id", 7}});
    QVERIFY(reader.feed(one.left(5)).messages.isEmpty());
    QVERIFY(reader.feed(one.mid(5, 20)).messages.isEmpty());
    QCOMPARE(reader.feed(one.mid(25)).messages.size(), 1);
}

void StudioRunnersTest::lspCases_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<qsizetype>("buffered");
    const QByteArray body = R"({"a":1})";
    QTest::newRow("lower-case name, spaces") << QByteArray("content-length :\t 7 \r\n\r\n" + body) << 1 << 0 << qsizetype(0);
    QTest::newRow("plus sign and extra header") << QByteArray("Content-Type: x\r\nContent-Length: +7\r\n\r\n" + body) << 1 << 0
                                                << qsizetype(0);
    QTest::newRow("later length wins") << QByteArray("Content-Length: 99\r\nContent-Length: 7\r\n\r\n" + body) << 1 << 0
                                       << qsizetype(0);
    QTest::newRow("no length: empty body consumed") << QByteArray("X: y\r\n\r\n") << 0 << 0 << qsizetype(0);
    QTest::newRow("body not JSON dropped, next kept")
        << QByteArray("Content-Length: 3\r\n\r\nabc" "Content-Length: 7\r\n\r\n" + body) << 1 << 0 << qsizetype(0);
    QTest::newRow("body waits") << QByteArray("Content-Length: 10\r\n\r\n{\"a\"") << 0 << 0 << qsizetype(26);
    QTest::newRow("negative length dropped") << QByteArray("Content-Length: -5\r\n\r\n" + body) << 0 << 1 << qsizetype(0);
    QTest::newRow("over 64 MiB dropped") << QByteArray("Content-Length: 67108865\r\n\r\n" + body) << 0 << 1 << qsizetype(0);
    QTest::newRow("64 MiB exactly waits") << QByteArray("Content-Length: 67108864\r\n\r\n") << 0 << 0 << qsizetype(28);
    QTest::newRow("header without end over 8 KiB") << QByteArray("X: " + QByteArray(8200, 'a')) << 0 << 1 << qsizetype(0);
    QTest::newRow("long header ended over 8 KiB") << QByteArray("X: " + QByteArray(8200, 'a') + "\r\n\r\n" + body) << 0 << 1
                                                  << qsizetype(0);
    QTest::newRow("header not UTF-8") << QByteArray("Content-Length: 7\xff\r\n\r\n" + body) << 0 << 1 << qsizetype(0);
}

void StudioRunnersTest::lspCases()
{
    QFETCH(QByteArray, input);
    QFETCH(int, messages);
    QFETCH(int, dropped);
    QFETCH(qsizetype, buffered);
    LspFrameReader reader;
    const auto out = reader.feed(input);
    QCOMPARE(out.messages.size(), messages);
    QCOMPARE(out.dropped.size(), dropped);
    QCOMPARE(reader.buffered(), buffered);
    // The reader recovers: a good frame after any of these is read.
    if (buffered == 0) QCOMPARE(reader.feed(lspFrame(QJsonObject{{"ok", true}})).messages.size(), 1);
}

void StudioRunnersTest::cliJson_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("json");   // compact, or "" for none
    QTest::newRow("object before a plain last line") << "progress\n{\"a\":1}\nDone." << R"({"a":1})";
    QTest::newRow("later of two objects") << "{\"a\":1}\n{\"b\":2}\n" << R"({"b":2})";
    QTest::newRow("broken line skipped") << "{\"a\":1}\n{broken\n" << R"({"a":1})";
    QTest::newRow("indented") << "log\n \t{\"c\":3}\t\n" << R"({"c":3})";
    QTest::newRow("array is no result") << "[1,2]\n" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("CRLF lines: the CR is JSON white space") << "{\"d\":4}\r\n" << R"({"d":4})";
}

void StudioRunnersTest::cliJson()
{
    QFETCH(QString, output);
    QFETCH(QString, json);
    const auto result = cliJSONResult(output);
    QCOMPARE(result.has_value(), !json.isEmpty());
    if (result) QCOMPARE(QJsonDocument(*result).toJson(QJsonDocument::Compact), json.toUtf8());
}

void StudioRunnersTest::cliError_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::newRow("coloured") << "\x1b[31mERROR\x1b[0m  Site not found\n" << std::optional<QString>("Site not found");
    QTest::newRow("first of two") << "Warning: x\nERROR one\nERROR two\n" << std::optional<QString>("one");
    QTest::newRow("colon stays") << "ERROR: bad" << std::optional<QString>(": bad");
    QTest::newRow("indented") << "  ERROR\tdeep" << std::optional<QString>("deep");
    QTest::newRow("lower case is no error") << "error: x" << std::optional<QString>();
    QTest::newRow("none") << "all good\n" << std::optional<QString>();
    QTest::newRow("empty") << "" << std::optional<QString>();
}

void StudioRunnersTest::cliError()
{
    QFETCH(QString, output);
    QFETCH(std::optional<QString>, message);
    QCOMPARE(cliErrorLine(output), message);
}

void StudioRunnersTest::cliLastAnswers()
{
    using Answer = std::variant<std::monostate, QJsonObject, QString>;
    QCOMPARE(cliLastAnswer("{\"a\":1}\nERROR  gone\n"), Answer(QString("gone")));
    QCOMPARE(cliLastAnswer("ERROR first\n\x1b[32m{\"a\":1}\n"), Answer(QString("first")));   // a coloured line is no JSON
    QCOMPARE(cliLastAnswer("ERROR first\n {\"a\":1}\nDone\n"), Answer(QJsonObject{{"a", 1}}));
    QCOMPARE(cliLastAnswer("\x1b[31mERROR\x1b[0m: broke"), Answer(QString(": broke")));
    QCOMPARE(cliLastAnswer("nothing\n"), Answer(std::monostate{}));
}


void StudioRunnersTest::titles_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::newRow("entities and white space") << "<html><TITLE lang=en>  Acme &amp;\n  Co  </title>" << std::optional<QString>("Acme & Co");
    QTest::newRow("all six entities") << "<title>&lt;a&gt; &quot;b&quot; &#39;c&apos;</title>" << std::optional<QString>("<a> \"b\" 'c'");
    QTest::newRow("nbsp stays") << "<title>a&nbsp;b</title>" << std::optional<QString>("a&nbsp;b");
    QTest::newRow("cut to 120") << "<title>" + QString(200, 'x') + "</title>" << std::optional<QString>(QString(120, 'x'));
    QTest::newRow("empty") << "<title></title>" << std::optional<QString>();
    QTest::newRow("blank") << "<title> \n\t </title>" << std::optional<QString>();
    QTest::newRow("none") << "<h1>no title</h1>" << std::optional<QString>();
    QTest::newRow("after the scanned start") << QString(65536, 'a') + "<title>late</title>" << std::optional<QString>();
    // 65,536 user-perceived characters, not code units: 65,000 accented letters (130,000
    // code units) leave the title within reach; 65,530 do not.
    QTest::newRow("graphemes count, not code units")
        << QString("e\u0301").repeated(65000) + "<title>ok</title>" << std::optional<QString>("ok");
    QTest::newRow("graphemes past the start") << QString("e\u0301").repeated(65530) + "<title>ok</title>"
                                              << std::optional<QString>();
}

void StudioRunnersTest::titles()
{
    QFETCH(QString, html);
    QFETCH(std::optional<QString>, title);
    QCOMPARE(sitepanel::pageTitle(html), title);
}

void StudioRunnersTest::favicons_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("base");
    QTest::addColumn<std::optional<QString>>("icon");
    const QString base = "https://shop.test/blog/post/";
    QTest::newRow("shortcut icon, root-relative") << R"(<link rel="stylesheet" href="/app.css"><link rel="shortcut icon" href="/favicon.ico">)"
                                                  << base << std::optional<QString>("https://shop.test/favicon.ico");
    QTest::newRow("touch icon only when alone")
        << R"(<link rel="apple-touch-icon" href="/t.png"><link rel='icon' href='img/i.png'>)" << base
        << std::optional<QString>("https://shop.test/blog/post/img/i.png");
    QTest::newRow("first of two touch icons")
        << R"(<link rel="apple-touch-icon" href="/a.png"><link rel="apple-touch-icon-precomposed" href="/b.png">)" << base
        << std::optional<QString>("https://shop.test/a.png");
    QTest::newRow("mask icon first wins") << R"(<link rel="mask-icon" href="/m.svg"><link rel="icon" href="/i.png">)" << base
                                          << std::optional<QString>("https://shop.test/m.svg");
    QTest::newRow("unquoted, spaces trimmed") << R"(<LINK REL=icon HREF=" /x.ico ">)" << base << std::optional<QString>("https://shop.test/x.ico");
    QTest::newRow("absolute unchanged") << R"(<link rel="icon" href="https://cdn.example/i.png">)" << base
                                        << std::optional<QString>("https://cdn.example/i.png");
    QTest::newRow("data-rel judged first") << R"(<link data-rel="stylesheet" rel="icon" href="/i.png">)" << base << std::optional<QString>();
    QTest::newRow("blank href skipped") << R"(<link rel="icon" href="  "><link rel="icon" href="/2.png">)" << base
                                        << std::optional<QString>("https://shop.test/2.png");
    QTest::newRow("no icon") << R"(<link rel="stylesheet" href="/a.css">)" << base << std::optional<QString>();
}

void StudioRunnersTest::favicons()
{
    QFETCH(QString, html);
    QFETCH(QString, base);
    QFETCH(std::optional<QString>, icon);
    QCOMPARE(sitepanel::faviconUrl(html, QUrl(base)), icon);
}

void StudioRunnersTest::localPages()
{
    QVERIFY(sitepanel::isLocalPageUrl(QUrl("https://shop.test/"), "test"));
    QVERIFY(sitepanel::isLocalPageUrl(QUrl("http://a.b.TEST:8080/x"), "test"));
    QVERIFY(sitepanel::isLocalPageUrl(QUrl("http://127.0.0.1:5173/"), "test"));
    QVERIFY(sitepanel::isLocalPageUrl(QUrl("http://[::1]/"), "test"));
    QVERIFY(sitepanel::isLocalPageUrl(QUrl("http://localhost/"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("https://example.com/"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("https://shop.test.example.com/"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("https://test/"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("http://10.0.0.5/"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("file:///etc/passwd"), "test"));
    QVERIFY(!sitepanel::isLocalPageUrl(QUrl("https://shop.test/"), ""));
}

void StudioRunnersTest::devEvents_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");   // the variant's index, -1 for no event
    QTest::newRow("start") << R"({"v":1,"type":"start","label":"web","pid":3})" << 0;
    QTest::newRow("control codes in front") << "\x1b[32m" R"({"v":1,"type":"exit","label":"web","code":1})" << 2;
    QTest::newRow("done needs no label") << R"({"v":1,"type":"done"})" << 6;
    QTest::newRow("no version") << R"({"type":"start","label":"web"})" << -1;
    QTest::newRow("version as text") << R"({"v":"1","type":"start","label":"web"})" << -1;
    QTest::newRow("unknown type") << R"({"v":1,"type":"paused","label":"web"})" << -1;
    QTest::newRow("no label") << R"({"v":1,"type":"restarting"})" << -1;
    QTest::newRow("label not text") << R"({"v":1,"type":"error","label":5})" << -1;
    QTest::newRow("output without text") << R"({"v":1,"type":"output","label":"web"})" << -1;
    QTest::newRow("plain text") << "Starting the stack..." << -1;
    QTest::newRow("array") << R"([{"v":1,"type":"done"}])" << -1;
}

void StudioRunnersTest::devEvents()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    OstrelDevSession session;
    const auto events = session.parseOutput(line + "\n");
    QCOMPARE(events.isEmpty() ? -1 : int(events[0].index()), kind);
    // Defaults: an output's stream and an error's message.
    const auto more = session.parseOutput(R"({"v":1,"type":"output","label":"a","text":"x"})" "\n" R"({"v":1,"type":"error","label":"a"})" "\n");
    QCOMPARE(std::get<dev::Output>(more[0]).stream, QString("stdout"));
    QCOMPARE(std::get<dev::Error>(more[1]).message, QString("Failed to spawn."));
}

void StudioRunnersTest::yerrowResults_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("object, exit 0") << 0 << R"({"result":"42"})" << "warn"
                                    << QJsonObject{{"type", "yerrow.result"}, {"success", true}, {"data", QJsonObject{{"result", "42"}}}};
    QTest::newRow("plain text, exit 0") << 0 << "hello" << ""
                                        << QJsonObject{{"type", "yerrow.result"}, {"success", false}, {"error", "hello"}, {"partial", "hello"}};
    QTest::newRow("array, exit 0") << 0 << "[1]" << ""
                                   << QJsonObject{{"type", "yerrow.result"}, {"success", false}, {"error", "[1]"}, {"partial", "[1]"}};
    QTest::newRow("object, exit 1: stderr wins") << 1 << R"({"a":1})" << "boom"
                                                 << QJsonObject{{"type", "yerrow.result"}, {"success", false}, {"error", "boom"}, {"partial", R"({"a":1})"}};
    QTest::newRow("silent failure") << 255 << "" << ""
                                    << QJsonObject{{"type", "yerrow.result"}, {"success", false}, {"error", "yerrow.phar exited with code 255"}};
}

void StudioRunnersTest::yerrowResults()
{
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QJsonObject, expected);
    QCOMPARE(YerrowRunner::resultMessage(status, out, err), expected);
}

// The server is found on, and runs with, the PATH Studio's programs share, not this
// process's; missing, the message names where it looked.
void StudioRunnersTest::languageServerRunsFromTheStudiosPath()
{
    QTemporaryDir bin, site;
    QVERIFY(bin.isValid() && site.isValid());
    const QString record = bin.path() + "/path-seen";
    writeFile(bin.path() + "/fake-language-server", "#!/bin/sh\nprintf '%s' \"$PATH\" > '" + record.toUtf8() + "'\nexec cat >/dev/null\n");
    QVERIFY(QFile::setPermissions(bin.path() + "/fake-language-server", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString studioPath = bin.path() + ":/usr/bin:/bin";
    QVERIFY(!qEnvironmentVariable("PATH").contains(bin.path()));

    QList<QJsonObject> said;
    LspBridge::Command command;
    command.program = "fake-language-server";
    command.arguments = {};
    command.searchPath = [&studioPath] { return studioPath; };
    {
        LspBridge bridge(command, [&said](const QJsonObject& out) { said << out; }, [](const QString&) {});
        bridge.start(site.path());
        QCOMPARE(said.value(0).value("type").toString(), QString("lsp.ready"));
        QTRY_COMPARE(QString::fromUtf8([&record] { QFile f(record); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }()),
                     studioPath);
        bridge.stop();
    }

    said.clear();
    command.searchPath = [] { return QString("/nowhere/bin:/usr/bin"); };
    LspBridge missing(command, [&said](const QJsonObject& out) { said << out; }, [](const QString&) {});
    missing.start(site.path());
    QCOMPARE(said.value(0).value("type").toString(), QString("lsp.error"));
    QCOMPARE(said.value(0).value("error").toString(), LspBridge::missingText("fake-language-server", "/nowhere/bin:/usr/bin"));
    QVERIFY(said.value(0).value("error").toString().contains("/nowhere/bin:/usr/bin"));
    QVERIFY(said.value(0).value("error").toString().endsWith("Install the npm package intelephense (npm install -g intelephense)."));
}

QTEST_GUILESS_MAIN(StudioRunnersTest)
#include "tst_studio_runners.moc"
