#include "shell/SingleInstance.h"

#include "platform/Log.h"
#include "platform/helperproto/XPCClient.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

constexpr qint64 kMaxMessage = 64 * 1024;

QString runtimeFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/zenk");
}

// A folder found from the user id alone: a launch from a script, another home or
// another session finds the same one. Made 0700; one that is not a folder of this user
// (another user made it first) is not used.
QString userFolder()
{
    const QString path = QStringLiteral("/tmp/zenk-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return {};
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return {};
    return path;
}

// Launches of one user decide one at a time who runs: the folder of the socket is locked
// from the first attempt to hand over until this launch listens. A holder that never
// lets go (a stopped process) delays a launch by a few seconds, never forever.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const QDeadlineTimer deadline(10000);
        while (m_fd >= 0 && !m_locked && !deadline.hasExpired()) {
            m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (!m_locked)
                QThread::msleep(20);
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets go of the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
    bool m_locked = false;
};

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

QString SingleInstance::takeLaunchToken()
{
    QString token;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (token.isEmpty())
            token = qEnvironmentVariable(name);
        qunsetenv(name);
    }
    return token;
}

QString SingleInstance::defaultSocketPath()
{
    return socketPathFor(XPCClientHelper::socketPath());
}

QString SingleInstance::socketPathFor(const QString& helperSocket)
{
    const QFileInfo helper(helperSocket);
    QString canonical = helper.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(helper.absoluteFilePath());
    const QString name = QStringLiteral("instance-")
        + QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
        + QStringLiteral(".sock");
    QString folder = userFolder();
    if (folder.isEmpty()) {
        folder = runtimeFolder();
        logLine(QStringLiteral("[Shell] /tmp/zenk-%1 is not a folder of this user: a launch from another session "
                               "will not find this one (it looks in %2)")
                    .arg(::geteuid())
                    .arg(folder));
    }
    return folder + QLatin1Char('/') + name;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

bool SingleInstance::forward(const QStringList& arguments, int timeoutMs, const QString& activationToken)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QJsonObject object{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    if (!activationToken.isEmpty())
        object.insert(QStringLiteral("activationToken"), activationToken);
    QByteArray message = QJsonDocument(object).toJson(QJsonDocument::Compact);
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

bool SingleInstance::forwardOrListen(const QStringList& arguments, const QString& activationToken)
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    QDir().mkpath(folder);
    const FolderLock lock(folder);
    if (forward(arguments, 2000, activationToken))
        return true;
    // A copy that holds the socket but did not answer in time (busy, or hung) still runs:
    // taking its socket would leave two copies on one helper.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(1000)) {
        logLine(QStringLiteral("[Shell] a running Zenk holds %1 but did not answer").arg(m_socketPath));
        return true;
    }
    if (listen())
        return false;
    return forward(arguments, 2000, activationToken);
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
            // An object with the arguments and the launch's activation token; a bare
            // list of arguments from a copy of an earlier version.
            const QJsonValue list = document.isObject() ? document.object().value(QLatin1String("arguments"))
                                    : document.isArray()  ? QJsonValue(document.array())
                                                          : QJsonValue();
            if (!list.isArray()) {
                socket->write("error\n");
                socket->disconnectFromServer();
                return;
            }
            QStringList arguments;
            for (const QJsonValue& value : list.toArray())
                arguments.append(value.toString());
            const QString token = document.object().value(QLatin1String("activationToken")).toString();
            socket->write("ok\n");
            socket->flush();
            emit messageReceived(arguments, token);
        });
    }
}

} // namespace zenk
