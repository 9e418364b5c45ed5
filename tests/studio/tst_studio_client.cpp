// The sidecar client against the scripted sidecar on a loopback port: the token, the
// listener's owner, drops and reconnects, the Studio switch, and one site's whole road
// from a page's attach to an agent's answer and a terminal's echo.
#include "FakeSidecar.h"
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "platform/ListenerOwner.h"
#include "services/PortOwner.h"
#include "services/ZenkDevtools.h"
#include "studio/StudioJson.h"

#include <QDir>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <mutex>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <unistd.h>

using namespace zenk;
using zenk::test::FakeSidecar;
using zenk::test::RecordingBrowser;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

struct ClientRig {
    FakeSidecar sidecar{kToken};
    std::unique_ptr<DevtoolsClient> client;
    QList<DevtoolsClient::Status> statuses;
    QList<QJsonValue> messages;
    QString token = kToken;

    explicit ClientRig(bool listen = true)
    {
        if (listen) {
            sidecar.installDefaultReplies();
            QVERIFY(sidecar.listen());
        }
        client = std::make_unique<DevtoolsClient>("127.0.0.1", sidecar.port(), [this] { return std::optional<QString>(token); });
        client->setDelayUnitMs(20);
        client->onStatusChange = [this](const DevtoolsClient::Status& s) { statuses.append(s); };
        client->onMessage = [this](const QJsonValue& m) { messages.append(m); };
    }
    QStringList states() const
    {
        QStringList list;
        for (const auto& s : statuses) list.append(DevtoolsClient::stateName(s.state));
        return list;
    }
};

// The site "shop" in a parked folder, the scripted sidecar on a loopback port, and an
// orchestrator whose client reaches it.
struct SiteRig {
    QTemporaryDir sites;
    FakeSidecar sidecar{kToken};
    DevtoolsClient client;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;

    SiteRig() : client("127.0.0.1", listening(sidecar), [] { return std::optional<QString>(kToken); })
    {
        QDir().mkpath(sites.path() + "/shop");
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &client);
        client.onMessage = [this](const QJsonValue& m) { orchestrator->routeSidecarMessage(m); };
        client.onStatusChange = [this](const DevtoolsClient::Status& s) { orchestrator->clientStatusChanged(s); };
    }

    static quint16 listening(FakeSidecar& sidecar)
    {
        sidecar.installDefaultReplies();
        return sidecar.listen() ? sidecar.port() : 0;
    }
};

} // namespace

class StudioClientTest : public QObject {
    Q_OBJECT
private slots:
    void listenerOwnerIsLookedUp();
    void connectsWithTheToken();
    void refusals_data();
    void refusals();
    void anotherUsersPort();
    void anotherUsersPortIsKeptForPagesUntilTheSidecarRunsAgain();
    void aRunningSidecarStartsTheRetriesOver();
    void dropAndReconnect();
    void reconnectsOnTheOrchestratorsThread();
    void studioSwitch();
    void reconnectDelays();
    void framesThatAreNotJson();
    void siteRoad();
    void pageWritesAreCapped();
    void aPageThatTakesNothingIsDroppedAfterTheSendTimeout();
};

void StudioClientTest::listenerOwnerIsLookedUp()
{
    FakeSidecar sidecar(kToken);
    QVERIFY(sidecar.listen());
    QCOMPARE(PortOwner::listener(sidecar.port()), std::optional<uid_t>(::geteuid()));
    const quint16 port = sidecar.port();
    sidecar.stop();
    QTRY_VERIFY(!PortOwner::listener(port));
}

void StudioClientTest::connectsWithTheToken()
{
    ClientRig rig;
    QVERIFY(!rig.client->send({{"type", "server.info"}}));   // nothing is queued before a socket opens
    rig.client->connectToSidecar();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::open);
    QCOMPARE(rig.states(), QStringList({"connecting", "open"}));
    QCOMPARE(rig.sidecar.connectionCount(), 1);
    QVERIFY(rig.client->send({{"type", "server.info"}}));
    QTRY_COMPARE(rig.messages.size(), 1);
    QCOMPARE(studiojson::type(rig.messages[0]), QString("server.info"));
    // A second connect while open opens nothing.
    rig.client->connectToSidecar();
    QTest::qWait(50);
    QCOMPARE(rig.sidecar.connectionCount(), 1);
}

void StudioClientTest::refusals_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("path");
    QTest::newRow("no token") << "" << "" << "/ws";
    QTest::newRow("wrong token") << "deadbeef" << "" << "/ws";
    QTest::newRow("with origin") << kToken << "https://evil.example" << "/ws";
    QTest::newRow("other path") << kToken << "" << "/other";
}

void StudioClientTest::refusals()
{
    QFETCH(QString, token);
    QFETCH(QString, origin);
    QFETCH(QString, path);
    FakeSidecar sidecar(kToken);
    QVERIFY(sidecar.listen());
    QWebSocket socket(origin);
    QUrl url(QStringLiteral("ws://127.0.0.1:%1%2").arg(sidecar.port()).arg(path));
    if (!token.isEmpty()) url.setQuery("token=" + token);
    bool closed = false;
    connect(&socket, &QWebSocket::disconnected, this, [&closed] { closed = true; });
    socket.open(url);
    QTRY_VERIFY(closed);
    QCOMPARE(sidecar.connectionCount(), 0);
    QCOMPARE(sidecar.refusedCount(), 1);
}

void StudioClientTest::anotherUsersPort()
{
    ClientRig rig;
    rig.client->listenerOwner = [](quint16) { return std::optional<uid_t>(::geteuid() + 1); };
    rig.client->connectToSidecar();
    QTRY_VERIFY(rig.statuses.size() >= 3);
    QCOMPARE(rig.states().mid(0, 3), QStringList({"connecting", "error", "disconnected"}));
    QVERIFY(rig.statuses[1].message.contains("held by another user"));
    // Retried later, never connected: the token was never offered.
    QTest::qWait(100);
    QCOMPARE(rig.sidecar.connectionCount(), 0);
    QCOMPARE(rig.sidecar.refusedCount(), 0);

    ClientRig nobody(false);
    nobody.client->connectToSidecar();
    QTRY_VERIFY(nobody.statuses.size() >= 2);
    QVERIFY(nobody.statuses[1].message.contains("not listening"));
}

// Another user holds the sidecar's port: every page, also one that comes later, learns
// whose it is; when the sidecar runs again the client reaches it at once, not after the
// pause its failed tries have grown to.
void StudioClientTest::anotherUsersPortIsKeptForPagesUntilTheSidecarRunsAgain()
{
    SiteRig rig;
    QVERIFY(rig.sidecar.port() != 0);
    FakeSidecar& sidecar = rig.sidecar;
    DevtoolsClient& client = rig.client;
    DevtoolsOrchestrator& orchestrator = *rig.orchestrator;
    const uid_t other = ::geteuid() + 1;
    std::atomic<uid_t> holder = other;
    client.listenerOwner = [&holder](quint16) { return std::optional<uid_t>(holder.load()); };
    client.setDelayUnitMs(60000);   // no retry of its own comes during the test

    const QString reason = portHeldByAnotherUser(sidecar.port(), other, QStringLiteral("Zenk Devtools"));
    auto first = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(first, "shop.test");
    QTRY_COMPARE(client.status().state, DevtoolsClient::State::disconnected);
    QCOMPARE(orchestrator.lastError(), reason);
    const auto said = [&reason](const QList<QJsonObject>& statuses) {
        for (const QJsonObject& status : statuses)
            if (status.value("status").toString() == QLatin1String("error") && status.value("message").toString() == reason)
                return true;
        return false;
    };
    QTRY_VERIFY(said(first->ofType("devtools.status")));

    auto later = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(later, "shop.test");
    QTRY_VERIFY(later->ofType("devtools.status").size() >= 2);
    const QList<QJsonObject> laterStatuses = later->ofType("devtools.status");
    QCOMPARE(laterStatuses.at(laterStatuses.size() - 2), (QJsonObject{{"type", "devtools.status"}, {"status", "error"}, {"message", reason}}));
    QCOMPARE(laterStatuses.last().value("status").toString(), QStringLiteral("disconnected"));
    QCOMPARE(sidecar.connectionCount(), 0);

    // The port is this user's sidecar's again, and the sidecar's service runs.
    holder = ::geteuid();
    ZenkDevtools service;
    service.setStatus(Status::active);
    QTRY_COMPARE(client.status().state, DevtoolsClient::State::open);
    QVERIFY(orchestrator.lastError().isEmpty());
    QTRY_COMPARE(later->ofType("devtools.status").last().value("status").toString(), QStringLiteral("open"));
    client.disconnectFromSidecar();
}

// A nudge (the sidecar runs again, Studio switched on) starts the pauses between tries
// over: a sidecar that needs a moment to listen is then found within seconds.
void StudioClientTest::aRunningSidecarStartsTheRetriesOver()
{
    ClientRig rig(false);
    rig.client->setDelayUnitMs(60000);
    rig.client->connectToSidecar();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::disconnected);
    QCOMPARE(rig.client->reconnectAttempts(), 1);
    for (int nudge = 1; nudge <= 3; ++nudge) {
        const int statuses = int(rig.statuses.size());
        DevtoolsClient::reconnectAll();
        QTRY_VERIFY(rig.statuses.size() >= statuses + 3);   // connecting, error, disconnected
        QCOMPARE(rig.client->reconnectAttempts(), 1);
    }
}

void StudioClientTest::dropAndReconnect()
{
    ClientRig rig;
    rig.client->connectToSidecar();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::open);
    const quint16 port = rig.sidecar.port();
    rig.statuses.clear();
    rig.sidecar.stop();
    QTRY_VERIFY(rig.statuses.size() >= 2);
    QCOMPARE(rig.states().mid(0, 2), QStringList({"error", "disconnected"}));
    // The sidecar comes back on its port: the client finds it again.
    QVERIFY(rig.sidecar.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(rig.client->status().state, DevtoolsClient::State::open, 10000);
    QCOMPARE(rig.sidecar.connectionCount(), 2);
    QCOMPARE(rig.client->reconnectAttempts(), 0);
}

// The orchestrator keeps its client on a thread of its own: a connection that fails there
// is tried again there until the sidecar listens.
void StudioClientTest::reconnectsOnTheOrchestratorsThread()
{
    FakeSidecar sidecar{kToken};
    sidecar.installDefaultReplies();
    QVERIFY(sidecar.listen());
    const quint16 port = sidecar.port();
    sidecar.stop();

    QThread thread;
    auto* owner = new QObject;
    auto* client = new DevtoolsClient("127.0.0.1", port, [] { return std::optional<QString>(kToken); }, owner);
    client->setDelayUnitMs(20);
    std::atomic<int> drops = 0;
    std::atomic<int> opened = 0;
    client->onStatusChange = [&](const DevtoolsClient::Status& s) {
        if (s.state == DevtoolsClient::State::error) ++drops;
        if (s.state == DevtoolsClient::State::open) ++opened;
    };
    owner->moveToThread(&thread);
    thread.start();
    const auto stop = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            owner, [owner, client] {
                client->disconnectFromSidecar();
                delete owner;
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    QMetaObject::invokeMethod(owner, [client] { client->connectToSidecar(); });
    QTRY_VERIFY(drops.load() >= 2);   // the first try and at least one retry found nobody
    QVERIFY(sidecar.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(opened.load(), 1, 10000);
    QCOMPARE(sidecar.connectionCount(), 1);
}

void StudioClientTest::studioSwitch()
{
    ClientRig rig;
    bool enabled = true;
    rig.client->enabled = [&enabled] { return enabled; };
    rig.client->connectToSidecar();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::open);
    enabled = false;
    DevtoolsClient::closeAll();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::disconnected);
    QTest::qWait(100);
    QCOMPARE(rig.sidecar.connectionCount(), 1);
    QCOMPARE(rig.client->status().state, DevtoolsClient::State::disconnected);
    // While off, a connect opens nothing; on again, the client that wanted one reopens.
    DevtoolsClient::reconnectAll();
    QTest::qWait(50);
    QCOMPARE(rig.sidecar.connectionCount(), 1);
    enabled = true;
    DevtoolsClient::reconnectAll();
    QTRY_COMPARE(rig.client->status().state, DevtoolsClient::State::open);
    QCOMPARE(rig.sidecar.connectionCount(), 2);
    // A client that let go is not reopened.
    rig.client->disconnectFromSidecar();
    DevtoolsClient::reconnectAll();
    QTest::qWait(100);
    QCOMPARE(rig.client->status().state, DevtoolsClient::State::disconnected);
}

void StudioClientTest::reconnectDelays()
{
    const QList<int> expected{1, 2, 4, 8, 15, 15, 15};
    for (int i = 0; i < expected.size(); ++i) QCOMPARE(DevtoolsClient::reconnectDelaySeconds(i), expected[i]);
}

void StudioClientTest::framesThatAreNotJson()
{
    QVERIFY(studiojson::parseFrame("not json").isNull());
    QVERIFY(studiojson::parseFrame("[1,2]").isNull());
    QCOMPARE(studiojson::type(studiojson::parseFrame("{\"type\":\"x\"}")), QString("x"));
    QCOMPARE(studiojson::type(studiojson::parseFrame("{\"type\":7}")), QString("7"));
}

void StudioClientTest::siteRoad()
{
    SiteRig rig;
    QVERIFY(rig.sidecar.port() != 0);
    FakeSidecar& sidecar = rig.sidecar;
    DevtoolsOrchestrator& orchestrator = *rig.orchestrator;

    auto page = std::make_shared<RecordingBrowser>();
    orchestrator.browserConnected(page, "shop.test");
    QTRY_COMPARE(page->ofType("session.ready").size(), 1);
    QCOMPARE(page->ofType("session.ready")[0].value("worktreeId").toString(), QString("wt-repo-shop"));
    QTRY_VERIFY(!page->ofType("models").isEmpty());
    QCOMPARE(sidecar.receivedOfType("host.tools.register").size(), 1);

    orchestrator.receiveBrowserMessage(R"({"type":"prompt","text":"add a cart","agent":"claude"})", page);
    QTRY_COMPARE(page->ofType("agent.completed").size(), 1);
    QCOMPARE(page->ofType("agent.message")[0].value("text").toString(), QString("done"));
    QCOMPARE(sidecar.receivedOfType("agent.prompt")[0].value("prompt").toString(), QString("add a cart"));

    orchestrator.receiveBrowserMessage(R"({"type":"term.spawn","terminalId":"t"})", page);
    orchestrator.receiveBrowserMessage(R"({"type":"term.write","terminalId":"t","data":"echo hi\r"})", page);
    QTRY_COMPARE(page->ofType("term.data").size(), 1);
    QCOMPARE(page->ofType("term.data")[0].value("data").toString(), QString("echo hi\r"));

    // The sidecar dies: the page learns it, the session is reset, and it comes back.
    const quint16 port = sidecar.port();
    sidecar.stop();
    QTRY_VERIFY(!page->ofType("devtools.status").isEmpty()
                && page->ofType("devtools.status").last().value("status").toString() == QLatin1String("disconnected"));
    QVERIFY(!orchestrator.existingSession("shop")->worktreeId());
    QVERIFY(sidecar.listen(port));
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("session.ready").size(), 2, 10000);
}

namespace {

// The server side of page sockets on loopback, as the API server sets them up: the
// connections it accepted, the one made last, and the ends it saw.
struct PageServer {
    http::HttpServer server;
    std::atomic<int> connected{0}, disconnected{0};
    std::mutex lock;
    http::WebSocketSessionPtr last;

    bool start(std::size_t sendQueueLimit, std::chrono::milliseconds sendTimeout)
    {
        server.route({}, "/ws", [this, sendQueueLimit, sendTimeout](const http::Request&) {
            http::WebSocketCallbacks callbacks;
            callbacks.sendQueueLimit = sendQueueLimit;
            callbacks.connected = [this, sendTimeout](const http::WebSocketSessionPtr& s) {
                if (sendTimeout.count() > 0) s->setSendTimeout(sendTimeout);
                std::lock_guard guard(lock);
                last = s;
                ++connected;
            };
            callbacks.disconnected = [this](const http::WebSocketSessionPtr&) { ++disconnected; };
            return http::Response::webSocket(std::move(callbacks));
        });
        return bool(server.start(0, true));
    }
    quint16 port() const { return *server.port(); }
    http::WebSocketSessionPtr latest()
    {
        std::lock_guard guard(lock);
        return last;
    }
};

// A page that never reads: the handshake by hand, then silence.
bool openSilentPage(QTcpSocket& silent, quint16 port)
{
    silent.setReadBufferSize(1);
    silent.connectToHost(QHostAddress::LocalHost, port);
    if (!silent.waitForConnected(5000)) return false;
    silent.write(QStringLiteral("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                     .arg(port)
                     .toLatin1());
    return true;
}

} // namespace

void StudioClientTest::pageWritesAreCapped()
{
    // The server side of the page sockets: writes never wait for the page, and a page
    // that stops reading is dropped once its queue passes the limit.
    PageServer pages;
    QVERIFY(pages.start(1024 * 1024, {}));

    // A reader that keeps up receives a burst under the limit whole.
    QWebSocket reader;
    int received = 0;
    connect(&reader, &QWebSocket::textMessageReceived, this, [&received](const QString&) { ++received; });
    reader.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(pages.port())));
    QTRY_COMPARE(int(pages.connected), 1);
    const http::WebSocketSessionPtr readerSession = pages.latest();
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 8; ++i) readerSession->sendText("\"" + chunk + "\"");
    QTRY_COMPARE(received, 8);

    QTcpSocket silent;
    QVERIFY(openSilentPage(silent, pages.port()));
    QTRY_COMPARE(int(pages.connected), 2);
    const http::WebSocketSessionPtr silentSession = pages.latest();
    for (int i = 0; i < 512; ++i) silentSession->sendText(chunk);   // 32 MiB, handed on
    QTRY_COMPARE_WITH_TIMEOUT(int(pages.disconnected), 1, 10000);
    QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
    pages.server.stop();
}

void StudioClientTest::aPageThatTakesNothingIsDroppedAfterTheSendTimeout()
{
    // The queue stays under its limit, but the page has taken nothing for longer than its
    // send time-out: it is dropped as after any failed write. A page that reads keeps its
    // socket under the same time-out.
    PageServer pages;
    QVERIFY(pages.start(0, std::chrono::seconds(1)));
    const QByteArray chunk(64 * 1024, 'x');

    QWebSocket reader;
    int received = 0;
    connect(&reader, &QWebSocket::textMessageReceived, this, [&received](const QString&) { ++received; });
    reader.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(pages.port())));
    QTRY_COMPARE(int(pages.connected), 1);
    const http::WebSocketSessionPtr readerSession = pages.latest();
    for (int i = 0; i < 16; ++i) readerSession->sendText("\"" + chunk + "\"");
    QTRY_COMPARE_WITH_TIMEOUT(received, 16, 20000);

    QTcpSocket silent;
    QVERIFY(openSilentPage(silent, pages.port()));
    QTRY_COMPARE(int(pages.connected), 2);
    const http::WebSocketSessionPtr silentSession = pages.latest();
    for (int i = 0; i < 160; ++i) silentSession->sendText(chunk);   // 10 MiB: under the queue's limit
    QTRY_COMPARE_WITH_TIMEOUT(int(pages.disconnected), 1, 10000);
    QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
    pages.server.stop();
}

QTEST_GUILESS_MAIN(StudioClientTest)
#include "tst_studio_client.moc"
