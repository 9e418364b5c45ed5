#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <functional>

namespace zenk::test {

struct HttpResult {
    int status = 0;
    QByteArray reason;
    QHash<QByteArray, QByteArray> headers;   // lower-case names
    QByteArray body;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonValue json() const;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// One HTTP/1.1 request on its own connection, sent from a worker thread while this
// thread keeps its event loop turning (the server's handlers hop to it). The Host
// header is "127.0.0.1:<port>" unless one is given.
HttpResult httpRequest(quint16 port, const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                       const Headers& headers = {}, const QByteArray& host = {});
// Sends raw bytes and returns whatever comes back before the peer closes.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 5000);
// The same without spinning an event loop: for worker threads.
HttpResult httpRequestBlocking(quint16 port, const QByteArray& method, const QByteArray& target,
                               const QByteArray& body = {}, const Headers& headers = {},
                               const QByteArray& host = {});

// The "Host" header of a request to 127.0.0.1 on that port.
QByteArray loopbackHost(quint16 port);

// Runs fn on a worker thread while the event loop of this thread turns.
void runOffMain(const std::function<void()>& fn, int timeoutMs = 60000);

} // namespace zenk::test
