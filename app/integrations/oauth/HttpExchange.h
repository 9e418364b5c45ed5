#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

namespace zenk {

// One HTTP exchange that the calling thread waits for: a network manager and an event
// loop of its own, so the deployment-service clients can be called from the worker
// threads of the sites model as well as from the main thread.
struct HttpReply
{
    int status = 0;           // 0 without an HTTP response
    QByteArray body;
    QString transportError;   // set when no HTTP response came back

    bool hasResponse() const { return status != 0; }
};

HttpReply sendHttp(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body = {},
                   int timeoutMs = 30000);

} // namespace zenk
