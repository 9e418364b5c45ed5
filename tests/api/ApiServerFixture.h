#pragma once

#include "ApiTestClient.h"
#include "FakeApiEnvironment.h"
#include "api/ApiSecret.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "api/InternalAPIServer.h"
#include "tests/support/TestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace zenk::test {

// A started server on a free port with a fake environment.
struct ApiServerFixture {
    // The base folder the fixture made for itself, removed with it (declared first, so it
    // outlives the server and the environment that use it).
    std::unique_ptr<QTemporaryDir> ownBase;
    std::shared_ptr<FakeApiEnvironment> env;
    std::unique_ptr<InternalAPIServer> server;
    quint16 port = 0;

    // base: the application's base folder; by default a new one in the test's data folder.
    explicit ApiServerFixture(bool start = true, QString base = {})
    {
        if (base.isEmpty()) {
            ownBase = std::make_unique<QTemporaryDir>(qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath())
                                                      + QStringLiteral("/Zenk-XXXXXX"));
            base = ownBase->path();
        }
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

    // The API secret the server created (empty before its first start).
    QByteArray secret() const { return apisecret::read(env->baseDir()).value_or(QByteArray()); }
    // The header of a client that read the secret (the tool, the loader, the catcher).
    Headers auth() const { return {{apisecret::headerName, secret()}}; }
    // The Cookie header of the application's own pages.
    QByteArray pageCookie() const { return QByteArray(apisecret::pageCookieName) + '=' + apisecret::pageToken(secret()); }

    // Requests as the command-line tool sends them: with the secret.
    HttpResult get(const QByteArray& target, const Headers& headers = {}) const
    {
        return httpRequest(port, "GET", target, {}, auth() + headers);
    }
    HttpResult post(const QByteArray& target, const QByteArray& body, const Headers& headers = {}) const
    {
        return httpRequest(port, "POST", target, body, auth() + headers);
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

// A page socket that collects the frames it receives; the notices that the stored list
// changed (after which a page reads it again) are counted apart.
struct PageSocket {
    QWebSocket socket;
    QStringList frames;
    int storedChanges = 0;
    bool connected = false;

    bool open(quint16 port, const QByteArray& path = "/ws", const QByteArray& origin = {}, const Headers& headers = {})
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) {
            if (t == QLatin1String("storedPayloadsChanged"))
                ++storedChanges;
            else
                frames.append(t);
        });
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(QString::fromUtf8(path))));
        if (!origin.isEmpty()) request.setRawHeader("Origin", origin);
        for (const auto& h : headers) request.setRawHeader(h.first, h.second);
        socket.open(request);
        return waitFor([this] { return connected || socket.state() == QAbstractSocket::UnconnectedState; }, 5000) && connected;
    }
    // A dump or mail page of the application: it carries the page cookie.
    bool openPage(const ApiServerFixture& f, const QByteArray& origin = {})
    {
        return open(f.port, "/ws", origin, {{"Cookie", f.pageCookie()}});
    }
    // The mail catcher: it presents the secret.
    bool openCatcher(const ApiServerFixture& f) { return open(f.port, "/ws", {}, f.auth()); }
};

} // namespace zenk::test
