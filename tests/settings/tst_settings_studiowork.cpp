// The Studio switch's summary of running work: the phrases from the application's own work
// and the sidecar's status, the status in the sidecar's answers, and the probe against a
// loopback stand-in (the token sent, silence and refusal giving no status).
#include "core/Paths.h"
#include "settings/StudioWorkSummary.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace zenk;

class StudioWorkTest : public QObject {
    Q_OBJECT
private slots:
    void phrases_data()
    {
        QTest::addColumn<int>("agentSessions");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<int>("ownedRunners");
        QTest::addColumn<int>("ptys"); // -1: the sidecar gave no status
        QTest::addColumn<int>("runningAgents");
        QTest::addColumn<QStringList>("summary");
        QTest::newRow("nothing") << 0 << QStringList{} << 0 << 0 << 0 << QStringList{};
        QTest::newRow("unreachable sidecar") << 0 << QStringList{} << 2 << -1 << 0 << QStringList{};
        QTest::newRow("one of each") << 1 << QStringList{"blog"} << 0 << 1 << 0
                                     << QStringList{"1 agent run", "1 terminal", "the dev server of blog"};
        QTest::newRow("the larger agent count") << 1 << QStringList{} << 0 << 0 << 3 << QStringList{"3 agent runs"};
        QTest::newRow("own runners are not terminals") << 0 << QStringList{} << 2 << 5 << 0 << QStringList{"3 terminals"};
        QTest::newRow("never below none") << 0 << QStringList{} << 4 << 1 << 0 << QStringList{};
        QTest::newRow("two sites") << 0 << QStringList{"a", "b"} << 0 << -1 << 0 << QStringList{"the dev servers of a and b"};
        QTest::newRow("three sites") << 0 << QStringList{"a", "b", "c"} << 0 << -1 << 0
                                     << QStringList{"the dev servers of a, b and c"};
        QTest::newRow("four sites") << 0 << QStringList{"a", "b", "c", "d"} << 0 << -1 << 0 << QStringList{"4 dev servers"};
    }
    void phrases()
    {
        QFETCH(int, agentSessions);
        QFETCH(QStringList, sites);
        QFETCH(int, ownedRunners);
        QFETCH(int, ptys);
        QFETCH(int, runningAgents);
        QFETCH(QStringList, summary);
        const std::optional<SidecarWorkStatus> status =
            ptys < 0 ? std::nullopt : std::optional<SidecarWorkStatus>(SidecarWorkStatus{ptys, runningAgents});
        QCOMPARE(runningStudioWorkSummary({agentSessions, sites, ownedRunners}, status), summary);
    }

    void statusInAnswers()
    {
        QCOMPARE(sidecarWorkStatusFrom(200, R"({"ptys":2,"runningAgents":1,"version":"1"})"), (SidecarWorkStatus{2, 1}));
        QVERIFY(!sidecarWorkStatusFrom(404, R"({"ptys":2,"runningAgents":1})"));
        QVERIFY(!sidecarWorkStatusFrom(200, R"({"ptys":"2","runningAgents":1})"));
        QVERIFY(!sidecarWorkStatusFrom(200, R"({"ptys":2})"));
        QVERIFY(!sidecarWorkStatusFrom(200, "not json"));
    }

    // A stand-in sidecar on a loopback port: the request carries the token; an answer
    // gives the status, silence none after the time-out, a closed port none.
    void theProbeAsksTheSidecar_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("answers") << "answer";
        QTest::newRow("silent") << "silent";
        QTest::newRow("nobody listens") << "closed";
    }
    void theProbeAsksTheSidecar()
    {
        QFETCH(QString, behaviour);
        QDir().mkpath(Paths::devtoolsDataPath());
        QFile token(QDir(Paths::devtoolsDataPath()).filePath("sidecar-token"));
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("secret-token\n");
        token.close();

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const quint16 port = server.serverPort();
        if (behaviour == "closed")
            server.close();
        qputenv("ZENK_DEVTOOLS_URL", QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
        QByteArray request;
        QList<QTcpSocket*> clients;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            clients << socket;
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                request += socket->readAll();
                if (behaviour == "answer" && request.contains("\r\n\r\n")) {
                    const QByteArray body = R"({"ptys":3,"runningAgents":2})";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                }
            });
        });

        QNetworkAccessManager network;
        bool called = false;
        std::optional<SidecarWorkStatus> answer;
        probeSidecarWorkStatus(network, [&](std::optional<SidecarWorkStatus> status) {
            called = true;
            answer = status;
        }, 500);
        QVERIFY(!called); // never before the event loop
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        if (behaviour == "answer") {
            QCOMPARE(answer, (std::optional<SidecarWorkStatus>(SidecarWorkStatus{3, 2})));
            QVERIFY(request.startsWith("GET /api/status "));
            QVERIFY(request.contains("Authorization: Bearer secret-token\r\n"));
        } else {
            QVERIFY(!answer);
        }
        qunsetenv("ZENK_DEVTOOLS_URL");
    }
};

QTEST_GUILESS_MAIN(StudioWorkTest)
#include "tst_settings_studiowork.moc"
