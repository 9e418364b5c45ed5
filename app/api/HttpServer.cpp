#include "api/HttpServer.h"

#include "platform/AllocatorIdle.h"
#include "platform/ConnectionBudget.h"
#include "platform/ListenerOwner.h"

#include <QThreadPool>
#include <QVarLengthArray>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <future>
#include <list>
#include <thread>
#include <utility>

namespace zenk::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Accepting and socket I/O; quick handlers run here too, so a few threads pay off.
int ioThreadCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores / 2, 2u, 4u));
}
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadBufferBytes = 64 * 1024;

// At most three quarters of the process's descriptor limit (and never above 4096),
// leaving room for everything else the application opens.
std::size_t maxConnections()
{
    static const std::size_t cap = [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t(4096);
        return std::clamp<std::size_t>(std::size_t(limit.rlim_cur) * 3 / 4, 64, 4096);
    }();
    return cap;
}
constexpr std::size_t kWebSocketMessageLimit = 64 * 1024 * 1024;
constexpr std::size_t kWebSocketSendQueueLimit = 16 * 1024 * 1024;
// How long, and for how many bytes, a refused request's remaining input is discarded
// before its connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerLimit = 1024 * 1024;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QString decodeOrKeep(const QString& text)
{
    return percentDecode(text).value_or(text);
}

// A quick handler's body is parsed on the io thread up to this size. A PHP worker joins
// the posts of the pages it served meanwhile, which for pages that dump runs to a few
// hundred KB; the hop to the handler pool and back cost such a post more than its parse
// (a couple of milliseconds at this size, the longest the io thread's other connections
// then wait).
constexpr qsizetype kQuickBodyLimit = 256 * 1024;
constexpr std::size_t kHeldAnswersLimit = 64 * 1024;

thread_local bool t_ioThread = false;

void markCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Response runHandler(const Handler& handler, const Request& request)
{
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return Response::text(500, QByteArray("internal error: ") + e.what());
    } catch (...) {
        return Response::text(500, "internal error");
    }
}

} // namespace

bool isIoThread()
{
    return t_ioThread;
}

std::optional<QString> percentDecode(const QString& text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '%') {
            out.append(c);
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = hexValue(in.at(i + 1));
        const int lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    return QString::fromUtf8(out);
}

std::optional<QString> Request::header(const QByteArray& lowerName) const
{
    auto it = headers.constFind(lowerName);
    if (it == headers.constEnd()) return std::nullopt;
    return QString::fromUtf8(it.value());
}

std::optional<QString> Request::queryValue(const QString& name) const
{
    for (const auto& item : queryItems) {
        if (item.first == name) return decodeOrKeep(item.second);
    }
    return std::nullopt;
}

Response Response::text(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    return r;
}

Response Response::json(int status, const QByteArray& body, const QByteArray& reason)
{
    Response r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

Response Response::empty(int status, const QByteArray& reason)
{
    Response r;
    r.status = status;
    r.reason = reason;
    r.noHeaders = true;
    return r;
}

Response Response::webSocket(WebSocketCallbacks callbacks)
{
    Response r;
    r.upgrade = std::make_shared<WebSocketCallbacks>(std::move(callbacks));
    return r;
}

Response Response::retryOnHandlerPool()
{
    Response r;
    r.runOnHandlerPool = true;
    return r;
}

Response& Response::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

// ---------------------------------------------------------------------------
// Answers on the wire.

namespace {

// Beast's serialization of an answer: the reference for every answer, and the writer of
// those that the plain writer below leaves to it.
void appendWithBeast(const Response& response, bool keepAlive, std::string& out)
{
    bhttp::response<bhttp::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(response.status));
    if (!response.reason.isEmpty()) res.reason(response.reason.toStdString());
    res.set(bhttp::field::server, "Zenk");
    for (const auto& header : response.headers) res.insert(header.first.toStdString(), header.second.toStdString());
    res.body() = response.body.toStdString();
    res.keep_alive(keepAlive);
    res.prepare_payload();
    bhttp::serializer<false, bhttp::string_body> serializer(res);
    beast::error_code ec;
    do {
        serializer.next(ec, [&](beast::error_code& error, const auto& buffers) {
            error = {};
            std::size_t n = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(buffer.data()), buffer.size());
                n += buffer.size();
            }
            serializer.consume(n);
        });
    } while (!ec && !serializer.is_done());
}

bool isFieldText(QByteArrayView text)
{
    return !text.contains('\r') && !text.contains('\n');
}

// Fields whose value beast works out itself (or merges): an answer that names one is
// left to beast.
bool isFramingField(QByteArrayView name)
{
    for (const char* framing : {"content-length", "transfer-encoding", "connection", "server"}) {
        if (name.compare(QByteArrayView(framing), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The bytes beast writes for an ordinary answer (a status with a body, standard or given
// phrase, plain fields), written straight into `out`: building beast's message, its
// fields and a serializer cost more than the rest of a small post's answer. False, with
// nothing written, for an answer it leaves to beast.
bool appendPlain(const Response& response, bool keepAlive, std::string& out)
{
    const int status = response.status;
    if (status < 200 || status > 999 || status == 204 || status == 304) return false;
    std::string_view phrase;
    if (!response.reason.isEmpty()) {
        if (!isFieldText(response.reason)) return false;
        phrase = std::string_view(response.reason.constData(), std::size_t(response.reason.size()));
    } else {
        const auto known = bhttp::int_to_status(unsigned(status));
        if (known == bhttp::status::unknown) return false;
        const auto text = bhttp::obsolete_reason(known);
        phrase = std::string_view(text.data(), text.size());
    }
    for (const auto& [name, value] : response.headers) {
        if (name.isEmpty() || isFramingField(name) || !isFieldText(name) || !isFieldText(value)) return false;
    }
    char number[24];
    out.append("HTTP/1.1 ");
    out.append(number, std::size_t(std::snprintf(number, sizeof number, "%d", status)));
    out.push_back(' ');
    out.append(phrase);
    out.append("\r\nServer: Zenk\r\n");
    for (const auto& [name, value] : response.headers) {
        out.append(name.constData(), std::size_t(name.size()));
        out.append(": ");
        out.append(value.constData(), std::size_t(value.size()));
        out.append("\r\n");
    }
    if (!keepAlive) out.append("Connection: close\r\n");
    out.append("Content-Length: ");
    out.append(number, std::size_t(std::snprintf(number, sizeof number, "%lld", static_cast<long long>(response.body.size()))));
    out.append("\r\n\r\n");
    out.append(response.body.constData(), std::size_t(response.body.size()));
    return true;
}

void appendResponse(const Response& response, bool keepAlive, std::string& out)
{
    if (!appendPlain(response, keepAlive, out)) appendWithBeast(response, keepAlive, out);
}

} // namespace

std::string serializeResponse(const Response& response, bool keepAlive)
{
    std::string out;
    appendResponse(response, keepAlive, out);
    return out;
}

std::string serializeResponseWithBeast(const Response& response, bool keepAlive)
{
    std::string out;
    appendWithBeast(response, keepAlive, out);
    return out;
}

class Connection {
public:
    virtual ~Connection() = default;
    virtual void shutdown() = 0;
};

struct HttpServer::Impl {
    // One event loop per io thread, each with its own connections, rather than one
    // loop shared by all threads: a request's reads, handler and write then stay on one
    // thread, with no hand-off (and no wake-up of another thread) between them.
    struct IoLoop {
        net::io_context ioc{1};
        std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
        std::thread thread;
    };

    HttpServer* owner = nullptr;
    std::vector<std::unique_ptr<IoLoop>> loops;
    std::atomic<std::size_t> nextLoop{0};
    QThreadPool* pool = nullptr;
    std::unique_ptr<QThreadPool> ownPool;

    std::mutex mutex;                              // guards acceptor and connections
    std::shared_ptr<tcp::acceptor> acceptor;
    std::list<std::weak_ptr<Connection>> connections;
    // Open connections, counted when one is accepted: past the budget a new connection
    // is closed at once, so a flood of idle sockets cannot use up the process's file
    // descriptors (which would end the accept loop). Every local user may connect, and
    // only the owner's requests can succeed: another user's connections share a small
    // part of the budget, so they never shut the owner out.
    ConnectionBudget budget{::geteuid(), ConnectionBudget::limitsFor(maxConnections())};

    void ensureThreads()
    {
        if (!loops.empty()) return;
        for (int i = 0, n = ioThreadCount(); i < n; ++i) {
            auto loop = std::make_unique<IoLoop>();
            // The loop's socket and timer services (its epoll and timer descriptors)
            // are made here, not when its first connection arrives: by then the
            // process may have no descriptor left, and making them would throw out
            // of the accept loop.
            {
                tcp::socket socketService(loop->ioc);
                net::steady_timer timerService(loop->ioc);
            }
            loop->work.emplace(net::make_work_guard(loop->ioc));
            loop->thread = std::thread([io = &loop->ioc] {
                t_ioThread = true;
                runUntilStopped(*io);
            });
            loops.push_back(std::move(loop));
        }
    }

    // Runs a loop's handlers until it is stopped. After a run of work the loop waits a
    // short while first: when no handler comes, the memory the requests left in this
    // thread's allocator cache goes back before the long wait.
    static void runUntilStopped(net::io_context& io)
    {
        bool working = false;
        while (!io.stopped()) {
            if (io.run_one_for(allocator::settleDelay) > 0) {
                if (!working) allocator::threadWorks();
                working = true;
                continue;
            }
            if (io.stopped()) break;
            allocator::threadIdle();
            working = false;
            if (io.run_one() > 0) {
                allocator::threadWorks();
                working = true;
            }
        }
    }

    // The loop of the next accepted connection: in turn, so connections spread evenly.
    net::io_context& nextIoLoop() { return loops[nextLoop++ % loops.size()]->ioc; }

    void stopLoops()
    {
        for (auto& loop : loops) {
            loop->work.reset();
            loop->ioc.stop();
        }
        for (auto& loop : loops) {
            if (loop->thread.joinable()) loop->thread.join();
        }
    }

    void track(const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard lock(mutex);
        if (++tracked % 64 == 0) connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
        connections.push_back(connection);
    }

    std::size_t tracked = 0;

    void doAccept(std::shared_ptr<tcp::acceptor> acc);
};

namespace {

// A request body read straight into the QByteArray the handlers get: no copy out of a
// std::string afterwards, and nothing zero-filled before the bytes are written.
struct ByteArrayBody {
    using value_type = QByteArray;

    static std::uint64_t size(const value_type& body) { return std::uint64_t(body.size()); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : m_body(body)
        {
        }

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec)
        {
            // The parser has held the length against its body limit already.
            if (length) {
                if (*length > std::uint64_t(std::numeric_limits<qsizetype>::max() / 2)) {
                    ec = bhttp::error::buffer_overflow;
                    return;
                }
                m_body.reserve(qsizetype(*length));
            }
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec)
        {
            std::size_t taken = 0;
            for (const net::const_buffer b : beast::buffers_range_ref(buffers)) {
                m_body.append(static_cast<const char*>(b.data()), qsizetype(b.size()));
                taken += b.size();
            }
            ec = {};
            return taken;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& m_body;
    };
};

using BeastRequest = bhttp::request<ByteArrayBody>;

Request toRequest(const BeastRequest& req)
{
    Request r;
    r.method = QByteArray(req.method_string().data(), int(req.method_string().size()));
    const QString target = QString::fromUtf8(req.target().data(), qsizetype(req.target().size()));
    const qsizetype q = target.indexOf(u'?');
    const QString rawPath = q < 0 ? target : target.left(q);
    // Most paths have nothing to decode: decoding goes through UTF-8 and back, which
    // gives the same text for one read from UTF-8 here.
    r.path = rawPath.contains(u'%') ? decodeOrKeep(rawPath) : rawPath;
    if (q >= 0) {
        const QString query = target.mid(q + 1);
        for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = part.indexOf(u'=');
            if (eq < 0) r.queryItems.append({part, QString()});
            else r.queryItems.append({part.left(eq), part.mid(eq + 1)});
        }
    }
    for (const auto& field : req) {
        const QByteArray name = QByteArray(field.name_string().data(), int(field.name_string().size())).toLower();
        if (!r.headers.contains(name)) {
            r.headers.insert(name, QByteArray(field.value().data(), int(field.value().size())));
        }
    }
    r.body = req.body();
    return r;
}

class WsConnection final : public WebSocketSession, public Connection {
public:
    WsConnection(beast::tcp_stream&& stream, std::shared_ptr<WebSocketCallbacks> callbacks, ConnectionBudget::Slot slot)
        : m_ws(std::move(stream)), m_sendTimer(m_ws.get_executor()), m_callbacks(std::move(callbacks)), m_slot(std::move(slot))
    {
    }

    void start(HttpServer::Impl* impl, BeastRequest req)
    {
        impl->track(std::dynamic_pointer_cast<Connection>(shared_from_this()));
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(m_callbacks->messageLimit ? m_callbacks->messageLimit : kWebSocketMessageLimit);
        m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(bhttp::field::server, "Zenk");
        }));
        auto self = selfPtr();
        auto request = std::make_shared<BeastRequest>(std::move(req));
        m_ws.async_accept(*request, [self, request](beast::error_code ec) {
            if (ec) return;
            self->m_open = true;
            if (self->m_callbacks->connected) self->m_callbacks->connected(self);
            self->doRead();
        });
    }

    void sendText(const QByteArray& text) override
    {
        auto self = selfPtr();
        net::post(m_ws.get_executor(), [self, message = text.toStdString()]() mutable {
            if (self->m_closing || !self->m_open) return;
            // A peer that stops reading is dropped rather than letting its queue grow
            // without bound: the writer never waits for it.
            const std::size_t limit = self->m_callbacks->sendQueueLimit ? self->m_callbacks->sendQueueLimit
                                                                        : kWebSocketSendQueueLimit;
            if (self->m_queuedBytes + message.size() > limit) {
                self->m_closing = true;
                beast::error_code ignored;
                beast::get_lowest_layer(self->m_ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
                beast::get_lowest_layer(self->m_ws).close();
                return;
            }
            self->m_queuedBytes += message.size();
            self->m_queue.push_back(std::move(message));
            if (!self->m_writing) self->doWrite();
        });
    }

    void setSendTimeout(std::chrono::milliseconds timeout) override
    {
        auto self = selfPtr();
        net::post(m_ws.get_executor(), [self, timeout] { self->m_sendTimeout = timeout; });
    }

    void close() override
    {
        auto self = selfPtr();
        net::post(m_ws.get_executor(), [self] {
            if (self->m_closing) return;
            self->m_closing = true;
            if (!self->m_open) return;
            self->m_ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        });
    }

    void shutdown() override
    {
        auto self = selfPtr();
        net::post(m_ws.get_executor(), [self] {
            self->m_closing = true;
            beast::error_code ec;
            beast::get_lowest_layer(self->m_ws).socket().close(ec);
        });
    }

private:
    std::shared_ptr<WsConnection> selfPtr()
    {
        return std::static_pointer_cast<WsConnection>(shared_from_this());
    }

    void doRead()
    {
        auto self = selfPtr();
        m_ws.async_read(m_buffer, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                self->finish();
                return;
            }
            if (self->m_ws.got_text() && self->m_callbacks->text) {
                const auto data = self->m_buffer.data();
                QByteArray text(static_cast<const char*>(data.data()), qsizetype(data.size()));
                self->m_buffer.consume(self->m_buffer.size());
                self->m_callbacks->text(self, text);
            } else {
                self->m_buffer.consume(self->m_buffer.size());
            }
            self->doRead();
        });
    }

    void doWrite()
    {
        m_writing = true;
        m_ws.text(true);
        auto self = selfPtr();
        const std::uint64_t write = ++m_writes;
        if (m_sendTimeout.count() > 0) {
            // A peer that takes nothing for that long is given up: closing the socket fails
            // the write, and the read with it, which reports the disconnection.
            m_sendTimer.expires_after(m_sendTimeout);
            m_sendTimer.async_wait([self, write](beast::error_code ec) {
                if (ec || !self->m_writing || self->m_writes != write) return;
                self->m_closing = true;
                beast::error_code ignored;
                beast::get_lowest_layer(self->m_ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
                beast::get_lowest_layer(self->m_ws).close();
            });
        }
        m_ws.async_write(net::buffer(m_queue.front()), [self](beast::error_code ec, std::size_t) {
            self->m_sendTimer.cancel();
            self->m_queuedBytes -= self->m_queue.front().size();
            self->m_queue.pop_front();
            if (ec) {
                self->m_queue.clear();
                self->m_queuedBytes = 0;
                self->m_writing = false;
                return;
            }
            if (self->m_queue.empty() || self->m_closing) {
                self->m_writing = false;
                return;
            }
            self->doWrite();
        });
    }

    void finish()
    {
        m_closing = true;
        if (m_disconnectReported) return;
        m_disconnectReported = true;
        if (m_callbacks->disconnected) m_callbacks->disconnected(selfPtr());
    }

    websocket::stream<beast::tcp_stream> m_ws;
    net::steady_timer m_sendTimer;
    std::chrono::milliseconds m_sendTimeout{0};
    std::uint64_t m_writes = 0;
    beast::flat_buffer m_buffer;
    std::shared_ptr<WebSocketCallbacks> m_callbacks;
    ConnectionBudget::Slot m_slot;   // the connection's place, taken over from its HTTP start
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_open = false;
    bool m_closing = false;
    bool m_disconnectReported = false;
};

class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket&& socket, HttpServer* server, HttpServer::Impl* impl, std::size_t bodyLimit,
                   std::chrono::milliseconds readTimeout, ConnectionBudget::Slot slot)
        : m_stream(std::move(socket)), m_executor(m_stream.get_executor()), m_deadlineTimer(m_executor), m_server(server),
          m_impl(impl), m_bodyLimit(bodyLimit), m_readTimeout(readTimeout), m_slot(std::move(slot))
    {
        // A read asks the socket for as much as the buffer has room for (never under 512
        // bytes). Left to grow on its own, the buffer stays about as large as the first
        // head, and a body of a few kilobytes then takes a dozen reads, each one system
        // call and one more turn of the loop. With room reserved up front, a body, or
        // several requests sent back to back, come in one read.
        m_buffer.reserve(kReadBufferBytes);
    }

    void run()
    {
        m_impl->track(shared_from_this());
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->doRead(); });
    }

    void shutdown() override
    {
        // Through the executor kept at construction: after an upgrade the stream has
        // moved to its WebSocket, which closes itself.
        net::post(m_executor, [self = shared_from_this()] {
            if (self->m_upgraded) return;
            beast::error_code ec;
            self->m_stream.socket().close(ec);
        });
    }

private:
    // The head first: the route and the admission check are decided before a byte of
    // the body is read, so a refused client cannot make the server hold its body.
    void doRead()
    {
        // After a large request the read buffer goes back to its usual size.
        if (m_buffer.size() == 0 && m_buffer.capacity() > 4 * kReadBufferBytes) {
            m_buffer.shrink_to_fit();
            m_buffer.reserve(kReadBufferBytes);
        }
        m_parser.emplace();
        m_parser->body_limit(m_bodyLimit);
        m_parser->header_limit(kHeaderLimit);
        setDeadline(m_readTimeout);
        bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec) {
            onReadError(ec);
            return;
        }
        m_request = toRequest(m_parser->get());
        m_route = m_server->pickHandler(m_request);
        // Only for a route that reads them (and for the check of a request no route
        // takes, which may look at anything).
        if (!m_route || m_route->endpoints) {
            beast::error_code unknown;
            if (const auto peer = m_stream.socket().remote_endpoint(unknown); !unknown) {
                m_request.peerAddress = QString::fromStdString(peer.address().to_string());
                m_request.peerPort = peer.port();
            }
            if (const auto local = m_stream.socket().local_endpoint(unknown); !unknown) {
                m_request.localAddress = QString::fromStdString(local.address().to_string());
                m_request.localPort = local.port();
            }
        }
        if (auto refusal = m_server->admit(m_request, m_route)) {
            writeResponse(std::move(*refusal), false, !m_parser->is_done());
            return;
        }
        // A small body usually arrived with the head: parse what is buffered here
        // rather than through one more asynchronous step.
        beast::error_code parsed;
        while (!m_parser->is_done() && m_buffer.size() > 0) {
            const std::size_t used = m_parser->put(m_buffer.data(), parsed);
            m_buffer.consume(used);
            if (parsed == bhttp::error::need_more) parsed = {};
            if (parsed || used == 0) break;
        }
        if (parsed || m_parser->is_done()) {
            onRead(parsed);
            return;
        }
        // The rest of the body is still on its way: answers held back go out first (the
        // peer may wait for them before it sends more).
        if (!m_heldAnswers.empty()) {
            writeHeldAnswers([self = shared_from_this()] {
                bhttp::async_read(self->m_stream, self->m_buffer, *self->m_parser,
                                  [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
            });
            return;
        }
        bhttp::async_read(m_stream, m_buffer, *m_parser,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onReadError(beast::error_code ec)
    {
        if (ec == bhttp::error::body_limit) {
            writeResponse(Response::text(413, "request body too large"), false, true);
            return;
        }
        if (ec == bhttp::error::header_limit) {
            writeResponse(Response::text(431, "request header too large"), false, true);
            return;
        }
        // A request the parser refuses gets a plain 400; anything else (the peer went
        // away, the read timed out, the server stopped) just closes.
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() && ec != bhttp::error::end_of_stream
            && ec != bhttp::error::partial_message) {
            writeResponse(Response::text(400, "bad request"), false, true);
            return;
        }
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.socket().close(ignored);
    }

    void onRead(beast::error_code ec)
    {
        if (ec) {
            onReadError(ec);
            return;
        }
        m_beastRequest = m_parser->release();
        m_keepAlive = m_beastRequest.keep_alive();
        Request request = std::move(m_request);
        // Taken by the request: a large body is not held on by the connection while it
        // waits for the next request.
        request.body = std::exchange(m_beastRequest.body(), QByteArray());
        const Route* route = std::exchange(m_route, nullptr);
        if (!route) {
            writeResponse(Response::text(404, "Not Found"), m_keepAlive);
            return;
        }
        // A quick handler runs here and now, and the answer sets a deadline of its own.
        if (route->quick && request.body.size() <= kQuickBodyLimit) {
            Response quick = runHandler(route->handler, request);
            if (!quick.runOnHandlerPool) {
                onHandled(std::move(quick));
                return;
            }
        }
        m_deadline = Clock::time_point::max();
        Handler handler = route->handler;
        auto self = shared_from_this();
        m_impl->pool->start([self, handler = std::move(handler), request = std::move(request)]() mutable {
            Response response = runHandler(handler, request);
            // Off the io thread a handler has nowhere else to go.
            if (response.runOnHandlerPool) response = Response::text(500, "internal error: the handler did not answer");
            net::post(self->m_executor,
                      [self, response = std::move(response)]() mutable { self->onHandled(std::move(response)); });
        });
    }

    void onHandled(Response response)
    {
        if (response.upgrade && !m_heldAnswers.empty()) {
            // The answers to the requests before this one go out before the stream
            // becomes a WebSocket.
            writeHeldAnswers([self = shared_from_this(), response = std::move(response)]() mutable {
                self->onHandled(std::move(response));
            });
            return;
        }
        if (response.upgrade) {
            if (!websocket::is_upgrade(m_beastRequest)) {
                writeResponse(Response::text(426, "WebSocket upgrade required"), m_keepAlive);
                return;
            }
            m_upgraded = true;
            auto ws = std::make_shared<WsConnection>(std::move(m_stream), response.upgrade, std::move(m_slot));
            ws->start(m_impl, std::move(m_beastRequest));
            return;
        }
        writeResponse(std::move(response), m_keepAlive);
    }

    // unreadInput: the peer may still be sending a request that will not be read.
    // Closing then would reset the connection, and a reset can destroy the answer
    // before the peer reads it; so the connection stops sending and discards what
    // still comes, for a short while, before it closes.
    void writeResponse(Response response, bool keepAlive, bool unreadInput = false)
    {
        setDeadline(m_readTimeout);
        const bool nextRequestWaits = keepAlive && !unreadInput && holdsWholeHead();
        if (nextRequestWaits || !m_heldAnswers.empty()) {
            // A client that sends its requests one after the other without waiting (a
            // PHP worker's posts) gets its answers in one write rather than one each:
            // an answer is held back while the next request is already here, up to
            // kHeldAnswersLimit bytes.
            appendResponse(response, keepAlive, m_heldAnswers);
            if (nextRequestWaits && m_heldAnswers.size() < kHeldAnswersLimit) {
                net::post(m_executor, [self = shared_from_this()] { self->doRead(); });
                return;
            }
            auto held = std::make_shared<std::string>(std::exchange(m_heldAnswers, {}));
            net::async_write(m_stream, net::buffer(*held),
                             [self = shared_from_this(), held, keepAlive, unreadInput](beast::error_code ec, std::size_t) {
                                 self->afterWrite(ec, keepAlive, unreadInput);
                             });
            return;
        }
        // The connection's own string: an answer goes out before the next request is read.
        if (m_answer.capacity() > kReadBufferBytes) std::string().swap(m_answer);   // after a large answer
        m_answer.clear();
        appendResponse(response, keepAlive, m_answer);
        net::async_write(m_stream, net::buffer(m_answer),
                         [self = shared_from_this(), keepAlive, unreadInput](beast::error_code ec, std::size_t) {
                             self->afterWrite(ec, keepAlive, unreadInput);
                         });
    }

    // Deadlines of reads and writes. The stream's own timeouts arm a timer for every
    // read and write, and each may cost the loop a system call or two; here a request
    // only notes its deadline, and one timer per connection looks at it when it fires,
    // waiting again for a deadline that has moved on. Past the deadline the socket
    // closes, which ends the pending read or write with an error.
    using Clock = std::chrono::steady_clock;

    void setDeadline(Clock::duration within)
    {
        m_deadline = Clock::now() + within;
        if (!m_deadlineArmed || m_deadline < m_deadlineTimer.expiry()) armDeadline();
    }

    void armDeadline()
    {
        m_deadlineArmed = true;
        m_deadlineTimer.expires_at(m_deadline);
        m_deadlineTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            // Cancelled: a nearer deadline replaced this wait, or the connection ended.
            if (ec) return;
            const auto self = weak.lock();
            if (!self) return;
            self->m_deadlineArmed = false;
            if (self->m_upgraded || self->m_deadline == Clock::time_point::max()) return;
            if (Clock::now() < self->m_deadline) {
                self->armDeadline();
                return;
            }
            beast::error_code ignored;
            self->m_stream.socket().close(ignored);
        });
    }

    void afterWrite(beast::error_code ec, bool keepAlive, bool unreadInput)
    {
        if (ec || !keepAlive) {
            beast::error_code ignored;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            if (!ec && unreadInput) {
                setDeadline(kLingerTime);
                discardInput();
            }
            return;
        }
        doRead();
    }

    // Whether the input read already holds the whole head of a next request.
    bool holdsWholeHead() const
    {
        const auto data = m_buffer.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        return text.find("\r\n\r\n") != std::string_view::npos;
    }

    // Writes the answers held back, then goes on with `next`; a failed write closes.
    template <class Next>
    void writeHeldAnswers(Next next)
    {
        auto held = std::make_shared<std::string>(std::exchange(m_heldAnswers, {}));
        setDeadline(m_readTimeout);
        net::async_write(m_stream, net::buffer(*held),
                         [self = shared_from_this(), held, next = std::move(next)](beast::error_code ec, std::size_t) mutable {
                             if (ec) {
                                 beast::error_code ignored;
                                 self->m_stream.socket().close(ignored);
                                 return;
                             }
                             next();
                         });
    }

    void discardInput()
    {
        if (!m_discard) m_discard = std::make_unique<std::array<char, 16384>>();
        m_stream.async_read_some(net::buffer(*m_discard), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_discarded += n;
            if (ec || self->m_discarded > kLingerLimit) {
                beast::error_code ignored;
                self->m_stream.socket().close(ignored);
                return;
            }
            self->discardInput();
        });
    }

    beast::tcp_stream m_stream;
    net::any_io_executor m_executor;
    net::steady_timer m_deadlineTimer;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    bool m_deadlineArmed = false;
    bool m_upgraded = false;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<ByteArrayBody>> m_parser;
    BeastRequest m_beastRequest;
    std::string m_heldAnswers;         // answers not written yet, in order (see writeResponse)
    std::string m_answer;              // the answer being written, when none is held back
    std::unique_ptr<std::array<char, 16384>> m_discard;
    std::size_t m_discarded = 0;
    Request m_request;                 // the head, between reading it and the body
    const Route* m_route = nullptr;
    bool m_keepAlive = false;
    HttpServer* m_server;
    HttpServer::Impl* m_impl;
    std::size_t m_bodyLimit;
    std::chrono::milliseconds m_readTimeout;
    ConnectionBudget::Slot m_slot;
};

} // namespace

void HttpServer::Impl::doAccept(std::shared_ptr<tcp::acceptor> acc)
{
    acc->async_accept(nextIoLoop(), [this, acc](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // The loop ends here: the listener is no longer operating, whatever the cause.
            std::lock_guard lock(mutex);
            if (acceptor == acc) owner->m_operating = false;
            return;
        }
        // Asio accepts without close-on-exec; set at once, before the connection is used.
        markCloseOnExec(socket.native_handle());
        beast::error_code ignored;
        // The client's user, asked of the kernel for this one socket: cheap however many
        // connections are open.
        ConnectionBudget::Slot slot = budget.admit(acceptedClientUid(socket.native_handle()));
        if (!slot) {
            socket.close(ignored);
            doAccept(acc);
            return;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpConnection>(std::move(socket), owner, this, owner->m_bodyLimit, owner->m_readTimeout,
                                         std::move(slot))
            ->run();
        doAccept(acc);
    });
}

HttpServer::HttpServer() : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    m_impl->ownPool = std::make_unique<QThreadPool>();
    m_impl->ownPool->setMaxThreadCount(32);
    m_impl->pool = m_impl->ownPool.get();
}

HttpServer::~HttpServer()
{
    stop();
    // Handlers still running hold their connections; let them finish before the io
    // context that their sockets belong to goes away.
    m_impl->pool->waitForDone();
    m_impl->stopLoops();
    m_impl->ownPool->waitForDone();
}

void HttpServer::setHandlerPool(QThreadPool* pool)
{
    m_impl->pool = pool ? pool : m_impl->ownPool.get();
}

std::expected<void, QString> HttpServer::start(quint16 port, bool ipv4Only)
{
    if (m_operating.load()) return {};
    beast::error_code ec;
    const auto address = net::ip::make_address(m_address.toStdString(), ec);
    if (ec) return std::unexpected(QStringLiteral("invalid listen address %1: %2").arg(m_address, QString::fromStdString(ec.message())));
    if (ipv4Only && !address.is_v4()) return std::unexpected(QStringLiteral("the address %1 is not an IPv4 address").arg(m_address));

    m_impl->ensureThreads();
    {
        // An accept loop that ended on an error leaves its acceptor listening on the
        // port; it has no pending operation any more, so it is closed here before
        // the new one binds the same port.
        std::shared_ptr<tcp::acceptor> dead;
        {
            std::lock_guard lock(m_impl->mutex);
            dead = std::move(m_impl->acceptor);
            m_impl->acceptor.reset();
        }
        if (dead) {
            beast::error_code ignored;
            dead->close(ignored);
        }
    }
    auto acc = std::make_shared<tcp::acceptor>(m_impl->loops.front()->ioc);
    const tcp::endpoint endpoint(address, port);
    // Asio opens its sockets inheritable: the listening socket is made here, close-on-exec
    // from the start, so no child process can hold the port after the application ends.
    const int listener = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener < 0) {
        ec.assign(errno, boost::system::system_category());
    } else {
        acc->assign(endpoint.protocol(), listener, ec);
        if (ec) ::close(listener);  // not taken over
    }
    if (!ec) acc->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && address.is_v6()) acc->set_option(net::ip::v6_only(true), ec);
    if (!ec) acc->bind(endpoint, ec);
    if (!ec) acc->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        acc->close(ignored);
        return std::unexpected(QString::fromStdString(ec.message()));
    }
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->acceptor = acc;
        m_operating = true;
    }
    net::post(acc->get_executor(), [impl = m_impl.get(), acc] { impl->doAccept(acc); });
    return {};
}

void HttpServer::stop()
{
    std::shared_ptr<tcp::acceptor> acc;
    std::list<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_impl->mutex);
        acc = std::move(m_impl->acceptor);
        m_impl->acceptor.reset();
        connections.swap(m_impl->connections);
        m_operating = false;
    }
    if (acc) {
        // The port must be free when stop() returns: a start() right after binds it
        // again, and a listening socket still open would refuse that bind. The close
        // runs on the acceptor's thread (it may have an accept pending there).
        const auto close = [acc] {
            beast::error_code ignored;
            acc->close(ignored);
        };
        if (m_impl->loops.front()->ioc.get_executor().running_in_this_thread()) {
            close();
        } else {
            auto closed = std::make_shared<std::promise<void>>();
            auto done = closed->get_future();
            net::post(acc->get_executor(), [close, closed] {
                close();
                closed->set_value();
            });
            // An io loop that no longer runs would never close it: then it is closed here.
            if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) close();
        }
    }
    for (auto& weak : connections) {
        if (auto c = weak.lock()) c->shutdown();
    }
}

std::expected<quint16, QString> HttpServer::port() const
{
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->acceptor) return std::unexpected(QStringLiteral("the server is not listening"));
    beast::error_code ec;
    const auto endpoint = m_impl->acceptor->local_endpoint(ec);
    if (ec) return std::unexpected(QString::fromStdString(ec.message()));
    return endpoint.port();
}

Route& HttpServer::route(const QByteArray& method, const QString& pattern, Handler handler, bool quick, quint32 tag)
{
    Route r;
    r.method = method;
    r.segments = pattern.split(u'/');
    r.handler = std::move(handler);
    r.quick = quick;
    r.tag = tag;
    r.hasParams = std::any_of(r.segments.cbegin(), r.segments.cend(), [](const QString& s) { return s.startsWith(u':'); });
    m_routes.push_back(std::move(r));
    return m_routes.back();
}

std::optional<Response> HttpServer::admit(const Request& request, const Route* route) const
{
    if (!m_gate) return std::nullopt;
    return m_gate(request, route);
}

const Route* HttpServer::pickHandler(Request& request) const
{
    // The path's segments as views into it: a request is routed without a list of
    // strings made for it, and a route without parameters is told by its segments alone.
    const QStringView path(request.path);
    QVarLengthArray<QStringView, 16> segments;
    for (qsizetype start = 0;;) {
        const qsizetype slash = path.indexOf(u'/', start);
        if (slash < 0) {
            segments.append(path.sliced(start));
            break;
        }
        segments.append(path.sliced(start, slash - start));
        start = slash + 1;
    }
    for (const Route& r : m_routes) {
        if (!r.method.isEmpty() && r.method != request.method) continue;
        if (r.segments.size() != segments.size()) continue;
        bool match = true;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            const QString& want = r.segments.at(i);
            if (r.hasParams && want.startsWith(u':')) {
                if (segments[i].isEmpty()) {
                    match = false;
                    break;
                }
            } else if (want != segments[i]) {
                match = false;
                break;
            }
        }
        if (!match) continue;
        QHash<QString, QString> params;
        if (r.hasParams) {
            for (qsizetype i = 0; i < segments.size(); ++i) {
                const QString& want = r.segments.at(i);
                if (want.startsWith(u':')) params.insert(want.mid(1), segments[i].toString());
            }
        }
        request.pathParams = params;
        return &r;
    }
    return nullptr;
}

void HttpServer::breakAcceptLoopForTesting()
{
    std::shared_ptr<tcp::acceptor> acc;
    {
        std::lock_guard lock(m_impl->mutex);
        acc = m_impl->acceptor;
    }
    if (!acc) return;
    // Closing the acceptor without going through stop() ends the pending accept with
    // an error, exactly as a failing accept() would.
    net::post(acc->get_executor(), [acc] {
        beast::error_code ignored;
        acc->close(ignored);
    });
}

} // namespace zenk::http

namespace zenk::http {

std::optional<Request> parseRequest(const QByteArray& raw, std::size_t bodyLimit)
{
    bhttp::request_parser<ByteArrayBody> parser;
    parser.eager(true);
    parser.body_limit(bodyLimit);
    parser.header_limit(kHeaderLimit);
    beast::error_code ec;
    std::size_t used = 0;
    const char* data = raw.constData();
    std::size_t left = std::size_t(raw.size());
    while (left > 0 && !parser.is_done()) {
        const std::size_t n = parser.put(net::buffer(data + used, left), ec);
        if (ec == bhttp::error::need_more) break;
        if (ec) return std::nullopt;
        if (n == 0) break;
        used += n;
        left -= n;
    }
    if (!parser.is_done()) {
        // No bytes at all: nothing to end (the parser asserts on an end before any byte).
        if (!parser.got_some())
            return std::nullopt;
        parser.put_eof(ec);
        if (ec || !parser.is_done()) return std::nullopt;
    }
    return toRequest(parser.get());
}

} // namespace zenk::http
