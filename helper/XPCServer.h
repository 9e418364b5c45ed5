#pragma once

#include "ClientContext.h"

#include "platform/helperproto/ClientRequirement.h"
#include "platform/helperproto/Routes.h"

#include <QJsonValue>
#include <QString>

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk::helper {

// What a route handler can fail with: an AllowedCommandError (the route's declared
// error type) or a refusal of the layer, which the client sees as a remote error.
struct RouteFailure {
    std::optional<AllowedCommandError> handlerError;
    QString layerError;
};

// The server side of the helper socket. Each connection is checked before anything
// is read: the peer's executable (/proc/<pid>/exe) must satisfy the requirement from
// the helper's embedded info list. That check keeps other programs out by mistake, not
// on purpose (a process can copy the identity or load code into Zenk): the socket's
// permissions are the boundary, and every route is harmless for the peer's uid. Requests are served concurrently; a malformed frame
// gets an error reply, an oversized one an error reply and the end of that connection.
// Where a watch route sends its events: the connection of one watch request. Events sent
// before the route's answer went out wait for it, so the client always sees the answer
// first. Any thread.
class EventSink {
public:
    // False once the connection has ended (nothing is sent then).
    bool send(const QJsonValue& event);
    bool isOpen() const;
    // Runs once when the connection ends (at once when it has already ended).
    void onClosed(std::function<void()> handler);

private:
    friend class XPCServer;
    struct State;
    std::shared_ptr<State> m_state;
};

class XPCServer {
public:
    using RawHandler = std::function<std::expected<QJsonValue, RouteFailure>(const QJsonValue& message,
                                                                               const ClientContext& client)>;

    XPCServer(int listeningFd, ClientRequirement requirement);
    ~XPCServer();

    template <class M, class R>
    void addRoute(const Route<M, R>& route,
                  std::function<std::expected<R, RouteFailure>(const M&, const ClientContext&)> handler)
    {
        addRawRoute(QString::fromLatin1(route.name),
                    [handler = std::move(handler)](const QJsonValue& payload,
                                                   const ClientContext& client) -> std::expected<QJsonValue, RouteFailure> {
                        auto message = M::fromJson(payload);
                        if (!message)
                            return std::unexpected(RouteFailure{std::nullopt, message.error().description});
                        auto reply = handler(*message, client);
                        if (!reply)
                            return std::unexpected(reply.error());
                        if constexpr (std::is_same_v<R, NoMessage>)
                            return QJsonValue(QJsonValue::Undefined);
                        else
                            return QJsonValue(reply->toJson());
                    });
    }
    void addRawRoute(const QString& name, RawHandler handler);

    // A route whose answer is followed by events on the same connection for as long as
    // it stays open (see EventSink). The handler's answer goes out first; a failure
    // sends nothing else.
    template <class M, class R>
    void addWatchRoute(const Route<M, R>& route,
                       std::function<std::expected<R, RouteFailure>(const M&, const ClientContext&,
                                                                    const std::shared_ptr<EventSink>&)>
                           handler)
    {
        addRawWatchRoute(QString::fromLatin1(route.name),
                         [handler = std::move(handler)](const QJsonValue& payload, const ClientContext& client,
                                                        const std::shared_ptr<EventSink>& sink)
                             -> std::expected<QJsonValue, RouteFailure> {
                             auto message = M::fromJson(payload);
                             if (!message)
                                 return std::unexpected(RouteFailure{std::nullopt, message.error().description});
                             auto reply = handler(*message, client, sink);
                             if (!reply)
                                 return std::unexpected(reply.error());
                             return QJsonValue(reply->toJson());
                         });
    }
    using RawWatchHandler = std::function<std::expected<QJsonValue, RouteFailure>(
        const QJsonValue& message, const ClientContext& client, const std::shared_ptr<EventSink>& sink)>;
    void addRawWatchRoute(const QString& name, RawWatchHandler handler);

    // Everything the layer cannot deliver; a client that went away is not reported.
    void setErrorHandler(std::function<void(const QString&)> handler);

    // Accepts one pending connection (the listening socket was readable).
    void acceptPending();

    // Stops reading from every connection.
    void closeAll();

    struct Connection; // one accepted client (XPCServer.cpp)

private:
    void serve(std::shared_ptr<Connection> connection);
    void handleFrame(const std::shared_ptr<Connection>& connection, const QByteArray& body);
    void handleWatch(const std::shared_ptr<Connection>& connection, const RawWatchHandler& handler,
                     const QJsonValue& message, double id);
    // The error frame of a route's failure: the handler's error, or the layer's.
    void sendFailure(Connection& connection, double id, const RouteFailure& failure);
    void reportError(const QString& description);

    int m_listeningFd;
    ClientRequirement m_requirement;
    std::map<QString, RawHandler> m_routes;
    std::map<QString, RawWatchHandler> m_watchRoutes;
    std::function<void(const QString&)> m_errorHandler;
    std::mutex m_connectionsMutex;
    std::map<int, std::weak_ptr<Connection>> m_connections;
    std::atomic<int> m_connectionCount{0};
};

} // namespace zenk::helper
