/*
 * Serves prepared HTTP replies to page tests from the thread's event loop, which must be running
 * for a request to be answered. Construction starts the clock and listens on a port the system
 * picks. Each connection collects its bytes until the headers are complete; then the request is
 * recorded, its answer looked up by path, sent at once or after a delay, and the connection
 * closed. Arrival times and elapsed() use the same clock, so a test can compare them.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace zenk::test {

// A small HTTP/1.0 server on 127.0.0.1 for page fixtures: fixed answers per path, every
// request recorded with its headers and the time it arrived.
class LoopbackHttpServer : public QObject
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        int delayMs = 0;
    };
    struct Request
    {
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        qint64 atMs = 0;
    };

    LoopbackHttpServer()
    {
        m_clock.start();
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained until it gives null.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                handle(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    void answer(const QByteArray &path, const Answer &a) { m_answers.insert(path, a); }
    const QList<Request> &requests() const { return m_requests; }
    int count(const QByteArray &path) const
    {
        int n = 0;
        for (const auto &r : m_requests)
            n += r.path == path;
        return n;
    }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    void handle(QTcpSocket *socket)
    {
        // Headers may arrive in pieces. The lambda owns this buffer through the shared pointer, so
        // the bytes of earlier reads are still there when the blank line comes.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            Request r;
            r.atMs = m_clock.elapsed();
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            QByteArray target = first.value(1);
            // The query is cut off, so /a?x=1 is recorded, counted and answered as /a.
            r.path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
            }
            m_requests << r;
            const Answer a = m_answers.value(r.path, Answer{404, "text/html", "<html><body>Not found</body></html>", 0});
            auto reply = [socket, a] {
                QByteArray head = "HTTP/1.0 " + QByteArray::number(a.status) + " X\r\nContent-Type: " + a.contentType
                                  + "\r\nContent-Length: " + QByteArray::number(a.body.size())
                                  + "\r\nConnection: close\r\n\r\n";
                socket->write(head + a.body);
                socket->disconnectFromHost();
            };
            // The socket is the timer's context object: if the client hangs up first and the
            // socket is deleted, the delayed reply is dropped with it.
            if (a.delayMs > 0)
                QTimer::singleShot(a.delayMs, socket, reply);
            else
                reply();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    QElapsedTimer m_clock;
};

} // namespace zenk::test
