#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QJsonObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zenk::sidecar {

class WsSession;

// The loopback listener: "/ws" for the application's client, "/health" (200, no body,
// no token) and "/api/status" (token). Every request with an Origin header, or with a
// Host other than 127.0.0.1:<port>, is refused before anything else.
class Server {
public:
    struct Options {
        std::string host = "127.0.0.1";
        unsigned short port = 4421;
        std::string token;
    };
    // Called for each text frame a client sends, with the client's id.
    using MessageHandler = std::function<void(int client, const QJsonObject& message)>;
    using StatusProvider = std::function<QJsonObject()>;
    using DisconnectHandler = std::function<void(int client)>;

    Server(boost::asio::io_context& io, Options options);
    ~Server();

    // Binds and starts accepting; throws boost::system::system_error when the port is taken.
    void start();
    unsigned short port() const;
    void setMessageHandler(MessageHandler h) { m_onMessage = std::move(h); }
    void setStatusProvider(StatusProvider p) { m_status = std::move(p); }
    void setDisconnectHandler(DisconnectHandler h) { m_onDisconnect = std::move(h); }
    // While draining, /health answers 503.
    void setDraining(bool draining) { m_draining = draining; }

    // Sends to one client, to every client for client 0, or to every client but -client
    // for a negative one.
    void send(int client, const QJsonObject& message);
    int clientCount() const { return static_cast<int>(m_clients.size()); }

    // Request checks, exposed for tests.
    static bool tokenMatches(const std::string& expected, const std::string& given);
    static std::string queryItem(const std::string& target, const std::string& name);

private:
    friend class HttpSession;
    friend class WsSession;
    void accept();
    int attach(const std::shared_ptr<WsSession>& session);
    void detach(int id);

    boost::asio::io_context& m_io;
    Options m_options;
    boost::asio::ip::tcp::acceptor m_acceptor;
    MessageHandler m_onMessage;
    StatusProvider m_status;
    DisconnectHandler m_onDisconnect;
    std::map<int, std::weak_ptr<WsSession>> m_clients;
    int m_nextId = 1;
    bool m_draining = false;
};

} // namespace zenk::sidecar
