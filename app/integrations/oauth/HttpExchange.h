#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace zenk {

// What went wrong below HTTP, so a client can say it in words and decide on a repeat.
enum class HttpFailure {
    None,          // an HTTP answer came back whole
    Timeout,       // no whole answer within the time limit
    Refused,       // nothing listens at the address
    Tls,           // the secure connection could not be set up (certificate, handshake)
    Truncated,     // the connection closed before the announced body had arrived
    HostNotFound,  // the name did not resolve
    Cancelled,     // the window (or object) that asked went away
    Network,       // any other transport failure
};

struct HttpReply
{
    int status = 0;           // 0 without a whole HTTP response
    QByteArray body;
    QString transportError;   // set when no whole HTTP response came back
    HttpFailure failure = HttpFailure::None;
    // The server's Retry-After in seconds (429 and 503), when it sent a usable one.
    std::optional<int> retryAfterSeconds;
    int attempts = 1;

    bool hasResponse() const { return status != 0; }
};

// The object whose life bounds a request: when it is destroyed (a window closes, a tab
// model goes), its requests are aborted and answer `HttpFailure::Cancelled`. A request
// without one runs to its end.
class RequestOwner
{
public:
    RequestOwner() = default;
    RequestOwner(QObject *object) : m_object(object), m_bound(object != nullptr) {}
    // Bound to the object a guard was made for, even when it has gone since (a worker
    // receives the guard, made on the owner's thread).
    explicit RequestOwner(const QPointer<QObject> &guard) : m_object(guard), m_bound(true) {}
    QObject *object() const { return m_object.data(); }
    bool bound() const { return m_bound; }
    // Bound to an object that no longer exists.
    bool gone() const { return m_bound && m_object.isNull(); }

private:
    QPointer<QObject> m_object;
    bool m_bound = false;
};

// Repeats of a request that is safe to send again (GET, HEAD, PUT, DELETE, OPTIONS): after
// a 429 or 503, a time-out, a refused connection or a body cut short, with a delay that
// doubles from `firstDelayMs`, or the server's Retry-After when it sent one. A Retry-After
// longer than `maxRetryAfterMs` is not waited out: the answer goes back to the caller.
struct HttpRetry
{
    int attempts = 3;
    int firstDelayMs = 500;
    int maxRetryAfterMs = 30000;
};

struct HttpOptions
{
    int timeoutMs = 30000;
    HttpRetry retry;
    RequestOwner owner;
};

bool isIdempotent(const QByteArray &method);

// One user-facing sentence for a failed exchange: the service by name and what failed
// ("The Brennock API could not be reached: the connection was refused."). Empty for a
// reply that carried an HTTP answer other than 429 (the caller maps statuses itself).
QString describeHttpFailure(const QString &service, const HttpReply &reply);

// One HTTP exchange, asynchronous on the thread that starts it (which needs an event
// loop): the repeats of `HttpRetry`, the overall time limit per attempt, and cancellation
// when the owner goes. `done` is called exactly once, on that thread; the exchange
// deletes itself after it.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const HttpReply &)>;

    static HttpExchange *start(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                               const HttpOptions &options, Done done);
    // Aborts now; `done` gets `HttpFailure::Cancelled`.
    void cancel();

private:
    HttpExchange(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                 const HttpOptions &options, Done done);
    void send();
    void attemptFinished();
    void finish(const HttpReply &reply);

    QNetworkRequest m_request;
    QByteArray m_method;
    QByteArray m_body;
    HttpOptions m_options;
    Done m_done;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline = nullptr;
    QTimer *m_pause = nullptr;
    int m_attempt = 0;
    bool m_timedOut = false;
    bool m_cancelled = false;
    bool m_finished = false;
};

} // namespace zenk
