// A studio page's whole road through the real web stack: nginx and the user's PHP-FPM
// serve a parked site, the page asks the site for its socket token (signed by the PHP
// minter with the API server's key), opens the studio socket through nginx to the
// internal API server, whose orchestrator runs the site's session against the real
// sidecar with a stand-in agent. Refused along the way: a token asked for cross-site or
// by no page of the site, a socket without a token, a token used twice, and everything a
// second local user asks for, token or not. Every entry point's "/zenk-studio?from=…"
// reaches the studio page, with the badge in the site's pages or without.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "api/InternalAPIServer.h"
#include "capture/logs/LogViewText.h"
#include "core/Paths.h"
#include "core/Shell.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "sites/SiteTool.h"
#include "desktop/WorkspaceRegistry.h"
#include "siteswindow/browser/SitesBrowserTexts.h"
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "startup/Zenk.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/BrowserRun.h"
#include "tests/support/e2e/ServiceStack.h"
#include "tests/support/e2e/StudioApiEnvironment.h"
#include "wizard/WizardViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QTest>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace zenk;
namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

const QString kSidecarToken = QStringLiteral("ngx0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");

// A browser page's studio socket: a WebSocket to nginx on 127.0.0.1 with the site's
// Host and Origin headers as a browser on that site sends them. Its frames are read on a
// thread of its own and kept in order.
class PageSocket {
public:
    ~PageSocket() { close(); }

    // The handshake's HTTP status: 101 when the socket is open, 0 when there was no
    // answer. The handshake runs on the socket's thread; this one turns its event loop
    // meanwhile, since the server it reaches may answer through it.
    int open(quint16 port, const QString& host, const QString& target, const QString& origin)
    {
        m_ws.set_option(beast::websocket::stream_base::decorator(
            [origin = origin.toStdString()](beast::websocket::request_type& request) {
                request.set(beast::http::field::origin, origin);
            }));
        std::atomic<int> status{-1};
        const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
        m_ws.next_layer().async_connect(server, [this, &status, host = host.toStdString(),
                                                 target = target.toStdString()](beast::error_code error) {
            if (error) {
                status = 0;
                return;
            }
            m_ws.async_handshake(m_response, host, target, [this, &status](beast::error_code error) {
                if (error) {
                    status = int(m_response.result_int());
                    return;
                }
                read();
                status = 101;
            });
        });
        m_thread = std::thread([this] { m_io.run(); });
        test::waitFor([&] { return status != -1; }, 15000);
        if (status != 101) close();
        return status;
    }

    // Sends one text frame and waits until it is written.
    bool send(const QJsonObject& message)
    {
        auto text = std::make_shared<std::string>(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
        std::promise<bool> written;
        auto done = written.get_future();
        asio::post(m_io, [this, text, &written] {
            m_ws.text(true);
            m_ws.async_write(asio::buffer(*text), [text, &written](beast::error_code error, std::size_t) {
                written.set_value(!error);
            });
        });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    }

    QList<QJsonObject> frames() const
    {
        std::lock_guard guard(m_lock);
        return m_frames;
    }

    QList<QJsonObject> ofType(const QString& type) const
    {
        std::lock_guard guard(m_lock);
        QList<QJsonObject> list;
        for (const auto& f : m_frames)
            if (f.value("type").toString() == type) list.append(f);
        return list;
    }
    bool closedByServer() const
    {
        std::lock_guard guard(m_lock);
        return m_ended;
    }

    void close()
    {
        if (!m_thread.joinable()) return;
        asio::post(m_io, [this] {
            beast::error_code ignored;
            m_ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            m_ws.next_layer().close(ignored);
            m_work.reset();
        });
        m_thread.join();
    }

private:
    void read()
    {
        m_ws.async_read(m_buffer, [this](beast::error_code error, std::size_t) {
            std::lock_guard guard(m_lock);
            if (error) {
                m_ended = true;
                return;
            }
            const auto data = m_buffer.data();
            m_frames.append(QJsonDocument::fromJson(QByteArray(static_cast<const char*>(data.data()), qsizetype(data.size()))).object());
            m_buffer.consume(m_buffer.size());
            read();
        });
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    beast::websocket::stream<asio::ip::tcp::socket> m_ws{m_io};
    beast::websocket::response_type m_response;
    beast::flat_buffer m_buffer;
    std::thread m_thread;
    mutable std::mutex m_lock;
    QList<QJsonObject> m_frames;
    bool m_ended = false;
};

struct Minted {
    QByteArray statusLine;
    QJsonObject body;
};

} // namespace

class StudioNginxE2E : public QObject {
    Q_OBJECT
public:
    StudioNginxE2E() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    std::shared_ptr<test::StudioApiEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    std::unique_ptr<test::SidecarProcess> m_sidecar;
    std::unique_ptr<DevtoolsClient> m_client;
    std::unique_ptr<DevtoolsOrchestrator> m_studio;
    QString m_shop;
    quint16 m_http = 0;
    quint16 m_https = 0;
    quint16 m_vitePort = 0;

    QString vaultCertificate() const { return Paths::kestroCertificatesPath() + "vault.test.crt"; }

    QString origin() const { return QString("http://shop.test:%1").arg(m_http); }

    // GET /zenk-studio/token on the site, with `headers` as the page's fetch sends them.
    Minted mint(const QStringList& headers)
    {
        QStringList options;
        for (const QString& h : headers) options << "-H" << h;
        const QByteArray answer = test::fetchWhileServing(origin() + "/zenk-studio/token", options).text;
        const qsizetype bodyAt = answer.indexOf("\r\n\r\n");
        return {answer.left(answer.indexOf("\r\n")), QJsonDocument::fromJson(answer.mid(bodyAt + 4)).object()};
    }

    // What a browser's fetch from the studio page sends over http: no fetch metadata, the
    // page in its Referer.
    QStringList pageHeaders() const { return {"Referer: " + origin() + "/zenk-studio/"}; }

    // The first line of the second user's answer for `target`.
    QByteArray asOtherUser(const QStringList& options, const QString& target)
    {
        const auto run = test::runAsOtherUser("curl", test::curlArguments(origin() + target, options, 5));
        if (!run) {
            qWarning() << run.error();
            return {};
        }
        return run->text.left(run->text.indexOf("\r\n"));
    }

    // Switches the badge in the site's pages on or off and waits until nginx serves the change.
    bool setBadge(bool on)
    {
        ZenkConfig::update([on](ZenkConfig& config) { config.aiAssistant.enabled = on; });
        Zenk::writeStudioNginxConfig();
        bool reloaded = false;
        Shell::reloadNginx([&reloaded] { reloaded = true; });
        if (!test::waitFor([&] { return reloaded; }, 20000)) return false;
        return test::waitFor([&] {
            const QByteArray page = test::fetchWhileServing(origin() + "/head.php").text;
            return page.startsWith("HTTP/1.1 200") && page.contains("/zenk-studio/loader.js") == on;
        }, 20000);
    }

    QString socketTarget(const QString& token) const
    {
        return "/__zenk/ai/ws?site=shop.test" + (token.isEmpty() ? QString() : "&token=" + token);
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "php8.2", "curl", "git", "openssl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        m_shop = sites + "/shop";
        QVERIFY(test::writeFile(m_shop + "/index.php", "<?php echo 'shop';\n"));
        // A page with a head, where the badge goes when it is on.
        QVERIFY(test::writeFile(m_shop + "/head.php", "<html><head><title>shop</title></head><body>shop</body></html>\n"));
        test::git(m_shop, {"init", "-q", "-b", "main"});
        test::git(m_shop, {"add", "-A"});
        test::git(m_shop, {"commit", "-q", "-m", "first"});
        // A second site, secured by the product's own tool: its pages are served over https.
        QVERIFY(test::writeFile(sites + "/vault/index.php", "<?php echo 'vault';\n"));
        test::git(sites + "/vault", {"init", "-q", "-b", "main"});
        test::git(sites + "/vault", {"add", "-A"});
        test::git(sites + "/vault", {"commit", "-q", "-m", "first"});
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_http = m_stack.ports().http;
        m_https = m_stack.ports().https;
        // The application's tools, installed as at its launch: the studio runs the zenk
        // tool from there to serve and delete workspaces.
        Zenk::installCliTools();
        const QString built = qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk";
        QVERIFY2(QFileInfo(Paths::binPath() + "zenk").isExecutable(), "the launch step installed no zenk tool");
        QCOMPARE(test::fileContents(Paths::binPath() + "zenk"), test::fileContents(built));
        SiteTool::runQuietly({"secure", "vault"}, {sites + "/vault", {}});
        QVERIFY2(QFileInfo::exists(vaultCertificate()), "the tool made no certificate for the secured site");

        // The studio pages installed where the widget updater puts them, the studio on.
        test::mustCopyFiles(QStringLiteral(ZENK_STUDIO_PAGES_DIR), Paths::aiWidgetPath());
        ZenkConfig::update([](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = Paths::aiWidgetPath();
        });
        Zenk::writeStudioNginxConfig();
        QVERIFY2(QFile::exists(Paths::configPath("error_pages") + "zenk-studio-widget.conf"),
                 "the studio widget's nginx location was not written");

        // The fixture's Vite listens where the test says (the sidecar's programs inherit it).
        m_vitePort = test::freePort();
        qputenv("ZENK_TEST_VITE_PORT", QByteArray::number(m_vitePort));
        m_sidecar = std::make_unique<test::SidecarProcess>(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kSidecarToken);
        QVERIFY(m_sidecar->start(test::freePort()));
        m_client = std::make_unique<DevtoolsClient>("127.0.0.1", m_sidecar->port,
                                                    [] { return std::optional<QString>(kSidecarToken); });
        DevtoolsOrchestrator::Environment studioEnv;
        studioEnv.parkedFolders = [sites] { return QStringList{sites}; };
        // The application's workspace registry and its reader of the tool's workspace info:
        // the workspaces the panel makes are the tool's, in the test's data folder.
        const DevtoolsOrchestrator::Environment application = DevtoolsOrchestrator::applicationEnvironment();
        studioEnv.workspace = application.workspace;
        studioEnv.loadWorkspaces = application.loadWorkspaces;
        studioEnv.removeWorkspace = application.removeWorkspace;
        studioEnv.unlinkSite = application.unlinkSite;
        studioEnv.watchWorkspaceRegistry = application.watchWorkspaceRegistry;
        studioEnv.readWorkspaceInfo = application.readWorkspaceInfo;
        studioEnv.workspaceBaseFromOrigin = application.workspaceBaseFromOrigin;
        m_studio = std::make_unique<DevtoolsOrchestrator>(studioEnv, m_client.get());
        m_client->onMessage = [this](const QJsonValue& m) { m_studio->routeSidecarMessage(m); };
        m_client->onStatusChange = [this](const DevtoolsClient::Status& s) { m_studio->clientStatusChanged(s); };

        m_env = std::make_shared<test::StudioApiEnvironment>();
        m_env->studio = m_studio.get();
        m_server = std::make_unique<InternalAPIServer>(m_env);
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
        QVERIFY(QFile::exists(Paths::configPath("studio-auth") + "key"));

        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QByteArray page;
        QVERIFY2(test::waitFor([&] {
            page = test::fetchWhileServing(origin() + "/").text;
            return page.startsWith("HTTP/1.1 200");
        }, 30000),
                 page.constData());
    }

    void theMinterRefusesWhatIsNotTheSitesOwnPage_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("no fetch metadata, no Referer") << QStringList() << QByteArray("403");
        QTest::newRow("cross-site") << QStringList{"Sec-Fetch-Site: cross-site"} << QByteArray("403");
        QTest::newRow("same-site subdomain") << QStringList{"Sec-Fetch-Site: same-site"} << QByteArray("403");
        QTest::newRow("foreign Origin") << QStringList{"Sec-Fetch-Site: same-origin", "Origin: http://evil.test"}
                                        << QByteArray("403");
        QTest::newRow("another site's page") << QStringList{"Referer: http://evil.test/"} << QByteArray("403");
    }
    void theMinterRefusesWhatIsNotTheSitesOwnPage()
    {
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, status);
        const Minted m = mint(headers);
        QVERIFY2(m.statusLine.contains(" " + status + " "), m.statusLine.constData());
        QVERIFY(!m.body.contains("token"));
        QVERIFY(!m.body.value("error").toString().isEmpty());
    }

    void thePagesSocketNeedsAFreshToken()
    {
        PageSocket without;
        QCOMPARE(without.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget({}), origin()), 403);

        const Minted m = mint(pageHeaders());
        QVERIFY2(m.statusLine.contains(" 200 "), m.statusLine.constData());
        const QString token = m.body.value("token").toString();
        QCOMPARE(m.body.value("site").toString(), QString("shop.test"));

        // The token is bound to its page's origin.
        PageSocket elsewhere;
        QCOMPARE(elsewhere.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(token), "http://evil.test"), 403);

        PageSocket first, second;
        QCOMPARE(first.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(token), origin()), 101);
        QCOMPARE(second.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(token), origin()), 403);
    }

    // The studio page's panels in a real browser, on a site of their own: Vite started and
    // stopped from Processes (the fixture's real vite through the real sidecar), a REPL
    // snippet run by php8.2 on the REPL archive, a diagnostic and a completion from
    // intelephense in the editor, and a search whose match opens in the editor. The
    // browser photographs every panel in light and dark into the test's output folder.
    void theStudioPanelsWork()
    {
        const QString php = QStandardPaths::findExecutable("php8.2");
        ZENK_REQUIRE_INSTALLED(!php.isEmpty(), "php8.2 is not installed (scripts/setup installs it)");
        ZENK_REQUIRE_INSTALLED(!QStandardPaths::findExecutable("intelephense").isEmpty(),
                               "intelephense is not installed; scripts/setup installs the pinned version");
        const QString globalVite = QFileInfo(QStandardPaths::findExecutable("vite")).canonicalFilePath();
        ZENK_REQUIRE_INSTALLED(!globalVite.isEmpty() && !QStandardPaths::findExecutable("npm").isEmpty(),
                               "vite or npm is not installed; scripts/setup installs the pinned vite");

        const QString site = test::testRoot() + "/My Sites/panels";
        test::mustCopyFiles(QStringLiteral(ZENK_STUDIO_FIXTURES "/vite-site"), site);
        // Vite comes from the PATH: the global package stands in for the project's dependency.
        QDir().mkpath(site + "/node_modules");
        QVERIFY(QFile::link(globalVite.left(globalVite.indexOf("/vite/") + 5), site + "/node_modules/vite"));
        QVERIFY(test::writeFile(site + "/vendor/autoload.php",
                                "<?php spl_autoload_register(function ($c) { if ($c === 'App\\Shop') require __DIR__ . '/../src/Shop.php'; });\n"));
        QVERIFY(test::writeFile(site + "/src/Shop.php", "<?php\nnamespace App;\nclass Shop { public static function name() { return 'The Shop'; } }\n"));
        QVERIFY(test::writeFile(site + "/src/Greeter.php", "<?php\nnamespace App;\nclass Greeter {\n"
                                "    public function greetWarmly(string $name): string { return \"Hi $name\"; }\n}\n"));
        // A call left half-typed: a syntax error for the diagnostics, a method to complete.
        QVERIFY(test::writeFile(site + "/usage.php", "<?php\nuse App\\Greeter;\n$g = new Greeter();\n$g->gre\n"));
        QVERIFY(test::writeFile(site + "/.gitignore", "node_modules/\npublic/hot\n"));
        test::git(site, {"init", "-q", "-b", "main"});
        test::git(site, {"add", "-A"});
        test::git(site, {"commit", "-q", "-m", "first"});

        runners::RunnerEnvironment runners = runners::RunnerEnvironment::application();
        runners.phpBinary = [php](const QString&) { return std::optional<QString>(php); };
        runners.siteAutoStart = [](const QString&) { return false; };
        runners.yerrowArchive = test::sourceDir() + "/resources/bin/yerrow.phar";
        runners.lsp.searchPath = [] { return qEnvironmentVariable("PATH"); };
        runners::RunnerHub::of(*m_studio).setEnvironment(runners);
        runners::RunnerHub::of(*m_studio).setViteTimeouts(60000, 5000);

        // The site's session is set up (its repository registered with the sidecar) by a
        // first page socket, as the other tests' pages do, before the browser opens it.
        {
            const QString origin = QString("http://panels.test:%1").arg(m_http);
            const QByteArray answer = test::fetchWhileServing(origin + "/zenk-studio/token", {"-H", "Referer: " + origin + "/zenk-studio/"}).text;
            const QJsonObject minted = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
            PageSocket first;
            QCOMPARE(first.open(m_http, QString("panels.test:%1").arg(m_http),
                                "/__zenk/ai/ws?site=panels.test&token=" + minted.value("token").toString(), origin),
                     101);
            QTRY_COMPARE_WITH_TIMEOUT(first.ofType("session.ready").size(), 1, 60000);
        }

        const QString shots = QStringLiteral(ZENK_TEST_OUTPUT_DIR);
        QDir(shots).removeRecursively();
        QVERIFY(QDir().mkpath(shots));
        const auto run = test::runBrowserScript("studio-panels.mjs",
                                                {"--url", QString("http://panels.test:%1/zenk-studio/").arg(m_http), "--shots", shots,
                                                 "--php", "usage.php", "--complete-after", "$g->gre", "--completion", "greetWarmly",
                                                 "--search", "greetWarmly", "--snippet", "echo 'hello '; return \\App\\Shop::name();",
                                                 "--returns", "'The Shop'"},
                                                {.timeoutMs = 420000});
        QVERIFY2(run, run ? "" : qPrintable(run.error()));
        const QByteArray seen = QJsonDocument(*run).toJson(QJsonDocument::Compact);
        QCOMPARE(run->value("vite").toVariant().toStringList(), QStringList({"Stopped", "Running", "Stopped"}));
        QVERIFY2(run->value("viteOutput").toBool(), seen.constData());
        // The Vite of the page was really up and is really gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(site + "/public/hot"), 10000);
        QVERIFY2(run->value("repl").toString().contains("hello") && run->value("repl").toString().contains("'The Shop'"), seen.constData());
        QVERIFY2(run->value("diagnostics").toString().endsWith(" 1 problem"), seen.constData());
        QVERIFY2(run->value("completions").toVariant().toStringList().contains("greetWarmly"), seen.constData());
        QVERIFY2(run->value("search").toString().startsWith("1 match in 1 file"), seen.constData());
        QCOMPARE(run->value("opened").toString(), QString("src/Greeter.php"));
        QVERIFY2(run->value("console").toArray().isEmpty(), seen.constData());
        QStringList expected;
        for (const char* name : {"processes-running", "editor-completion", "search-results"}) expected << QString(name) + "-light.png";
        for (const char* scheme : {"light", "dark"})
            for (const char* panel : {"processes", "editor", "repl", "search"}) expected << QString("%1-%2.png").arg(panel, scheme);
        for (const QString& name : expected)
            QVERIFY2(QFileInfo(shots + "/" + name).size() > 10000, qPrintable(name + " was not written"));
    }

    // The studio page and the build dashboard in a real browser: over http, where the
    // browser sends no fetch metadata, and over https, where it does, each connects. Opened
    // in another user's browser, the page says why Zenk refuses it and stops there.
    void aRealBrowserConnects_data()
    {
        QTest::addColumn<QString>("url");      // "{http}" and "{https}" stand for the sites' origins
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("token");        // the page's token answer
        const QString connected = "Connected";
        QTest::newRow("studio over http") << "{http}/zenk-studio/?from=badge" << false << connected << 200;
        QTest::newRow("studio over https") << "{https}/zenk-studio/" << false << connected << 200;
        QTest::newRow("dashboard over http") << "{http}/zenk-studio/dashboard.html" << false << connected << 200;
        QTest::newRow("dashboard over https") << "{https}/zenk-studio/dashboard.html" << false << connected << 200;
        QTest::newRow("entry point's address over http") << "{http}/zenk-studio?from=sites" << false << connected << 200;
        QTest::newRow("studio in another user's browser")
            << "{http}/zenk-studio/" << true << "Zenk refused this page: the client belongs to another user (status 403)" << 403;
    }
    void aRealBrowserConnects()
    {
        QFETCH(QString, url);
        QFETCH(bool, otherUser);
        QFETCH(QString, status);
        QFETCH(int, token);
        url.replace("{http}", origin()).replace("{https}", QString("https://vault.test:%1").arg(m_https));
        const auto key = test::publicKeyHash(vaultCertificate());
        QVERIFY2(key, key ? "" : qPrintable(key.error()));
        const auto page = test::runBrowserScript("studio-page.mjs", {"--url", url, "--expect", status, "--spki", *key},
                                                 {.asOtherUser = otherUser});
        QVERIFY2(page, page ? "" : qPrintable(page.error()));
        const QByteArray seen = QJsonDocument(*page).toJson(QJsonDocument::Compact);
        QVERIFY2(page->value("reached").toBool(), seen.constData());
        QVERIFY2(page->value("token").toInt() == token, seen.constData());
        QVERIFY2(page->value("secure").toBool() == url.startsWith("https:"), seen.constData());
    }

    // The widget in the site's own page and the studio page's panels, in a real browser.
    // The widget loads after the page and adds no name to its window; its badge opens the
    // site's processes, whose Start runs the site's dev command (a stand-in of the
    // framework's, printing its JSON events) and shows its process with its state and last
    // line; the page's load reaches the page context intake. Each panel shows its first
    // content; the screenshots, light and dark, go to test-output/studio-panels.
    void theWidgetAndThePanelsInABrowser()
    {
        QVERIFY2(setBadge(true), "nginx did not take the badge");
        QVERIFY(test::writeFile(m_shop + "/ostrel",
                                "<?php\n"
                                "if (($argv[1] ?? '') !== 'dev') exit(1);\n"
                                "$say = function (array $e) { echo json_encode(['v' => 1] + $e), \"\\n\"; flush(); };\n"
                                "$say(['type' => 'start', 'label' => 'server', 'pid' => getmypid(), 'command' => 'php -S']);\n"
                                "$say(['type' => 'output', 'label' => 'server', 'stream' => 'stdout',\n"
                                "      'text' => \"Server running on [http://127.0.0.1:8000]\\n\"]);\n"
                                "while (true) sleep(1);\n"));
        QVERIFY(test::writeFile(m_shop + "/vendor/torvane/framework/src/Glimmant/Foundation/Console/DevCommand.php",
                                "<?php // protected $signature = 'dev {--json}';\n"));
        QVERIFY(QDir().mkpath(m_shop + "/node_modules/@torvane/multiplex"));
        // A page of the site that dumps, captured while dumps are on.
        QVERIFY(test::writeFile(m_shop + "/dump.php", "<?php dump('hello from the site'); echo 'dumped';\n"));
        ZenkConfig::update([](ZenkConfig& config) { config.dumps = true; });
        const QString out = QCoreApplication::applicationDirPath() + "/../test-output/studio-panels";
        QVERIFY(QDir(out).removeRecursively() || !QDir(out).exists());
        const auto key = test::publicKeyHash(vaultCertificate());
        QVERIFY2(key, key ? "" : qPrintable(key.error()));
        const auto run = test::runBrowserScript("studio-session-panels.mjs", {"--site", origin() + "/head.php", "--studio",
                                                                      origin() + "/zenk-studio/", "--dump", origin() + "/dump.php",
                                                                      "--out", out, "--spki", *key});
        QVERIFY2(run, run ? "" : qPrintable(run.error()));
        const QByteArray seen = QJsonDocument(*run).toJson(QJsonDocument::Compact);
        QVERIFY2(run->value("globalsAdded").toArray().isEmpty(), seen.constData());
        QCOMPARE(run->value("widget").toObject().value("badge").toString(), QString("Edit with Zenk"));
        const QJsonArray rows = run->value("widget").toObject().value("rows").toArray();
        QVERIFY2(rows.contains(QJsonArray{"server", "running", "Server running on [http://127.0.0.1:8000]"}), seen.constData());
        const QJsonObject panels = run->value("panels").toObject();
        QVERIFY2(panels.value("site").toString().contains("shop") && panels.value("site").toString().contains("Services (.env)"),
                 seen.constData());
        // The site's dump, from a request of its page, arrived in the dumps panel.
        QVERIFY2(panels.value("dumps").toString().contains("hello from the site"), seen.constData());
        QVERIFY2(panels.value("workspaces").toString().contains("No workspaces yet."), seen.constData());
        QVERIFY2(panels.value("agent").toString().contains("AI settings"), seen.constData());
        QCOMPARE(run->value("shots").toArray().size(), 10);
        for (const QJsonValue& shot : run->value("shots").toArray())
            QVERIFY2(QFileInfo(shot.toString()).size() > 1000, qPrintable(shot.toString()));
        // The dev command does not outlive this test: stopped as the widget's Stop does.
        const Minted m = mint(pageHeaders());
        PageSocket stopper;
        QCOMPARE(stopper.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(m.body.value("token").toString()), origin()),
                 101);
        QVERIFY(stopper.send({{"type", "dev.stop"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!stopper.ofType("dev.status").isEmpty() && !stopper.ofType("dev.status").last().value("running").toBool(),
                                 15000);
        // The page's load, reported by the widget, is the site's latest page context.
        QTRY_VERIFY_WITH_TIMEOUT(m_studio->latestContext("shop").has_value(), 10000);
        QVERIFY2(m_studio->latestContext("shop")->toObject().value("url").toString().endsWith("/head.php"),
                 QJsonDocument(m_studio->latestContext("shop")->toObject()).toJson().constData());
    }

    // The workspaces panel makes and deletes workspaces: the sidecar makes the worktree,
    // the zenk tool the launch step installed serves it as a site and lists it, and its
    // Delete removes both. A creation whose name a site has already ends in the session's
    // error, and its worktree is dropped. A prompt given with a creation runs the agent in
    // the new workspace. Screenshots, light and dark, go to test-output/studio-workspaces.
    void aWorkspaceIsMadeAndDeletedFromThePanel()
    {
        // The first name the sidecar picks is a site already.
        const QString taken = test::testRoot() + "/taken";
        QVERIFY(test::writeFile(taken + "/index.php", "<?php echo 'taken';\n"));
        SiteTool::runQuietly({"link", "workspace-1.shop"}, {taken, {}});
        QVERIFY(QFileInfo(Paths::kestroConfigPath() + "Sites/workspace-1.shop").isSymLink());
        const auto unlink = qScopeGuard([&] { SiteTool::runQuietly({"unlink", "workspace-1.shop"}, {taken, {}}); });

        const QString worktrees = m_sidecar->dataDir() + "/workspaces";
        const QString out = QCoreApplication::applicationDirPath() + "/../test-output/studio-workspaces";
        QVERIFY(QDir(out).removeRecursively() || !QDir(out).exists());
        const auto run = test::runBrowserScript("studio-workspaces.mjs", {"--studio", origin() + "/zenk-studio/", "--port",
                                                                          QString::number(m_http), "--worktrees", worktrees,
                                                                          "--out", out},
                                                {.timeoutMs = 400000});
        QVERIFY2(run, run ? "" : qPrintable(run.error()));
        const QByteArray seen = QJsonDocument(*run).toJson(QJsonDocument::Compact);
        const auto texts = [](const QJsonValue& list) {
            QStringList all;
            for (const QJsonValue& v : list.toArray()) all << v.toString();
            return all;
        };

        // The failure: both steps, then the session's error.
        const QJsonObject failure = run->value("failure").toObject();
        QCOMPARE(texts(failure.value("steps")),
                 QStringList({"Creating the worktree…", "Setting up the site…",
                              "Could not create the workspace: The workspace could not be linked. Check the Zenk log for details."}));
        QVERIFY2(failure.value("shownAsError").toBool(), seen.constData());

        // With the agent's prompt: created, listed, and the agent's edit served there.
        const QJsonObject withAgent = run->value("withAgent").toObject();
        QCOMPARE(withAgent.value("host").toString(), QString("workspace-2.shop"));
        QCOMPARE(texts(withAgent.value("steps")).first(), QString("Creating the worktree…"));
        QCOMPARE(withAgent.value("line").toString(), QString("Created workspace-2.shop — the agent's prompt is queued"));
        QVERIFY2(withAgent.value("served").toString().contains("edited by the agent"), seen.constData());
        QVERIFY2(!withAgent.value("shownAsError").toBool(), seen.constData());
        const QJsonObject plain = run->value("plain").toObject();
        QCOMPARE(plain.value("line").toString(), QString("Created workspace-3.shop"));
        const QStringList listed = texts(run->value("listed"));
        QCOMPARE(listed.size(), 2);
        QVERIFY2(listed[0].contains("workspace-2.shop") && listed[0].contains("workspace-2"), seen.constData());
        QVERIFY2(listed[1].contains("workspace-3.shop") && listed[1].contains("workspace-3"), seen.constData());
        // On disk while listed: the sidecar's two worktrees (the failed one's dropped), each a
        // checkout of its branch, served by a link of the tool's.
        const QStringList folders = texts(run->value("folders"));
        QCOMPARE(folders.size(), 2);
        QVERIFY2(folders[0].endsWith("/workspace-2") && folders[1].endsWith("/workspace-3"), seen.constData());

        // Deleted: gone from the list, the registry, the sites and the disk.
        const QJsonObject afterDelete = run->value("afterDelete").toObject();
        QCOMPARE(texts(afterDelete.value("rows")), QStringList{"No workspaces yet."});
        QCOMPARE(afterDelete.value("line").toString(), QString());
        QCOMPARE(texts(afterDelete.value("folders")), QStringList());
        QCOMPARE(WorkspaceRegistry::load().value_or(QList<SiteWorkspace>{{}}).size(), 0);
        for (const QString host : {"workspace-2.shop", "workspace-3.shop"}) {
            const QFileInfo link(Paths::kestroConfigPath() + "Sites/" + host);
            QVERIFY2(!link.exists() && !link.isSymLink(), qPrintable(host));
        }
        const QByteArray trees = test::git(m_shop, {"worktree", "list", "--porcelain"});
        QVERIFY2(!trees.contains("workspace-"), trees.constData());
        // The confirmation promises that the branches stay: the work done in them outlives
        // the folders.
        const QByteArray branches = test::git(m_shop, {"branch", "--list"});
        QVERIFY2(branches.contains("workspace-2") && branches.contains("workspace-3"), branches.constData());

        QCOMPARE(run->value("shots").toArray().size(), 6);
        for (const QJsonValue& shot : run->value("shots").toArray())
            QVERIFY2(QFileInfo(shot.toString()).size() > 1000, qPrintable(shot.toString()));
        QVERIFY2(run->value("console").toArray().isEmpty(), seen.constData());
    }

    // A page's terminal ends with the last page of the site: its shell does not outlive it.
    void theTerminalEndsWithTheLastPage()
    {
        const Minted m = mint(pageHeaders());
        QVERIFY2(m.statusLine.contains(" 200 "), m.statusLine.constData());
        auto page = std::make_unique<PageSocket>();
        QCOMPARE(page->open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(m.body.value("token").toString()),
                            origin()),
                 101);
        QTRY_COMPARE_WITH_TIMEOUT(page->ofType("session.ready").size(), 1, 20000);
        QVERIFY(page->send({{"type", "term.spawn"}, {"terminalId", "studio"}, {"cols", 80}, {"rows", 24}}));
        QVERIFY(page->send({{"type", "term.write"}, {"terminalId", "studio"}, {"data", "echo SHELL=$$\r"}}));
        const QRegularExpression said(QStringLiteral("SHELL=([0-9]+)"));
        qint64 shell = 0;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     QString output;
                                     for (const QJsonObject& data : page->ofType("term.data")) output += data.value("data").toString();
                                     shell = said.match(output).captured(1).toLongLong();
                                     return shell > 0;
                                 }()),
                                 20000);
        QVERIFY(test::isAlive(shell));
        page.reset();   // the page is closed
        QTRY_VERIFY_WITH_TIMEOUT(!test::isAlive(shell), 15000);
    }

    void aPageRunsAnAgentOnTheSite()
    {
        const Minted m = mint(pageHeaders());
        QVERIFY2(m.statusLine.contains(" 200 "), m.statusLine.constData());
        PageSocket page;
        QCOMPARE(page.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(m.body.value("token").toString()),
                           origin()),
                 101);
        QTRY_COMPARE_WITH_TIMEOUT(page.ofType("session.ready").size(), 1, 20000);
        QCOMPARE(page.ofType("session.ready")[0].value("branch").toString(), QString("main"));

        // The first prompt of the site, sent as the page sends it: with the page it was typed on.
        QVERIFY(page.send({{"type", "prompt"}, {"text", "change the greeting"}, {"agent", "claude"},
                           {"context", QJsonObject{{"url", origin() + "/"}}}}));
        QTRY_VERIFY_WITH_TIMEOUT(!page.ofType("agent.completed").isEmpty(), 30000);
        QCOMPARE(page.ofType("chat.user_message").size(), 1);
        QCOMPARE(page.ofType("chat.user_message")[0].value("text").toString(), QString("change the greeting"));
        // The chat the prompt made keeps it on screen: no replay after it leaves it out.
        const QList<QJsonObject> frames = page.frames();
        qsizetype echoed = -1;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QString type = frames[i].value("type").toString();
            if (type == "chat.user_message") echoed = i;
            if (type != "history.replay" || echoed < 0) continue;
            const QJsonArray items = frames[i].value("messages").toArray();
            QVERIFY2(items.contains(QJsonObject{{"kind", "user"}, {"text", "change the greeting"}}),
                     QJsonDocument(frames[i]).toJson().constData());
        }
        // The chat is named after what the user typed, not the page context sent with it.
        QTRY_VERIFY_WITH_TIMEOUT(!page.ofType("session.renamed").isEmpty(), 10000);
        QCOMPARE(page.ofType("session.renamed").last().value("name").toString(), QString("change the greeting"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.ofType("changes").isEmpty()
                                     && page.ofType("changes").last().value("diff").toString().contains("edited by the agent"),
                                 15000);
        // The site serves the agent's edit.
        QByteArray served;
        QVERIFY2(test::waitFor([&] {
            served = test::fetchWhileServing(origin() + "/").text;
            return served.contains("edited by the agent");
        }, 10000),
                 served.constData());

        // The sidecar dies: the page hears it through nginx.
        m_sidecar->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!page.ofType("devtools.status").isEmpty()
                                     && page.ofType("devtools.status").last().value("status").toString() == "disconnected",
                                 15000);
        QVERIFY(!page.closedByServer());
    }

    // A second local user gets nothing of the studio: no token of its own, no socket with
    // the user's token (which stays good for the user), no badge report and no repair.
    void anotherUserGetsNothing()
    {
        const QString other = QString("Origin: ") + origin();
        const QByteArray minted = asOtherUser(pageHeaders(), "/zenk-studio/token");
        QVERIFY2(minted.contains(" 403 "), minted.constData());

        const Minted m = mint(pageHeaders());
        QVERIFY2(m.statusLine.contains(" 200 "), m.statusLine.constData());
        const QString token = m.body.value("token").toString();
        const QStringList upgrade{"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13",
                                  "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H", other};
        const QByteArray socket = asOtherUser(upgrade, socketTarget(token));
        QVERIFY2(socket.contains(" 403 "), socket.constData());
        // Straight to the application's server, naming the user's page connection itself.
        const auto direct = test::runAsOtherUser(
            "curl", upgrade + QStringList{"-s", "-i", "--max-time", "5", "-H", "Host: shop.test", "-H",
                                          "X-Zenk-Client: 127.0.0.1 1 127.0.0.1 2",
                                          QString("http://127.0.0.1:%1/ai/ws?site=shop.test&token=%2")
                                              .arg(*m_server->boundPort()).arg(token)});
        QVERIFY2(direct && direct->text.startsWith("HTTP/1.1 403"), direct ? direct->text.left(200).constData() : "");

        // The token was good all along: the user's page opens the socket with it.
        PageSocket page;
        QCOMPARE(page.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(token), origin()), 101);

        const QStringList post{"-X", "POST", "-H", other, "-H", "Content-Type: application/json"};
        const QByteArray badge = asOtherUser(post + QStringList{"--data", R"({"reason":"made up"})"}, "/__zenk/studio/badge-failed");
        QVERIFY2(badge.contains(" 403 "), badge.constData());
        const QByteArray repair = asOtherUser(post, "/__zenk/fpm/repair");
        QVERIFY2(repair.contains(" 403 "), repair.constData());
        // The user's own page reports its badge through the same route.
        const QByteArray own = test::fetchWhileServing(origin() + "/__zenk/studio/badge-failed",
                                                       {"-X", "POST", "-H", other, "-H", "Content-Type: application/json",
                                                        "--data", R"({"reason":"blocked"})"}).text;
        QVERIFY2(own.startsWith("HTTP/1.1 204"), own.left(200).constData());
    }

    // Every entry point opens the address it builds: nginx answers "/zenk-studio" with the
    // studio page's address, the query kept, whether the site's pages carry the badge or not.
    void everyEntryPointReachesTheStudioPage_data()
    {
        QTest::addColumn<bool>("badge");
        QTest::addColumn<QString>("entry");
        for (const bool badge : {false, true})
            for (const char* entry : {"inspector", "sites browser", "logs", "applications", "wizard"})
                QTest::addRow("%s, badge %s", entry, badge ? "on" : "off") << badge << QString(entry);
    }
    void everyEntryPointReachesTheStudioPage()
    {
        QFETCH(bool, badge);
        QFETCH(QString, entry);
        QVERIFY2(setBadge(badge), "nginx did not take the badge's new state");
        const QString site = origin();
        QString url;
        QStringList options;
        if (entry == "inspector") url = studioUrl(site, "inspector")->toString();
        else if (entry == "sites browser") url = sitestexts::openAddress(site + "/", true);
        else if (entry == "logs") url = logview::studioAddress(site);
        else if (entry == "applications") url = ApplicationsDashboardModel::openAddress(site, true);
        else {
            // The wizard names the site without a port: nginx here listens on a port of the test's.
            url = WizardViewModel::studioAddress("shop", "test");
            options << "--connect-to" << QString("shop.test:80:127.0.0.1:%1").arg(m_http);
        }
        const QString from = QUrlQuery(QUrl(url)).queryItemValue("from");
        QVERIFY2(!from.isEmpty() && QUrl(url).path() == "/zenk-studio", qPrintable(url));

        const QByteArray first = test::fetchWhileServing(url, options).text;
        QVERIFY2(first.startsWith("HTTP/1.1 302"), first.left(300).constData());
        QVERIFY2(first.contains("\r\nLocation: /zenk-studio/?from=" + from.toUtf8() + "\r\n"), first.left(300).constData());
        const QByteArray page = test::fetchWhileServing(url, options + QStringList{"-L"}).text;
        QVERIFY2(page.contains("HTTP/1.1 200") && page.contains("<title>Zenk Studio</title>"), page.left(600).constData());
    }

    // The studio page from the keyboard alone, in a real browser over http and over https:
    // the chats and files lists are listboxes whose rows Enter opens, the tabs a tablist
    // whose every panel Tab walks into and out of without dropping focus on the page's body,
    // the editor finds (Ctrl+F) and replaces (Ctrl+H) and lets Tab go on, the terminal keeps
    // Tab for the shell and lets go with Escape then Tab, its colours follow the page's
    // scheme, and a dump's file:line opens the editor at that line. Screenshots of every
    // panel, light and dark, go to test-output/studio_nginx_e2e-keyboard-<scheme>.
    void theStudioPageWorksFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<bool>("secure");
        QTest::newRow("http") << "shop" << false;
        QTest::newRow("https") << "vault" << true;
    }
    void theStudioPageWorksFromTheKeyboard()
    {
        QFETCH(QString, site);
        QFETCH(bool, secure);
        // An earlier case kills the sidecar: it comes back on its port, and the client
        // reconnects to it.
        if (m_sidecar->process.state() != QProcess::Running) {
            QVERIFY(m_sidecar->start(m_sidecar->port));
            m_client->setDelayUnitMs(100);
            QTRY_VERIFY_WITH_TIMEOUT(m_client->status().state == DevtoolsClient::State::open, 30000);
        }
        const QString folder = test::testRoot() + "/My Sites/" + site;
        // A file to find and replace in, and a page whose dump() is on its third line.
        QVERIFY(test::writeFile(folder + "/src/Keys.php", "<?php\nfunction keys() {\n    return 'typed by hand';\n}\n"));
        QVERIFY(test::writeFile(folder + "/keys-dump.php", "<?php\n// the dump below is what the panel shows\ndump('dumped by the keyboard walk');\necho 'dumped';\n"));
        test::git(folder, {"add", "-A"});
        test::git(folder, {"commit", "-q", "-m", "keyboard walk files"});
        ZenkConfig::update([](ZenkConfig& config) { config.dumps = true; });
        const QString origin = secure ? QString("https://%1.test:%2").arg(site).arg(m_https) : QString("http://%1.test:%2").arg(site).arg(m_http);
        const auto key = test::publicKeyHash(vaultCertificate());
        QVERIFY2(key, key ? "" : qPrintable(key.error()));
        const QString shots = QStringLiteral(ZENK_TEST_OUTPUT_DIR) + "-keyboard-" + QTest::currentDataTag();
        QVERIFY(QDir(shots).removeRecursively() || !QDir(shots).exists());

        const auto run = test::runBrowserScript("studio-keyboard.mjs",
                                                {"--url", origin + "/zenk-studio/", "--dump", origin + "/keys-dump.php",
                                                 "--file", "src/Keys.php", "--find", "typed by hand", "--replace", "typed by keys",
                                                 "--dump-place", "keys-dump.php:3", "--shots", shots, "--spki", *key},
                                                {.timeoutMs = 300000});
        QVERIFY2(run, run ? "" : qPrintable(run.error()));
        const QByteArray seen = QJsonDocument(*run).toJson(QJsonDocument::Compact);
        QVERIFY2(run->value("failed").toObject().isEmpty(), seen.constData());

        const QJsonObject roles = run->value("roles").toObject();
        QCOMPARE(roles.value("tablist").toString(), QString("tablist"));
        QCOMPARE(roles.value("tabs").toVariant().toStringList(),
                 QStringList({"Changes", "Terminal", "Preview", "Editor", "Processes", "REPL", "Search", "Site", "Dumps", "Workspaces", "Agent"}));
        QVERIFY2(roles.value("linked").toBool(), seen.constData());
        QCOMPARE(roles.value("selected").toInt(), 1);
        QCOMPARE(roles.value("inTabOrder").toInt(), 1);
        QCOMPARE(roles.value("files").toString(), QString("listbox"));
        QCOMPARE(roles.value("chats").toString(), QString("listbox"));

        // Two chats made with Enter on "+", the other one opened with the arrows and Enter.
        QVERIFY2(run->value("chats").toObject().value("made").toInt() >= 2, seen.constData());
        QVERIFY2(run->value("chats").toObject().value("switched").toBool(), seen.constData());
        QCOMPARE(run->value("opened").toString(), QString("src/Keys.php"));

        // Every panel: shown by the arrows, entered with Tab, and left for another control.
        const QJsonObject panels = run->value("panels").toObject();
        QCOMPARE(panels.size(), 11);
        for (auto it = panels.begin(); it != panels.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            const QByteArray what = it.key().toUtf8() + ": " + QJsonDocument(p).toJson(QJsonDocument::Compact);
            QVERIFY2(p.value("selected").toBool(), what.constData());
            QVERIFY2(!p.value("stops").toArray().isEmpty(), what.constData());
            QVERIFY2(p.value("left").toString() != "body" && !p.value("left").toString().startsWith("tab-" + it.key()), what.constData());
        }

        const QJsonObject editor = run->value("editor").toObject();
        QVERIFY2(editor.value("found").toBool() && editor.value("replaced").toBool(), seen.constData());
        QVERIFY2(editor.value("tabLeftTo").toString() != "body" && !editor.value("tabLeftTo").toString().endsWith(" editor"), seen.constData());

        const QJsonObject terminal = run->value("terminal").toObject();
        QVERIFY2(terminal.value("tabStays").toBool(), seen.constData());
        QVERIFY2(terminal.value("shiftLeftTo").toString().contains("End shell"), seen.constData());
        const QString out = terminal.value("escapeTabLeftTo").toString();
        QVERIFY2(out != "body" && !out.endsWith(" terminal"), seen.constData());
        // The terminal's background: light on the light page, dark on the dark one.
        const auto brightness = [](const QString& css) {
            const QRegularExpressionMatch m = QRegularExpression(R"(rgba?\((\d+), (\d+), (\d+))").match(css);
            return m.hasMatch() ? (m.captured(1).toInt() + m.captured(2).toInt() + m.captured(3).toInt()) / 3 : -1;
        };
        const QJsonObject background = terminal.value("background").toObject();
        QVERIFY2(brightness(background.value("light").toString()) > 200, seen.constData());
        const int dark = brightness(background.value("dark").toString());
        QVERIFY2(dark >= 0 && dark < 60, seen.constData());

        // The dump's place as the panel shows it, opened at its line.
        const QJsonObject dump = run->value("dump").toObject();
        QCOMPARE(dump.value("place").toString(), QString("keys-dump.php:3"));
        QCOMPARE(dump.value("opened").toString(), QString("keys-dump.php"));
        QCOMPARE(dump.value("line").toString(), QString("3"));
        QVERIFY2(dump.value("lineText").toString().contains("dumped by the keyboard walk"), seen.constData());

        QVERIFY2(run->value("dialogs").toArray().isEmpty(), seen.constData());
        QVERIFY2(run->value("console").toArray().isEmpty(), seen.constData());
        // Each panel light and dark, and the editor's search in light.
        QCOMPARE(run->value("shots").toArray().size(), 23);
        for (const QJsonValue& shot : run->value("shots").toArray())
            QVERIFY2(QFileInfo(shot.toString()).size() > 10000, qPrintable(shot.toString()));
    }

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        if (m_client) m_client->disconnectFromSidecar();
        m_stack.stop();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(StudioNginxE2E)
#include "tst_studio_nginx_e2e.moc"
