// The allocator of the programs that host the API gives memory back: its settings reach
// a program that links it, a connection that took a large body does not keep it while it
// waits for its next request, and a burst of posts leaves nothing in the threads' caches
// or the arenas' free pages once it settles.
#include "ApiServerFixture.h"

#include "platform/AllocatorIdle.h"
#include "tests/support/AllocatorStats.h"

#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

using namespace zenk;
using namespace zenk::test;
using allocatorstats::allArenas;
using allocatorstats::mallctlFunction;
using allocatorstats::read;

namespace {

// The bytes the program holds allocated now, as jemalloc counts them.
std::optional<size_t> allocated()
{
    return allocatorstats::stat("stats.allocated");
}

// A page's run of dumps and queries, as the loader posts it.
QByteArray payloadPost(int n)
{
    const QString id = QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0'));
    QJsonArray payloads;
    for (int i = 0; i < 10; ++i)
        payloads.append(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"payload_type", i % 2 ? "executed_query" : "dump"},
                                      {"site_path", "/tmp/site"},
                                      {"request_id", id},
                                      {"data", QJsonObject{{"sql", "select 1"}, {"cli_content", QString(400, u'x')}}}})
                .toJson(QJsonDocument::Compact)));
    return QJsonDocument(QJsonObject{{"version", 1}, {"request_id", id}, {"payloads", payloads}}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestApiAllocator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(mallctlFunction(), "jemalloc is not linked (scripts/setup installs libjemalloc-dev)");
    }

    void freedMemoryIsReturnedInTheBackground()
    {
        QCOMPARE(read<bool>("opt.background_thread"), std::optional<bool>(true));
        QCOMPARE(read<ssize_t>("opt.dirty_decay_ms"), std::optional<ssize_t>(1000));
        QCOMPARE(read<ssize_t>("opt.muzzy_decay_ms"), std::optional<ssize_t>(0));
        QCOMPARE(read<unsigned>("opt.narenas"), std::optional<unsigned>(4));
    }

    void aKeptConnectionDoesNotHoldALargeBody()
    {
        ApiServerFixture f;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.port);
        QVERIFY(socket.waitForConnected(5000));
        const QByteArray body(16 * 1024 * 1024, 'x');
        const auto before = allocated();
        QVERIFY(before);
        QByteArray request = "POST /service-status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(f.port)
                             + "\r\nConnection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        request += QByteArray(apisecret::headerName) + ": " + f.secret() + "\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        socket.write(request);
        socket.write(body);
        QByteArray answer;
        const bool answered = QTest::qWaitFor([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        }, 60000);
        QVERIFY2(answered, answer.left(200).constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.left(40).constData());
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // The connection stays open, waiting for its next request: the body is gone.
        std::optional<size_t> now;
        const bool released = QTest::qWaitFor([&] {
            now = allocated();
            return now && *now < *before + 4 * 1024 * 1024;
        }, 5000);
        QVERIFY2(released, qPrintable(QString("%1 MB more allocated than before the request")
                                          .arg(double(now.value_or(0)) / 1048576.0 - double(*before) / 1048576.0)));
    }

    // The io threads, the intake and the main thread each keep the blocks they freed in a
    // cache of their own, which a thread that then waits would keep for as long as it
    // waits; and jemalloc returns an arena's free pages gradually, leaving a tail.
    void aBurstOfPostsIsGivenBackOnceItSettles()
    {
        ApiServerFixture f;
        const qint64 before = qint64(allArenas("tcache_bytes").value_or(0));
        for (int n = 0; n < 300; ++n) QCOMPARE(f.post("/payloads", payloadPost(n)).status, 200);
        f.settle();
        // Right after the burst nothing has been given back yet: its posts never waited
        // for a flush.
        const qint64 cached = qint64(allArenas("tcache_bytes").value_or(0)) - before;
        QVERIFY2(cached > 256 * 1024, qPrintable(QString("%1 bytes cached after the burst").arg(cached)));

        qint64 left = cached;
        size_t dirty = 0;
        const bool released = QTest::qWaitFor([&] {
            left = qint64(allArenas("tcache_bytes").value_or(0)) - before;
            dirty = allArenas("pdirty").value_or(0);
            return left < 64 * 1024 && dirty == 0;
        }, int(std::chrono::milliseconds(allocator::settleDelay).count()) * 8);
        QVERIFY2(released, qPrintable(QString("%1 of %2 bytes still cached, %3 free pages not returned")
                                          .arg(left)
                                          .arg(cached)
                                          .arg(dirty)));
    }
};

QTEST_GUILESS_MAIN(TestApiAllocator)
#include "tst_api_allocator.moc"
