#include "services/DevtoolsClient.h"

#include "platform/ListenerOwner.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/PortOwner.h"
#include "services/ZenkDevtools.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace zenk {

namespace {

std::mutex g_tableLock;
std::vector<QPointer<DevtoolsClient>>& table()
{
    static std::vector<QPointer<DevtoolsClient>> clients;
    return clients;
}

std::vector<QPointer<DevtoolsClient>> liveClients()
{
    std::lock_guard guard(g_tableLock);
    auto& clients = table();
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const auto& c) { return c.isNull(); }), clients.end());
    return clients;
}

constexpr qint64 kMaxFrame = 64LL * 1024 * 1024;

// A frame that is not a JSON object is a null value.
QJsonValue parseFrame(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return QJsonValue(QJsonValue::Null);
    return doc.object();
}

} // namespace

QString DevtoolsClient::stateName(State state)
{
    switch (state) {
    case State::error: return QStringLiteral("error");
    case State::idle: return QStringLiteral("idle");
    case State::connecting: return QStringLiteral("connecting");
    case State::open: return QStringLiteral("open");
    case State::disconnected: return QStringLiteral("disconnected");
    }
    return {};
}

DevtoolsClient::DevtoolsClient(QObject* parent)
    : DevtoolsClient(ZenkDevtools::host(), ZenkDevtools::port(), [] { return ZenkDevtools::readToken(); }, parent)
{
}

DevtoolsClient::DevtoolsClient(QString host, quint16 port, std::function<std::optional<QString>()> token, QObject* parent)
    : QObject(parent), ownUid(::geteuid()), m_host(std::move(host)), m_port(port), m_token(std::move(token))
{
    listenerOwner = [](quint16 p) { return PortOwner::listener(p); };
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &DevtoolsClient::performConnect);
    std::lock_guard guard(g_tableLock);
    table().emplace_back(this);
}

DevtoolsClient::~DevtoolsClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

int DevtoolsClient::reconnectDelaySeconds(int attempts)
{
    if (attempts >= 4) return 15;
    return std::min(15, 1 << std::max(attempts, 0));
}

void DevtoolsClient::setStatus(State state, const QString& message)
{
    m_status = {state, state == State::error ? message : QString()};
    if (onStatusChange) onStatusChange(m_status);
}

void DevtoolsClient::connectToSidecar()
{
    m_wantsConnection = true;
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) return;
    if (m_reconnectTimer.isActive()) return;
    performConnect();
}

void DevtoolsClient::disconnectFromSidecar()
{
    m_wantsConnection = false;
    closeIntentionally();
}

void DevtoolsClient::performConnect()
{
    if (enabled && !enabled()) return;
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) return;
    m_intentionallyClosed = false;
    setStatus(State::connecting);

    // Only a listener of this user may learn the token.
    if (const auto refused = refusal(m_port, listenerOwner ? listenerOwner(m_port) : std::nullopt, ownUid)) {
        handleDrop(*refused);
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/ws"));
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty()) {
        handleDrop(QStringLiteral("The Zenk Devtools token is missing."));
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), *token);
    url.setQuery(query);
    if (!url.isValid()) {
        setStatus(State::error, QStringLiteral("Invalid Zenk Devtools URL"));
        return;
    }

    if (m_socket) m_socket->deleteLater();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxFrame);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxFrame);
    QWebSocket* socket = m_socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != m_socket) return;
        m_reconnectAttempts = 0;
        setStatus(State::open);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket != m_socket || !onMessage) return;
        onMessage(parseFrame(text.toUtf8()));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& data) {
        if (socket != m_socket || !onMessage) return;
        onMessage(parseFrame(data));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != m_socket) return;
        const QString why = socket->error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("The connection closed.")
                                                                                   : socket->errorString();
        m_socket = nullptr;
        socket->deleteLater();
        handleDrop(why);
    });
    socket->open(url);
}

void DevtoolsClient::handleDrop(const QString& message)
{
    setStatus(State::error, message);
    setStatus(State::disconnected);
    if (!m_intentionallyClosed) scheduleReconnect();
}

void DevtoolsClient::scheduleReconnect()
{
    const int delay = reconnectDelaySeconds(m_reconnectAttempts);
    ++m_reconnectAttempts;
    m_reconnectTimer.start(delay * m_delayUnitMs);
}

void DevtoolsClient::closeIntentionally()
{
    m_intentionallyClosed = true;
    m_reconnectTimer.stop();
    if (m_socket) {
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        socket->deleteLater();
    }
    setStatus(State::disconnected);
}

bool DevtoolsClient::send(const QJsonObject& message)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    const qint64 sent = m_socket->sendTextMessage(QString::fromUtf8(text));
    if (sent < 0) {
        logLine(QStringLiteral("[DevtoolsClient] send error: ") + m_socket->errorString());
        return false;
    }
    return true;
}

std::optional<QString> DevtoolsClient::refusal(quint16 port, const std::optional<uid_t>& owner, uid_t uid)
{
    if (!owner) return QStringLiteral("Zenk Devtools is not listening on port %1.").arg(port);
    if (*owner != uid)
        return portHeldByAnotherUser(port, uint(*owner), QStringLiteral("Zenk Devtools"));
    return std::nullopt;
}

std::expected<DevtoolsClient::HttpReply, QString> DevtoolsClient::get(const QString& path, quint16 port,
                                                                      const std::optional<QString>& token, int timeoutMs)
{
    reportBlockingWait("a request to Zenk Devtools");
    const QString host = ZenkDevtools::host();
    if (const auto refused = refusal(port, PortOwner::listener(port), ::geteuid())) return std::unexpected(*refused);
    if (!token || token->isEmpty()) return std::unexpected(QStringLiteral("The Zenk Devtools token is missing."));
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return std::unexpected(QStringLiteral("Zenk Devtools is not answering on port %1: %2").arg(port).arg(socket.errorString()));
    // The listener looked up above may have gone since: the socket that took this very
    // connection must be this user's before anything is written to it.
    if (const auto own = verifyOwnServer(host, port, socket.localPort()); !own) return std::unexpected(own.error());
    const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + host.toLatin1() + ':' + QByteArray::number(port)
        + "\r\nAuthorization: Bearer " + token->toLatin1() + "\r\nConnection: close\r\n\r\n";
    socket.write(request);
    // The answer ends where its Content-Length says, or where the sidecar closes.
    QByteArray answer;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    bool complete = false;
    while (!complete) {
        answer += socket.readAll();
        if (headerEnd < 0 && (headerEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : answer.left(headerEnd).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
        complete = (headerEnd >= 0 && length >= 0 && answer.size() - headerEnd - 4 >= length)
            || (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0);
        if (complete) break;
        if (deadline.hasExpired())
            return std::unexpected(QStringLiteral("Zenk Devtools did not answer on port %1 in time.").arg(port));
        socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    bool ok = false;
    const int status = statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/") ? statusLine[1].toInt(&ok) : 0;
    if (!ok || headerEnd < 0)
        return std::unexpected(QStringLiteral("Zenk Devtools gave no HTTP answer on port %1.").arg(port));
    QByteArray body = answer.mid(headerEnd + 4);
    if (length >= 0) body.truncate(length);
    return HttpReply{status, body};
}

void DevtoolsClient::closeAll()
{
    for (const auto& client : liveClients())
        QMetaObject::invokeMethod(client.data(), [c = client] { if (c) c->closeIntentionally(); }, Qt::QueuedConnection);
}

void DevtoolsClient::reconnectAll()
{
    for (const auto& client : liveClients())
        QMetaObject::invokeMethod(
            client.data(),
            [c = client] {
                if (!c || !c->m_wantsConnection)
                    return;
                // The sidecar may take a moment to listen: tries that fail meanwhile start
                // over from the shortest pause.
                c->m_reconnectAttempts = 0;
                c->m_reconnectTimer.stop();
                c->performConnect();
            },
            Qt::QueuedConnection);
}

} // namespace zenk
