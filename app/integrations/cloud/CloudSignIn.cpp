/*
 * Signs the user in through the browser and saves an account for each organisation token the
 * service returns. connectAccount starts a local listener, createSession registers its port and a
 * random state with the service, and the address that comes back is opened in the browser. The
 * listener's handler passes the code to codeArrived, and exchange trades it for the tokens that
 * saveTokens stores. m_attempt numbers the sign-ins, so a late reply or code of an older one is
 * dropped, and m_waiting is true just while a code is acceptable. Failure paths close the listener
 * before fail reports them.
 */
#include "integrations/cloud/CloudSignIn.h"

#include "api/HttpServer.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/oauth/HttpExchange.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <atomic>

namespace zenk::cloud {

namespace {

const QString kListenerFailed = QStringLiteral("Could not start the local listener that receives the authorization code.");
const QString kCancelled = QStringLiteral("Authorization was cancelled.");
const QString kService = QStringLiteral("Torvane Cloud API");

// What a failed exchange comes to in words: the transport's failure, the status's own
// sentence when the service has one for it, else the status.
QString failureOf(const HttpReply& reply, const QString& on422)
{
    // This also has a sentence for 429, so that status never reaches the lines below. Of the rest,
    // a 422 gives on422 and a 500 ends as "answered 500."
    if (const QString failure = describeHttpFailure(kService, reply); !failure.isEmpty()) return failure;
    if (reply.status == 422) return on422;
    return QStringLiteral("The %1 answered %2.").arg(kService).arg(reply.status);
}

QNetworkRequest jsonPost(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return request;
}

// Every request reaches the one handler, which answers only the callback path.
class CallbackServer : public http::HttpServer {
public:
    explicit CallbackServer(http::Handler handler)
    {
        m_route.handler = std::move(handler);
    }
    // The pointer is to a member, so it is good for as long as the server lives. The route is
    // written in the constructor alone, before the server starts, and its threads then only read
    // it.
    const http::Route* pickHandler(http::Request&) const override { return &m_route; }

private:
    http::Route m_route;
};

http::Response page(int status, const QByteArray& html)
{
    return http::Response::text(status, html).withHeader("Content-Type", "text/html; charset=utf-8");
}

// 32 random bytes as hex: what the browser must bring back with the code.
QString newState()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // fillRange counts 32-bit words, not bytes: 32 / 4 = 8 words fill the array. The hex text is
    // therefore 64 characters long.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// Equal texts, compared in a time that does not tell how much of a guess was right.
bool sameSecret(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Both texts need the same length before the loop, which indexes y by x's size.
    if (x.size() != y.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered with OR and the loop never stops early. For "ab" and "ac" the first
    // pair adds 0 and the second adds 1, so the result is not 0 and the texts differ.
    for (qsizetype i = 0; i < x.size(); ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace

std::optional<QString> CloudSignIn::callbackCode(const http::Request& request, const QString& state,
                                                 const QString& cloudOrigin)
{
    if (request.method != "GET" || request.path != callbackPath) return std::nullopt;
    // A browser's navigation back from the service carries no Origin, or the service's
    // own; a script on any other page that finds the port carries its page's.
    if (const auto origin = request.header("origin"); origin && *origin != cloudOrigin) return std::nullopt;
    const auto code = request.queryValue(QStringLiteral("exchange_code"));
    const auto given = request.queryValue(QStringLiteral("state"));
    // An empty `state` refuses everything, so an unset state cannot be matched by an empty "state"
    // parameter.
    if (!code || code->isEmpty() || !given || state.isEmpty() || !sameSecret(*given, state)) return std::nullopt;
    return *code;
}

// Sent with the 403 answers. The text is fixed: nothing from the request is echoed into it.
QByteArray CloudSignIn::refusedPage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zenk</title></head><body>"
        "<p>This is not the sign-in Zenk started, or its code was already received. Nothing was changed.</p>"
        "</body></html>");
}

QByteArray CloudSignIn::connectedPage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zenk</title></head>"
        "<body style=\"margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;"
        "background:#0d1117;color:#e6edf3;font-family:system-ui,sans-serif\"><div style=\"text-align:center\">"
        "<h1 style=\"font-size:1.25rem\">You're connected to Torvane Cloud.</h1>"
        "<p style=\"color:#7d8590\">You may close this tab and return to Zenk.</p></div></body></html>");
}

QByteArray CloudSignIn::noCodePage()
{
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zenk</title></head><body>"
        "<p>No authorization code was received. You can close this tab and try again in Zenk.</p></body></html>");
}

CloudSignIn::CloudSignIn(QString baseURL, CloudAccounts* accounts, std::function<void(const QUrl&)> openBrowser,
                         QObject* parent)
    : QObject(parent),
      m_baseURL(std::move(baseURL)),
      m_accounts(accounts),
      m_openBrowser(std::move(openBrowser)),
      m_timeout(new QTimer(this))
{
    m_timeout->setSingleShot(true);
    // The timer is started only when the browser is sent off, and codeArrived stops it, so the
    // exchange does not count against it. The listener is closed before fail, so receivers of
    // finished find the port already released.
    connect(m_timeout, &QTimer::timeout, this, [this] {
        if (!m_waiting) return;
        stopListener();
        fail(QStringLiteral("Authorization timed out. Please try again."));
    });
}

CloudSignIn::~CloudSignIn()
{
    // Requests go first, while the members their callbacks look at still exist.
    endRequests();
    stopListener();
}

bool CloudSignIn::isBusy() const
{
    // `error` counts as not busy, like `idle`: after a failure connectAccount starts afresh
    // without first reporting a cancellation.
    return m_status == Status::startingServer || m_status == Status::waitingForBrowser || m_status == Status::exchanging;
}

std::optional<quint16> CloudSignIn::listenerPort() const
{
    if (!m_server) return std::nullopt;
    const auto port = m_server->port();
    if (!port) return std::nullopt;
    return *port;
}

// Without a message the earlier error text is cleared, so errorMessage belongs to the current
// status.
void CloudSignIn::setStatus(Status status, const QString& message)
{
    m_status = status;
    m_error = message;
    emit statusChanged();
}

// Does not close the listener: a caller that has one running calls stopListener first. The status
// is already `error` when finished is emitted.
void CloudSignIn::fail(const QString& message)
{
    m_waiting = false;
    setStatus(Status::error, message);
    emit finished(false, message);
}

// Can be called with no listener running, and twice in a row. It also stops the browser timeout,
// which has no meaning without a listener.
void CloudSignIn::stopListener()
{
    m_timeout->stop();
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}

// Deleting the owner object makes HttpExchange cancel its requests, and their callbacks can run
// inside the delete. They return at once because the reply says Cancelled.
void CloudSignIn::endRequests()
{
    // Its requests end with it: aborted, they answer nobody.
    delete m_requests;
    m_requests = nullptr;
}

void CloudSignIn::cancel()
{
    // With nothing running there is no signal, so finished is not emitted a second time for a
    // sign-in that has already ended.
    if (!isBusy()) return;
    ++m_attempt;   // answers of the cancelled attempt find nobody
    m_waiting = false;
    endRequests();
    stopListener();
    setStatus(Status::idle);
    emit finished(false, kCancelled);
}

void CloudSignIn::connectAccount()
{
    if (isBusy()) cancel();
    // The number moves on even after a cancel, which has already raised it: if attempt 1 is
    // running, the cancel makes it 2 and the new sign-in is 3. A code still queued with 1 no
    // longer matches.
    ++m_attempt;
    endRequests();
    // Must exist before startListener, which leads to the first request: RequestOwner treats a
    // null pointer as "no owner", and such a request could not be cancelled.
    m_requests = new QObject(this);
    m_state = newState();
    setStatus(Status::startingServer);
    startListener();
}

void CloudSignIn::startListener()
{
    const quint64 attempt = m_attempt;
    QPointer<CloudSignIn> self(this);
    const QUrl base(m_baseURL);
    // Reduced to scheme, host and any explicit port, the form a browser gives in an Origin header,
    // because callbackCode compares the two texts exactly.
    const QString cloudOrigin = base.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                              | QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
    for (int i = 0; i < 5; ++i) {
        // One code, with this sign-in's state, on the callback path, once: whatever else
        // reaches the port (another local user, a page probing ports, a replay) is refused
        // and leaves the sign-in waiting.
        auto taken = std::make_shared<std::atomic_bool>(false);
        // The handler works on copies of the state and origin, since it runs on the listener's
        // threads and must not read members that the main thread changes.
        auto server = std::make_unique<CallbackServer>(
            [self, attempt, taken, state = m_state, cloudOrigin](const http::Request& request) {
                if (request.path != callbackPath) return page(404, noCodePage());
                // A plain visit without a code gets a harmless explanation and does not use up
                // `taken`. A GET with a code but the wrong state goes on to the 403 below.
                if (request.method == "GET" && !request.hasHeader("origin")
                    && request.queryValue(QStringLiteral("exchange_code")).value_or(QString()).isEmpty()) {
                    return page(200, noCodePage());
                }
                const auto code = callbackCode(request, state, cloudOrigin);
                // `taken` is set only once the code has passed the checks, so a bad request cannot
                // spend the single use. The atomic exchange lets one of two simultaneous valid
                // requests through: the first reads false, the second true.
                if (!code || taken->exchange(true)) return page(403, refusedPage());
                // Queued to the application object, so the body runs on the main thread. `self` is
                // tested there, where the sign-in lives and is destroyed, not on the listener's
                // thread.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, attempt, value = *code] {
                    if (self) self->codeArrived(attempt, value);
                }, Qt::QueuedConnection);
                return page(200, connectedPage());
            });
        server->setListenAddress(QStringLiteral("127.0.0.1"));
        // Port 0 leaves the choice to the system, so the real number is read back from the server
        // for the session request.
        const auto started = server->start(0, true);
        if (!started) {
            qWarning().noquote() << "TorvaneCloud: attempt" << i << "to bind local server failed:" << started.error();
            continue;
        }
        // Stored before the session is requested, because the failure paths of createSession close
        // the listener through m_server.
        m_server = std::move(server);
        createSession(*m_server->port());
        return;
    }
    fail(kListenerFailed);
}

void CloudSignIn::createSession(quint16 port)
{
    const quint64 attempt = m_attempt;
    const QUrl url(m_baseURL + QStringLiteral("/api/cli/auth-sessions"));
    if (!CloudEndpoints::isAllowed(url)) {
        stopListener();
        fail(QStringLiteral("The cloud address %1 is neither HTTPS nor on this machine.").arg(m_baseURL));
        return;
    }
    // The service sends the browser back with this state beside the code; no other code
    // is taken. A POST: never repeated.
    HttpOptions options;
    options.owner = RequestOwner(m_requests);
    HttpExchange::start(jsonPost(url), "POST",
                        QJsonDocument(QJsonObject{{"port", int(port)}, {"state", m_state}}).toJson(QJsonDocument::Compact),
                        options, [this, attempt](const HttpReply& reply) {
        // The failure is tested first on purpose. HttpExchange can deliver a cancellation from a
        // queued call, when this object may be gone, and the short circuit then keeps m_attempt
        // from being read.
        if (reply.failure == HttpFailure::Cancelled || attempt != m_attempt) return;
        if (reply.status < 200 || reply.status >= 300) {
            stopListener();
            fail(failureOf(reply, QStringLiteral("The server rejected the authorization request.")));
            return;
        }
        // A body that is not JSON, or has no such text field, also gives an empty string and ends
        // in the failure below.
        const QString redirect = QJsonDocument::fromJson(reply.body).object().value("redirect_url").toString();
        if (redirect.isEmpty()) {
            stopListener();
            fail(QStringLiteral("The server did not return an authorization URL."));
            return;
        }
        // Only a web page is opened: https, or http on this machine (the stand-ins).
        const QUrl target(redirect, QUrl::StrictMode);
        if (!target.isValid() || !CloudEndpoints::isAllowed(target)) {
            stopListener();
            fail(QStringLiteral("Received an invalid authorization URL."));
            return;
        }
        // Set before the browser opens, since codeArrived drops a code that comes while this is
        // false.
        m_waiting = true;
        setStatus(Status::waitingForBrowser);
        // Seconds to milliseconds: the default 900 gives 900000, a quarter of an hour.
        m_timeout->start(m_timeoutSeconds * 1000);
        if (m_openBrowser) m_openBrowser(target);
    });
}

void CloudSignIn::codeArrived(quint64 attempt, const QString& code)
{
    // A second code, or one for a cancelled attempt, is ignored.
    if (attempt != m_attempt || !m_waiting) return;
    m_waiting = false;
    m_timeout->stop();
    // The listener closes once the exchange has answered: closing it now could cut off
    // the page the browser is still being sent.
    setStatus(Status::exchanging);
    exchange(code);
}

void CloudSignIn::exchange(const QString& code)
{
    const quint64 attempt = m_attempt;
    HttpOptions options;
    options.owner = RequestOwner(m_requests);
    // As a POST this is sent once and not repeated by HttpExchange, whatever its retry settings,
    // so a code is not traded twice.
    HttpExchange::start(jsonPost(QUrl(m_baseURL + QStringLiteral("/api/cli/auth-sessions/exchange"))), "POST",
                        QJsonDocument(QJsonObject{{"exchange_code", code}}).toJson(QJsonDocument::Compact), options,
                        [this, attempt](const HttpReply& reply) {
        // A cancelled exchange saves nothing: the cancel has said what happened.
        if (reply.failure == HttpFailure::Cancelled || attempt != m_attempt) return;
        // Done for success and failure alike. Until here the listener was still up with `taken`
        // set, so a reload of the callback page got the refusal.
        stopListener();
        if (reply.status < 200 || reply.status >= 300) {
            fail(failureOf(reply, QStringLiteral("The authorization code was invalid or has expired.")));
            return;
        }
        QList<QPair<QString, QString>> pairs;
        for (const QJsonValue& v : QJsonDocument::fromJson(reply.body).object().value("tokens").toArray()) {
            const QString name = v.toObject().value("organization_name").toString();
            const QString token = v.toObject().value("token").toString();
            // Incomplete entries are skipped, not fatal: of two entries, one without a token, the
            // other is still saved. The sign-in fails only if none is left.
            if (!name.isEmpty() && !token.isEmpty()) pairs.append({name, token});
        }
        if (pairs.isEmpty()) {
            fail(QStringLiteral("No organization tokens were returned."));
            return;
        }
        saveTokens(pairs);
        // Idle before finished is emitted, so a receiver may start another sign-in directly.
        setStatus(Status::idle);
        emit finished(true, {});
    });
}

void CloudSignIn::saveTokens(const QList<QPair<QString, QString>>& pairs)
{
    if (!m_accounts) return;
    for (const auto& [name, token] : pairs) {
        CloudAccount account;
        const auto existing = m_accounts->accountForOrganization(name);
        // An organisation that already has an account keeps its id, so signing in again renews
        // that account's token under the same id. A new one gets an upper-case UUID without
        // braces.
        account.id = existing ? existing->id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        account.name = name;
        account.userId = QStringLiteral("0");
        account.accessToken = token;
        // The expiry is reckoned from the local clock, not read from the reply: 365 days of 86400
        // s are 31536000 s.
        account.expiresAt = QDateTime::currentDateTimeUtc().addSecs(31536000);
        account.organizationName = name;
        m_accounts->save(account);
    }
}

} // namespace zenk::cloud
