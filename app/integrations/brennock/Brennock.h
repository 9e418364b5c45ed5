#pragma once

#include "integrations/brennock/BrennockLinks.h"
#include "integrations/brennock/BrennockRecords.h"
#include "integrations/oauth/HttpExchange.h"
#include "integrations/oauth/Integration.h"
#include "integrations/oauth/ServiceHosts.h"
#include "sites/LinkedRemoteSite.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk {

class IntegrationViewModel;

// The account and organisation one Brennock operation works with. Each operation gets
// its own, so loads that overlap never send one account's token to another account's
// organisation; a token refresh updates the copy held here and saves it.
struct BrennockCall
{
    Integration integration;
    std::optional<QString> orgSlugOverride;
    // The window or model the operation works for: its requests end when it goes.
    RequestOwner owner = {};
};

// The Brennock client: requests with their error mapping and one token refresh, paged
// listings, the project links in zenk.yml, loading a linked site and the site's detail
// loads. Requests are asynchronous: they answer on the main thread and hold no thread
// while they wait. Published state
// (loading, reconnectRequired, a site's fields) changes only on the main thread.
class Brennock : public QObject, public RetrievesLinkedRemoteSitesProtocol
{
    Q_OBJECT
public:
    static Brennock &shared();
    Brennock(IntegrationViewModel &integrations, const ServiceHosts &hosts, QObject *parent = nullptr);

    using Document = std::optional<QJsonValue>;
    using Result = std::expected<Document, BrennockError>;
    using Done = std::function<void(const Result &)>;
    // An asynchronous chain's call: a token refresh on the way updates it for the rest.
    using CallPtr = std::shared_ptr<BrennockCall>;

    static inline const QString clientId = QStringLiteral("1");
    QUrl apiBase() const;
    ServiceHosts hosts() const { return m_hosts; }
    QUrl consoleUrl(const BrennockSite &site) const;

    bool loading() const { return m_loading > 0; }
    QSet<QUuid> reconnectRequired() const { return m_reconnectRequired; }
    IntegrationViewModel &integrations() const { return m_integrations; }

    // "orgs/<slug>/<path>": the override, else the account's organisation, else "" (so
    // the text then begins with "orgs//").
    static QString orgPath(const BrennockCall &call, const QString &path);

    // Every request is asynchronous on the calling thread, which must be this object's
    // (the main thread): `done` is called there once, or never when the call's owner goes
    // first (nothing is reported then, and nothing changes).
    //
    // requestAsync: one request, no recovery. A path that begins with "http" is used as it
    // is (and only when it points at the API's own host), otherwise it is relative to the
    // API base. requestWithRecoveryAsync: under the recovery rule, one refresh and one
    // repeat after a 401, the reconnection mark when the account cannot be used.
    // siteRequestAsync: an organisation resource, orgPath and the "no organisation" check,
    // then the request under the recovery rule.
    void requestAsync(const BrennockCall &call, const QString &path, const QByteArray &method,
                      const std::optional<QJsonObject> &parameters, bool showLoading,
                      const std::optional<QString> &tokenOverride, Done done);
    void requestWithRecoveryAsync(const CallPtr &call, const QString &path, const QByteArray &method,
                                  const std::optional<QJsonObject> &parameters, bool showLoading, Done done);
    void siteRequestAsync(const CallPtr &call, const QString &relativePath, const QByteArray &method,
                          const std::optional<QJsonObject> &parameters, bool showLoading, Done done);
    // Every page of a list ("page[size]=100", then each "links.next").
    using Pages = std::expected<QJsonArray, BrennockError>;
    void fetchAllPages(const CallPtr &call, const QString &path, bool showLoading, std::function<void(const Pages &)> done);
    // What a refresh came to. One refresh runs at a time per account: a call that asks
    // while one runs waits and takes its tokens, and a call still holding a refresh token
    // that an earlier refresh already spent takes that refresh's tokens instead of
    // sending the spent token (a service that rotates refresh tokens refuses it).
    enum class TokenRefresh { Renewed, Refused, Unavailable };
    void refreshTokensAsync(const CallPtr &call, std::function<void(TokenRefresh, const QString &failure)> done);
    // Time limit and repeats of every request (tests shorten them).
    void setHttpOptions(const HttpOptions &options) { m_http = options; }
    void markReconnectRequired(const BrennockCall &call);
    // The mark goes when the account signs in again.
    void clearReconnectRequired(const QUuid &id);

    // Servers of the call's organisation, stably sorted by lower-cased name.
    using Servers = std::expected<QList<BrennockServer>, BrennockError>;
    void loadServers(const CallPtr &call, std::function<void(const Servers &)> done);
    // Sites of one server, stably sorted by lower-cased name; each keeps the call's
    // account and organisation for its later loads.
    using Sites = std::expected<QList<std::shared_ptr<BrennockSite>>, BrennockError>;
    void loadSites(const CallPtr &call, const BrennockServer &server, std::function<void(const Sites &)> done);

    // The links of a local site's zenk.yml, for the sites model.
    void linkedRemoteSites(const KestroSite &site, QObject *owner, Listed done) override;
    QList<AnyLinkedRemoteSite> linkedSites(const QString &projectFolder);
    AnyLinkedRemoteSite wrap(const BrennockLink &link);
    // Tries every saved Brennock account in order (the last that answered decides),
    // asynchronously on the main thread: `done` once, or never when the owner goes first
    // (no further account is tried then).
    using SiteLoaded = std::expected<std::shared_ptr<BrennockSite>, BrennockError>;
    void loadRemoteSite(const BrennockLink &link, const RequestOwner &owner, std::function<void(const SiteLoaded &)> done);

    // The site's detail loads, with the account and organisation it was loaded with.
    // Published fields are set on the main thread. The last deployment and its log load
    // asynchronously (main thread); `done` follows unless the owner went first.
    void loadLastDeployment(const std::shared_ptr<BrennockSite> &site, bool showLoading, const RequestOwner &owner = {},
                            std::function<void()> done = {});
    // The .env and the deployment script, asynchronous like the last deployment.
    using Loaded = std::function<void(const std::expected<void, BrennockError> &)>;
    void loadEnvironment(const std::shared_ptr<BrennockSite> &site, const RequestOwner &owner, Loaded done);
    void loadDeploymentScript(const std::shared_ptr<BrennockSite> &site, const RequestOwner &owner, Loaded done);

    // The call for a site: its account as saved now, and its organisation.
    std::optional<BrennockCall> callFor(const BrennockSite &site, const RequestOwner &owner = {}) const;

signals:
    void loadingChanged();
    void reconnectRequiredChanged();

private:
    void setLoading(bool on);
    struct SiteSearch;
    struct Paging;
    void fetchPage(const std::shared_ptr<Paging> &paging, const QString &next);
    void searchNextAccount(const std::shared_ptr<SiteSearch> &search);
    struct Prepared
    {
        QNetworkRequest request;
        QByteArray body;
        HttpOptions options;
    };
    // The request for a path (nothing for one off the API's own host), and what an answer
    // comes to.
    std::optional<Prepared> prepare(const BrennockCall &call, const QString &path,
                                    const std::optional<QJsonObject> &parameters,
                                    const std::optional<QString> &tokenOverride) const;
    static Result answer(const HttpReply &reply);
    static QString deploymentLogPath(const BrennockSite &site, const BrennockDeployment &deployment);
    // data.attributes.<member> of a document, as text.
    static QString textMember(const Document &document, const QString &member);
    void loadText(const std::shared_ptr<BrennockSite> &site, const QString &path, const QString &member,
                  void (BrennockSite::*setter)(const QString &), const RequestOwner &owner, Loaded done);

    // The refresh in flight (or the last one) of one account.
    struct RefreshFlight
    {
        bool running = false;
        quint64 started = 0;
        quint64 finished = 0;
        TokenRefresh outcome = TokenRefresh::Unavailable;
        QString failure;
        QString accessToken;
        QString refreshToken;
        std::optional<QDateTime> expiresAt;
        QSet<QString> spent;   // refresh tokens exchanged successfully
        QList<std::function<void()>> waiters;   // asynchronous calls waiting for this refresh
    };
    // Under m_refreshMutex, with no refresh running: the outcome a call takes without
    // sending (an earlier refresh spent its token), else the flight started as *mine.
    std::optional<TokenRefresh> settledOrStart(BrennockCall &call, quint64 *mine, QString *failure);
    void endRefresh(const BrennockCall &call, quint64 mine, const QString &spending, TokenRefresh outcome,
                    const QString &why);
    std::pair<QNetworkRequest, QByteArray> refreshRequest(const BrennockCall &call) const;
    TokenRefresh takeRefresh(BrennockCall &call, const HttpReply &reply, QString *failure);
    static TokenRefresh adopt(BrennockCall &call, const RefreshFlight &flight, QString *failure);

    IntegrationViewModel &m_integrations;
    ServiceHosts m_hosts;
    int m_loading = 0;
    QSet<QUuid> m_reconnectRequired;
    HttpOptions m_http;
    std::mutex m_refreshMutex;
    QHash<QUuid, RefreshFlight> m_refreshFlights;
};

} // namespace zenk
