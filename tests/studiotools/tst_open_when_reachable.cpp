// Opening a freshly served site: the address is probed until it answers with a 2xx or
// 3xx status (or six seconds pass) and is then opened; text that is no address opens
// nothing and asks nothing. A loopback server answers each probe with the next status
// of its script and records the request lines.
#include "desktop/OpenUrlWhenReachable.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace zenk;

namespace {

class ScriptedServer : public QObject {
public:
    explicit ScriptedServer(QList<int> statuses) : m_statuses(std::move(statuses))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n")) return;
                    requests.append(QString::fromLatin1(m_buffer[socket].left(m_buffer[socket].indexOf("\r\n"))));
                    m_buffer.remove(socket);
                    const int status = m_statuses.value(std::min<qsizetype>(requests.size() - 1, m_statuses.size() - 1));
                    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 2\r\nConnection: close\r\n";
                    if (status == 302) answer += "Location: http://127.0.0.1:9/\r\n";
                    socket->write(answer + "\r\nok");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    QStringList requests;

private:
    QTcpServer m_server;
    QList<int> m_statuses;
    QHash<QTcpSocket*, QByteArray> m_buffer;
};

} // namespace

class OpenWhenReachableTest : public QObject {
    Q_OBJECT
private slots:
    void opensOnceTheSiteAnswers_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("probes");
        QTest::newRow("answers at once") << QList<int>{200} << 1;
        QTest::newRow("a redirect counts as an answer") << QList<int>{302} << 1;
        QTest::newRow("starting up, then ready") << QList<int>{502, 503, 200} << 3;
    }

    void opensOnceTheSiteAnswers()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, probes);
        ScriptedServer server(statuses);
        QStringList opened;
        openURLWhenReachable(server.url(), [&](const QString& url) { opened << url; });
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{server.url()}, 5000);
        QCOMPARE(server.requests.size(), probes);
        for (const QString& line : server.requests)
            QCOMPARE(line, QString("GET / HTTP/1.1"));
        QTest::qWait(600);   // no probe and no second opening afterwards
        QCOMPARE(server.requests.size(), probes);
        QCOMPARE(opened.size(), 1);
    }

    // A site that never answers well is still opened, once, when the wait runs out.
    void opensAnywayWhenTheWaitRunsOut()
    {
        ScriptedServer server({404});
        QStringList opened;
        QElapsedTimer clock;
        clock.start();
        openURLWhenReachable(server.url(), [&](const QString& url) { opened << url; });
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{server.url()}, 10000);
        QVERIFY2(clock.elapsed() >= 6000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(server.requests.size() > 5);
        QTest::qWait(600);
        QCOMPARE(opened.size(), 1);
    }

    // Past the whole wait, none of these was opened.
    void textThatIsNoAddressOpensNothing()
    {
        QStringList opened;
        for (const QString& text : {QString(), QStringLiteral("http://my site.test/"), QStringLiteral("shop.test")})
            openURLWhenReachable(text, [&](const QString& url) { opened << url; });
        QTest::qWait(7000);
        QVERIFY2(opened.isEmpty(), qPrintable(opened.join(", ")));
    }
};

QTEST_GUILESS_MAIN(OpenWhenReachableTest)
#include "tst_open_when_reachable.moc"
