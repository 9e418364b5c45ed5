// The allocator of the programs that host the API gives memory back: its settings reach
// a program that links it, and a connection that took a large body does not keep it
// while it waits for its next request.
#include "ApiServerFixture.h"

#include <QTcpSocket>
#include <QtTest>

#include <dlfcn.h>

using namespace zenk;
using namespace zenk::test;

namespace {

using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);

Mallctl mallctlFunction()
{
    return reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
}

template <typename T>
std::optional<T> read(const char* name)
{
    const Mallctl mallctl = mallctlFunction();
    if (!mallctl) return std::nullopt;
    T value{};
    size_t size = sizeof value;
    if (mallctl(name, &value, &size, nullptr, 0) != 0) return std::nullopt;
    return value;
}

// The bytes the program holds allocated now, as jemalloc counts them.
std::optional<size_t> allocated()
{
    const Mallctl mallctl = mallctlFunction();
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    if (!mallctl || mallctl("epoch", &epoch, &size, &epoch, size) != 0) return std::nullopt;
    return read<size_t>("stats.allocated");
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
};

QTEST_GUILESS_MAIN(TestApiAllocator)
#include "tst_api_allocator.moc"
