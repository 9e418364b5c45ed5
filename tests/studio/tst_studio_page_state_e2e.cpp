// The studio page tells the truth about its state, in a real browser over http and over
// https: the page, the build dashboard and the widget served by nginx and the user's
// PHP-FPM, their sockets through nginx to the internal API server, whose orchestrator
// runs the sites' sessions against the real sidecar. While the browser works through the
// page, the test takes parts away under it at the page's request (the sidecar, Zenk's own
// API server) and gives them back, so the page is seen as a person sees it then: what it
// says in its header, beside each panel that needs the engine, in its status line; how a
// failing Vite, a failing dev command and a PHP version that cannot be installed read;
// the chat's error lines after a reconnect; the dashboard's menus while the engine is
// down, and its header at a narrow width; the widget's panel over a WordPress-like page.
// Screenshots, light and dark, go to test-output/studio_page_state_e2e/<scheme>.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/Shell.h"
#include "core/ZenkConfig.h"
#include "runtimes/PhpVersion.h"
#include "services/ServicesManager.h"
#include "sites/SiteAddress.h"
#include "sites/SiteTool.h"
#include "startup/Zenk.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/BrowserRun.h"
#include "tests/support/e2e/ServiceStack.h"
#include "tests/support/e2e/StudioApiEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace zenk;

namespace {

const QString kSidecarToken = QStringLiteral("st0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");

// The WordPress-like page the widget is photographed over: a theme's full-width blocks,
// its own rules for sections and lists, a fixed footer bar in the badge's corner.
const char* const kWordPressPage = R"(<!DOCTYPE html>
<html lang="en-US">
<head>
<meta charset="UTF-8">
<title>Just another WordPress site</title>
<style>
body { margin: 0; font: 18px/1.7 Georgia, serif; color: #1e1e1e; background: #f9f9f9; }
header.wp-block-template-part { padding: 24px 48px; background: #fff; border-bottom: 1px solid #ddd; }
.wp-site-blocks section { padding: 40px 48px; }
section h2 { font-size: 42px; margin: 0 0 12px; }
ul, li { list-style: square; margin: 0; padding: 0 0 0 1em; }
button { all: unset; }
.wp-block-cover { min-height: 420px; background: linear-gradient(135deg, #c7d2fe, #fde68a); }
footer.site-footer { position: fixed; left: 0; right: 0; bottom: 0; padding: 12px 48px; background: #111; color: #eee; }
@media (prefers-color-scheme: dark) { body { background: #111; color: #eee; } header.wp-block-template-part { background: #1b1b1b; } }
</style>
</head>
<body class="home blog wp-embed-responsive">
<div class="wp-site-blocks">
<header class="wp-block-template-part"><p class="wp-block-site-title"><a href="/">My WordPress</a></p></header>
<main>
<section class="wp-block-cover"><h2>Hello world!</h2>
<p>Welcome to WordPress. This is your first post. Edit or delete it, then start writing! Lorem ipsum dolor sit amet,
consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam,
quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</p>
<ul><li>Sample Page</li><li>Uncategorized</li><li>Recent Comments</li></ul></section>
<section><h2>Recent Posts</h2><p>Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat
nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est
laborum. Sed ut perspiciatis unde omnis iste natus error sit voluptatem accusantium doloremque laudantium.</p></section>
</main>
</div>
<footer class="site-footer">Proudly powered by WordPress</footer>
</body>
</html>
)";

QStringList texts(const QJsonValue& list)
{
    QStringList all;
    for (const QJsonValue& v : list.toArray()) all << v.toString();
    return all;
}

} // namespace

class StudioPageStateE2E : public QObject {
    Q_OBJECT
public:
    StudioPageStateE2E() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    std::shared_ptr<test::StudioApiEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    std::unique_ptr<test::SidecarProcess> m_sidecar;
    std::unique_ptr<DevtoolsClient> m_client;
    std::unique_ptr<DevtoolsOrchestrator> m_studio;
    QString m_sites;
    quint16 m_http = 0;
    quint16 m_https = 0;
    quint16 m_sidecarPort = 0;
    // Every reason the sidecar client gave for an error, in order.
    QStringList m_engineErrors;

    QString certificate(const QString& site) const { return Paths::kestroCertificatesPath() + site + ".test.crt"; }

    // A site as a person's project: a page that dumps nothing, a PHP file with a syntax
    // error, a WordPress-like page, and Vite set up to fail (its configuration throws), all
    // in a git repository.
    void makeSite(const QString& name)
    {
        const QString at = m_sites + "/" + name;
        QVERIFY(test::writeFile(at + "/index.php", "<?php echo 'state';\n"));
        QVERIFY(test::writeFile(at + "/wp.php", kWordPressPage));
        QVERIFY(test::writeFile(at + "/usage.php", "<?php\n$total = 1;\n$price = ;\necho $total;\n"));
        QVERIFY(test::writeFile(at + "/package.json",
                                "{\"private\": true, \"type\": \"module\", \"scripts\": {\"dev\": \"vite\"},"
                                " \"devDependencies\": {\"vite\": \"6.4.6\"}}\n"));
        QVERIFY(test::writeFile(at + "/vite.config.js", "throw new Error('the test site\\'s Vite set-up is broken');\n"));
        QVERIFY(test::writeFile(at + "/.gitignore", "node_modules/\npublic/hot\n"));
        // Vite comes from the PATH: the global package stands in for the project's dependency.
        const QString globalVite = QFileInfo(QStandardPaths::findExecutable("vite")).canonicalFilePath();
        QDir().mkpath(at + "/node_modules");
        QVERIFY(QFile::link(globalVite.left(globalVite.indexOf("/vite/") + 5), at + "/node_modules/vite"));
        test::git(at, {"init", "-q", "-b", "main"});
        test::git(at, {"add", "-A"});
        test::git(at, {"commit", "-q", "-m", "first"});
    }

    // The framework's dev command, as a site gets it with its packages: this one starts its
    // server and fails at once.
    bool addDevCommand(const QString& name)
    {
        const QString at = m_sites + "/" + name;
        return test::writeFile(at + "/ostrel",
                               "<?php\n"
                               "if (($argv[1] ?? '') !== 'dev') exit(1);\n"
                               "$say = function (array $e) { echo json_encode(['v' => 1] + $e), \"\\n\"; flush(); };\n"
                               "$say(['type' => 'start', 'label' => 'server', 'pid' => getmypid(), 'command' => 'php -S']);\n"
                               "$say(['type' => 'output', 'label' => 'server', 'stream' => 'stderr',\n"
                               "      'text' => \"Address already in use\\n\"]);\n"
                               "exit(1);\n")
               && test::writeFile(at + "/vendor/torvane/framework/src/Glimmant/Foundation/Console/DevCommand.php",
                                  "<?php // protected $signature = 'dev {--json}';\n")
               && QDir().mkpath(at + "/node_modules/@torvane/multiplex");
    }

    // What the page asks of the test while it runs: each request is a file "ask-<what>" in
    // `folder`; the answer "done-<what>" carries a line for the page (a reason, or "ok").
    QString answer(const QString& what, const QString& site)
    {
        if (what == "stop-sidecar") {
            m_sidecar->kill();
            test::waitFor([&] { return m_studio->lastStatus().state != DevtoolsClient::State::open && !m_studio->lastError().isEmpty(); },
                          20000);
            return m_studio->lastError();
        }
        if (what == "start-sidecar") return m_sidecar->start(m_sidecarPort) ? "ok" : "the sidecar did not start again";
        if (what == "stop-zenk") {
            m_server->stop();
            return "ok";
        }
        if (what == "start-zenk") {
            m_server->start();
            return m_server->status() == InternalAPIServer::Status::active ? "ok" : "the API server did not start again";
        }
        if (what == "add-dev-command") return addDevCommand(site) ? "ok" : "the dev command could not be written";
        return "unknown request " + what;
    }

    // Runs a browser script while answering its requests.
    std::expected<QJsonObject, QString> runWithControl(const QString& script, QStringList arguments, const QString& site,
                                                       const QString& control)
    {
        QDir(control).removeRecursively();
        QDir().mkpath(control);
        QTimer poll;
        poll.setInterval(100);
        connect(&poll, &QTimer::timeout, this, [&] {
            for (const QString& ask : QDir(control).entryList({"ask-*"}, QDir::Files)) {
                const QString what = ask.mid(4);
                QFile::remove(control + "/" + ask);
                const QString said = answer(what, site);
                test::writeFile(control + "/done-" + what, said.toUtf8());
            }
        });
        poll.start();
        arguments << "--control" << control;
        return test::runBrowserScript(script, arguments, {.timeoutMs = 540000});
    }

private slots:
    void initTestCase()
    {
        ZENK_REQUIRE_INSTALLED(test::missingBrowserParts().isEmpty(), test::missingBrowserParts());
        const QString php = QStandardPaths::findExecutable("php8.2");
        ZENK_REQUIRE_INSTALLED(!php.isEmpty(), "php8.2 is not installed (scripts/setup installs it)");
        ZENK_REQUIRE_INSTALLED(!QStandardPaths::findExecutable("intelephense").isEmpty(),
                               "intelephense is not installed; scripts/setup installs the pinned version");
        ZENK_REQUIRE_INSTALLED(!QStandardPaths::findExecutable("vite").isEmpty() && !QStandardPaths::findExecutable("npm").isEmpty(),
                               "vite or npm is not installed; scripts/setup installs the pinned vite");
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "php8.2", "curl", "git", "openssl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        m_sites = test::testRoot() + "/My Sites";
        makeSite("plain");
        makeSite("sealed");
        // A project whose folder name cannot be a host name: listed without an address.
        QVERIFY(test::writeFile(m_sites + "/My Shop/index.php", "<?php echo 'shop';\n"));
        const auto ready = m_stack.setUp({.sitesPath = m_sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_http = m_stack.ports().http;
        m_https = m_stack.ports().https;
        Zenk::installCliTools();
        SiteTool::runQuietly({"secure", "sealed"}, {m_sites + "/sealed", {}});
        QVERIFY2(QFileInfo::exists(certificate("sealed")), "the tool made no certificate for the secured site");

        // The studio pages installed where the widget updater puts them; the studio and its
        // badge on.
        test::mustCopyFiles(QStringLiteral(ZENK_STUDIO_PAGES_DIR), Paths::aiWidgetPath());
        ZenkConfig::update([](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = Paths::aiWidgetPath();
            config.aiAssistant.enabled = true;
        });
        Zenk::writeStudioNginxConfig();

        // PHP 8.3 is not installed, and its download host refuses every connection.
        QVERIFY(PhpVersion::find("8.3") && !PhpVersion::find("8.3")->isInstalled());
        const QString nowhere = QString("http://127.0.0.1:%1/").arg(test::freePort());
        qputenv("ZENK_PHP_DOWNLOAD_URL", nowhere.toUtf8());
        qputenv("ZENK_PHP_UPDATE_API_URL", nowhere.toUtf8());

        m_sidecarPort = test::freePort();
        m_sidecar = std::make_unique<test::SidecarProcess>(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kSidecarToken);
        QVERIFY(m_sidecar->start(m_sidecarPort));
        m_client = std::make_unique<DevtoolsClient>("127.0.0.1", m_sidecarPort,
                                                    [] { return std::optional<QString>(kSidecarToken); });
        // The engine comes back quickly in a test: its pauses are short.
        m_client->setDelayUnitMs(200);
        DevtoolsOrchestrator::Environment studioEnv;
        const QString sites = m_sites;
        studioEnv.parkedFolders = [sites] { return QStringList{sites}; };
        const DevtoolsOrchestrator::Environment application = DevtoolsOrchestrator::applicationEnvironment();
        studioEnv.workspace = application.workspace;
        studioEnv.loadWorkspaces = application.loadWorkspaces;
        studioEnv.buildDashboard = application.buildDashboard;
        m_studio = std::make_unique<DevtoolsOrchestrator>(studioEnv, m_client.get());
        m_client->onMessage = [this](const QJsonValue& m) { m_studio->routeSidecarMessage(m); };
        m_client->onStatusChange = [this](const DevtoolsClient::Status& s) {
            if (s.state == DevtoolsClient::State::error) m_engineErrors << s.message;
            m_studio->clientStatusChanged(s);
        };

        runners::RunnerEnvironment runners = runners::RunnerEnvironment::application();
        runners.phpBinary = [php](const QString&) { return std::optional<QString>(php); };
        runners.siteAutoStart = [](const QString&) { return false; };
        runners.lsp.searchPath = [] { return qEnvironmentVariable("PATH"); };
        runners::RunnerHub::of(*m_studio).setEnvironment(runners);
        runners::RunnerHub::of(*m_studio).setViteTimeouts(60000, 5000);

        m_env = std::make_shared<test::StudioApiEnvironment>();
        m_env->studio = m_studio.get();
        m_server = std::make_unique<InternalAPIServer>(m_env);
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);

        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QByteArray page;
        QVERIFY2(test::waitFor([&] {
            page = test::fetchWhileServing(QString("http://plain.test:%1/wp.php").arg(m_http)).text;
            return page.startsWith("HTTP/1.1 200") && page.contains("/zenk-studio/loader.js");
        }, 30000),
                 page.constData());
    }

    void thePageTellsTheTruthAboutItsState_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http") << "http";
        QTest::newRow("https") << "https";
    }
    void thePageTellsTheTruthAboutItsState()
    {
        QFETCH(QString, scheme);
        const bool secure = scheme == "https";
        const QString site = secure ? "sealed" : "plain";
        const QString origin = secure ? QString("https://sealed.test:%1").arg(m_https) : QString("http://plain.test:%1").arg(m_http);
        const auto key = test::publicKeyHash(certificate("sealed"));
        QVERIFY2(key, key ? "" : qPrintable(key.error()));
        const QString shots = QStringLiteral(ZENK_TEST_OUTPUT_DIR) + "/" + scheme;
        QDir(shots).removeRecursively();
        QVERIFY(QDir().mkpath(shots));

        const auto run = runWithControl("studio-state.mjs",
                                        {"--url", origin + "/zenk-studio/", "--dashboard", origin + "/zenk-studio/dashboard.html",
                                         "--widget", origin + "/wp.php", "--php", "usage.php", "--shots", shots, "--spki", *key},
                                        site, QDir::tempPath() + "/zenk-page-state-" + scheme);
        QVERIFY2(run, run ? "" : qPrintable(run.error()));
        const QByteArray seen = QJsonDocument(*run).toJson(QJsonDocument::Indented);
        // What the page showed, beside its screenshots, for whoever looks at them.
        QVERIFY(test::writeFile(shots + "/seen.json", seen));
        QCOMPARE(run->value("secure").toBool(), secure);

        // The header names the engine's state: running, then not running with the
        // application's reason, then running again.
        QCOMPARE(run->value("engineUp").toString(), QString("Studio engine running"));
        // The reason is the application's latest: the client's first error when the
        // socket dropped, then its reconnect attempts' own.
        const QJsonObject down = run->value("engineDown").toObject();
        const QString header = down.value("header").toString();
        QVERIFY2(header.startsWith("Studio engine not running: "), seen.constData());
        // Between attempts the header adds that it tries again; the reason is the same.
        QString reason = header.mid(QString("Studio engine not running: ").size());
        if (reason.endsWith(QString::fromUtf8(" — trying again…")))
            reason.chop(QString::fromUtf8(" — trying again…").size());
        QVERIFY2(m_engineErrors.contains(reason), qPrintable(reason + " | " + m_engineErrors.join(" | ")));
        // While it is down the page still says it is connected to Zenk: both are true.
        QCOMPARE(down.value("status").toString(), QString("Connected"));
        // Every part that needs the engine says so, with the reason, instead of failing
        // silently.
        const QJsonObject notes = down.value("notes").toObject();
        // The reason's own full stop ends the sentence: never two.
        const QString because = ", which is not running: " + QString(reason).remove(QRegularExpression("[.!]+$")) + ".";
        QCOMPARE(notes.value("editor").toString(), "Opening and saving files needs the studio engine" + because);
        QCOMPARE(notes.value("processes").toString(),
                 "Running the dev command, Vite, the log tail and the queue worker needs the studio engine" + because);
        QCOMPARE(notes.value("workspaces").toString(), "Creating and deleting workspaces needs the studio engine" + because);
        QCOMPARE(notes.value("chat").toString(), "The agent's chat needs the studio engine" + because);
        QCOMPARE(notes.value("terminal").toString(), "The terminal needs the studio engine" + because);
        // A panel that does not need it says nothing of it.
        QCOMPARE(notes.value("repl").toString(), QString());
        // A file opened meanwhile: the application's reason stays on screen, long after a
        // passing notice would have gone, until dismissed.
        QVERIFY2(down.value("openError").toString().startsWith("Could not open index.php: "), seen.constData());
        // The editor does not show another file's text under the name it could not open.
        QCOMPARE(down.value("editorPath").toString(), QString("index.php (not opened)"));
        QVERIFY2(down.value("openErrorAfterSeconds").toBool(), seen.constData());
        QVERIFY2(down.value("openErrorDismissed").toBool(), seen.constData());
        QCOMPARE(run->value("engineBack").toString(), QString("Studio engine running"));

        // Zenk's own server gone: the drop and the retries have words of their own, never
        // a refusal, and the page connects again by itself.
        const QStringList whileDown = texts(run->value("zenkDown"));
        QVERIFY2(whileDown.contains("The connection to Zenk was lost — reconnecting…"), seen.constData());
        QVERIFY2(whileDown.contains("Zenk is not reachable (status 502) — trying again…"), seen.constData());
        for (const QString& line : whileDown) QVERIFY2(!line.contains("refused"), qPrintable(line));
        QCOMPARE(run->value("zenkBack").toString(), QString("Connected"));
        // The chat keeps both what was asked and what went wrong over the reconnect.
        const QJsonObject chat = run->value("chat").toObject();
        QVERIFY2(!texts(chat.value("errorsBefore")).isEmpty(), seen.constData());
        QCOMPARE(texts(chat.value("errorsAfter")), texts(chat.value("errorsBefore")));
        QCOMPARE(texts(chat.value("promptsAfter")), texts(chat.value("promptsBefore")));
        QVERIFY2(!texts(chat.value("promptsAfter")).isEmpty(), seen.constData());

        // A failing Vite: its output, then Failed with its exit in words, never Stopped.
        const QJsonObject vite = run->value("vite").toObject();
        QCOMPARE(vite.value("state").toString(), QString("Failed"));
        QCOMPARE(vite.value("why").toString(), QString("Vite stopped because it exited with code 1."));
        // From the Start on (the first state is the one before it).
        QVERIFY2(!texts(vite.value("states")).mid(1).contains("Stopped"), seen.constData());
        QVERIFY2(vite.value("output").toString().contains("[exited with code 1]"), seen.constData());
        // The dev command: first absent, and the panel says why; then present and failing.
        const QJsonObject dev = run->value("dev").toObject();
        QCOMPARE(dev.value("absent").toString(), QString("This site has no dev command in its package.json / composer.json."));
        QCOMPARE(dev.value("state").toString(), QString("Failed"));
        QCOMPARE(dev.value("why").toString(), QString("The dev command stopped because it exited with code 1."));
        QVERIFY2(!texts(dev.value("states")).mid(1).contains("Stopped"), seen.constData());

        // PHP 8.3 chosen in the Site panel: the installer's reason, in words.
        const QString isolate = run->value("isolate").toString();
        QVERIFY2(isolate.startsWith("Could not switch the site to PHP 8.3: Failed to install PHP 8.3: "), qPrintable(isolate));
        QVERIFY2(isolate.size() > QString("Could not switch the site to PHP 8.3: Failed to install PHP 8.3: ").size() + 3,
                 qPrintable(isolate));
        QVERIFY2(!isolate.contains("isolate"), qPrintable(isolate));
        QCOMPARE(run->value("isolateAlert").toString(), isolate);

        // The language server's message and its source apart.
        const QJsonObject diagnostic = run->value("diagnostic").toObject();
        QVERIFY2(diagnostic.value("text").toString().endsWith(" (intelephense)"), seen.constData());
        QVERIFY2(!diagnostic.value("text").toString().contains(".intelephense"), seen.constData());

        // The dashboard: named as every entry point names it, each project a link or a
        // reason, an empty model menu that says why, one state for the providers, one line
        // of header at 1,060 px.
        const QJsonObject board = run->value("dashboard").toObject();
        QCOMPARE(board.value("title").toString(), QString("Zenk Studio"));
        QCOMPARE(board.value("heading").toString(), QString("Zenk Studio"));
        QCOMPARE(board.value("noAddress").toString(), *siteAddressProblem("My Shop"));
        QVERIFY2(board.value("unlinked").toArray().size() == 1, seen.constData());
        const QString bare = QString(reason).remove(QRegularExpression("[.!]+$"));
        QCOMPARE(board.value("modelsNote").toString(), "No models: the studio engine is not running: " + bare + ".");
        QCOMPARE(texts(board.value("modelOptions")), QStringList{"No models"});
        QCOMPARE(board.value("providersNote").toString(), "The studio engine is not running: " + bare + ".");
        QVERIFY2(!board.value("providersNote").toString().contains("Waiting"), seen.constData());
        for (const QJsonValue& width : board.value("header").toArray()) {
            const QJsonObject at = width.toObject();
            QVERIFY2(at.value("rows").toInt() == 1 && !at.value("overflows").toBool(), seen.constData());
        }

        // The widget's panel over the WordPress-like page: a box of its own, on top.
        const QJsonObject widget = run->value("widget").toObject();
        QVERIFY2(widget.value("opaque").toBool(), seen.constData());
        QVERIFY2(widget.value("onTop").toBool(), seen.constData());
        QVERIFY2(widget.value("bordered").toBool(), seen.constData());
        // One page error is recorded once, however many copies of the recorder the page has.
        QCOMPARE(widget.value("earlyErrors").toObject().value("recorded").toInt(), 1);

        const QStringList shotFiles = texts(run->value("shots"));
        QVERIFY2(shotFiles.size() >= 12, seen.constData());
        for (const QString& shot : shotFiles) QVERIFY2(QFileInfo(shot).size() > 5000, qPrintable(shot));
        QVERIFY2(run->value("console").toArray().isEmpty(), seen.constData());
    }

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        if (m_client) m_client->disconnectFromSidecar();
        m_stack.stop();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(StudioPageStateE2E)
#include "tst_studio_page_state_e2e.moc"
