#include "shell/SingleInstance.h"

#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace zenk {

namespace {

constexpr qint64 kMaxMessage = 64 * 1024;

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::defaultSocketPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/zenk/dev.zenk.Zenk.sock");
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::forward(const QStringList& arguments, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith("ok");
}

bool SingleInstance::listen()
{
    if (isListening())
        return true;
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        logLine(QStringLiteral("[Shell] cannot create %1: a second launch will not find this one").arg(folder));
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    }
    // Only reached when nobody answered on the socket: what is left there is stale.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        logLine(QStringLiteral("[Shell] cannot listen on %1: %2").arg(m_socketPath, m_server->errorString()));
        return false;
    }
    return true;
}

bool SingleInstance::forwardOrListen(const QStringList& arguments)
{
    if (forward(arguments, 2000))
        return true;
    if (listen())
        return false;
    // Another copy may have started at the same moment.
    return forward(arguments, 2000);
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(kMaxMessage);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isArray()) {
                socket->write("error\n");
                socket->disconnectFromServer();
                return;
            }
            QStringList arguments;
            for (const QJsonValue& value : document.array())
                arguments.append(value.toString());
            socket->write("ok\n");
            socket->flush();
            emit messageReceived(arguments);
        });
    }
}

} // namespace zenk
