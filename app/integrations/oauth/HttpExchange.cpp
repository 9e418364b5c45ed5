/*
 * Carries one HTTP request to a single final reply, with a time limit per attempt and repeats for
 * methods that may be sent again. send starts an attempt and its deadline; attemptFinished sorts
 * the outcome into an HTTP answer or a transport failure, then either starts m_pause, which leads
 * back to send, or calls finish. A deadline or a cancel during an attempt aborts the network
 * reply, so both also come out through attemptFinished. finish hands the result to the callback
 * once and schedules the object's deletion.
 */
#include "integrations/oauth/HttpExchange.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace zenk {

namespace {

std::optional<int> retryAfter(const QNetworkReply *reply)
{
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int seconds = value.toInt(&ok);
    // A plain number is taken as seconds: "120" gives 120, while "-5" counts as no usable value.
    // Text that is not an int is tried as a date below.
    if (ok)
        return seconds >= 0 ? std::optional<int>(seconds) : std::nullopt;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    // A date already past gives 0, which means repeat at once, not a negative wait.
    return int(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when)));
}

// Asked only when no status arrived. A connection closed by the server before any status counts as
// Truncated, which makes it repeatable.
HttpFailure transportFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpFailure::Refused;
    case QNetworkReply::HostNotFoundError:
        return HttpFailure::HostNotFound;
    case QNetworkReply::TimeoutError:
        return HttpFailure::Timeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailure::Tls;
    case QNetworkReply::RemoteHostClosedError:
        return HttpFailure::Truncated;
    default:
        return HttpFailure::Network;
    }
}

bool worthRepeating(const HttpReply &reply)
{
    // A failed TLS setup, an unknown host and other network errors are left out and are reported
    // after the first attempt.
    return reply.status == 429 || reply.status == 503 || reply.failure == HttpFailure::Timeout
        || reply.failure == HttpFailure::Refused || reply.failure == HttpFailure::Truncated;
}

} // namespace

bool isIdempotent(const QByteArray &method)
{
    static const QList<QByteArray> safe{"GET", "HEAD", "PUT", "DELETE", "OPTIONS"};
    // Upper-cased first, so "get" counts too. POST and PATCH are not in the list and are sent
    // once.
    return safe.contains(method.toUpper());
}

QString describeHttpFailure(const QString &service, const HttpReply &reply)
{
    // The first arg fills %1 with the service and leaves %2 open for the reason added in each
    // case.
    const QString unreachable = QStringLiteral("The %1 could not be reached: %2").arg(service);
    switch (reply.failure) {
    case HttpFailure::None:
        break;
    case HttpFailure::Timeout:
        return unreachable.arg(QStringLiteral("it did not answer in time."));
    case HttpFailure::Refused:
        return unreachable.arg(QStringLiteral("the connection was refused."));
    case HttpFailure::Tls:
        return unreachable.arg(QStringLiteral("the secure connection failed (%1).").arg(reply.transportError));
    case HttpFailure::HostNotFound:
        return unreachable.arg(QStringLiteral("its host name was not found."));
    case HttpFailure::Truncated:
        return QStringLiteral("The %1 answer was cut short: the connection closed before it was complete.").arg(service);
    case HttpFailure::Cancelled:
        return QStringLiteral("The %1 request was cancelled.").arg(service);
    case HttpFailure::Network:
        return unreachable.arg(reply.transportError.isEmpty() ? QStringLiteral("a network error.")
                                                              : reply.transportError + QLatin1Char('.'));
    }
    if (reply.status == 429)
        return reply.retryAfterSeconds
            ? QStringLiteral("The %1 is limiting requests: try again in %2 s.").arg(service).arg(*reply.retryAfterSeconds)
            : QStringLiteral("The %1 is limiting requests: try again later.").arg(service);
    return {};
}

HttpExchange *HttpExchange::start(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                                  const HttpOptions &options, Done done)
{
    // The exchange has no parent: it deletes itself after the callback, so a caller that keeps the
    // pointer must not use it beyond that.
    auto *exchange = new HttpExchange(request, method, body, options, std::move(done));
    // Nothing is sent for an owner that is already gone. The callback still comes, later and with
    // 0 attempts.
    if (options.owner.gone()) {
        exchange->cancel();
        return exchange;
    }
    if (QObject *owner = options.owner.object()) {
        connect(owner, &QObject::destroyed, exchange, &HttpExchange::cancel);
        // The owner may have gone between the check above and the connection.
        if (options.owner.gone()) {
            exchange->cancel();
            return exchange;
        }
    }
    exchange->send();
    return exchange;
}

HttpExchange::HttpExchange(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                           const HttpOptions &options, Done done)
    : m_request(request)
    , m_method(method)
    , m_body(body)
    , m_options(options)
    , m_done(std::move(done))
    , m_manager(new QNetworkAccessManager(this))
    , m_deadline(new QTimer(this))
    , m_pause(new QTimer(this))
{
    // Redirects are not followed: a 3xx comes back as the reply's status for the caller to judge.
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_deadline->setSingleShot(true);
    m_pause->setSingleShot(true);
    m_pause->setTimerType(Qt::PreciseTimer); // a Retry-After is waited out in full
    // The flag is set before abort, because abort emits finished straight away and attemptFinished
    // reads the flag to tell a time-out from other errors.
    connect(m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort();
    });
    connect(m_pause, &QTimer::timeout, this, &HttpExchange::send);
}

void HttpExchange::send()
{
    // Counted before sending, so the first attempt is 1; the repeat limit and the delay below rely
    // on that.
    ++m_attempt;
    // Left over from the attempt before, this would turn a good answer to a repeat into a
    // time-out.
    m_timedOut = false;
    m_reply = m_manager->sendCustomRequest(m_request, m_method, m_body);
    connect(m_reply, &QNetworkReply::finished, this, &HttpExchange::attemptFinished);
    m_deadline->start(m_options.timeoutMs);
}

void HttpExchange::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    m_pause->stop();
    m_deadline->stop();
    // With a reply under way, the abort leads to finish through attemptFinished. During a pause or
    // before the first send there is none, so the result is made here.
    if (m_reply && !m_reply->isFinished()) {
        m_reply->abort(); // attemptFinished reports the cancellation
        return;
    }
    HttpReply cancelled;
    cancelled.failure = HttpFailure::Cancelled;
    cancelled.transportError = QStringLiteral("cancelled");
    cancelled.attempts = m_attempt;
    // Never inside start(): the caller has not got the exchange yet.
    QMetaObject::invokeMethod(this, [this, cancelled] { finish(cancelled); }, Qt::QueuedConnection);
}

void HttpExchange::attemptFinished()
{
    m_deadline->stop();
    QNetworkReply *reply = m_reply;
    // Cleared so that a cancel during the pause does not touch the old reply. That reply is
    // released with deleteLater because its own signal is still being delivered.
    m_reply = nullptr;
    reply->deleteLater();

    HttpReply result;
    result.attempts = m_attempt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // A status with a broken connection is an answer whose body never arrived whole.
    const bool cutShort = status != 0
        && (error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::ProtocolFailure
            || error == QNetworkReply::UnknownNetworkError);
    // Our own reasons come before the status: an aborted reply may already have received its
    // headers, and would otherwise pass for an answer or a network error.
    if (m_cancelled) {
        result.failure = HttpFailure::Cancelled;
        result.transportError = QStringLiteral("cancelled");
    } else if (m_timedOut) {
        result.failure = HttpFailure::Timeout;
        result.transportError = QStringLiteral("no answer within %1 ms").arg(m_options.timeoutMs);
    } else if (status == 0 || cutShort) {
        result.failure = cutShort ? HttpFailure::Truncated : transportFailure(error);
        result.transportError = reply->errorString();
    } else {
        // Error statuses count as answers too: a 404 arrives with its body and failure None,
        // although Qt reports an error for it.
        result.status = status;
        result.body = reply->readAll();
        if (status == 429 || status == 503)
            result.retryAfterSeconds = retryAfter(reply);
    }

    // With 3 attempts, the results of attempts 1 and 2 may lead to a repeat and the third is
    // final.
    if (!m_cancelled && m_attempt < m_options.retry.attempts && isIdempotent(m_method) && worthRepeating(result)) {
        // Without a Retry-After the delay doubles: 500 << 0 = 500 ms after the first attempt, 500
        // << 1 = 1000 ms after the second.
        const int delay = result.retryAfterSeconds ? *result.retryAfterSeconds * 1000
                                                   : m_options.retry.firstDelayMs << (m_attempt - 1);
        // The cap applies to the server's wish alone. At 30000 ms, a Retry-After of 10 s is waited
        // out, and one of 60 s goes back to the caller at once with the 429 or 503.
        if (!result.retryAfterSeconds || delay <= m_options.retry.maxRetryAfterMs) {
            m_pause->start(delay);
            return;
        }
    }
    finish(result);
}

void HttpExchange::finish(const HttpReply &reply)
{
    if (m_finished)
        return;
    // Set before the callback runs: if the callback destroys the owner, the cancel this triggers
    // returns at once and the callback is not entered again.
    m_finished = true;
    if (m_done)
        m_done(reply);
    // Deferred, since this often runs inside a signal from the reply or a timer that belongs to
    // this object.
    deleteLater();
}

} // namespace zenk
