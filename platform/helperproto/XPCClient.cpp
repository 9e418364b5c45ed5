/*
 * Carries JSON requests to the helper over a Unix stream socket and hands the answers to
 * callbacks. In XPCClient::Impl, send() records a completion under a fresh id before it writes the
 * frame, and a detached reader thread for the connection matches answers to completions by id.
 * When the connection ends, that reader clears the shared socket and fails whatever is still
 * pending. XPCWatch::Impl runs a similar loop for a single request followed by events. Other
 * threads stop a reader by shutting its socket down, and the reader then does the cleanup itself.
 */
#include "platform/helperproto/XPCClient.h"

#include "platform/MainThread.h"
#include "platform/PreferencesFile.h"
#include "platform/helperproto/Framing.h"
#include "platform/helperproto/SharedConstants.h"

#include <QJsonObject>
#include <QSettings>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zenk {

using RawCompletion = std::function<void(std::expected<QJsonValue, XPCError>)>;

// One connected socket; closed when the reader and every sender using it let go, so a
// descriptor number is never reused under a sender's feet.
struct Socket {
    int fd;
    // Separate from Impl::mutex so that a write that blocks on a full socket does not stop the
    // reader from taking that mutex and delivering answers.
    std::mutex writeMutex; // one frame at a time
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
};

namespace {

// The choice is made at compile time: outside test builds the environment variable is not even
// read.
bool acceptAnyServerUid()
{
#ifdef ZENK_TEST_BUILD
    // Test builds only: lets other test suites talk to a stand-in helper that runs as
    // the test user.
    return qEnvironmentVariable("ZENK_HELPER_ACCEPT_UNPRIVILEGED") == QLatin1String("1");
#else
    return false;
#endif
}

// A connected, checked socket to the helper at `socketPath` (close-on-exec): the peer
// must run as root.
std::expected<int, XPCError> connectToHelper(const QString& socketPath)
{
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating zero, which the zero-initialised address supplies.
    // With the 108-byte sun_path of Linux, 107 bytes fit and 108 are refused, rather than cut to a
    // different path.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::unexpected(XPCError{XPCError::Kind::connectionFailed,
                                        QStringLiteral("socket path is empty or longer than %1 bytes: %2")
                                            .arg(sizeof(address.sun_path) - 1)
                                            .arg(socketPath),
                                        {}});
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::unexpected(XPCError{XPCError::Kind::connectionFailed, QString::fromLocal8Bit(strerror(errno)), {}});
    int rc;
    do {
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Taken before close(), which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        ::close(s);
        return std::unexpected(XPCError{XPCError::Kind::connectionFailed,
                                        QStringLiteral("cannot connect to %1: %2").arg(socketPath, reason), {}});
    }
    // The kernel supplies these credentials, so the uid does not depend on anything the peer
    // sends. The check comes before the first write, so no request reaches a process that fails
    // it.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && !acceptAnyServerUid())) {
        ::close(s);
        return std::unexpected(XPCError{XPCError::Kind::serverNotAccepted,
                                        QStringLiteral("the process serving %1 does not run as root").arg(socketPath), {}});
    }
    return s;
}

} // namespace

// Held by the client and by each running reader thread, so it can outlive the XPCClient.
// Completions may therefore still run after the client's destructor has returned.
struct XPCClient::Impl : std::enable_shared_from_this<XPCClient::Impl> {
    QString socketPath;
    std::mutex mutex; // socket, pending
    // Set by connectLocked() and cleared only by the reader of that same connection. At most one
    // connection is current, so everything in `pending` belongs to it.
    std::shared_ptr<Socket> socket;
    std::map<qint64, RawCompletion> pending;
    // Starts at 1 and keeps counting across reconnections. 0 is never given out, which leaves it
    // to mean a frame without an id.
    std::atomic<qint64> nextId{1};

    static void deliverLater(RawCompletion completion, XPCError error)
    {
        // Never call a completion on the sender's own thread.
        std::thread([completion = std::move(completion), error = std::move(error)] {
            // A direct call here would also run under `mutex` when connecting fails, and a
            // completion that sends again would then deadlock.
            completion(std::unexpected(error));
        }).detach();
    }

    // Called with `mutex` held.
    std::expected<void, XPCError> connectLocked()
    {
        // A socket that was shut down still counts as connected until its reader clears it. A
        // request sent in that gap joins the ending connection and fails along with it.
        if (socket)
            return {};
        auto s = connectToHelper(socketPath);
        if (!s)
            return std::unexpected(s.error());
        socket = std::make_shared<Socket>(*s);
        // The thread gets its own references to Impl and Socket, so neither can vanish during a
        // blocking read. Nobody joins it; it ends when its connection does.
        std::thread(&Impl::readLoop, shared_from_this(), socket).detach();
        return {};
    }

    void readLoop(std::shared_ptr<Socket> connection)
    {
        // `connection` keeps this descriptor open until the function returns, even after `socket`
        // is reset below.
        const int s = connection->fd;
        QByteArray body;
        QString reason = QStringLiteral("the helper closed the connection");
        XPCError::Kind kind = XPCError::Kind::connectionInterrupted;
        for (;;) {
            const auto result = framing::readFrame(s, body);
            if (result != framing::ReadResult::frame) {
                if (result == framing::ReadResult::oversized)
                    reason = QStringLiteral("the helper sent an oversized frame");
                break;
            }
            auto parsed = framing::parseBody(body);
            if (!parsed)
                continue; // nothing to match it to
            const QJsonObject frame = *parsed;
            // JSON numbers are doubles, which hold ids exactly up to 2^53. A missing or
            // non-numeric id becomes 0.
            const qint64 id = qint64(frame.value(QStringLiteral("id")).toDouble());
            RawCompletion completion;
            {
                std::lock_guard lock(mutex);
                auto it = pending.find(id);
                if (it == pending.end()) {
                    // An unknown nonzero id concerns no waiting request, so the frame is dropped
                    // and the connection stays up.
                    if (id != 0)
                        continue;
                    // An error without an id (a refused client, a frame the helper could
                    // not read) fails every request of the connection.
                    reason = frame.value(QStringLiteral("error")).toObject().value(QStringLiteral("layer")).toString();
                    kind = XPCError::Kind::remote;
                    break;
                }
                // Taken out of the map before the call, so each completion runs once, and outside
                // the lock, so it may call send() itself.
                completion = std::move(it->second);
                pending.erase(it);
            }
            if (frame.contains(QStringLiteral("error"))) {
                const QJsonObject error = frame.value(QStringLiteral("error")).toObject();
                // A "handler" entry carries a typed error from the route's handler. Without one,
                // the "layer" text describes a refusal by the messaging layer.
                if (error.contains(QStringLiteral("handler"))) {
                    auto decoded = allowedCommandErrorFromJson(error.value(QStringLiteral("handler")));
                    if (decoded)
                        completion(std::unexpected(XPCError{XPCError::Kind::handler,
                                                            allowedCommandErrorName(*decoded), *decoded}));
                    else
                        completion(std::unexpected(XPCError{XPCError::Kind::decodingFailed,
                                                            decoded.error().description, {}}));
                } else {
                    completion(std::unexpected(XPCError{XPCError::Kind::remote,
                                                        error.value(QStringLiteral("layer")).toString(), {}}));
                }
            } else {
                // A frame with neither "error" nor "reply" still counts as success and yields
                // null.
                completion(frame.contains(QStringLiteral("reply")) ? frame.value(QStringLiteral("reply"))
                                                                   : QJsonValue(QJsonValue::Null));
            }
        }
        std::map<qint64, RawCompletion> orphaned;
        {
            // Clearing the socket and taking the pending map must be one step. Otherwise a send()
            // in between could open a new connection and have its fresh request failed by this old
            // reader.
            std::lock_guard lock(mutex);
            if (socket == connection)
                socket.reset();
            orphaned.swap(pending);
        }
        ::shutdown(s, SHUT_RDWR);
        // Runs without the lock and after the reset, so a completion that sends again opens a new
        // connection instead of joining the dead one.
        for (auto& [id, completion] : orphaned)
            completion(std::unexpected(XPCError{kind, reason, {}}));
    }

    void send(const QString& route, const QJsonValue& payload, RawCompletion completion)
    {
        // An empty std::function throws when called, so a no-op stands in and the reader need not
        // check.
        if (!completion)
            completion = [](std::expected<QJsonValue, XPCError>) {};
        const qint64 id = nextId.fetch_add(1);
        QJsonObject request{{QStringLiteral("id"), double(id)}, {QStringLiteral("route"), route}};
        if (!payload.isUndefined())
            request.insert(QStringLiteral("message"), payload);
        const QByteArray frame = framing::encodeFrame(request);
        // The first 4 bytes of the frame do not count towards the limit. The test comes before
        // connecting, so an oversized message neither opens nor disturbs a connection.
        if (quint32(frame.size() - 4) > framing::maxFrameSize) {
            deliverLater(std::move(completion),
                         XPCError{XPCError::Kind::remote, QStringLiteral("message larger than the frame limit"), {}});
            return;
        }
        std::shared_ptr<Socket> s;
        {
            std::lock_guard lock(mutex);
            if (auto connected = connectLocked(); !connected) {
                deliverLater(std::move(completion), connected.error());
                return;
            }
            s = socket;
            // Registered before the write, because the answer can arrive before writeAll() returns
            // and would find no entry.
            pending.emplace(id, std::move(completion));
        }
        bool written;
        {
            // Keeps frames from concurrent senders from mixing their bytes. `s` is a reference of
            // its own, so the descriptor stays open even if the reader lets go meanwhile.
            std::lock_guard lock(s->writeMutex);
            written = framing::writeAll(s->fd, frame);
        }
        if (!written) {
            // The reader sees the broken socket and fails every pending request,
            // this one included.
            ::shutdown(s->fd, SHUT_RDWR);
        }
    }

    // Only wakes the reader; the pending requests are failed afterwards, on the reader's thread.
    // The client stays usable, and a send() after that cleanup connects again.
    void disconnect()
    {
        std::lock_guard lock(mutex);
        if (socket)
            ::shutdown(socket->fd, SHUT_RDWR);
    }
};

XPCClient::XPCClient(QString socketPath)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->socketPath = std::move(socketPath);
}

XPCClient::~XPCClient()
{
    m_impl->disconnect();
}

const QString& XPCClient::socketPath() const
{
    return m_impl->socketPath;
}

void XPCClient::sendRaw(const QString& route, const QJsonValue& payload,
                        std::function<void(std::expected<QJsonValue, XPCError>)> completion)
{
    m_impl->send(route, payload, std::move(completion));
}

// Must not be called from a completion running in the reader's loop: the answer could only be read
// by the thread that is waiting, so the call would just time out.
std::expected<QJsonValue, XPCError> XPCClient::sendRawSync(const QString& route, const QJsonValue& payload, int timeoutMs)
{
    reportBlockingWait("a question to the helper");
    // Shared with the completion, because an answer may arrive after the timeout, when this
    // function's locals are gone.
    auto promise = std::make_shared<std::promise<std::expected<QJsonValue, XPCError>>>();
    auto future = promise->get_future();
    m_impl->send(route, payload, [promise](std::expected<QJsonValue, XPCError> result) {
        promise->set_value(std::move(result));
    });
    // The request is not withdrawn: its entry stays pending until an answer or the end of the
    // connection, and the late result goes unread.
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::unexpected(XPCError{XPCError::Kind::timedOut,
                                        QStringLiteral("no reply on \"%1\" within %2 ms").arg(route).arg(timeoutMs), {}});
    return future.get();
}

void XPCClient::disconnect()
{
    m_impl->disconnect();
}

// ---------------------------------------------------------------------------------------

struct XPCWatch::Impl {
    // Guards `socket` and `cancelled`, which cancel() uses from other threads.
    std::mutex mutex;
    std::shared_ptr<Socket> socket; // none before the connection and after its end
    bool cancelled = false;

    // An answer, two events and a close give reply(value), event, event, closed(reason). An error
    // as the first frame gives reply(error) alone; an error after the answer ends the loop and
    // becomes the reason passed to closed.
    void run(std::shared_ptr<Socket> connection, qint64 id, Callbacks callbacks)
    {
        const int s = connection->fd;
        QByteArray body;
        bool answered = false;
        XPCError reason{XPCError::Kind::connectionInterrupted, QStringLiteral("the helper closed the connection"), {}};
        for (;;) {
            const auto result = framing::readFrame(s, body);
            if (result != framing::ReadResult::frame) {
                if (result == framing::ReadResult::oversized)
                    reason.description = QStringLiteral("the helper sent an oversized frame");
                break;
            }
            auto parsed = framing::parseBody(body);
            if (!parsed)
                continue;
            const QJsonObject frame = *parsed;
            const qint64 frameId = qint64(frame.value(QStringLiteral("id")).toDouble());
            // Id 0 is let through because a refusal may carry no id.
            if (frameId != id && frameId != 0)
                continue;
            if (frame.contains(QStringLiteral("error"))) {
                const QJsonObject error = frame.value(QStringLiteral("error")).toObject();
                reason = XPCError{XPCError::Kind::remote, error.value(QStringLiteral("layer")).toString(), {}};
                if (error.contains(QStringLiteral("handler"))) {
                    auto decoded = allowedCommandErrorFromJson(error.value(QStringLiteral("handler")));
                    reason = decoded ? XPCError{XPCError::Kind::handler, allowedCommandErrorName(*decoded), *decoded}
                                     : XPCError{XPCError::Kind::decodingFailed, decoded.error().description, {}};
                }
                break;
            }
            // The first frame without an error is taken as the answer whatever it holds, so an
            // "event" key in it is not delivered as an event.
            if (!answered) {
                answered = true;
                if (callbacks.reply)
                    callbacks.reply(frame.contains(QStringLiteral("reply")) ? frame.value(QStringLiteral("reply"))
                                                                            : QJsonValue(QJsonValue::Null));
                continue;
            }
            if (frame.contains(QStringLiteral("event")) && callbacks.event)
                callbacks.event(frame.value(QStringLiteral("event")));
        }
        {
            // Once the reset is done, cancel() finds no socket to shut down. Reading `cancelled`
            // under the same lock lets a cancellation replace any reason the loop found.
            std::lock_guard lock(mutex);
            socket.reset();
            if (cancelled)
                reason = XPCError{XPCError::Kind::connectionInterrupted, QStringLiteral("the watch was cancelled"), {}};
        }
        ::shutdown(s, SHUT_RDWR);
        if (!answered) {
            if (callbacks.reply)
                callbacks.reply(std::unexpected(reason));
        } else if (callbacks.closed) {
            callbacks.closed(reason);
        }
    }
};

// Connecting and writing happen on the caller's thread and may block it; only the reading is moved
// away. The caller must keep the returned pointer, since dropping it cancels the watch.
std::shared_ptr<XPCWatch> XPCWatch::open(const QString& socketPath, const QString& route, const QJsonValue& payload,
                                         Callbacks callbacks)
{
    std::shared_ptr<XPCWatch> watch(new XPCWatch);
    watch->m_impl = std::make_shared<Impl>();
    auto connected = connectToHelper(socketPath);
    if (!connected) {
        std::thread([reply = std::move(callbacks.reply), error = connected.error()] {
            if (reply)
                reply(std::unexpected(error));
        }).detach();
        return watch;
    }
    auto socket = std::make_shared<Socket>(*connected);
    const qint64 id = 1; // the only request of this connection
    QJsonObject request{{QStringLiteral("id"), double(id)}, {QStringLiteral("route"), route}};
    if (!payload.isUndefined())
        request.insert(QStringLiteral("message"), payload);
    {
        std::lock_guard lock(watch->m_impl->mutex);
        watch->m_impl->socket = socket;
    }
    if (!framing::writeAll(socket->fd, framing::encodeFrame(request)))
        ::shutdown(socket->fd, SHUT_RDWR); // the reader reports the end
    // The thread holds Impl rather than the XPCWatch, so it does not keep the watch alive, and
    // callbacks may still run after the watch is destroyed.
    std::thread(&Impl::run, watch->m_impl, socket, id, std::move(callbacks)).detach();
    return watch;
}

XPCWatch::~XPCWatch()
{
    cancel();
}

void XPCWatch::cancel()
{
    // Empty only if open() fails to allocate Impl and the destructor runs on the half-built watch.
    if (!m_impl)
        return;
    std::lock_guard lock(m_impl->mutex);
    m_impl->cancelled = true;
    if (m_impl->socket)
        ::shutdown(m_impl->socket->fd, SHUT_RDWR);
}

// An empty value counts as unset at each step. shared() asks once, when it builds its client, so
// later changes do not move that client.
QString XPCClientHelper::socketPath()
{
    const QString fromEnvironment = qEnvironmentVariable("ZENK_HELPER_SOCKET");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    const QString fromSettings = settings.value(QStringLiteral("helper_socket_path")).toString();
    if (!fromSettings.isEmpty())
        return fromSettings;
    return QString::fromLatin1(defaultHelperSocketPath);
}

// m_client is declared before `client`, so it is already built when the reference binds to it.
// Swapping the two declarations would dereference an empty pointer.
XPCClientHelper::XPCClientHelper()
    : m_client(std::make_unique<XPCClient>(socketPath()))
    , client(*m_client)
{
}

XPCClientHelper& XPCClientHelper::shared()
{
    static XPCClientHelper instance;
    return instance;
}

} // namespace zenk
