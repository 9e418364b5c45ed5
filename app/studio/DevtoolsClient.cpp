/*
 * Keeps one WebSocket to the sidecar alive: performConnect checks who owns the port, asks for the
 * token, opens the socket and hands parsed frames to onMessage. A refused attempt or a lost socket
 * goes through handleDrop, which reports the error and then the disconnected state, and arms a
 * single-shot timer leading back to performConnect. closeIntentionally breaks that loop until a
 * later performConnect gets past its guards. Clients are listed in a process-wide table, so
 * closeAll and reconnectAll can queue work on each one's own thread.
 */
#include "studio/DevtoolsClient.h"

#include "platform/Log.h"
#include "studio/PortOwner.h"
#include "studio/StudioJson.h"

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

// The destructor does not touch the table, so destroyed clients stay in it as null pointers until
// they are pruned here. The result is a copy, which lets callers iterate without holding the lock.
std::vector<QPointer<DevtoolsClient>> liveClients()
{
    std::lock_guard guard(g_tableLock);
    auto& clients = table();
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const auto& c) { return c.isNull(); }), clients.end());
    return clients;
}

constexpr qint64 kMaxFrame = 64LL * 1024 * 1024;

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
    // Signals are cut before abort(), because its disconnected signal would otherwise schedule a
    // reconnect on an object being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

// Attempts 0, 1, 2 and 3 give 1, 2, 4 and 8 seconds, and from 4 on the delay stays at 15. A
// negative count is read as 0.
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
    // A socket that is not yet closed, or a retry already waiting, serves this call too, so
    // repeated calls do not cut the back-off short.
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
    const std::optional<uid_t> owner = listenerOwner ? listenerOwner(m_port) : std::nullopt;
    if (!owner) {
        handleDrop(QStringLiteral("Zenk Devtools is not listening on port %1.").arg(m_port));
        return;
    }
    if (*owner != ownUid) {
        handleDrop(QStringLiteral("Port %1 is held by another user (uid %2): Zenk Devtools cannot use it.")
                       .arg(m_port)
                       .arg(*owner));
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
    // This path bypasses handleDrop: the error stays as the status and no retry is armed.
    if (!url.isValid()) {
        setStatus(State::error, QStringLiteral("Invalid Zenk Devtools URL"));
        return;
    }

    if (m_socket) m_socket->deleteLater();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxFrame);
    m_socket->setMaxAllowedIncomingFrameSize(kMaxFrame);
    // Each handler compares its own socket with m_socket, so late signals of a replaced socket
    // change nothing.
    QWebSocket* socket = m_socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != m_socket) return;
        m_reconnectAttempts = 0;
        setStatus(State::open);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket != m_socket || !onMessage) return;
        onMessage(studiojson::parseFrame(text.toUtf8()));
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& data) {
        if (socket != m_socket || !onMessage) return;
        onMessage(studiojson::parseFrame(data));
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
    // Listeners get two calls per drop: first the error with its reason, then the disconnected
    // state, which carries no message.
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
    // The flag and the cut signals keep the closing socket from counting as a drop.
    // m_wantsConnection is left alone, so reconnectAll can bring back a client that closeAll
    // closed.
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
    // Nothing is queued for later: on false the message is gone and the caller has to send it
    // again once the link is open.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    const QByteArray text = studiojson::compact(message);
    const qint64 sent = m_socket->sendTextMessage(QString::fromUtf8(text));
    if (sent < 0) {
        logLine(QStringLiteral("[DevtoolsClient] send error: ") + m_socket->errorString());
        return false;
    }
    return true;
}

void DevtoolsClient::closeAll()
{
    // The pointer is tested again inside the queued job, since the client may be destroyed before
    // its thread gets to it.
    for (const auto& client : liveClients())
        QMetaObject::invokeMethod(client.data(), [c = client] { if (c) c->closeIntentionally(); }, Qt::QueuedConnection);
}

void DevtoolsClient::reconnectAll()
{
    for (const auto& client : liveClients())
        QMetaObject::invokeMethod(
            client.data(), [c = client] { if (c && c->m_wantsConnection) c->performConnect(); }, Qt::QueuedConnection);
}

} // namespace zenk
