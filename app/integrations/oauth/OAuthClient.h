#pragma once

#include "integrations/oauth/OAuthCallbackRouter.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <optional>

class QOAuth2AuthorizationCodeFlow;

namespace zenk {

// What one service's sign-in needs: its endpoints, the product's client id there (a
// public client: HTTP Basic with the id and an empty secret), the scope text and the
// product web site's page the service redirects to (it forwards to zenk://oauth).
struct OAuthSettings
{
    QUrl authorizeUrl;
    QUrl tokenUrl;
    QUrl redirectUrl;
    QString clientId;
    QString scope;
};

struct OAuthCredential
{
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> expiresAt;
    QVariantMap extraTokens;   // other members of the token answer (a "user", a "team")
};

// One authorisation-code sign-in with PKCE (S256) over Qt's code flow: the browser opens
// the authorisation page, the answer comes back through the URL scheme to the
// OAuthCallbackRouter under this sign-in's random state, and the code is exchanged with
// the verifier. The pending flow is registered with the router for as long as it waits.
class OAuthClient : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const std::expected<OAuthCredential, QString> &)>;
    using UrlOpener = std::function<void(const QUrl &)>;

    OAuthClient(const OAuthSettings &settings, OAuthCallbackRouter &router, UrlOpener opener,
                QObject *parent = nullptr);
    ~OAuthClient() override;

    // Starts a sign-in; `done` runs once, on this object's thread. A sign-in started
    // while another waits replaces it (the earlier one ends with an error).
    void start(Done done);
    // Withdraws the waiting sign-in: a late callback reaches nothing.
    void cancel();
    QString pendingState() const { return m_state; }

    // PKCE (RFC 7636): a verifier of 43 unreserved characters and its S256 challenge.
    static QString makeVerifier();
    static QString challengeFor(const QString &verifier);
    // A random text of `length` letters and digits.
    static QString randomText(int length);

private:
    void finish(const std::expected<OAuthCredential, QString> &result);

    OAuthSettings m_settings;
    OAuthCallbackRouter &m_router;
    UrlOpener m_opener;
    QOAuth2AuthorizationCodeFlow *m_flow = nullptr;
    QString m_state;
    QString m_verifier;
    Done m_done;
};

} // namespace zenk
