#pragma once

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <deque>
#include <functional>

// The real sidecar program on an ephemeral loopback port, with its own data folder and
// token, and a folder of stand-in agents first on its PATH.
class SidecarFixture {
public:
    QTemporaryDir root;
    QString dataDir;
    QString binDir;
    QString token = QStringLiteral("t0k3n-0123456789abcdef0123456789abcdef");
    QProcess process;
    quint16 port = 0;

    // `agents`: names of stand-in agents to install from the fake agent script.
    bool start(const QStringList& agents = {}, const QStringList& extraEnv = {}) {
        dataDir = root.filePath("data");
        binDir = root.filePath("bin");
        QDir().mkpath(dataDir);
        QDir().mkpath(binDir);
        QFile t(dataDir + "/token");
        if (!t.open(QIODevice::WriteOnly))
            return false;
        t.write(token.toUtf8() + "\n");
        t.close();
        QFile::setPermissions(t.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        for (const QString& a : agents) {
            QFile::copy(QStringLiteral(ZENK_SIDECAR_FIXTURES "/fake-agent.sh"), binDir + "/" + a);
            QFile::setPermissions(binDir + "/" + a, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QStringList settings;
        settings << "TESSARINE_PORT=0" << "TESSARINE_DATA_DIR=" + dataDir << "TESSARINE_SESSION_RUNS=1"
            << "PATH=" + binDir + ":/usr/bin:/bin" << "FAKE_AGENT_LOG=" + root.filePath("agent") << "SHELL=/bin/bash"
            << QStringLiteral("FAKE_FIXTURES=" ZENK_SIDECAR_FIXTURES);
        settings << extraEnv;
        // Later settings replace earlier ones and the inherited environment; a name
        // without "=" is removed from it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : settings) {
            const auto eq = kv.indexOf(u'=');
            if (eq < 0)
                env.remove(kv);
            else
                env.insert(kv.left(eq), kv.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(ZENK_SIDECAR_BINARY), {});
        if (!process.waitForStarted(5000))
            return false;
        QString err;
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 100 && port == 0; ++i) {
            process.waitForReadyRead(100);
            err += QString::fromUtf8(process.readAllStandardError());
            const auto m = listening.match(err);
            if (m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
            if (process.state() != QProcess::Running)
                break;
        }
        if (port == 0)
            qWarning() << "sidecar did not start:" << err;
        return port != 0;
    }

    ~SidecarFixture() {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(2000);
        }
    }

    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port); }
};

// A client of the sidecar's socket that keeps every message it receives.
class SidecarClient {
public:
    QWebSocket socket;
    std::deque<QJsonObject> inbox;

    SidecarClient() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            inbox.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    bool open(const SidecarFixture& f, const QString& token) {
        QUrl url(f.wsUrl());
        QUrlQuery q;
        q.addQueryItem("token", token);
        url.setQuery(q);
        QEventLoop loop;
        QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &loop, &QEventLoop::quit);
        socket.open(url);
        if (socket.state() != QAbstractSocket::ConnectedState)
            loop.exec();
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    void send(const QJsonObject& m) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact)));
    }

    // The first message of `type` (any type when empty) matching `pred`, taken out of the inbox with
    // everything before it; an empty object after the timeout.
    QJsonObject waitFor(const QString& type, const std::function<bool(const QJsonObject&)>& pred = {}, int timeoutMs = 15000) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (!inbox.empty()) {
                QJsonObject m = inbox.front();
                inbox.pop_front();
                if ((type.isEmpty() || m.value("type").toString() == type) && (!pred || pred(m)))
                    return m;
                seen << m;
            }
            if (clock.elapsed() > timeoutMs)
                return {};
            QTest::qWait(20);
        }
    }

    // Sends and waits for the reply of `type`.
    QJsonObject request(const QJsonObject& m, const QString& type) {
        send(m);
        return waitFor(type);
    }

    QList<QJsonObject> seen;  // messages skipped while waiting, in order
};
