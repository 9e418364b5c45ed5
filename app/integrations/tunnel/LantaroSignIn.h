#pragma once

#include "integrations/tunnel/LantaroAccountConnector.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk::tunnel {

// Where the browser's answer to a sign-in comes back: the application's "zenk://oauth"
// address, which the shell routes here (a second instance forwards what it was opened
// with to the running one).
class OAuthCallbackSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void callbackReceived(const QUrl& url);
};

// The tunnel account's browser sign-in: an authorization-code flow with PKCE (S256) and a
// random state, the code traded for a token at the service, and the token handed to the
// tunnel client on its standard input. A callback whose state is not the pending one, or
// that comes after a cancel, is ignored.
class LantaroSignIn : public LantaroAccountConnector {
    Q_OBJECT
public:
    struct Setup {
        QString serviceBase;   // the tunnel service (HTTPS, or HTTP to loopback)
        std::function<std::optional<QString>()> php;
        QString binFolder;
        std::function<void(const QUrl&)> openBrowser;
        OAuthCallbackSource* callbacks = nullptr;
        // Stops every running share (signing out).
        std::function<void()> stopAllShares;
        QString home;          // where ~/.lantaro lives
    };

    static constexpr const char* kRedirectUri = "zenk://oauth";

    explicit LantaroSignIn(Setup setup, QObject* parent = nullptr);

    Status status() const override { return m_status; }
    QString errorMessage() const override { return m_error; }
    void connectAccount() override;
    void cancelConnect() override;
    // Signs out: stops the shares, blanks the token in the client's configuration and
    // forgets the cached configuration.
    bool disconnectAccount();

    // The account the last sign-in reported ("user" and "team" of the token answer).
    const QString& userName() const { return m_userName; }
    const QString& userEmail() const { return m_userEmail; }
    const QString& teamName() const { return m_teamName; }

    // The configuration text with its 'auth_token' entry blanked.
    static QString blankToken(const QString& configText);

signals:
    void accountConnected();

private:
    void handleCallback(const QUrl& url);
    void setStatus(Status status, const QString& error = {});

    Setup m_setup;
    QNetworkAccessManager m_network;
    Status m_status = Status::idle;
    QString m_error;
    QString m_state;
    QString m_verifier;
    QString m_userName, m_userEmail, m_teamName;
};

} // namespace zenk::tunnel
