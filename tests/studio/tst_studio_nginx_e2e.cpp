// A studio page's whole road through the real web stack: nginx and the user's PHP-FPM
// serve a parked site, the page asks the site for its socket token (signed by the PHP
// minter with the API server's key), opens the studio socket through nginx to the
// internal API server, whose orchestrator runs the site's session against the real
// sidecar with a stand-in agent. Refused along the way: a token asked for cross-site or
// without fetch metadata, a socket without a token, a token used twice.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "startup/Zenk.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"
#include "tests/support/e2e/StudioApiEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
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

    QString socketTarget(const QString& token) const
    {
        return "/__zenk/ai/ws?site=shop.test" + (token.isEmpty() ? QString() : "&token=" + token);
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "php8.2", "curl", "git"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        m_shop = sites + "/shop";
        QVERIFY(test::writeFile(m_shop + "/index.php", "<?php echo 'shop';\n"));
        test::git(m_shop, {"init", "-q", "-b", "main"});
        test::git(m_shop, {"add", "-A"});
        test::git(m_shop, {"commit", "-q", "-m", "first"});
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_http = m_stack.ports().http;

        // The studio pages installed where the widget updater puts them, the studio on.
        test::mustCopyFiles(test::sourceDir() + "/resources/studio-widget", Paths::aiWidgetPath());
        ZenkConfig::update([](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = Paths::aiWidgetPath();
        });
        Zenk::writeStudioNginxConfig();
        QVERIFY2(QFile::exists(Paths::configPath("error_pages") + "zenk-studio-widget.conf"),
                 "the studio widget's nginx location was not written");

        m_sidecar = std::make_unique<test::SidecarProcess>(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kSidecarToken);
        QVERIFY(m_sidecar->start(test::freePort()));
        m_client = std::make_unique<DevtoolsClient>("127.0.0.1", m_sidecar->port,
                                                    [] { return std::optional<QString>(kSidecarToken); });
        DevtoolsOrchestrator::Environment studioEnv;
        studioEnv.parkedFolders = [sites] { return QStringList{sites}; };
        studioEnv.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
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
        QTest::newRow("no fetch metadata") << QStringList() << QByteArray("403");
        QTest::newRow("cross-site") << QStringList{"Sec-Fetch-Site: cross-site"} << QByteArray("403");
        QTest::newRow("same-site subdomain") << QStringList{"Sec-Fetch-Site: same-site"} << QByteArray("403");
        QTest::newRow("foreign Origin") << QStringList{"Sec-Fetch-Site: same-origin", "Origin: http://evil.test"}
                                        << QByteArray("403");
    }
    void theMinterRefusesWhatIsNotTheSitesOwnPage()
    {
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, status);
        const Minted m = mint(headers);
        QVERIFY2(m.statusLine.contains(" " + status + " "), m.statusLine.constData());
        QVERIFY(!m.body.contains("token"));
    }

    void thePagesSocketNeedsAFreshToken()
    {
        PageSocket without;
        QCOMPARE(without.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget({}), origin()), 403);

        const Minted m = mint({"Sec-Fetch-Site: same-origin"});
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

    void aPageRunsAnAgentOnTheSite()
    {
        const Minted m = mint({"Sec-Fetch-Site: same-origin"});
        QVERIFY2(m.statusLine.contains(" 200 "), m.statusLine.constData());
        PageSocket page;
        QCOMPARE(page.open(m_http, QString("shop.test:%1").arg(m_http), socketTarget(m.body.value("token").toString()),
                           origin()),
                 101);
        QTRY_COMPARE_WITH_TIMEOUT(page.ofType("session.ready").size(), 1, 20000);
        QCOMPARE(page.ofType("session.ready")[0].value("branch").toString(), QString("main"));

        QVERIFY(page.send({{"type", "prompt"}, {"text", "change the greeting"}, {"agent", "claude"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!page.ofType("agent.completed").isEmpty(), 30000);
        QVERIFY(!page.ofType("chat.user_message").isEmpty());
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
