#pragma once

#include "ApiTestClient.h"
#include "FakeApiEnvironment.h"
#include "api/DevtoolsDumpStore.h"
#include "api/InternalAPIServer.h"
#include "tests/support/TestSupport.h"

#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace zenk::test {

// A started server on a free port with a fake environment.
struct ApiServerFixture {
    std::shared_ptr<FakeApiEnvironment> env;
    std::unique_ptr<InternalAPIServer> server;
    quint16 port = 0;

    explicit ApiServerFixture(bool start = true)
    {
        const QString base = qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath()) + QStringLiteral("/Zenk-")
                             + QString::number(QDateTime::currentMSecsSinceEpoch()) + QString::number(quintptr(this));
        env = std::make_shared<FakeApiEnvironment>(base);
        port = freePort();
        env->config.apiPort = port;
        server = std::make_unique<InternalAPIServer>(env);
        DevtoolsDumpStore::shared().clearAll();
        if (start) {
            server->start();
            QCoreApplication::processEvents();
        }
    }
    ~ApiServerFixture()
    {
        server.reset();
        DevtoolsDumpStore::shared().clearAll();
    }

    HttpResult get(const QByteArray& target, const Headers& headers = {}) const
    {
        return httpRequest(port, "GET", target, {}, headers);
    }
    HttpResult post(const QByteArray& target, const QByteArray& body, const Headers& headers = {}) const
    {
        return httpRequest(port, "POST", target, body, headers);
    }
    HttpResult postJson(const QByteArray& target, const QJsonObject& body, const Headers& headers = {}) const
    {
        return post(target, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }
    // Waits for the intake queue and then for the main-thread work it queued.
    void settle() const
    {
        server->drainPayloadIntake();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// A page socket that collects the frames it receives.
struct PageSocket {
    QWebSocket socket;
    QStringList frames;
    bool connected = false;

    bool open(quint16 port, const QByteArray& path = "/ws", const QByteArray& origin = {})
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { frames.append(t); });
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(QString::fromUtf8(path))));
        if (!origin.isEmpty()) request.setRawHeader("Origin", origin);
        socket.open(request);
        return waitFor([this] { return connected || socket.state() == QAbstractSocket::UnconnectedState; }, 5000) && connected;
    }
};

} // namespace zenk::test
