#pragma once

#include <chrono>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace zenk::http {

// One request as a handler sees it. Header names are lower case; query items keep
// their order and their raw (still percent-encoded) text, since each route decodes
// its values by its own rules.
struct Request {
    QByteArray method;
    QString path;                                // percent-decoded path, without the query
    QHash<QByteArray, QByteArray> headers;       // lower-case names
    QList<QPair<QString, QString>> queryItems;   // raw name and value text
    QHash<QString, QString> pathParams;          // ":name" segments, percent-decoded
    QByteArray body;
    // The connection's two ends, as the server's socket sees them (empty when the
    // request was not read from a socket, or when its route does not read them: see
    // Route::endpoints; the admission check of a request no route takes gets them).
    QString peerAddress;
    quint16 peerPort = 0;
    QString localAddress;
    quint16 localPort = 0;

    bool hasHeader(const QByteArray& lowerName) const { return headers.contains(lowerName); }
    std::optional<QString> header(const QByteArray& lowerName) const;
    // First query item of that name, percent-decoded ("+" stays as it is).
    std::optional<QString> queryValue(const QString& name) const;
};

class WebSocketSession;
using WebSocketSessionPtr = std::shared_ptr<WebSocketSession>;

// The three callbacks of an upgraded socket. They run on the server's io threads and
// must only hand work on, never block.
struct WebSocketCallbacks {
    std::function<void(const WebSocketSessionPtr&, const QByteArray&)> text;
    std::function<void(const WebSocketSessionPtr&)> connected;
    std::function<void(const WebSocketSessionPtr&)> disconnected;
    // The largest message the peer may send; a larger one closes the socket (1009).
    // 0: the server's default (64 MiB).
    std::size_t messageLimit = 0;
    // The most bytes of written messages that may wait for a slow peer; past it the
    // socket is dropped. 0: the server's default (16 MiB).
    std::size_t sendQueueLimit = 0;
};

struct Response {
    int status = 200;
    QByteArray reason;                               // empty: the standard phrase
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool noHeaders = false;                          // no Content-Type added for an empty body
    std::shared_ptr<WebSocketCallbacks> upgrade;     // set: perform the WebSocket upgrade
    // Set by a quick handler on an io thread that would have to wait: the server runs
    // the handler again on the handler pool, where waiting is allowed.
    bool runOnHandlerPool = false;

    static Response text(int status, const QByteArray& body);
    static Response json(int status, const QByteArray& body, const QByteArray& reason = {});
    static Response empty(int status, const QByteArray& reason = {});
    static Response webSocket(WebSocketCallbacks callbacks);
    static Response retryOnHandlerPool();
    Response& withHeader(const QByteArray& name, const QByteArray& value);
};

using Handler = std::function<Response(const Request&)>;

// A WebSocket connection. Writes may come from any thread; they are queued on the
// connection's own strand and go out in order.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    virtual ~WebSocketSession() = default;
    virtual void sendText(const QByteArray& text) = 0;
    virtual void close() = 0;
    // How long one write may wait for the peer to take it; past that the write fails and
    // the connection is dropped, as after any failed write. Zero: no limit (the default).
    virtual void setSendTimeout(std::chrono::milliseconds timeout) = 0;
};

struct Route {
    QByteArray method;          // empty: every method
    QStringList segments;       // split pattern; ":x" captures one segment
    Handler handler;
    bool quick = false;         // only parses and queues: may run on the io thread
    quint32 tag = 0;            // the owner's mark (who may call it); the server only passes it on
    // Whether the admission check and the handler read the connection's two ends
    // (Request::peerAddress and the others). Asking the socket for them and writing
    // them out as text costs a request more than its routing: a route that never
    // reads them goes without.
    bool endpoints = true;
    bool hasParams = false;     // a ":x" segment among `segments`
};

// A small HTTP/1.1 and WebSocket server on Boost.Beast. It listens on one address;
// accepting and socket I/O run on its own io threads, handlers run on a handler pool
// (never on an io thread, never on the main thread).
class HttpServer {
public:
    HttpServer();
    virtual ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void setListenAddress(const QString& address) { m_address = address; }
    QString listenAddress() const { return m_address; }

    // The pool that runs handlers; the server makes its own when none is given.
    void setHandlerPool(QThreadPool* pool);
    void setBodyLimit(std::size_t bytes) { m_bodyLimit = bytes; }
    // How long a connection may take to send a request, or to take an answer, before it
    // is closed; for connections accepted from then on.
    void setReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }

    // Binds and starts the accept loop. Starting a listener that is operating does
    // nothing and succeeds. ipv4Only refuses an IPv6 listen address.
    std::expected<void, QString> start(quint16 port, bool ipv4Only);
    // Closes the listener and every open connection.
    void stop();
    std::expected<quint16, QString> port() const;
    // False once the accept loop has ended (stopped, or accepting failed).
    bool isOperating() const { return m_operating.load(); }

    // A quick handler never waits for anything (it parses and hands work on); for
    // small bodies it runs right on the io thread, which saves two thread hops.
    // The route is returned for settings made right after (see Route::endpoints).
    Route& route(const QByteArray& method, const QString& pattern, Handler handler, bool quick = false, quint32 tag = 0);

    // Picks the handler of a request and fills its path parameters. A subclass may
    // hand the choice to another server.
    virtual const Route* pickHandler(Request& request) const;

    // The admission check: it sees a request's head (no body yet) and the route it
    // matched (null when none), and returns the answer for a request that may not go
    // on. A refused request's body is never read; its connection closes after the
    // answer. Set before start().
    using Gate = std::function<std::optional<Response>(const Request&, const Route*)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }
    virtual std::optional<Response> admit(const Request& request, const Route* route) const;

    // Makes the running accept loop fail as an exhausted process would, so the
    // caller's supervision can be exercised.
    void breakAcceptLoopForTesting();

    struct Impl;

private:
    std::vector<Route> m_routes;
    Gate m_gate;
    QString m_address = QStringLiteral("127.0.0.1");
    std::size_t m_bodyLimit = 32 * 1024 * 1024;
    std::chrono::milliseconds m_readTimeout{30000};
    std::atomic<bool> m_operating{false};
    std::unique_ptr<Impl> m_impl;
};

// True on the server's io threads, where a handler must never wait.
bool isIoThread();

// Percent-decodes text; returns nothing when the encoding is not valid.
std::optional<QString> percentDecode(const QString& text);

} // namespace zenk::http

namespace zenk::http {
// Parses one raw HTTP/1.1 request the way the server does (same limits); nothing
// when the bytes are not a complete, valid request.
std::optional<Request> parseRequest(const QByteArray& raw, std::size_t bodyLimit = 32 * 1024 * 1024);
// The bytes the server writes for an answer (HTTP/1.1, with its "Server" field, the
// body's length and, unless kept alive, "Connection: close").
std::string serializeResponse(const Response& response, bool keepAlive);
// The same bytes as Boost.Beast writes them, which serializeResponse matches.
std::string serializeResponseWithBeast(const Response& response, bool keepAlive);
}
