/*
 * Runs an authorisation-code sign-in from opening the browser to handing over the tokens. start()
 * builds a fresh Qt flow with its own network manager and reply handler, registers the state with
 * the router and calls grant(), which leads to the opener. The callback travels from the router
 * through deliver() into the flow, which then exchanges the code using the token URL. Success, a
 * service error and a failed request all end in finish(), where m_done decides whether a sign-in
 * is still waiting. cancel() ends one without calling its callback.
 */
#include "integrations/oauth/OAuthClient.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthOobReplyHandler>
#include <QRandomGenerator>

namespace zenk {

namespace {

// The flow of Qt 6.4 sends no client authentication of its own: this manager adds
// HTTP Basic with the client id and the empty secret to every token request.
class BasicAuthNetworkAccessManager : public QNetworkAccessManager
{
public:
    // Basic authentication encodes "id:secret"; with nothing after the colon, a client id of "abc"
    // gives "abc:" and the header "Basic YWJjOg==".
    BasicAuthNetworkAccessManager(const QString &clientId, const QUrl &tokenUrl, QObject *parent)
        : QNetworkAccessManager(parent)
        , m_header("Basic " + QByteArray(clientId.toUtf8() + ':').toBase64())
        , m_tokenUrl(tokenUrl)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        // Requests to other addresses pass through unchanged, so the header goes to the token
        // endpoint alone. The query is ignored on both sides, so added parameters do not defeat
        // the match.
        if (request.url().adjusted(QUrl::RemoveQuery) == m_tokenUrl.adjusted(QUrl::RemoveQuery)) {
            QNetworkRequest withAuth(request);
            withAuth.setRawHeader("Authorization", m_header);
            return QNetworkAccessManager::createRequest(op, withAuth, data);
        }
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    QByteArray m_header;
    QUrl m_tokenUrl;
};

// The callback address is the product web site's page, which hands the answer to the
// URL scheme; the router then feeds it in here.
class RouterReplyHandler : public QOAuthOobReplyHandler
{
public:
    RouterReplyHandler(const QUrl &redirect, QObject *parent)
        : QOAuthOobReplyHandler(parent)
        , m_redirect(redirect)
    {
    }
    // The flow sends this as the redirect address, so it has to be the web page's address, not the
    // application's own URL scheme.
    QString callback() const override { return m_redirect.toString(QUrl::FullyEncoded); }
    void deliver(const QVariantMap &values) { emit callbackReceived(values); }

private:
    QUrl m_redirect;
};

const char unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
const char alphanumeric[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `size` must leave out the terminating NUL, which is why callers pass sizeof minus 1:
// bounded(size) yields 0 to size - 1, and counting the NUL could put it into the text. The system
// generator is used because the results serve as the state and the verifier.
QString randomFrom(const char *alphabet, int size, int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]));
    return text;
}

} // namespace

OAuthClient::OAuthClient(const OAuthSettings &settings, OAuthCallbackRouter &router, UrlOpener opener, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_router(router)
    , m_opener(std::move(opener))
{
}

// The router's entry points to a reply handler that dies with this object, so it must be withdrawn
// first. The router therefore has to outlive the client. The waiting callback is not called.
OAuthClient::~OAuthClient()
{
    if (!m_state.isEmpty())
        m_router.cancelFlow(m_state);
}

QString OAuthClient::randomText(int length)
{
    return randomFrom(alphanumeric, int(sizeof(alphanumeric)) - 1, length);
}

QString OAuthClient::makeVerifier()
{
    return randomFrom(unreserved, int(sizeof(unreserved)) - 1, 43);
}

// The SHA-256 digest has 32 bytes, which Base64 turns into 44 characters with one "=" of padding;
// without it the challenge is 43 characters, all usable in a URL unescaped.
QString OAuthClient::challengeFor(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void OAuthClient::cancel()
{
    if (!m_state.isEmpty())
        m_router.cancelFlow(m_state);
    m_state.clear();
    m_done = nullptr;
    if (m_flow) {
        // Deleted later, not at once, because the call may come from one of the flow's own
        // signals. The network manager and reply handler are its children and go with it.
        m_flow->deleteLater();
        m_flow = nullptr;
    }
}

void OAuthClient::start(Done done)
{
    // The earlier callback gets its error before cancel() runs, since cancel() drops m_done
    // without calling it.
    if (m_done)
        finish(std::unexpected(QStringLiteral("The sign-in was replaced by a new one.")));
    cancel();
    m_done = std::move(done);
    m_verifier = makeVerifier();
    const QString challenge = challengeFor(m_verifier);
    m_state = randomText(20);

    m_flow = new QOAuth2AuthorizationCodeFlow(this);
    auto *manager = new BasicAuthNetworkAccessManager(m_settings.clientId, m_settings.tokenUrl, m_flow);
    auto *handler = new RouterReplyHandler(m_settings.redirectUrl, m_flow);
    m_flow->setNetworkAccessManager(manager);
    m_flow->setReplyHandler(handler);
    m_flow->setAuthorizationUrl(m_settings.authorizeUrl);
    m_flow->setAccessTokenUrl(m_settings.tokenUrl);
    m_flow->setClientIdentifier(m_settings.clientId);
    m_flow->setScope(m_settings.scope);
    // The flow and the router must use the same state: the router finds the handler by it, and the
    // flow checks the answer against it.
    m_flow->setState(m_state);
    const QString verifier = m_verifier;
    // Challenge and verifier are captured by value, so this flow keeps its matching pair even
    // after a later start() overwrites m_verifier. The challenge goes out with the authorisation
    // request and the verifier only with the token request, which lets the service tie the two
    // together.
    m_flow->setModifyParametersFunction(
        [challenge, verifier](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->replace(QStringLiteral("code_challenge"), challenge);
                parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->replace(QStringLiteral("code_verifier"), verifier);
                // A public client: the id goes in the Basic header, no secret anywhere.
                parameters->remove(QStringLiteral("client_secret"));
            }
        });

    QObject::connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl &url) {
        if (m_opener)
            m_opener(url);
    });
    QObject::connect(m_flow, &QAbstractOAuth::granted, this, [this] {
        OAuthCredential credential;
        credential.accessToken = m_flow->token();
        credential.refreshToken = m_flow->refreshToken();
        // The expiry stays unset when the service gave no lifetime for the token.
        if (m_flow->expirationAt().isValid())
            credential.expiresAt = m_flow->expirationAt().toUTC();
        credential.extraTokens = m_flow->extraTokens();
        finish(credential);
    });
    QObject::connect(m_flow, &QAbstractOAuth2::error, this,
                     [this](const QString &error, const QString &description, const QUrl &) {
                         finish(std::unexpected(description.isEmpty() ? error : description));
                     });
    QObject::connect(m_flow, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error) {
        finish(std::unexpected(QStringLiteral("The sign-in failed: the service refused the code exchange.")));
    });
    // Qt 6.4 reports a refused token request only as a warning: watch the reply itself.
    QObject::connect(manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        // The status is 0 when no HTTP answer arrived, for example on a refused connection; the
        // message then carries the reply's error text instead of a number such as 400. The same
        // failure may also arrive through the signals above, and finish() ignores whichever comes
        // second.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
            finish(std::unexpected(QStringLiteral("The sign-in failed: the token request was refused (%1).")
                                       .arg(status ? QString::number(status) : reply->errorString())));
    });

    // Registered before grant(), so the state is known by the time the browser opens. The raw
    // pointer stays valid because the entry is withdrawn before the flow that owns the handler is
    // deleted.
    m_router.registerFlow(m_state, [handler](const QVariantMap &values) { handler->deliver(values); });
    m_flow->grant();
}

// The callback is moved out and the state cleared before `done` runs, so a start() from inside it
// finds no sign-in waiting. The flow is left in place, as this often runs inside one of its
// signals; the next start() or cancel() disposes of it.
void OAuthClient::finish(const std::expected<OAuthCredential, QString> &result)
{
    if (!m_done)
        return;
    Done done = std::move(m_done);
    m_done = nullptr;
    // After an answered callback the router has already dropped the entry and this does nothing;
    // it matters when a sign-in ends before any callback came.
    m_router.cancelFlow(m_state);
    m_state.clear();
    done(result);
}

} // namespace zenk
