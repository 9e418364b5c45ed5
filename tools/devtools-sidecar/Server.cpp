#include "Server.h"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <QJsonDocument>

#include <deque>

namespace zenk::sidecar {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Frames from the application can carry whole files (file.save); larger ones close the socket.
constexpr size_t kMaxFrame = 64u << 20;
// A client that lets more than this pile up unread is dropped rather than buffered without end.
constexpr size_t kMaxQueued = 128u << 20;
} // namespace

bool Server::tokenMatches(const std::string& expected, const std::string& given) {
    if (expected.empty() || given.size() != expected.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Server::queryItem(const std::string& target, const std::string& name) {
    const auto q = target.find('?');
    if (q == std::string::npos)
        return {};
    size_t start = q + 1;
    while (start <= target.size()) {
        size_t end = target.find('&', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string item = target.substr(start, end - start);
        const auto eq = item.find('=');
        if (percentDecode(item.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : percentDecode(item.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(Server& server, beast::tcp_stream&& stream) : m_server(server), m_ws(std::move(stream)) {}

    void run(http::request<http::string_body> req) {
        m_ws.read_message_max(kMaxFrame);
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.text(true);
        m_ws.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->m_id = self->m_server.attach(self);
            self->read();
        });
    }

    void send(std::string text) {
        if (m_closed)
            return;
        m_queuedBytes += text.size();
        if (m_queuedBytes > kMaxQueued) {
            close();
            return;
        }
        m_queue.push_back(std::move(text));
        if (m_queue.size() == 1)
            write();
    }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        beast::error_code ec;
        beast::get_lowest_layer(m_ws).socket().close(ec);
    }

private:
    void read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->m_closed = true;
                self->m_server.detach(self->m_id);
                return;
            }
            const std::string data = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            QJsonObject message;
            const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(data));
            if (doc.isObject())
                message = doc.object();
            if (self->m_server.m_onMessage)
                self->m_server.m_onMessage(self->m_id, message);
            self->read();
        });
    }

    void write() {
        m_ws.async_write(asio::buffer(m_queue.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->m_queuedBytes -= self->m_queue.front().size();
            self->m_queue.pop_front();
            if (!self->m_queue.empty())
                self->write();
        });
    }

    Server& m_server;
    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    size_t m_queuedBytes = 0;
    int m_id = 0;
    bool m_closed = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server& server, tcp::socket&& socket) : m_server(server), m_stream(std::move(socket)) {}

    void run() {
        m_parser.emplace();
        m_parser->body_limit(64 * 1024);
        m_parser->header_limit(16 * 1024);
        m_stream.expires_after(std::chrono::seconds(30));
        http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec)
                self->handle(self->m_parser->release());
        });
    }

private:
    void reply(http::status status, std::string body = {}, bool json = false) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "zenk-devtools-helper");
        res->set(http::field::cache_control, "no-store");
        if (json)
            res->set(http::field::content_type, "application/json");
        res->body() = std::move(body);
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(m_stream, *res, [self = shared_from_this(), res](beast::error_code, size_t) {
            beast::error_code ec;
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void handle(http::request<http::string_body> req) {
        const std::string expectedHost = m_server.m_options.host + ":" + std::to_string(m_server.port());
        if (req.find(http::field::origin) != req.end() || std::string(req[http::field::host]) != expectedHost) {
            reply(http::status::forbidden);
            return;
        }
        std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/health") {
            if (req.method() != http::verb::get && req.method() != http::verb::head)
                reply(http::status::method_not_allowed);
            else
                reply(m_server.m_draining ? http::status::service_unavailable : http::status::ok);
            return;
        }
        std::string given = Server::queryItem(target, "token");
        const std::string auth(req[http::field::authorization]);
        if (given.empty() && auth.rfind("Bearer ", 0) == 0)
            given = auth.substr(7);
        const bool authorised = Server::tokenMatches(m_server.m_options.token, given);
        if (path == "/ws") {
            if (!authorised) {
                reply(http::status::unauthorized);
                return;
            }
            if (!websocket::is_upgrade(req)) {
                reply(http::status::bad_request);
                return;
            }
            m_stream.expires_never();
            std::make_shared<WsSession>(m_server, std::move(m_stream))->run(std::move(req));
            return;
        }
        if (path == "/api/status") {
            if (!authorised) {
                reply(http::status::unauthorized);
                return;
            }
            const QJsonObject status = m_server.m_status ? m_server.m_status() : QJsonObject();
            reply(http::status::ok, QJsonDocument(status).toJson(QJsonDocument::Compact).toStdString(), true);
            return;
        }
        reply(http::status::not_found);
    }

    Server& m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
};

Server::Server(asio::io_context& io, Options options)
    : m_io(io), m_options(std::move(options)), m_acceptor(io) {}

Server::~Server() = default;

void Server::start() {
    tcp::endpoint endpoint(asio::ip::make_address(m_options.host), m_options.port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    accept();
}

unsigned short Server::port() const {
    boost::system::error_code ec;
    const auto ep = m_acceptor.local_endpoint(ec);
    return ec ? m_options.port : ep.port();
}

void Server::accept() {
    m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<HttpSession>(*this, std::move(socket))->run();
        if (m_acceptor.is_open())
            accept();
    });
}

int Server::attach(const std::shared_ptr<WsSession>& session) {
    const int id = m_nextId++;
    m_clients[id] = session;
    return id;
}

void Server::detach(int id) {
    if (m_clients.erase(id) && m_onDisconnect)
        m_onDisconnect(id);
}

void Server::send(int client, const QJsonObject& message) {
    const std::string text = QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
    if (client < 0) {
        for (auto& [id, weak] : m_clients)
            if (id != -client)
                if (auto s = weak.lock())
                    s->send(text);
        return;
    }
    if (client != 0) {
        auto it = m_clients.find(client);
        if (it != m_clients.end())
            if (auto s = it->second.lock())
                s->send(text);
        return;
    }
    for (auto& [id, weak] : m_clients)
        if (auto s = weak.lock())
            s->send(text);
}

} // namespace zenk::sidecar
