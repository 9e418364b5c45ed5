// The server's life cycle, listeners, watchdog, request guards and the routes of
// pages, payloads, studio, prompts, workspaces and FPM, against a real listener.
#include "ApiServerFixture.h"
#include "tests/support/TestSupport.h"

#include "api/PromptBridge.h"
#include "core/Shell.h"
#include "platform/ShellQuote.h"
#include "tests/support/ForeignConnections.h"
#include "tests/support/ForeignListener.h"
#include "platform/ListenerOwner.h"
#include "tests/support/TestDescriptors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <thread>

using namespace zenk;
using namespace zenk::test;

namespace {

QByteArray studioToken(const QString& keyPath, const QString& origin, const QString& site, double expires)
{
    QFile f(keyPath);
    f.open(QIODevice::ReadOnly);
    const QByteArray key = f.readAll();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("origin"), origin},
                                                      {QStringLiteral("site"), site},
                                                      {QStringLiteral("expires"), expires}})
                                .toJson(QJsonDocument::Compact)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return body + '.' + QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex();
}

int modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QByteArray batch(const QStringList& payloads, const QString& requestId, const QJsonValue& request = QJsonValue::Undefined)
{
    QJsonObject o{{QStringLiteral("payloads"), QJsonArray::fromStringList(payloads)}, {QStringLiteral("request_id"), requestId}};
    if (!request.isUndefined()) o.insert(QStringLiteral("request"), request);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString payload(const QString& type, const QString& name, const QString& site = {}, const QString& text = QStringLiteral("x"))
{
    QJsonObject o{{QStringLiteral("payload_type"), type}, {QStringLiteral("payload_name"), name},
                  {QStringLiteral("data"), QJsonObject{{QStringLiteral("value"), text}}}};
    if (!site.isEmpty()) o.insert(QStringLiteral("site_path"), site);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool ipv6Available()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

class TestApiServer : public QObject {
    Q_OBJECT

private slots:
    void startWritesKeyAndHandsPortToHelper()
    {
        ApiServerFixture f(false);
        const QString folder = f.env->configDir() + QStringLiteral("/studio-auth");
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
        f.server->start();
        QCoreApplication::processEvents();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::active);
        QCOMPARE(f.env->setPorts, QList<int>{f.port});
        QFile key(folder + QStringLiteral("/key"));
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray first = key.readAll();
        QCOMPARE(first.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(first)).hasMatch());
        QCOMPARE(modeOf(key.fileName()), 0600);
        QCOMPARE(modeOf(folder), 0700);
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Server is successfully running on port %1").arg(f.port)); }));
        QCOMPARE(f.get("/cli/dumps/status").status, 200);

        // A second start while running keeps serving, writes a new key and reports the port again.
        f.server->start();
        key.close();
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY(key.readAll() != first);
        QCOMPARE(f.env->setPorts.size(), 2);
        QCOMPARE(f.get("/cli/dumps/status").status, 200);

        f.server->stop();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::inactive);
        QVERIFY(!f.server->servesIPv6());
        QCOMPARE(f.get("/cli/dumps/status").status, 0);
        QVERIFY(waitFor([&] { return f.server->logs().endsWith(QStringLiteral("Server stopped")); }));
    }

    void servesIPv6Too()
    {
        if (!ipv6Available()) ZENK_CANNOT_RUN_HERE("no [::1] on this machine");
        ApiServerFixture f;
        QVERIFY(f.server->servesIPv6());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHostIPv6, f.port);
        QVERIFY(socket.waitForConnected(3000));
        socket.write("GET /cli/dumps/status HTTP/1.1\r\nHost: [::1]:" + QByteArray::number(f.port) + "\r\nX-Zenk-Secret: " + f.secret()
                     + "\r\nConnection: close\r\n\r\n");
        QByteArray reply;
        runOffMain([&] {});
        QVERIFY(waitFor([&] { reply += socket.readAll(); return reply.contains("\"total\""); }, 5000));
        QVERIFY(reply.startsWith("HTTP/1.1 200 OK"));
    }

    void portInUseIsAStartError()
    {
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        ApiServerFixture f(false);
        f.env->config.apiPort = blocker.serverPort();
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::error);
        QVERIFY(!f.server->servesIPv6());
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Server start error: ")); }));
        QVERIFY(f.env->setPorts.isEmpty());
    }

    // The listening sockets and the connections they accept are close-on-exec: no
    // program the application starts may hold the API's port after it ends.
    void socketsAreCloseOnExec()
    {
        ApiServerFixture f;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(client.waitForConnected(3000));
        client.write("GET /cli/dumps/status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port) + "\r\n"
                     + apisecret::headerName + ": " + f.secret() + "\r\n\r\n");
        QByteArray reply;
        QVERIFY(waitFor([&] { reply += client.readAll(); return reply.contains("\"total\""); }, 5000));

        const QList<int> listeners = tcpPortDescriptors(f.port, 0, true);
        const QList<int> all = tcpPortDescriptors(f.port);
        QCOMPARE(listeners.size(), f.server->servesIPv6() ? 2 : 1);
        QVERIFY2(all.size() > listeners.size(), "the accepted connection was not found");
        for (const int fd : all) {
            const int flags = ::fcntl(fd, F_GETFD);
            QVERIFY2(flags >= 0 && (flags & FD_CLOEXEC),
                     qPrintable(QStringLiteral("descriptor %1 (%2) of the API's port is inheritable")
                                    .arg(fd).arg(describeDescriptor(fd))));
        }
    }

    // A service started the way the services start, while the server listens, has a
    // connection open and the application holds an inheritable descriptor, holds its
    // standard streams only: neither the API's port nor anything else goes with it.
    void aServiceStartedMeanwhileHoldsOnlyItsStandardStreams()
    {
        ApiServerFixture f;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(waitFor([&] { return tcpPortDescriptors(f.port).size() > tcpPortDescriptors(f.port, 0, true).size(); }));
        InheritableDescriptor careless;
        QVERIFY(careless.isInheritable());

        Shell shell;
        QString listing;
        runOffMain([&] { listing = shell.output(QStringLiteral("/bin/bash -c ") + shellQuote(listDescriptorsScript())); });
        QString why;
        QVERIFY2(listsOnlyStandardStreams(listing.toLatin1(), careless, &why), qPrintable(why));
    }

    // A port that another process holds is tried again with back-off, logged once, and
    // served as soon as the holder lets go; meanwhile the server says why it is down.
    void portInUseIsTriedAgainUntilItIsFree()
    {
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        ApiServerFixture f(false);
        f.port = holder->serverPort();
        f.env->config.apiPort = f.port;
        f.server->setBindRetryDelays(20, 80);
        QSignalSpy changes(f.server.get(), &InternalAPIServer::statusChanged);
        f.server->start();
        QCOMPARE(f.server->status(), InternalAPIServer::Status::error);
        QVERIFY(waitFor([&] { return f.server->retryingBind(); }, 3000));
        QCOMPARE(f.server->unavailableReason(), QStringLiteral("port %1: Address already in use").arg(f.port));

        // Several attempts later the failure is still in the log once.
        QTest::qWait(500);
        QCOMPARE(f.server->logs().count(QStringLiteral("Server start error: ")), 1);
        QCOMPARE(f.server->logs().count(QStringLiteral("Trying port %1 again until it is free").arg(f.port)), 1);
        QCOMPARE(f.server->status(), InternalAPIServer::Status::error);
        QVERIFY(f.env->setPorts.isEmpty());

        holder.reset();
        QVERIFY2(waitFor([&] { return f.server->status() == InternalAPIServer::Status::active; }, 5000),
                 qPrintable(f.server->logs()));
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
        QVERIFY(waitFor([&] { return !f.server->retryingBind(); }, 3000));
        QVERIFY(f.server->unavailableReason().isEmpty());
        QCOMPARE(f.env->setPorts, QList<int>{f.port});
        QVERIFY(changes.size() >= 2);
    }

    // Another user's program holds the port: the reason, in the log and where the tray
    // reads it, says whose it is; the server comes up once that program lets go.
    void portOfAnotherUserIsNamedWhileItIsTriedAgain()
    {
        ApiServerFixture f(false);
        ForeignListener foreign;
        QVERIFY2(foreign.start(f.port), qPrintable(foreign.error()));
        f.server->setBindRetryDelays(20, 80);
        f.server->start();
        const QString reason = portHeldByAnotherUser(f.port, foreign.uid(), QStringLiteral("Zenk's API"));
        QVERIFY(waitFor([&] { return f.server->retryingBind(); }, 3000));
        QCOMPARE(f.server->unavailableReason(), reason);
        QTest::qWait(300);
        QCOMPARE(f.server->logs().count(QStringLiteral("Server start error: ") + reason), 1);
        foreign.stop();
        QVERIFY2(waitFor([&] { return f.server->status() == InternalAPIServer::Status::active; }, 5000),
                 qPrintable(f.server->logs()));
        QVERIFY(f.server->unavailableReason().isEmpty());
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
    }

    // Stopping (or destroying) a server that waits for its port ends the retries: the
    // port, once free, is left alone.
    void stopEndsTheBindRetries()
    {
        auto holder = std::make_unique<QTcpServer>();
        QVERIFY(holder->listen(QHostAddress::LocalHost, 0));
        const quint16 port = holder->serverPort();
        ApiServerFixture f(false);
        f.env->config.apiPort = port;
        f.server->setBindRetryDelays(20, 40);
        f.server->start();
        QVERIFY(waitFor([&] { return f.server->retryingBind(); }, 3000));
        f.server->stop();
        QVERIFY(waitFor([&] { return !f.server->retryingBind(); }, 3000));
        QVERIFY(f.server->unavailableReason().isEmpty());
        holder.reset();
        QTest::qWait(300);
        QCOMPARE(f.server->status(), InternalAPIServer::Status::inactive);
        QTcpServer rebind;
        QVERIFY2(rebind.listen(QHostAddress::LocalHost, port), "a stopped server bound its port");
    }

    void watchdogRevivesDeadAcceptLoop()
    {
        ApiServerFixture f(false);
        f.server->setWatchdogInterval(100);
        f.server->start();
        QVERIFY(f.server->primaryServer().isOperating());
        const QByteArray keyBefore = QFile(f.env->configDir() + QStringLiteral("/studio-auth/key")).exists()
                                         ? [&] { QFile k(f.env->configDir() + QStringLiteral("/studio-auth/key")); k.open(QIODevice::ReadOnly); return k.readAll(); }()
                                         : QByteArray();
        f.server->primaryServer().breakAcceptLoopForTesting();
        QVERIFY(waitFor([&] { return !f.server->primaryServer().isOperating(); }, 3000));
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Server accept loop died unexpectedly (open file descriptors: ")); }, 5000));
        QVERIFY(waitFor([&] { return f.server->primaryServer().isOperating() && f.server->status() == InternalAPIServer::Status::active; }, 5000));
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
        QCOMPARE(f.env->events.first().first, QStringLiteral("internal_api_server_revived"));
        QVERIFY(f.env->events.first().second.value(QStringLiteral("open_fds")).toInt() > 0);
        QFile key(f.env->configDir() + QStringLiteral("/studio-auth/key"));
        key.open(QIODevice::ReadOnly);
        QVERIFY(key.readAll() != keyBefore);
        QCOMPARE(f.env->setPorts.size(), 2);
    }

    // The real failure: the process runs out of descriptors, accept() fails and the
    // accept loop ends; once descriptors are free again the watchdog brings it back.
    void watchdogRevivesAfterDescriptorsRanOut()
    {
        ApiServerFixture f(false);
        f.server->setWatchdogInterval(200);
        f.server->start();
        QVERIFY(f.server->primaryServer().isOperating());

        rlimit original{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &original) == 0);
        const int open = int(QDir(QStringLiteral("/dev/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
        rlimit tight = original;
        tight.rlim_cur = rlim_t(open + 24);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        std::vector<int> clients;
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(f.port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                ::close(fd);
                break;
            }
            clients.push_back(fd);
        }
        const bool died = waitFor([&] { return !f.server->primaryServer().isOperating(); }, 3000);
        for (int fd : clients) ::close(fd);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &original) == 0);
        QVERIFY2(died, "the accept loop kept running at the descriptor limit");
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Server accept loop died unexpectedly (open file descriptors: ")); }, 5000));
        QVERIFY(waitFor([&] { return f.server->primaryServer().isOperating() && f.server->status() == InternalAPIServer::Status::active; }, 5000));
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
    }

    // A second local account holds more idle connections than the server keeps open (it
    // never sends a request, so no head deadline ends them soon): its own share fills,
    // and the owner's requests are served all the while.
    void anotherUsersIdleConnectionsLeaveTheOwnerIn()
    {
        ApiServerFixture f;
        // More than the server would keep of anyone: three quarters of the descriptors
        // this process may open, at most 4096.
        rlimit limit{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        const int kept = int(std::min<rlim_t>(4096, limit.rlim_cur * 3 / 4));
        ForeignConnections foreign;
        QVERIFY2(foreign.open(f.port, std::max(1500, kept + 200)), qPrintable(foreign.error()));
        QVERIFY(foreign.uid() != ::geteuid());
        QVERIFY2(foreign.held() > 0 && foreign.held() <= kept / 4, qPrintable(QString::number(foreign.held())));
        for (int i = 0; i < 20; ++i) {
            const HttpResult status = f.get("/cli/status");
            QVERIFY2(status.status == 200, qPrintable(QStringLiteral("request %1: %2 %3").arg(i).arg(status.status).arg(
                                               QString::fromUtf8(status.body))));
        }
    }

    void watchdogRevivesIPv6Listener()
    {
        if (!ipv6Available()) ZENK_CANNOT_RUN_HERE("no [::1] on this machine");
        ApiServerFixture f(false);
        f.server->setWatchdogInterval(100);
        f.server->start();
        QVERIFY(f.server->servesIPv6());
        f.server->ipv6Server().breakAcceptLoopForTesting();
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("[::1] accept loop died unexpectedly")); }, 5000));
        QVERIFY(waitFor([&] { return f.server->ipv6Server().isOperating(); }, 5000));
        QVERIFY(f.env->events.isEmpty());   // only the [::1] side was restarted
    }

    void stoppedServerIsNotRevived()
    {
        ApiServerFixture f(false);
        f.server->setWatchdogInterval(50);
        f.server->start();
        f.server->stop();
        QTest::qWait(300);
        QVERIFY(!f.server->primaryServer().isOperating());
        QCOMPARE(f.server->status(), InternalAPIServer::Status::inactive);
    }

    // Destroying the server stops its listeners; a watchdog that runs meanwhile (the
    // destructor serves the main thread while handlers finish) must not take that for a
    // dead accept loop and bind the port again.
    void destroyedServerIsNotRevived()
    {
        ApiServerFixture f(false);
        f.server->setWatchdogInterval(0);   // due on every pass of the event loop, the destructor's too
        f.server->start();
        QTest::qWait(50);
        QVERIFY(f.server->primaryServer().isOperating());
        QCOMPARE(f.env->setPorts.size(), 1);
        f.server.reset();
        QVERIFY2(f.env->events.isEmpty(), "the watchdog revived a server being destroyed");
        QCOMPARE(f.env->setPorts.size(), 1);
        QTcpServer rebind;
        QVERIFY2(rebind.listen(QHostAddress::LocalHost, f.port), "the destroyed server still holds its port");
    }

    // A restart binds the same port at once: the listening socket is closed when stop()
    // returns, not a moment later on the server's own thread.
    void restartRebindsItsPortAtOnce()
    {
        ApiServerFixture f(false);
        for (int i = 0; i < 40; ++i) {
            f.server->start();
            QVERIFY2(f.server->status() == InternalAPIServer::Status::active, qPrintable(f.server->logs().right(500)));
            f.server->stop();
        }
        f.server->start();
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
    }

    void logIsBounded()
    {
        ApiServerFixture f(false);
        const QString chunk(1000, u'x');
        for (int i = 0; i < 120; ++i) f.server->log(chunk);
        QCoreApplication::processEvents();
        QVERIFY(f.server->logs().size() <= 100000);
        QVERIFY(f.server->logs().size() >= 79000);
        QVERIFY(f.server->logs().endsWith(chunk));
    }

    void guards_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("cli without origin") << QByteArray("GET") << QByteArray("/cli/dumps/status") << QByteArray() << 200;
        QTest::newRow("cli with a local origin") << QByteArray("GET") << QByteArray("/cli/dumps/status") << QByteArray("http://demo.test") << 403;
        QTest::newRow("mail route with origin") << QByteArray("GET") << QByteArray("/cli/mail") << QByteArray("http://127.0.0.1") << 403;
        QTest::newRow("payloads with origin") << QByteArray("POST") << QByteArray("/payloads") << QByteArray("http://evil.com") << 403;
        // Requests carry "X-Zenk-Host: demo.test", as nginx adds it for the site's pages.
        QTest::newRow("repair from a site") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("https://demo.test:8443") << 202;
        QTest::newRow("repair from the site in capitals") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://DEMO.test") << 202;
        QTest::newRow("repair without origin") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray() << 403;
        QTest::newRow("repair from another site") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://other.test") << 403;
        QTest::newRow("repair from null") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("null") << 403;
        QTest::newRow("repair from ::1") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://[::1]:3000") << 403;
        QTest::newRow("repair from localhost") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://localhost:5173") << 403;
        QTest::newRow("repair from bare tld") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://test") << 403;
        QTest::newRow("repair tld in the middle") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://a.test.evil.com") << 403;
        QTest::newRow("repair foreign") << QByteArray("POST") << QByteArray("/fpm/repair") << QByteArray("http://evil.com") << 403;
        QTest::newRow("fpm status foreign") << QByteArray("GET") << QByteArray("/fpm/status") << QByteArray("http://evil.com") << 403;
        QTest::newRow("fpm status plain") << QByteArray("GET") << QByteArray("/fpm/status") << QByteArray() << 200;
        QTest::newRow("engine with local origin") << QByteArray("POST") << QByteArray("/workspaces/engine") << QByteArray("http://demo.test") << 403;
        QTest::newRow("engine without origin") << QByteArray("POST") << QByteArray("/workspaces/engine") << QByteArray() << 200;
        QTest::newRow("dumps foreign") << QByteArray("GET") << QByteArray("/dumps") << QByteArray("http://evil.com") << 403;
        QTest::newRow("unknown route") << QByteArray("GET") << QByteArray("/nothing/here") << QByteArray() << 404;
        QTest::newRow("wrong method") << QByteArray("GET") << QByteArray("/payloads") << QByteArray() << 404;
        QTest::newRow("ws without upgrade") << QByteArray("GET") << QByteArray("/ws") << QByteArray() << 426;
    }

    void guards()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        ApiServerFixture f;
        Headers headers = f.auth();
        headers.append({QByteArray("X-Zenk-Host"), QByteArray("demo.test")});
        if (!origin.isEmpty()) headers.append({"Origin", origin});
        const HttpResult r = httpRequest(f.port, method, target, method == "POST" ? QByteArray("{}") : QByteArray(), headers);
        QCOMPARE(r.status, status);
        if (status == 403) QVERIFY(r.body.isEmpty());
        if (target == "/fpm/repair") QCOMPARE(f.env->repairs.load(), status == 202 ? 1 : 0);
    }

    // The answer says what the repair did; only a restart under way is "Accepted".
    void fpmRepairAnswersWhatItDid_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("restarting") << "restarting" << 202
            << QByteArray(R"({"healthy":false,"log":"/l/php-fpm-83.log","repairing":true,"status":"restarting","version":"8.3"})");
        QTest::newRow("repairing") << "repairing" << 202
            << QByteArray(R"({"healthy":false,"log":"/l/php-fpm-83.log","repairing":true,"status":"repairing","version":"8.3"})");
        QTest::newRow("healthy") << "healthy" << 200
            << QByteArray(R"({"healthy":true,"log":"/l/php-fpm-83.log","repairing":false,"status":"healthy","version":"8.3"})");
        QTest::newRow("version missing") << "version-missing" << 200
            << QByteArray(R"({"healthy":false,"installed":["8.4","8.2"],"log":"/l/php-fpm-83.log","repairing":false,"status":"version-missing","version":"8.3"})");
        QTest::newRow("not starting") << "not-starting" << 200
            << QByteArray(R"({"error":"FPM-8.3:
ERROR: bad pool","healthy":false,"log":"/l/php-fpm-83.log","repairing":false,"retryAfter":26,"status":"not-starting","version":"8.3"})");
    }

    void fpmRepairAnswersWhatItDid()
    {
        QFETCH(QString, status);
        QFETCH(int, code);
        QFETCH(QByteArray, json);
        ApiServerFixture f;
        ApiFpmPoolReport report;
        report.status = status;
        report.version = "8.3";
        report.repairing = status == "restarting" || status == "repairing";
        report.healthy = status == "healthy";
        report.log = "/l/php-fpm-83.log";
        if (status == "version-missing") report.installed = QStringList{"8.4", "8.2"};
        if (status == "not-starting") {
            report.error = "FPM-8.3:\nERROR: bad pool";
            report.retryAfter = 26;
        }
        f.env->repairReport = report;
        const HttpResult r = f.post("/fpm/repair", {}, {{"X-Zenk-Host", "shop.test"}, {"Origin", "https://shop.test"}});
        QCOMPARE(r.status, code);
        QCOMPARE(QJsonDocument::fromJson(r.body).object(), QJsonDocument::fromJson(json).object());
        QCOMPARE(f.env->repairHosts, QStringList{"shop.test"});
    }

    // Any local process can send a page's Origin: a burst of repair requests reaches the
    // repair only a few times.
    void fpmRepairBurstIsRateLimited()
    {
        ApiServerFixture f;
        QList<int> statuses;
        QByteArray retryAfter;
        for (int i = 0; i < 8; ++i) {
            const HttpResult r = f.post("/fpm/repair", {}, {{"X-Zenk-Host", "demo.test"}, {"Origin", "http://demo.test"}});
            statuses.append(r.status);
            if (r.status == 429) retryAfter = r.headers.value("retry-after");
        }
        QCOMPARE(statuses, (QList<int>{202, 202, 202, 202, 202, 429, 429, 429}));
        QCOMPARE(f.env->repairs.load(), 5);
        QVERIFY2(retryAfter.toInt() >= 1 && retryAfter.toInt() <= 10, retryAfter.constData());
        // Refused requests do not use up the budget of the site's page.
        QCOMPARE(f.post("/fpm/repair", {}, {{"X-Zenk-Host", "demo.test"}}).status, 403);
    }

    void fpmStatusOfASite()
    {
        ApiServerFixture f;
        ApiFpmPoolReport status;
        status.status = "not-starting";
        status.version = "8.3";
        status.error = "FPM-8.3:\nboom";
        status.log = "/l/x.log";
        f.env->siteStatus = status;
        const HttpResult r = f.get("/fpm/status", {{"X-Zenk-Host", "Shop.test"}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object(), (QJsonObject{{"status", "not-starting"}, {"version", "8.3"}, {"repairing", false},
                                          {"healthy", false}, {"error", "FPM-8.3:\nboom"}, {"log", "/l/x.log"}}));
        QCOMPARE(f.env->statusHosts, QStringList{"shop.test"});
        QCOMPARE(f.get("/fpm/status", {{"X-Zenk-Host", "evil.com"}}).status, 403);
    }

    void getAndPostOnOnePathReachDifferentHandlers()
    {
        ApiServerFixture f;
        QCOMPARE(f.get("/cli/processes?site=").object().value("error").toString(), QStringLiteral("missing site"));
        const HttpResult post = f.postJson("/cli/processes", {{"site", "demo"}, {"action", "Start"}});
        QCOMPARE(post.status, 400);
        QCOMPARE(post.reason, QByteArray("Error"));
        QCOMPARE(post.object().value("error").toString(), QStringLiteral("action must be start or stop"));
    }

    // A connection that does not finish its request in time is closed; one that keeps
    // sending requests stays open however long it lasts, each request giving it the
    // whole time again.
    void connectionsOutstayingTheReadTimeoutClose_data()
    {
        QTest::addColumn<int>("requests");        // complete requests, one every 100 ms
        QTest::addColumn<QByteArray>("tail");     // after them: "half" a post's head and part of its body, "keep" one more request
        QTest::addColumn<bool>("closes");         // within 3 s of the tail, not before 200 ms
        QTest::newRow("silent from the start") << 0 << QByteArray() << true;
        QTest::newRow("half a request") << 0 << QByteArray("half") << true;
        QTest::newRow("idle after an answer") << 1 << QByteArray() << true;
        QTest::newRow("idle after answers that outlast the timeout") << 8 << QByteArray() << true;
        QTest::newRow("requests that outlast the timeout") << 8 << QByteArray("keep") << false;
    }

    void connectionsOutstayingTheReadTimeoutClose()
    {
        QFETCH(int, requests);
        QFETCH(QByteArray, tail);
        QFETCH(bool, closes);
        ApiServerFixture f;
        f.server->primaryServer().setReadTimeout(std::chrono::milliseconds(300));
        const QByteArray request = "GET /cli/dumps/status HTTP/1.1\r\nHost: " + loopbackHost(f.port) + "\r\n"
            + QByteArray(apisecret::headerName) + ": " + f.secret() + "\r\n\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(socket.waitForConnected(2000));
        QByteArray received;
        const auto answers = [&] {
            socket.waitForReadyRead(50);
            received += socket.readAll();
            return int(received.count("HTTP/1.1 200"));
        };
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < requests; ++i) {
            socket.write(request);
            QVERIFY(waitFor([&] { return answers() == i + 1; }, 2000));
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
            while (clock.elapsed() < 100 * (i + 1)) QTest::qWait(10);
        }
        if (tail == "keep") {
            // Still open after more than twice the timeout, and still answering.
            socket.write(request);
            QVERIFY(waitFor([&] { return answers() == requests + 1; }, 2000));
            QVERIFY(clock.elapsed() > 600);
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
            QVERIFY(!closes);
            return;
        }
        if (tail == "half") {
            socket.write("POST /payloads HTTP/1.1\r\nHost: " + loopbackHost(f.port) + "\r\n" + QByteArray(apisecret::headerName)
                         + ": " + f.secret() + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
            socket.flush();
        }
        QElapsedTimer idle;
        idle.start();
        const bool closed = waitFor([&] {
            answers();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, 3000);
        QVERIFY(closed);
        QVERIFY2(idle.elapsed() >= 200, QByteArray::number(idle.elapsed()).constData());
    }

    void oversizedAndMalformedRequestsDoNotHurtTheServer()
    {
        ApiServerFixture f;
        f.server->primaryServer().setBodyLimit(4096);
        QCOMPARE(f.post("/payloads", QByteArray(8192, 'a')).status, 413);
        const QByteArray garbage = rawExchange(f.port, "GARBAGE\r\n\r\n");
        QVERIFY2(garbage.startsWith("HTTP/1.1 400"), garbage.constData());
        // A half request that never finishes must not keep others waiting.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(idle.waitForConnected(2000));
        idle.write("POST /payloads HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
        idle.flush();
        QCOMPARE(f.get("/cli/dumps/status").status, 200);
        QCOMPARE(f.post("/payloads", "[1,2]", {{"Content-Type", "text/plain"}}).body, QByteArray("invalid JSON body"));
    }

    // Requests sent one after the other without waiting (as a PHP worker's sending
    // thread does) are answered in order, whatever is held back to go out together:
    // every answer arrives, an answer never waits for a request that is still on its
    // way, and a refused or closing request still gets the answers before it.
    void pipelinedRequestsAreAnsweredInOrder_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");     // written one after the other
        QTest::addColumn<QList<int>>("answersBefore");     // answers expected before each next write
        QTest::addColumn<QList<int>>("statuses");          // every answer's status, in order

        const QByteArray batch = R"({"version":1,"payloads":[]})";
        const auto post = [&](bool close) {
            return "POST /payloads HTTP/1.1\r\nHost: %HOST%\r\nX-Zenk-Secret: %SECRET%\r\nContent-Type: application/json\r\n"
                   + QByteArray(close ? "Connection: close\r\n" : "") + "Content-Length: " + QByteArray::number(batch.size())
                   + "\r\n\r\n" + batch;
        };
        const QByteArray missing = "GET /no-such-route HTTP/1.1\r\nHost: %HOST%\r\n\r\n";
        QByteArray many;
        QList<int> manyStatuses;
        for (int i = 0; i < 40; ++i) {
            many += i % 3 == 2 ? missing : post(false);
            manyStatuses << (i % 3 == 2 ? 404 : 200);
        }
        many += post(true);
        manyStatuses << 200;
        QTest::newRow("forty-one requests in one write") << QList<QByteArray>{many} << QList<int>{0} << manyStatuses;

        // The second request's head is here, its body not yet: the first answer goes out.
        const QByteArray second = post(true);
        const qsizetype cut = second.indexOf("\r\n\r\n") + 4 + 3;
        QTest::newRow("next body still on its way")
            << QList<QByteArray>{post(false) + second.left(cut), second.mid(cut)} << QList<int>{1, 0} << QList<int>{200, 200};
        // Only part of the next head is here.
        QTest::newRow("next head still on its way")
            << QList<QByteArray>{post(false) + post(false) + second.left(20), second.mid(20)} << QList<int>{2, 0}
            << QList<int>{200, 200, 200};
        QTest::newRow("a request the parser refuses after answered ones")
            << QList<QByteArray>{post(false) + missing + "GARBAGE\r\n\r\n"} << QList<int>{0} << QList<int>{200, 404, 400};
        QTest::newRow("a refused secret after answered ones")
            << QList<QByteArray>{post(false) + QByteArray(post(true)).replace("%SECRET%", "wrong")} << QList<int>{0}
            << QList<int>{200, 401};
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QList<int>, answersBefore);
        QFETCH(QList<int>, statuses);
        ApiServerFixture f;
        const QByteArray secret = f.secret();
        QList<int> seen;
        bool waitedFor = true;
        runOffMain([&] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), f.port);
            if (!socket.waitForConnected(5000)) return;
            QByteArray input;
            // Takes every whole answer out of the input (head and Content-Length body).
            const auto take = [&] {
                for (;;) {
                    const qsizetype end = input.indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = input.left(end);
                    const qsizetype at = head.toLower().indexOf("content-length:");
                    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                    if (input.size() < end + 4 + length) return;
                    seen << head.mid(9, 3).toInt();
                    input.remove(0, end + 4 + length);
                }
            };
            int expected = 0;
            for (qsizetype i = 0; i < writes.size(); ++i) {
                socket.write(QByteArray(writes.at(i)).replace("%SECRET%", secret).replace("%HOST%", loopbackHost(f.port)));
                socket.flush();
                expected += answersBefore.value(i);
                if (i + 1 == writes.size()) expected = int(statuses.size());
                QElapsedTimer timer;
                timer.start();
                while (seen.size() < expected && timer.elapsed() < 5000) {
                    if (socket.waitForReadyRead(100)) input += socket.readAll();
                    take();
                }
                if (seen.size() < expected) {
                    waitedFor = false;
                    return;
                }
            }
            // Nothing more than the answers expected.
            if (socket.waitForReadyRead(200)) input += socket.readAll();
            take();
        }, 30000);
        QVERIFY2(waitedFor, qPrintable(QStringLiteral("answers seen before the next write: %1").arg(seen.size())));
        QCOMPARE(seen, statuses);
    }

    void batchDecodingErrors_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("not json") << QByteArray("{nope") << 400 << QByteArray("invalid JSON body");
        QTest::newRow("empty") << QByteArray() << 400 << QByteArray("invalid JSON body");
        QTest::newRow("payloads object") << QByteArray("{\"payloads\":{}}") << 400 << QByteArray("payloads must be an array");
        QTest::newRow("version 2") << QByteArray("{\"version\":2,\"payloads\":[]}") << 400 << QByteArray("unsupported version, expected 1");
        QTest::newRow("empty batch") << QByteArray("{\"payloads\":[]}") << 200 << QByteArray("{\"accepted\":0}");
        QTest::newRow("strings only") << QByteArray("{\"payloads\":[\"{}\",1,null,\"x\"]}") << 200 << QByteArray("{\"accepted\":2}");
    }

    void batchDecodingErrors()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        ApiServerFixture f;
        const HttpResult r = f.post("/payloads", body, {{"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, reply);
    }

    void batchReachesEveryConsumer()
    {
        ApiServerFixture f;
        PageSocket page;
        QVERIFY(page.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        const QString site = QDir::tempPath();
        const QString text = payload("dump", "dump", site, QStringLiteral("+a++b+"));
        const HttpResult r = f.post("/payloads", batch({text}, "r1", QJsonObject{{"kind", "web"}, {"final", true}}));
        QCOMPARE(r.object().value("accepted").toInt(), 1);
        f.settle();
        // stored list, with every "+" turned into a blank
        QCOMPARE(f.server->storedPayloads().size(), 1);
        QVERIFY(f.server->storedPayloads().first().json().contains(QStringLiteral("\" a  b \"")));
        QVERIFY(!f.server->storedPayloads().first().json().contains(u'+'));
        QCOMPARE(f.server->storedPayloads().first().info.kind, DumpDisplayKind::dumps);
        // page socket: a web batch carries no keeps_view
        QVERIFY(waitFor([&] { return page.frames.size() == 1; }));
        const QJsonObject frame = QJsonDocument::fromJson(page.frames.first().toUtf8()).object();
        QCOMPARE(frame.value("type").toString(), QStringLiteral("payload"));
        QVERIFY(frame.value("data").toString().contains(QStringLiteral("\" a  b \"")));
        QVERIFY(!frame.contains("keeps_view"));
        // and the notice that the stored list changed, which has pages read it again
        QVERIFY(waitFor([&] { return page.storedChanges > 0; }));
        // studio dump store and orchestrator
        const auto entries = DevtoolsDumpStore::shared().entries(site);
        QCOMPARE(entries.size(), 1);
        // The dump's number comes from the shared counter, which also numbers the closed
        // request summaries: it is at most the counter's value.
        const QString id = entries.first().value("id").toString();
        QVERIFY(id.startsWith(u'd'));
        QVERIFY(id.mid(1).toLongLong() <= qint64(DevtoolsDumpStore::shared().sequence()));
        QCOMPARE(f.env->capturedBatches().size(), 1);
        // insights
        const auto insights = f.env->insightsBatches();
        QCOMPARE(insights.size(), 1);
        QCOMPARE(insights.first().requestID, QStringLiteral("r1"));
        QCOMPARE(insights.first().count, 1);
        QCOMPARE(insights.first().payloads.first().sequence.value_or(-1), id.mid(1).toLongLong());
        QVERIFY(insights.first().envelope->final.value());
        // GET /dumps hands the texts back as strings
        const QJsonArray dumps = f.get("/dumps").json().toArray();
        QCOMPARE(dumps.size(), 1);
        QVERIFY(dumps.first().isString());
    }

    // Dumps the intake keeps as text, dumps read at once (another type, no site) and texts
    // that are no object, in one batch: the store, the captured list and the insights see
    // each as Qt's reader reads its text, numbered in the batch's order.
    void mixedBatchReadAlikeEverywhere()
    {
        ApiServerFixture f;
        const QString site = QDir::tempPath();
        const QString siteJson = QString::fromUtf8(QJsonDocument(QJsonArray{site}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        const QStringList texts{
            "{\"payload_type\":\"dump\",\"site_path\":" + siteJson + ",\"date\":\"d1\",\"data\":{\"dd\":true,\"v\":[1,2.5]},\"id\":\"own\"}",
            "{\"payload_type\":\"log\",\"site_path\":" + siteJson + ",\"data\":{\"message\":\"m\"},\"location\":\"/a.php:3\"}",
            "not json",
            "{\"payload_type\":\"dump\",\"data\":{\"dd\":true}}",
            "{\"payload_type\":\"dump\",\"site_path\":" + siteJson + ",\"data\":{\"dd\":false},\"n\":1e-400}",
            "{\"payload_type\":\"dump\",\"site_path\":" + siteJson + ",\"data\":{\"dd\":false},\"data\":{\"dd\":true,\"x\":\"\\u00e9\"}}",
        };
        const HttpResult r = f.post("/payloads", batch(texts, "r1", QJsonObject{{"kind", "web"}, {"final", true}}));
        QCOMPARE(r.object().value("accepted").toInt(), int(texts.size()));
        f.settle();
        QVERIFY(waitFor([&] { return !f.env->insightsBatches().isEmpty(); }));

        // What reading each text at once gives, numbered as the store numbers the kept ones
        // (the text with 1e-400 is refused by Qt's reader and so by the intake).
        QList<QJsonObject> expected;
        QList<qsizetype> keptIndex;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QJsonDocument doc = QJsonDocument::fromJson(texts.at(i).toUtf8());
            if (!doc.isObject()) continue;
            QJsonObject o = doc.object();
            if (o.value("site_path").isString()) keptIndex.append(expected.size());
            expected.append(o);
        }
        QCOMPARE(expected.size(), 4);
        QCOMPARE(keptIndex.size(), 3);
        // Numbered one after the other from the store's first number for this batch (the
        // shared counter also numbers request summaries, which may come after).
        const QList<QJsonObject> entries = DevtoolsDumpStore::shared().entries(site);
        QCOMPARE(entries.size(), keptIndex.size());
        const quint64 firstSeq = entries.first().value("id").toString().mid(1).toULongLong();
        QVERIFY(firstSeq > 0);
        for (qsizetype k = 0; k < keptIndex.size(); ++k)
            expected[keptIndex.at(k)].insert("id", QStringLiteral("d%1").arg(firstSeq + quint64(k)));

        for (qsizetype k = 0; k < keptIndex.size(); ++k) {
            QCOMPARE(entries.at(k), expected.at(keptIndex.at(k)));
            QCOMPARE(QJsonDocument(entries.at(k)).toJson(), QJsonDocument(expected.at(keptIndex.at(k))).toJson());
        }
        const auto captured = f.env->capturedBatches();
        QCOMPARE(captured.size(), 1);
        QCOMPARE(captured.first().size(), keptIndex.size());
        for (qsizetype k = 0; k < keptIndex.size(); ++k) {
            QCOMPARE(captured.first().at(k).first, normalizedSitePath(site));
            QCOMPARE(captured.first().at(k).second, expected.at(keptIndex.at(k)));
        }
        const auto insights = f.env->insightsBatches();
        QCOMPARE(insights.size(), 1);
        QCOMPARE(insights.first().count, qint64(texts.size()));
        const auto& payloads = insights.first().payloads;
        QCOMPARE(payloads.size(), expected.size());
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            const QJsonObject& want = expected.at(i);
            const auto& got = payloads.at(i);
            const QString id = want.value("id").toString();
            QCOMPARE(got.sequence, id.isEmpty() ? std::optional<qint64>() : std::optional<qint64>(id.mid(1).toLongLong()));
            // Kept dumps go on as what the insights read of them, the others whole.
            const bool keptDump = want.value("payload_type") == QJsonValue("dump") && want.value("site_path").isString();
            QCOMPARE(got.kept.has_value(), keptDump);
            if (!keptDump) {
                QCOMPARE(got.dump, want);
                continue;
            }
            QCOMPARE(QJsonValue(got.kept->sitePath), want.value("site_path"));
            QCOMPARE(got.kept->date, want.value("date").isString() ? std::optional(want.value("date").toString()) : std::nullopt);
            QCOMPARE(got.kept->dd, want.value("data").toObject().value("dd").toBool());
        }
    }

    void emptyBatchWithEnvelopeStillFeedsInsights()
    {
        ApiServerFixture f;
        QCOMPARE(f.post("/payloads", batch({}, "r9", QJsonObject{{"kind", "job"}})).body, QByteArray("{\"accepted\":0}"));
        f.settle();
        QCOMPARE(f.env->insightsBatches().size(), 1);
        QCOMPARE(f.env->insightsBatches().first().count, 0);
        QVERIFY(f.server->storedPayloads().isEmpty());
    }

    // Batches that come one after the other reach the insights in order and in full with
    // no one asking the intake to drain: what waits for the next group is still handed on
    // (both below and beyond one full group).
    void insightsArriveWithoutADrain_data()
    {
        QTest::addColumn<int>("posts");
        QTest::newRow("one") << 1;
        QTest::newRow("a few") << 5;
        QTest::newRow("more than a group") << 75;
    }

    void insightsArriveWithoutADrain()
    {
        QFETCH(int, posts);
        ApiServerFixture f;
        const QString site = QDir::tempPath();
        for (int i = 0; i < posts; ++i) {
            const QStringList payloads = i % 2 ? QStringList{payload("dump", "dump", site, QString::number(i))} : QStringList{};
            const QJsonObject envelope{{"kind", "web"}, {"sapi", "fpm-fcgi"}, {"final", true}, {"site_path", site}};
            QCOMPARE(f.post("/payloads", batch(payloads, QStringLiteral("r%1").arg(i), envelope)).status, 200);
        }
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() >= posts; }));
        const auto insights = f.env->insightsBatches();
        QCOMPARE(insights.size(), posts);
        for (int i = 0; i < posts; ++i) {
            QCOMPARE(insights.at(i).requestID, QStringLiteral("r%1").arg(i));
            QCOMPARE(insights.at(i).count, i % 2);
        }
        // The pipeline behind them saw every request.
        f.env->pipeline.drain();
        QCOMPARE(f.env->pipeline.store().snapshot(site).summaries.size(), posts);
    }

    // An envelope alone never passes a batch the intake still holds: the request's
    // payloads reach the insights before the envelope that ends it.
    void envelopeAloneWaitsForEarlierBatches()
    {
        ApiServerFixture f;
        const QString site = QDir::tempPath();
        const QJsonObject envelope{{"kind", "web"}, {"sapi", "fpm-fcgi"}, {"final", true}, {"site_path", site}};
        f.env->holdIntake = true;
        QCOMPARE(f.post("/payloads", batch({payload("dump", "dump", site, "first")}, "r1")).status, 200);
        QVERIFY(waitFor([&] { return f.env->intakeArrivals.load() == 1; }));
        QCOMPARE(f.post("/payloads", batch({}, "r1", envelope)).status, 200);
        QCOMPARE(f.post("/payloads", batch({}, "r2", envelope)).status, 200);
        QTest::qWait(50);
        QVERIFY(f.env->insightsBatches().isEmpty());
        f.env->holdIntake = false;
        f.settle();
        const auto insights = f.env->insightsBatches();
        QCOMPARE(insights.size(), 3);
        QCOMPARE(insights.at(0).count, 1);
        QVERIFY(!insights.at(0).envelope);
        QCOMPARE(insights.at(1).requestID, QStringLiteral("r1"));
        QVERIFY(insights.at(1).envelope && insights.at(1).envelope->final.value_or(false));
        QCOMPARE(insights.at(2).requestID, QStringLiteral("r2"));
        // The request's unit saw its dump before the envelope closed it.
        f.env->pipeline.drain();
        const auto summaries = f.env->pipeline.store().snapshot(site).summaries;
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries.first().requestID, QStringLiteral("r1"));
        QCOMPARE(summaries.first().payloads, 1);
        QCOMPARE(summaries.first().chunks, 2);
    }

    void formPayloads_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("stored");
        QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded; charset=UTF-8")
                              << QByteArray("json=%7B%22payload_type%22%3A%22log%22%2C%22v%22%3A%221%2B1%20x%22%7D&request_id=a&json=ignored")
                              << QStringLiteral("{\"payload_type\":\"log\",\"v\":\"1+1 x\"}");
        QTest::newRow("plus is a blank") << QByteArray("application/x-www-form-urlencoded") << QByteArray("json=a+b") << QStringLiteral("a b");
        QTest::newRow("no form type") << QByteArray("text/plain") << QByteArray("json=abc") << QString();
    }

    void formPayloads()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, stored);
        ApiServerFixture f;
        const HttpResult r = f.post("/payload", body, {{"Content-Type", contentType}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("success"));
        f.settle();
        QCOMPARE(f.server->storedPayloads().size(), 1);
        QCOMPARE(f.server->storedPayloads().first().json(), stored);
        QVERIFY(f.env->insightsBatches().isEmpty());
    }

    // Batches joined in one post (as a PHP worker joins those of the pages it served
    // meanwhile) are handled exactly as the same batches posted one by one: same answer
    // count, same stored list, same insights in the same order.
    void batchListActsAsSeparatePosts()
    {
        const QString site = QDir::tempPath();
        const QJsonObject envelope{{"kind", "web"}, {"sapi", "fpm-fcgi"}, {"final", true}, {"site_path", site}};
        const QList<QByteArray> batches{
            batch({payload("dump", "dump", site, "a1"), payload("dump", "dump", site, "a2")}, "A"),
            batch({}, "A", envelope),
            batch({}, "empty"),
            batch({payload("dump", "dump", site, "b1")}, "B", QJsonObject{{"kind", "job"}}),
            batch({payload("log", "log", site, "c1")}, "C", envelope),
        };
        struct Seen {
            QStringList stored;
            QStringList insights;
            int summaries = 0;
        };
        const auto seen = [&](ApiServerFixture& f) {
            f.settle();
            Seen s;
            for (const auto& stored : f.server->storedPayloads()) s.stored << stored.json();
            for (const auto& b : f.env->insightsBatches())
                s.insights << QStringLiteral("%1:%2:%3").arg(b.requestID).arg(b.count).arg(b.envelope.has_value());
            f.env->pipeline.drain();
            s.summaries = int(f.env->pipeline.store().snapshot(site).summaries.size());
            return s;
        };

        ApiServerFixture single;
        int accepted = 0;
        for (const QByteArray& b : batches) {
            const HttpResult r = single.post("/payloads", b);
            QCOMPARE(r.status, 200);
            accepted += r.json().toObject().value("accepted").toInt();
        }
        const Seen one = seen(single);

        ApiServerFixture joined;
        const HttpResult r = joined.post("/payloads", " \n[" + batches.join(',') + "]");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, "{\"accepted\":" + QByteArray::number(accepted) + "}");
        const Seen all = seen(joined);

        QCOMPARE(accepted, 4);
        QCOMPARE(all.stored, one.stored);
        QCOMPARE(all.insights, one.insights);
        QCOMPARE(all.summaries, one.summaries);
        QVERIFY(!all.stored.isEmpty());
        QCOMPARE(all.insights.size(), 4);   // the batch with neither payloads nor envelope is none
    }

    // A list with one batch that cannot be read is refused whole, with that batch's error:
    // nothing of it is stored, so the post can be sent again without storing twice.
    void batchListWithABadBatchStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not an object") << QByteArray("7") << QByteArray("invalid JSON body");
        QTest::newRow("no payloads") << QByteArray("{\"request_id\":\"x\"}") << QByteArray("payloads must be an array");
        QTest::newRow("other version") << QByteArray("{\"version\":2,\"payloads\":[]}")
                                       << QByteArray("unsupported version, expected 1");
        QTest::newRow("invalid JSON") << QByteArray("{\"payloads\":[") << QByteArray("invalid JSON body");
    }

    void batchListWithABadBatchStoresNothing()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QByteArray, message);
        ApiServerFixture f;
        const QJsonObject envelope{{"kind", "web"}, {"final", true}};
        const QByteArray good = batch({payload("dump", "dump")}, "A", envelope);
        const HttpResult r = f.post("/payloads", "[" + good + "," + bad + "]");
        QCOMPARE(r.status, 400);
        QCOMPARE(r.body, message);
        QCOMPARE(f.post("/payloads", QByteArray("[]")).body, QByteArray("{\"accepted\":0}"));
        f.settle();
        QVERIFY(f.server->storedPayloads().isEmpty());
        QVERIFY(f.env->insightsBatches().isEmpty());
    }

    void storedListFollowsRequests()
    {
        ApiServerFixture f;
        const QString p = payload("dump", "dump");
        f.post("/payloads", batch({p, p}, "A"));
        f.post("/payloads", batch({p}, "B"));
        f.settle();
        QCOMPARE(f.server->storedPayloads().size(), 1);   // a new web request clears
        f.post("/payloads", batch({p}, "C", QJsonObject{{"kind", "job"}}));
        f.settle();
        QCOMPARE(f.server->storedPayloads().size(), 2);   // a job never clears
        f.env->preserve = true;
        f.post("/payloads", batch({p}, "D"));
        f.settle();
        QCOMPARE(f.server->storedPayloads().size(), 3);
        // bounded at 1000, oldest dropped
        QStringList many;
        for (int i = 0; i < 1005; ++i) many.append(QStringLiteral("{\"n\":%1}").arg(i));
        f.post("/payloads", batch(many, "D"));
        f.settle();
        QCOMPARE(f.server->storedPayloads().size(), 1000);
        QCOMPARE(f.server->storedPayloads().last().json(), QStringLiteral("{\"n\":1004}"));
        QCOMPARE(f.server->storedPayloads().first().json(), QStringLiteral("{\"n\":5}"));
    }

    void nonWebBatchKeepsViewAndHiddenKindsClearPages()
    {
        ApiServerFixture f;
        PageSocket page;
        QVERIFY(page.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        f.post("/payloads", batch({payload("dump", "dump")}, "J", QJsonObject{{"sapi", "cli"}}));
        QVERIFY(waitFor([&] { return page.frames.size() == 1; }));
        QCOMPARE(QJsonDocument::fromJson(page.frames.first().toUtf8()).object().value("keeps_view").toBool(), true);

        f.env->hiddenKinds = {QStringLiteral("queries")};
        f.post("/payloads", batch({payload("executed_query", "query")}, "W1", QJsonObject{{"sapi", "fpm-fcgi"}}));
        QVERIFY(waitFor([&] { return page.frames.size() == 2; }));
        QCOMPARE(page.frames.last(), QStringLiteral("clearAll"));
        // a visible payload in the batch: no clearAll, only the visible one is sent
        f.post("/payloads", batch({payload("executed_query", "query"), payload("log", "log")}, "W2"));
        QVERIFY(waitFor([&] { return page.frames.size() == 3; }));
        QTest::qWait(100);
        QCOMPARE(page.frames.size(), 3);
        QVERIFY(page.frames.last().contains(QStringLiteral("payload")));
        f.settle();
        QCOMPARE(f.get("/dumps").json().toArray().size(), 1);   // the hidden query is not handed out
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Queries")), 0);
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Logs")), 1);
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Nope")), 0);
    }

    // A page's Request table, kept as its text as a dump is, keeps the requests' kind: it
    // counts under "Requests", and hidden with them it is neither sent nor kept.
    void requestTableKeptAsTextKeepsTheRequestsKind()
    {
        ApiServerFixture f;
        const QString site = QDir::tempPath();
        PageSocket page;
        QVERIFY(page.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        const QJsonObject web{{"kind", "web"}, {"sapi", "fpm-fcgi"}, {"final", true}, {"site_path", site}};
        f.post("/payloads", batch({payload("dump", "dump", site), payload("table", "Request", site)}, "W1", web));
        QVERIFY(waitFor([&] { return page.frames.size() == 2; }));
        f.settle();
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Requests")), 1);
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Dumps")), 1);

        f.env->hiddenKinds = {QStringLiteral("http")};
        f.post("/payloads", batch({payload("table", "Request", site)}, "W2", web));
        QVERIFY(waitFor([&] { return page.frames.size() == 3; }));
        QCOMPARE(page.frames.last(), QStringLiteral("clearAll"));
        QTest::qWait(100);
        QCOMPARE(page.frames.size(), 3);
        f.settle();
        QCOMPARE(f.server->storedPayloadCount(QStringLiteral("Requests")), 0);
    }

    void pageCommands()
    {
        ApiServerFixture f;
        PageSocket a, b;
        QVERIFY(a.openPage(f));
        QVERIFY(b.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 2; }));
        f.env->config.dumpFontSize = 6;
        f.server->sendReverse();
        f.server->sendMinimumQueryDuration(0);
        f.server->sendMinimumQueryDuration(0.5);
        f.server->sendMinimumQueryDuration(100);
        f.server->sendColor(QStringLiteral("queries"), QStringLiteral("#ff0000"));
        f.server->setPayloadFilter(QStringLiteral("users"));
        f.server->decreaseFontSize();
        const QStringList expected = {"reverse", "minQueryDuration:0.0", "minQueryDuration:0.5", "minQueryDuration:100.0",
                                      "color:queries:#ff0000", "payloadFilter:users", "decreaseFontSize"};
        QVERIFY(waitFor([&] { return a.frames.size() == expected.size() && b.frames.size() == expected.size(); }));
        QCOMPARE(a.frames, expected);
        QCOMPARE(b.frames, expected);
        QCOMPARE(f.env->payloadFilter, QStringLiteral("users"));
        QCOMPARE(f.env->config.dumpFontSize, 6);
        a.socket.close();
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
    }

    void dumpSession()
    {
        ApiServerFixture f;
        f.env->intercept = false;
        f.server->startDumpSession();
        f.env->intercept = true;
        f.server->startDumpSession();
        QCOMPARE(f.server->debugSession()->interceptedBefore, false);
        f.post("/payloads", batch({"{\"a\":1}", "{\"b\":2}"}, "S"));
        f.settle();
        QCOMPARE(f.server->debugSession()->payloads.size(), 2);
        QCOMPARE(f.server->takeDebugSession()->payloads.first(), QStringLiteral("{\"a\":1}"));
        QVERIFY(!f.server->debugSession());
    }

    void studioSocketTokens()
    {
        ApiServerFixture f;
        const QString keyPath = f.env->configDir() + QStringLiteral("/studio-auth/key");
        const QString origin = QStringLiteral("http://demo.test");
        auto open = [&](const QByteArray& token, const QString& site, const QByteArray& originHeader) {
            auto page = std::make_unique<PageSocket>();
            QUrlQuery q;
            if (!site.isEmpty()) q.addQueryItem("site", site);
            q.addQueryItem("token", QString::fromLatin1(token));
            page->open(f.port, "/ai/ws?" + q.toString(QUrl::FullyEncoded).toUtf8(), originHeader);
            return page;
        };
        const QByteArray token = studioToken(keyPath, origin, "demo", now() + 30);
        auto first = open(token, "demo", origin.toUtf8());
        QVERIFY(first->connected);
        QVERIFY(waitFor([&] { return f.env->connectedSites == QStringList{"demo"}; }));
        QCOMPARE(HttpResult{}.status, 0);
        auto replay = open(token, "demo", origin.toUtf8());
        QVERIFY(!replay->connected);   // a token passes once
        QVERIFY(!open(studioToken(keyPath, origin, "demo", now() + 120), "demo", origin.toUtf8())->connected);
        QVERIFY(!open(studioToken(keyPath, origin, "demo", now() - 1), "demo", origin.toUtf8())->connected);
        QVERIFY(!open(studioToken(keyPath, origin, "other", now() + 30), "demo", origin.toUtf8())->connected);
        QVERIFY(!open(studioToken(keyPath, origin, "demo", now() + 30), "", origin.toUtf8())->connected);   // host header is the site
        QVERIFY(!open(studioToken(keyPath, origin, "demo", now() + 30), "demo", "http://evil.test")->connected);

        first->socket.sendTextMessage(QStringLiteral("{\"type\":\"hello\"}"));
        QVERIFY(waitFor([&] { return f.env->browserMessages.size() == 1; }));
        f.server->closeStudioSessions();
        QVERIFY(waitFor([&] { return f.env->disconnects == 1; }));
        QVERIFY(waitFor([&] { return f.server->logs().contains(QStringLiteral("Devtools WS disconnected (site: demo)")); }));
        QCOMPARE(f.server->studioSessions().snapshot().size(), 0);

        f.env->studio = false;
        QVERIFY(!open(studioToken(keyPath, origin, "demo", now() + 30), "demo", origin.toUtf8())->connected);
        // a restart makes tokens of the old key worthless
        f.env->studio = true;
        const QByteArray old = studioToken(keyPath, origin, "demo", now() + 30);
        f.server->start();
        QVERIFY(!open(old, "demo", origin.toUtf8())->connected);
    }

    void devEnsureAndContext()
    {
        ApiServerFixture f;
        HttpResult r = f.post("/ai/dev-ensure", "not json");
        QCOMPARE(r.status, 400);
        QCOMPARE(r.body, QByteArray("missing site"));
        r = f.post("/ai/dev-ensure", "{\"site\":5}");
        QCOMPARE(r.body, QByteArray("{\"starting\":true}"));
        QCOMPARE(f.env->ensured, QStringList{"5"});
        f.env->studio = false;
        QCOMPARE(f.post("/ai/dev-ensure", "{\"site\":\"demo\"}").body, QByteArray("{\"starting\":false}"));
        QCOMPARE(f.env->ensured.size(), 1);

        QCOMPARE(f.post("/ai-context", "{\"site\":\"demo\"}").body, QByteArray("ok"));
        QCOMPARE(f.post("/ai-context", "{\"context\":1}").body, QByteArray("ok"));
        QCOMPARE(f.env->pageLoads.size(), 1);
        QCOMPARE(f.env->pageLoads.first(), (QJsonArray{"demo", QJsonValue(), QJsonValue(), QJsonValue()}));
    }

    void cliPromptRoundTrip()
    {
        ApiServerFixture f;
        PromptBridge& bridge = PromptBridge::shared();
        QCOMPARE(f.postJson("/cli-prompt", {{"session", "nope"}, {"requestId", "1"}}).status, 404);
        QCOMPARE(f.post("/cli-prompt", "junk").body, QByteArray("{\"error\":\"unknown session\"}"));

        bridge.registerSession(QStringLiteral("tok"), QStringLiteral("demo"));
        HttpResult answer;
        std::thread asker([&] {
            answer = httpRequestBlocking(f.port, "POST", "/cli-prompt",
                                         QJsonDocument(QJsonObject{{"session", "tok"}, {"requestId", "q1"}, {"type", "text"},
                                                                   {"label", "\x1b[31mName?\x1b[0m"}, {"hint", 5}})
                                             .toJson(QJsonDocument::Compact),
                                         f.auth());
        });
        QVERIFY(waitFor([&] { return bridge.isWaiting(QStringLiteral("q1")); }, 5000));
        QCOMPARE(f.env->forwardedPrompts.size(), 1);
        const QJsonObject forwarded = f.env->forwardedPrompts.first().second;
        QCOMPARE(forwarded.value("type").toString(), QStringLiteral("prompt.request"));
        QCOMPARE(forwarded.value("label").toString(), QStringLiteral("Name?"));
        QCOMPARE(forwarded.value("hint").toInt(), 5);
        bridge.respond(QStringLiteral("q1"), QStringLiteral("zenk"), false);
        asker.join();
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.object().value("value").toString(), QStringLiteral("zenk"));
        QCOMPARE(answer.object().value("cancelled").toBool(), false);

        // a native view that declines answers at once
        int exitCode = -1;
        bridge.setNativeHandlers(QStringLiteral("tok"), {[](const QJsonObject&) { return false; },
                                                         [&](int code, const std::optional<QString>&) { exitCode = code; }});
        const HttpResult declined = f.postJson("/cli-prompt", {{"session", "tok"}, {"requestId", "q2"}});
        QCOMPARE(declined.object().value("cancelled").toBool(), true);
        QCOMPARE(f.post("/cli-exit", "{\"session\":\"tok\",\"exitCode\":\"3\"}").body, QByteArray("ok"));
        QCOMPARE(exitCode, 3);
        bridge.unregisterSession(QStringLiteral("tok"));
        bridge.registerSession(QStringLiteral("tok2"), QStringLiteral("demo"));
        f.post("/cli-exit", "{\"session\":\"tok2\",\"reason\":\"done\"}");
        QCOMPARE(f.env->exits.first(), (QJsonArray{"demo", 0, "done"}));
        bridge.unregisterSession(QStringLiteral("tok2"));
    }

    void workspaceRoutes()
    {
        ApiServerFixture f;
        f.env->sites = {{QStringLiteral("shop"), QStringLiteral("/srv/shop")}};
        auto serve = [&](const QString& host) { return f.postJson("/workspaces/serve", {{"host", host}}); };
        QCOMPARE(serve("shop.test").object().value("served").toBool(), false);      // a plain site
        QCOMPARE(serve("feature.blog.test").object().value("served").toBool(), false);
        QCOMPARE(serve("x;rm -rf.shop.test").object().value("served").toBool(), false);
        QVERIFY(f.env->toolRuns.isEmpty());
        f.env->toolOutput = QStringLiteral("noise\n{\"workspace\":{\"served\":true,\"url\":\"http://feature.shop.test\",\"branch\":\"feature\"}}\n");
        const HttpResult served = serve("FEATURE.Shop.TEST:8080");
        QCOMPARE(served.headers.value("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(served.object().value("served").toBool(), true);
        QCOMPARE(served.object().value("branch").toString(), QStringLiteral("feature"));
        QCOMPARE(f.env->toolRuns.first(), (QStringList{"workspace:serve-host", "feature.shop", "--json"}));
        QVERIFY(f.env->reachabilityChecks >= 1);

        QCOMPARE(f.postJson("/workspaces/engine", {{"source", "studio"}}).object().value("lease").toString(), QStringLiteral("lease-1"));
        f.postJson("/workspaces/engine", {{"source", "mcp"}});
        QCOMPARE(f.env->acquiredSources, (QStringList{"cli", "mcp"}));
        const HttpResult missing = f.postJson("/workspaces/engine/release", {{"lease", ""}});
        QCOMPARE(missing.status, 400);
        QCOMPARE(missing.object().value("error").toString(), QStringLiteral("missing lease"));
        QCOMPARE(f.postJson("/workspaces/engine/release", {{"lease", "lease-1"}}).object().value("released").toBool(), true);
        QVERIFY(waitFor([&] { return f.env->released == QStringList{"lease-1"}; }));
        QCOMPARE(f.postJson("/workspaces/event", {{"event", "rename"}}).status, 400);
        QCOMPARE(f.postJson("/workspaces/event", {{"event", "create"}, {"database", "other"}}).status, 200);
        QVERIFY(waitFor([&] { return !f.env->events.isEmpty(); }));
        QCOMPARE(f.env->events.first().first, QStringLiteral("workspace_create"));
        QCOMPARE(f.env->events.first().second.value("database").toString(), QStringLiteral("shared"));
        QCOMPARE(f.env->events.first().second.value("studio").toString(), QStringLiteral("1"));
    }

    void serviceStatusFpmAndBadge()
    {
        ApiServerFixture f;
        f.env->serviceList = {{"Mails", "active", "mails"}};
        const Headers form{{"Content-Type", "application/x-www-form-urlencoded"}};
        QCOMPARE(f.post("/service-status", "service=Mails&status=stopped", form).body, QByteArray("success"));
        QVERIFY(waitFor([&] { return f.env->serviceList.first().status == QLatin1String("inactive"); }));
        // Malformed input is refused, not answered as if it were done.
        for (const QByteArray& body : {QByteArray("service=Mails"), QByteArray("status=active"), QByteArray("")}) {
            const HttpResult refused = f.post("/service-status", body, form);
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.body, QByteArray("error"));
        }
        QCOMPARE(f.post("/service-status", "{\"service\":\"Mails\",\"status\":\"active\"}").status, 400);
        QTest::qWait(100);
        QCOMPARE(f.env->serviceList.first().status, QStringLiteral("inactive"));

        QCOMPARE(f.get("/fpm/status").object(), (QJsonObject{{"repairing", false}, {"healthy", false}}));
        f.env->repairing = true;
        f.env->repairError = QStringLiteral("socket missing");
        QCOMPARE(f.get("/fpm/status").object().value("error").toString(), QStringLiteral("socket missing"));
        QCOMPARE(f.post("/fpm/repair", {}).status, 403);  // no site named
        QCOMPARE(f.env->repairs.load(), 0);
        const HttpResult repair = f.post("/fpm/repair", {}, {{"X-Zenk-Host", "demo.test"}, {"Origin", "http://demo.test"}});
        QCOMPARE(repair.reason, QByteArray("Accepted"));
        QCOMPARE(repair.object().value("status").toString(), QStringLiteral("restarting"));
        QCOMPARE(f.env->repairs.load(), 1);
        QCOMPARE(f.env->repairHosts, QStringList{"demo.test"});

        const QByteArray message(1000, 'm');
        auto badge = [&](const QByteArray& host, const QByteArray& origin, const QByteArray& agent = "Mozilla") {
            Headers h{{"User-Agent", agent}};
            if (!host.isEmpty()) h.append({"X-Zenk-Host", host});
            if (!origin.isEmpty()) h.append({"Origin", origin});
            return f.post("/studio/badge-failed", "{\"reason\":\"timeout\",\"message\":\"" + message + "\"}", h).status;
        };
        QCOMPARE(badge({}, "http://demo.test"), 403);
        QCOMPARE(badge("demo.test", "http://other.test"), 403);
        QCOMPARE(badge("demo.test", {}), 403);
        QCOMPARE(badge("demo.test", "http://demo.test", "ZenkApplications/1"), 204);
        QVERIFY(f.env->badgeFailures.isEmpty());
        QCOMPARE(badge("Demo.Test", "http://DEMO.test:8080"), 204);
        // The host goes on as the page sent it: the notice shows it so.
        QVERIFY(waitFor([&] { return f.env->badgeFailures == QStringList{"Demo.Test|timeout"}; }));
        QVERIFY(waitFor([&] {
            return f.server->logs().contains(QStringLiteral("Zenk Studio badge failed to load on demo.test (timeout): ") + QString(300, u'm') + u'\n')
                   || f.server->logs().endsWith(QStringLiteral("Zenk Studio badge failed to load on demo.test (timeout): ") + QString(300, u'm'));
        }));
    }

    void mailFrameOnPageSocketIsStored()
    {
        ApiServerFixture f;
        PageSocket mailer;
        QVERIFY(mailer.openCatcher(f));
        const QJsonObject mail{{"id", "m1"}, {"date", ""}, {"date_formatted", "2025-03-01T09:30:00.000+0000"},
                               {"subject", "Hi"}, {"html", ""}, {"text", "t"}, {"textAsHtml", ""}, {"raw", "r"},
                               {"recipients", QJsonArray{QJsonObject{{"address", "a@x"}, {"name", "A"}}}},
                               {"recipientsCC", QJsonArray()}, {"senders", QJsonArray()}, {"headers", QJsonArray()},
                               {"attachments", QJsonArray()}, {"mailbox", ""}, {"messageId", "<m1@x>"}};
        mailer.socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
            {"type", "mail"}, {"data", QString::fromUtf8(QJsonDocument(mail).toJson(QJsonDocument::Compact))}}).toJson()));
        mailer.socket.sendTextMessage(QStringLiteral("{\"type\":\"payload\",\"data\":\"x\"}"));
        QVERIFY(waitFor([&] { return f.env->notifications.size() == 1; }));
        QCOMPARE(f.env->notifications.first().title, QStringLiteral("New mail in Default"));
        QCOMPARE(f.server->mailStore().fetch().size(), 1);
        // The catcher keeps each mail until it reads the answer naming it.
        auto answer = [&](int index) {
            return waitFor([&] { return mailer.frames.size() > index; }) ? QJsonDocument::fromJson(mailer.frames.at(index).toUtf8()).object()
                                                                        : QJsonObject();
        };
        const QJsonObject stored = answer(0);
        QCOMPARE(stored.value("type").toString(), QStringLiteral("mailStored"));
        QCOMPARE(stored.value("id").toString(), QStringLiteral("m1"));

        // Mails the store cannot take are refused with the reason, by id when they have one.
        QJsonObject incomplete = mail;
        incomplete.insert("id", "m2");
        incomplete.remove("subject");
        const struct {
            QString data, id, error;
        } refused[] = {
            {QStringLiteral("{\"id\": \"m3\""), QString(), QString()},
            {QStringLiteral("[1, 2]"), QString(), QStringLiteral("the mail is not a JSON object")},
            {QString::fromUtf8(QJsonDocument(incomplete).toJson(QJsonDocument::Compact)), QStringLiteral("m2"), QStringLiteral("subject")},
        };
        int index = 1;
        for (const auto& r : refused) {
            mailer.socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "mail"}, {"data", r.data}}).toJson()));
            const QJsonObject got = answer(index++);
            QCOMPARE(got.value("type").toString(), QStringLiteral("mailRejected"));
            QCOMPARE(got.value("id").toString(), r.id);
            QVERIFY2(!got.value("error").toString().isEmpty() && got.value("error").toString().contains(r.error),
                     qPrintable(got.value("error").toString()));
        }
        QCOMPARE(f.server->mailStore().fetch().size(), 1);
    }

    // A full intake queue holds a post back until there is room: the post is answered
    // late, never dropped, and the io threads keep serving other requests meanwhile.
    void fullIntakeHoldsPostsBack_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("form");
        QTest::newRow("batch") << QByteArray("/payloads") << QByteArray("application/json") << false;
        QTest::newRow("form") << QByteArray("/payload") << QByteArray("application/x-www-form-urlencoded") << true;
    }

    void fullIntakeHoldsPostsBack()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, form);
        ApiServerFixture f;
        f.server->setPayloadBacklogLimit(2);
        f.env->preserve = true;
        const QString site = QDir::tempPath();
        auto body = [&](int i) {
            const QString text = payload("dump", "dump", site, QStringLiteral("held %1").arg(i));
            return form ? "json=" + text.toUtf8().toPercentEncoding() : batch({text}, QStringLiteral("r1"));
        };
        const Headers headers = f.auth() + Headers{{"Content-Type", contentType}};
        f.env->holdIntake = true;
        // The first post occupies the intake thread, the second waits in the queue.
        QCOMPARE(httpRequest(f.port, "POST", target, body(0), headers).status, 200);
        QVERIFY(waitFor([&] { return f.env->intakeArrivals.load() == 1; }));
        QCOMPARE(httpRequest(f.port, "POST", target, body(1), headers).status, 200);
        QCOMPARE(f.server->payloadBacklog(), 2);
        std::atomic<int> thirdStatus{-1};
        std::thread third([&] { thirdStatus = httpRequestBlocking(f.port, "POST", target, body(2), headers).status; });
        // Held back while the queue is full; the status route still answers.
        QCOMPARE(httpRequest(f.port, "GET", "/cli/status", {}, f.auth()).status, 200);
        QTest::qWait(300);
        QCOMPARE(thirdStatus.load(), -1);
        QCOMPARE(f.server->payloadBacklog(), 2);
        f.env->holdIntake = false;
        QVERIFY(waitFor([&] { return thirdStatus.load() != -1; }));
        third.join();
        QCOMPARE(thirdStatus.load(), 200);
        f.settle();
        QCOMPARE(f.server->payloadBacklog(), 0);
        QCOMPARE(f.server->storedPayloads().size(), 3);
        const auto entries = DevtoolsDumpStore::shared().entries(site);
        QCOMPARE(entries.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(entries.at(i).value("data").toObject().value("value").toString(), QStringLiteral("held %1").arg(i));
        // Batches handled while more waited still reach the insights, in order: each
        // carries the number of the stored dump of its post (the insights get only the
        // members they read of a dump, not its data).
        const auto insights = f.env->insightsBatches();
        QCOMPARE(insights.size(), form ? 0 : 3);
        for (qsizetype i = 0; i < insights.size(); ++i)
            QCOMPARE(insights.at(i).payloads.first().sequence.value_or(-1),
                     entries.at(i).value("id").toString().mid(1).toLongLong());
    }

    // When no room comes in time the post is refused with 503 and Retry-After (its
    // sender still has it), not answered as accepted and then lost.
    void intakeThatStaysFullRefusesWithRetryAfter()
    {
        ApiServerFixture f;
        f.server->setPayloadBacklogLimit(1, 100);
        const QString site = QDir::tempPath();
        f.env->holdIntake = true;
        QCOMPARE(f.post("/payloads", batch({payload("dump", "dump", site, "kept")}, "r1")).status, 200);
        QVERIFY(waitFor([&] { return f.env->intakeArrivals.load() == 1; }));
        const HttpResult refused = f.post("/payloads", batch({payload("dump", "dump", site, "refused")}, "r1"));
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.headers.value("retry-after"), QByteArray("1"));
        f.env->holdIntake = false;
        f.settle();
        const auto entries = DevtoolsDumpStore::shared().entries(site);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value("data").toObject().value("value").toString(), QStringLiteral("kept"));
        // Room again: the next post is taken.
        QCOMPARE(f.post("/payloads", batch({payload("dump", "dump", site, "later")}, "r1")).status, 200);
        f.settle();
        QCOMPARE(DevtoolsDumpStore::shared().entries(site).size(), 2);
    }

    // 10,000 posts from 50 clients: none lost, and the status route keeps answering.
    void burstLosesNothing()
    {
        ApiServerFixture f;
        constexpr int clients = 50;
        constexpr int perClient = 200;
        std::atomic<int> accepted{0};
        std::atomic<int> statusOk{0}, statusFailed{0};
        std::atomic<bool> burstDone{false};
        const QString root = QDir::tempPath() + QStringLiteral("/burst");
        const Headers auth = f.auth();
        const QByteArray secret = f.secret();
        runOffMain([&] {
            std::vector<std::thread> threads;
            std::thread poller([&] {
                while (!burstDone) {
                    const HttpResult r = httpRequestBlocking(f.port, "GET", "/cli/status", {}, auth);
                    (r.status == 200 ? statusOk : statusFailed)++;
                }
            });
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    QTcpSocket socket;
                    socket.connectToHost(QStringLiteral("127.0.0.1"), f.port);
                    if (!socket.waitForConnected(5000)) return;
                    for (int i = 0; i < perClient; ++i) {
                        const QByteArray json = payload("dump", "dump", QStringLiteral("%1/site%2").arg(root).arg(c), QString::number(i)).toUtf8();
                        const QByteArray body = "json=" + json.toPercentEncoding();
                        socket.write("POST /payload HTTP/1.1\r\nHost: " + loopbackHost(f.port) + "\r\nX-Zenk-Secret: " + secret
                                     + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                        QByteArray reply;
                        while (!reply.endsWith("success") && socket.waitForReadyRead(10000)) reply += socket.readAll();
                        if (reply.startsWith("HTTP/1.1 200") && reply.endsWith("success")) accepted++;
                    }
                });
            }
            for (auto& t : threads) t.join();
            burstDone = true;
            poller.join();
        }, 300000);
        QCOMPARE(accepted.load(), clients * perClient);
        f.settle();
        QCOMPARE(DevtoolsDumpStore::shared().allEntries().size(), qsizetype(clients * perClient));
        int captured = 0;
        for (const auto& b : f.env->capturedBatches()) captured += int(b.size());
        QCOMPARE(captured, clients * perClient);
        QVERIFY(statusOk > 0);
        QCOMPARE(statusFailed.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestApiServer)
#include "tst_api_server.moc"
