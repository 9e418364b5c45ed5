#pragma once

#include "integrations/oauth/Integration.h"
#include "integrations/oauth/OAuthClient.h"
#include "integrations/tunnel/LantaroAccountConnector.h"
#include "integrations/tunnel/LantaroCli.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {
class IntegrationViewModel;
}

namespace zenk::tunnel {

// The tunnel account: the browser sign-in on the shared OAuth client (PKCE S256, a new
// state of 20 letters and digits, the callback through the product web site's page to
// the URL scheme, the code exchanged with HTTP Basic client authentication), the token
// handed to the tunnel client on its standard input, and the account recorded as the
// "lantaro" record of the saved integrations list. Signing out stops the shares, blanks
// the client's token and removes the record; syncIntegration keeps the record in line
// with a token set or blanked in the client outside this sign-in.
//
// Cancel only returns the status to idle: the pending authorisation stays with the OAuth
// client, so a browser that still completes it connects the account.
class LantaroPlatform : public LantaroAccountConnector {
    Q_OBJECT
public:
    struct Setup {
        OAuthSettings oauth;   // oauthSettings() for the running application
        OAuthCallbackRouter* router = nullptr;
        std::function<void(const QUrl&)> openBrowser;
        std::function<std::optional<QString>()> php;
        QString binFolder;
        std::function<void()> stopAllShares;
        QString home;          // where ~/.lantaro lives
        IntegrationViewModel* integrations = nullptr;
    };

    static inline const QString type = QStringLiteral("lantaro");

    // The client "zenk" with an empty secret, the tunnel service's "/oauth/authorize"
    // and "/oauth/token", and the web site's "/integrations/lantaro" as the redirect.
    static OAuthSettings oauthSettings(const QUrl& serviceBase, const QUrl& website);

    explicit LantaroPlatform(Setup setup, QObject* parent = nullptr);

    Status status() const override { return m_status; }
    QString errorMessage() const override { return m_error; }
    void connectAccount() override;
    void cancelConnect() override;
    // Stops the shares, blanks the client's token and forgets the cached configuration
    // (off the main thread), then removes the record and returns to idle.
    void disconnect(const Integration& integration);
    // Hands the token to the tunnel client and records the account.
    void storeToken(const QString& token, const QString& name, const QString& email,
                    const std::optional<QString>& teamName);

    // Creates, updates or removes the first "lantaro" record to match the configuration
    // the client reported.
    static void syncIntegration(const LantaroConfiguration& configuration, IntegrationViewModel& integrations);

    // The configuration text with every 'auth_token' entry blanked.
    static QString signedOut(const QString& configText);
    // Each word's first letter upper case, the others lower case.
    static QString capitalizedWords(const QString& text);
    // The record a first sign-in or sync starts from.
    static Integration newIntegration();

    OAuthClient& oauth() { return m_oauth; }

signals:
    // The sign-out ended: the record is removed and the status is idle.
    void disconnected();

private:
    void handleAuthorizationResult(const std::expected<OAuthCredential, QString>& result);
    void recordIntegration(const QString& token, const QString& name, const QString& email,
                           const std::optional<QString>& teamName);
    void reportTokenFailure(const LantaroError& error);
    void setStatus(Status status, const QString& error = {});

    Setup m_setup;
    OAuthClient m_oauth;
    Status m_status = Status::idle;
    QString m_error;
    quint64 m_attempt = 0;
};

} // namespace zenk::tunnel
