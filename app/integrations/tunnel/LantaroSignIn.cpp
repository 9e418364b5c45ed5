/*
 * Signs an account in through the browser and stores the token it gets with the command-line
 * client. connectAccount makes a state and a verifier and opens the authorize page; handleCallback
 * matches the answer to that state, posts the code with the verifier, and passes the token to a
 * pool thread, whose result returns to the main thread as a status change. m_state and m_verifier
 * describe the one pending attempt, so a new connect replaces them, and a cancel or a matched
 * callback clears them. disconnectAccount does not use the client: it edits the configuration file
 * itself.
 */
#include "integrations/tunnel/LantaroSignIn.h"

#include "integrations/tunnel/LantaroCli.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrlQuery>

namespace zenk::tunnel {

namespace {
// The length must be a multiple of 4, because fillRange writes whole 32-bit words and a remainder
// would stay uninitialised. Base64url without padding turns 24 bytes into 32 characters and 48
// bytes into 64, which is within the 43 to 128 characters PKCE asks of a verifier.
QString randomToken(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool allowed(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QHostAddress a(url.host());
    return url.host() == QLatin1String("localhost") || (!a.isNull() && a.isLoopback());
}
} // namespace

LantaroSignIn::LantaroSignIn(Setup setup, QObject* parent) : LantaroAccountConnector(parent), m_setup(std::move(setup))
{
    if (m_setup.callbacks)
        connect(m_setup.callbacks, &OAuthCallbackSource::callbackReceived, this, &LantaroSignIn::handleCallback);
}

// The error defaults to empty, so a move to another status also drops the last message. Both
// fields are set before the signal, so a listener reads a matching pair.
void LantaroSignIn::setStatus(Status status, const QString& error)
{
    m_status = status;
    m_error = error;
    emit statusChanged();
}

void LantaroSignIn::connectAccount()
{
    const QUrl authorize(m_setup.serviceBase + QStringLiteral("/oauth/authorize"));
    if (!allowed(authorize)) return setStatus(Status::error, QStringLiteral("The Lantaro address is neither HTTPS nor on this machine."));
    m_state = randomToken(24);
    m_verifier = randomToken(48);
    // The hash covers the verifier's text, not the random bytes behind it, because the service
    // hashes the characters it later receives as code_verifier.
    const QByteArray challenge = QCryptographicHash::hash(m_verifier.toLatin1(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("zenk"));
    query.addQueryItem(QStringLiteral("redirect_uri"), QLatin1String(kRedirectUri));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QString());
    query.addQueryItem(QStringLiteral("state"), m_state);
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrl url = authorize;
    url.setQuery(query);
    // The status changes before the browser opens, since handleCallback drops an answer that
    // arrives in any other status.
    setStatus(Status::waitingForBrowser);
    if (m_setup.openBrowser) m_setup.openBrowser(url);
}

void LantaroSignIn::cancelConnect()
{
    m_state.clear();   // a late answer of the cancelled sign-in finds no state to match
    m_verifier.clear();
    setStatus(Status::idle);
}

void LantaroSignIn::handleCallback(const QUrl& url)
{
    const QUrlQuery query(url);
    // Without the empty check, a callback with no state parameter would equal a cleared m_state
    // and pass the comparison below.
    if (m_state.isEmpty() || m_status != Status::waitingForBrowser) return;
    if (query.queryItemValue(QStringLiteral("state")) != m_state) return;
    const QString code = query.queryItemValue(QStringLiteral("code"));
    // The verifier is copied out before the fields are cleared. Clearing them here makes the state
    // good for one answer: a repeat of the same callback stops at the check above.
    const QString verifier = m_verifier;
    m_state.clear();
    m_verifier.clear();
    if (code.isEmpty()) return setStatus(Status::error, QStringLiteral("The sign in was not approved."));
    setStatus(Status::savingToken);

    QNetworkRequest request(QUrl(m_setup.serviceBase + QStringLiteral("/oauth/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(30000);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("client_id"), QStringLiteral("zenk"));
    form.addQueryItem(QStringLiteral("redirect_uri"), QLatin1String(kRedirectUri));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("code_verifier"), verifier);
    QNetworkReply* reply = m_network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // With no HTTP answer the status reads as 0, and a body that is not a JSON object gives an
        // empty token, so both end in the error branch below.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QString token = answer.value(QStringLiteral("access_token")).toString();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 || token.isEmpty())
            return setStatus(Status::error, QStringLiteral("Lantaro did not hand out a token."));
        m_userName = answer.value("user").toObject().value("name").toString();
        m_userEmail = answer.value("user").toObject().value("email").toString();
        m_teamName = answer.value("team").toObject().value("name").toString();
        const auto php = m_setup.php ? m_setup.php() : std::nullopt;
        if (!php) return setStatus(Status::error, QStringLiteral("PHP binary not found"));
        // The worker gets copies of the values it needs and only carries self along; self is
        // tested and used back on the main thread, because this object may be gone by then.
        QPointer<LantaroSignIn> self(this);
        const QString bin = m_setup.binFolder;
        QThreadPool::globalInstance()->start([self, php = *php, bin, token] {
            LantaroCli cli(php, bin);
            const auto stored = cli.setToken(token);
            if (stored) cli.loadConfiguration();   // refreshes the cache for the share button
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, stored] {
                if (!self) return;
                if (!stored) return self->setStatus(Status::error, stored.error().payload);
                self->setStatus(Status::connected);
                emit self->accountConnected();
            }, Qt::QueuedConnection);
        });
    });
}

// Escapes are consumed in pairs, so an escaped quote does not end the value: 'auth_token' =>
// 'ab\'c' becomes 'auth_token' => ''. Group 1 keeps the key and its spacing, and text without such
// an entry comes back unchanged.
QString LantaroSignIn::blankToken(const QString& configText)
{
    static const QRegularExpression entry(QStringLiteral("('auth_token'\\s*=>\\s*)'(?:[^'\\\\]|\\\\.)*'"));
    QString out = configText;
    out.replace(entry, QStringLiteral("\\1''"));
    return out;
}

// A missing file leaves ok true, as there is no token to blank. The status becomes idle even when
// the rewrite fails, so the return value is what reports that.
bool LantaroSignIn::disconnectAccount()
{
    if (m_setup.stopAllShares) m_setup.stopAllShares();
    const QString path = QDir(m_setup.home).filePath(QStringLiteral(".lantaro/config.php"));
    QFile file(path);
    bool ok = true;
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        // QSaveFile writes beside the target and replaces it on commit, so a rewrite that fails
        // leaves the old configuration whole.
        QSaveFile out(path);
        ok = out.open(QIODevice::WriteOnly);
        if (ok) {
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            out.write(blankToken(text).toUtf8());
            ok = out.commit();
        }
    }
    LantaroConfiguration::clearCache();
    setStatus(Status::idle);
    return ok;
}

} // namespace zenk::tunnel
