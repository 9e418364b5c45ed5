#include "XPCServer.h"

#include "HelperLog.h"

#include "platform/helperproto/Framing.h"

#include <QJsonObject>

#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zenk::helper {

namespace {
constexpr int maxConnections = 64;
constexpr int maxRequestsInFlight = 32;
}

struct XPCServer::Connection {
    int fd = -1;
    ClientContext client;
    std::mutex writeMutex;
    std::atomic<int> inFlight{0};
    std::mutex closeMutex;
    bool closed = false;
    std::vector<std::function<void()>> closeHandlers;

    // Runs `handler` when the connection ends; false (nothing kept) when it has already.
    bool whenClosed(std::function<void()> handler)
    {
        std::lock_guard lock(closeMutex);
        if (closed)
            return false;
        closeHandlers.push_back(std::move(handler));
        return true;
    }

    void markClosed()
    {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(closeMutex);
            closed = true;
            handlers.swap(closeHandlers);
        }
        for (auto& handler : handlers)
            handler();
    }

    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void send(const QJsonObject& frame)
    {
        QByteArray bytes = framing::encodeFrame(frame);
        if (quint32(bytes.size() - 4) > framing::maxFrameSize) {
            // The client would drop the connection on such a frame: answer with an error.
            bytes = framing::encodeFrame(QJsonObject{
                {QStringLiteral("id"), frame.value(QStringLiteral("id"))},
                {QStringLiteral("error"),
                 QJsonObject{{QStringLiteral("layer"), QStringLiteral("reply larger than the frame limit")}}}});
        }
        std::lock_guard lock(writeMutex);
        framing::writeAll(fd, bytes);
    }

    // An event frame, written without waiting: a client that stopped reading (its
    // buffer is full) loses its connection instead of holding up other users' events.
    bool sendWithoutWaiting(const QJsonObject& frame)
    {
        const QByteArray bytes = framing::encodeFrame(frame);
        std::lock_guard lock(writeMutex);
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::shutdown(fd, SHUT_RDWR);
                return false;
            }
            p += n;
            left -= n;
        }
        return true;
    }

    void sendLayerError(double id, const QString& text)
    {
        send(QJsonObject{{QStringLiteral("id"), id},
                         {QStringLiteral("error"), QJsonObject{{QStringLiteral("layer"), text}}}});
    }
};

struct EventSink::State {
    std::mutex mutex;
    std::weak_ptr<XPCServer::Connection> connection;
    double id = 0;
    bool answered = false;        // the route's answer went out
    bool open = true;
    std::vector<QJsonValue> waiting; // events sent before the answer
    std::vector<std::function<void()>> closeHandlers;

    // Called with `mutex` held.
    bool write(const QJsonValue& event)
    {
        auto live = connection.lock();
        if (!live)
            return false;
        return live->sendWithoutWaiting(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("event"), event}});
    }

    void close()
    {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(mutex);
            if (!open)
                return;
            open = false;
            waiting.clear();
            handlers.swap(closeHandlers);
        }
        for (auto& handler : handlers)
            handler();
    }
};

bool EventSink::send(const QJsonValue& event)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->open)
        return false;
    if (!m_state->answered) {
        m_state->waiting.push_back(event);
        return true;
    }
    return m_state->write(event);
}

bool EventSink::isOpen() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

void EventSink::onClosed(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->open) {
            m_state->closeHandlers.push_back(std::move(handler));
            return;
        }
    }
    handler();
}

XPCServer::XPCServer(int listeningFd, ClientRequirement requirement)
    : m_listeningFd(listeningFd)
    , m_requirement(std::move(requirement))
{
}

XPCServer::~XPCServer() = default;

void XPCServer::addRawRoute(const QString& name, RawHandler handler)
{
    m_routes[name] = std::move(handler);
}

void XPCServer::addRawWatchRoute(const QString& name, RawWatchHandler handler)
{
    m_watchRoutes[name] = std::move(handler);
}

void XPCServer::setErrorHandler(std::function<void(const QString&)> handler)
{
    m_errorHandler = std::move(handler);
}

void XPCServer::reportError(const QString& description)
{
    if (m_errorHandler)
        m_errorHandler(description);
}

void XPCServer::acceptPending()
{
    const int fd = ::accept4(m_listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (m_connectionCount.load() >= maxConnections) {
        ::close(fd);
        reportError(QStringLiteral("too many connections"));
        return;
    }
    // A client that stops reading must not hold a request thread forever.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    {
        std::lock_guard lock(m_connectionsMutex);
        m_connections[fd] = connection;
    }
    ++m_connectionCount;
    std::thread(&XPCServer::serve, this, connection).detach();
}

void XPCServer::closeAll()
{
    std::lock_guard lock(m_connectionsMutex);
    for (auto& [fd, weak] : m_connections) {
        if (auto connection = weak.lock())
            ::shutdown(connection->fd, SHUT_RDWR);
    }
}

void XPCServer::serve(std::shared_ptr<Connection> connection)
{
    struct Finally {
        XPCServer* server;
        std::shared_ptr<Connection> connection;
        int fd;
        ~Finally()
        {
            connection->markClosed();
            {
                std::lock_guard lock(server->m_connectionsMutex);
                server->m_connections.erase(fd);
            }
            --server->m_connectionCount;
        }
    } finally{this, connection, connection->fd};

    // Who is calling? Checked before any frame is read.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(connection->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        reportError(QStringLiteral("no peer credentials"));
        return;
    }
    connection->client = ClientContext{cred.pid, cred.uid, cred.gid};
    const int exe = ::open(QStringLiteral("/proc/%1/exe").arg(cred.pid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    std::expected<void, QString> admitted = exe >= 0 ? m_requirement.check(exe)
                                                     : std::unexpected(QStringLiteral("executable not readable"));
    if (exe >= 0)
        ::close(exe);
    if (!admitted) {
        logLine(QStringLiteral("refused client pid %1 uid %2: %3").arg(cred.pid).arg(cred.uid).arg(admitted.error()));
        connection->sendLayerError(0, QStringLiteral("client not authorized: ") + admitted.error());
        return;
    }

    QByteArray body;
    for (;;) {
        quint32 announced = 0;
        const auto result = framing::readFrame(connection->fd, body, &announced);
        if (result == framing::ReadResult::closed || result == framing::ReadResult::failed)
            return; // the client went away: not an error worth reporting
        if (result == framing::ReadResult::oversized) {
            const QString text = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(announced).arg(framing::maxFrameSize);
            reportError(text);
            connection->sendLayerError(0, text);
            return; // the stream cannot be resynchronised
        }
        handleFrame(connection, body);
    }
}

void XPCServer::handleFrame(const std::shared_ptr<Connection>& connection, const QByteArray& body)
{
    auto parsed = framing::parseBody(body);
    if (!parsed) {
        reportError(parsed.error());
        connection->sendLayerError(0, parsed.error());
        return;
    }
    const QJsonObject request = *parsed;
    const QJsonValue idValue = request.value(QStringLiteral("id"));
    const double id = idValue.isDouble() ? idValue.toDouble() : 0;
    if (!idValue.isDouble() || id <= 0 || !request.value(QStringLiteral("route")).isString()) {
        const QString text = QStringLiteral("malformed request: needs a positive \"id\" and a \"route\"");
        reportError(text);
        connection->sendLayerError(id > 0 ? id : 0, text);
        return;
    }
    const QString route = request.value(QStringLiteral("route")).toString();
    if (auto watch = m_watchRoutes.find(route); watch != m_watchRoutes.end()) {
        handleWatch(connection, watch->second, request.value(QStringLiteral("message")), id);
        return;
    }
    auto it = m_routes.find(route);
    if (it == m_routes.end()) {
        const QString text = QStringLiteral("unknown route \"%1\"").arg(route);
        reportError(text);
        connection->sendLayerError(id, text);
        return;
    }
    if (connection->inFlight.load() >= maxRequestsInFlight) {
        connection->sendLayerError(id, QStringLiteral("too many requests in flight"));
        return;
    }
    ++connection->inFlight;
    RawHandler handler = it->second;
    const QJsonValue message = request.value(QStringLiteral("message"));
    std::thread([this, connection, handler, message, id] {
        auto result = handler(message, connection->client);
        --connection->inFlight;
        if (result) {
            QJsonObject reply{{QStringLiteral("id"), id}};
            if (!result->isUndefined())
                reply.insert(QStringLiteral("reply"), *result);
            connection->send(reply);
            return;
        }
        sendFailure(*connection, id, result.error());
    }).detach();
}

void XPCServer::sendFailure(Connection& connection, double id, const RouteFailure& failure)
{
    if (failure.handlerError) {
        connection.send(QJsonObject{{QStringLiteral("id"), id},
                                    {QStringLiteral("error"),
                                     QJsonObject{{QStringLiteral("handler"), allowedCommandErrorToJson(*failure.handlerError)}}}});
    } else {
        reportError(failure.layerError);
        connection.sendLayerError(id, failure.layerError);
    }
}

void XPCServer::handleWatch(const std::shared_ptr<Connection>& connection, const RawWatchHandler& handler,
                            const QJsonValue& message, double id)
{
    // Served on the reading thread: the answer is quick, and a watch holds no request
    // thread afterwards. The sink ends with the connection.
    auto sink = std::make_shared<EventSink>();
    sink->m_state = std::make_shared<EventSink::State>();
    sink->m_state->connection = connection;
    sink->m_state->id = id;
    std::weak_ptr<EventSink::State> state = sink->m_state;
    if (!connection->whenClosed([state] {
            if (auto live = state.lock())
                live->close();
        })) {
        return;
    }
    auto result = handler(message, connection->client, sink);
    if (!result) {
        sink->m_state->close();
        sendFailure(*connection, id, result.error());
        return;
    }
    std::lock_guard lock(sink->m_state->mutex);
    connection->send(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("reply"), *result}});
    sink->m_state->answered = true;
    for (const QJsonValue& event : sink->m_state->waiting)
        sink->m_state->write(event);
    sink->m_state->waiting.clear();
}

} // namespace zenk::helper
