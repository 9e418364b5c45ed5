#pragma once

#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockRecords.h"
#include "integrations/oauth/Integration.h"
#include "integrations/oauth/OAuthClient.h"

#include <QList>
#include <QObject>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// Connecting a Brennock account: the browser sign-in (PKCE, the callback through the URL
// scheme), then the user and the organisations with the new token, the organisation
// choice and the saved record. Renewing an account keeps its id and clears its
// reconnection mark. The requests after the browser run on the main thread without
// holding one; `cancel()` (the settings sheet that asked closes) ends them, and then no
// account is saved and no mark is cleared.
class BrennockSignIn : public QObject
{
    Q_OBJECT
public:
    static inline const QString scope =
        QStringLiteral("user:view organization:view server:view site:meta site:manage-deploys site:manage-commands");

    BrennockSignIn(Brennock &client, OAuthCallbackRouter &router, OAuthClient::UrlOpener opener,
                   QObject *parent = nullptr);

    static OAuthSettings settings(const Brennock &client);

    // Opens the browser; the rest happens when the callback arrives.
    void connect(const std::optional<Integration> &renewing);
    OAuthClient &oauth() { return m_oauth; }

    struct User
    {
        qint64 id = 0;
        QString name;
        QString email;
    };
    // Ends the requests of a sign-in past the browser; `finished` says it was cancelled.
    // Nothing happens when none is running.
    void cancel();
    static inline const QString cancelledText = QStringLiteral("The Brennock sign-in was cancelled.");

    // Each `done` is called once, or never when the sign-in is cancelled first.
    void fetchUser(const QString &token, std::function<void(const std::optional<User> &)> done);
    // One page of at most 100; failures print and give an empty list. Without an
    // override the call's account recovers from a 401 once.
    void loadOrganizations(const Brennock::CallPtr &call, const std::optional<QString> &token,
                           std::function<void(const QList<BrennockOrganization> &)> done);
    // The steps after the code exchange; the saved record, or why nothing was saved. A
    // new one ends the one before.
    void finishSignIn(const OAuthCredential &credential, const std::optional<Integration> &renewing,
                      std::function<void(const std::expected<Integration, QString> &)> done);

signals:
    // The sign-in ended: the saved account, or the error (also printed).
    void finished(bool ok, const QString &message);
    void organizationsListed(const QList<zenk::BrennockOrganization> &organizations);

private:
    void endRequests();

    Brennock &m_client;
    OAuthClient m_oauth;
    // The running sign-in's requests live as long as this (none between sign-ins).
    QObject *m_requests = nullptr;
};

} // namespace zenk
