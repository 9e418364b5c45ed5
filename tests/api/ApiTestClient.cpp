/*
 * A small HTTP client for tests, built on raw loopback sockets. The blocking functions connect,
 * write and collect bytes on the current thread, and parse() splits the result. httpRequest() and
 * rawExchange() run them through runOffMain(), so a server living on the calling thread can still
 * process its events.
 */
#include "ApiTestClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace zenk::test {

QJsonValue HttpResult::json() const
{
    const QJsonDocument d = QJsonDocument::fromJson(body);
    if (d.isArray()) return d.array();
    if (d.isObject()) return d.object();
    return {};
}

// Without a complete header block the result keeps status 0, which is also how a failed connection
// shows up.
static HttpResult parse(const QByteArray& raw)
{
    HttpResult r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QByteArray status = lines.value(0).trimmed();
    const QList<QByteArray> parts = status.split(' ');
    r.status = parts.value(1).toInt();
    // The 2 covers the two spaces: for "HTTP/1.1 404 Not Found", 8 + 3 + 2 = 13, and the text from
    // there is "Not Found".
    r.reason = status.mid(parts.value(0).size() + parts.value(1).size() + 2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    r.body = raw.mid(end + 4);
    if (r.headers.contains("content-length")) r.body = r.body.left(r.headers.value("content-length").toInt());
    return r;
}

QByteArray rawExchangeBlocking(quint16 port, const QByteArray& bytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs)) return {};
    socket.write(bytes);
    socket.waitForBytesWritten(timeoutMs);
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Reads until the peer closes or the time is up, so a connection the peer keeps open costs the
    // full timeout. The bytes received so far are returned either way.
    while (timer.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() || socket.waitForReadyRead(100)) out += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState) {
            // Picks up bytes that arrived together with the close.
            out += socket.readAll();
            break;
        }
    }
    return out;
}

HttpResult httpRequestBlocking(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& body,
                               const Headers& headers, const QByteArray& host)
{
    // "Connection: close" asks the server to hang up after the response, which is what ends the
    // read loop early.
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + (host.isEmpty() ? loopbackHost(port) : host)
                         + "\r\nConnection: close\r\n";
    for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return parse(rawExchangeBlocking(port, request, 20000));
}

QByteArray loopbackHost(quint16 port)
{
    return "127.0.0.1:" + QByteArray::number(port);
}

void runOffMain(const std::function<void()>& fn, int timeoutMs)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // fn is waited for however long it takes, because it writes to the caller's locals by
    // reference. timeoutMs limits only how long events are processed.
    worker.join();
}

HttpResult httpRequest(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& body,
                       const Headers& headers, const QByteArray& host)
{
    HttpResult result;
    runOffMain([&] { result = httpRequestBlocking(port, method, target, body, headers, host); });
    return result;
}

QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs)
{
    QByteArray out;
    runOffMain([&] { out = rawExchangeBlocking(port, bytes, timeoutMs); });
    return out;
}

} // namespace zenk::test
