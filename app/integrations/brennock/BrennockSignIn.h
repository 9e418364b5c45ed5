#pragma once

#include "integrations/brennock/BrennockRecords.h"
#include "integrations/oauth/Integration.h"
#include "integrations/oauth/OAuthClient.h"

#include <QList>
#include <QObject>

#include <expected>
#include <optional>

namespace zenk {

class Brennock;
struct BrennockCall;

// Connecting a Brennock account: the browser sign-in (PKCE, the callback through the URL
// scheme), then the user and the organisations with the new token, the organisation
// choice and the saved record. Renewing an account keeps its id and clears its
// reconnection mark.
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
    std::optional<User> fetchUser(const QString &token);
    // One page of at most 100; failures print and give an empty list. Without an
    // override the call's account recovers from a 401 once.
    QList<BrennockOrganization> loadOrganizations(BrennockCall &call, const std::optional<QString> &token);
    // The steps after the code exchange; the saved record, or why nothing was saved.
    std::expected<Integration, QString> finishSignIn(const OAuthCredential &credential,
                                                     const std::optional<Integration> &renewing);

signals:
    // The sign-in ended: the saved account, or the error (also printed).
    void finished(bool ok, const QString &message);
    void organizationsListed(const QList<zenk::BrennockOrganization> &organizations);

private:
    Brennock &m_client;
    OAuthClient m_oauth;
};

} // namespace zenk
