/*
 * Talks to the Brennock API for the saved accounts: it lists servers and sites, resolves a
 * project's linked sites and loads deployments, environments and scripts. Calls run from
 * siteRequestAsync or fetchAllPages through requestWithRecoveryAsync to requestAsync, which sends
 * the request and turns the reply into a Result. A 401 on that path renews the account's tokens
 * and repeats the request once. Renewals are shared per account through m_refreshFlights, guarded
 * by m_refreshMutex, so calls that arrive meanwhile wait for the one running. Results come back
 * through callbacks, which are not called when a request is cancelled.
 */
#include "integrations/brennock/Brennock.h"

#include "integrations/brennock/LenientJson.h"
#include "integrations/oauth/HttpExchange.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "platform/MainThread.h"
#include "sites/KestroSite.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>

namespace zenk {

namespace {

// The text goes through "%s", so percent signs in a message are not read as format directives. The
// flush makes the line appear at once even when stdout is buffered.
void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString describe(const BrennockError &error)
{
    const QString text = error.displayText();
    return text.isEmpty() ? QStringLiteral("Brennock error") : text;
}

// JSON with top-level fragments allowed: a bare string or number is a document too.
std::optional<QJsonValue> readFragment(const QByteArray &body)
{
    // Wrapped in brackets, any JSON value parses as an array's one element. The body true becomes
    // [true] and gives true; an empty body becomes [] and 1,2 becomes [1,2], so both fail the size
    // check.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

// Queues the work on the object's own thread, even when the caller is already on it. m_loading and
// m_reconnectRequired are changed here through it, which keeps their changes and signals on one
// thread.
template <typename F>
void onMain(QObject *object, F &&work)
{
    QMetaObject::invokeMethod(object, std::forward<F>(work), Qt::QueuedConnection);
}

const QString communicationError = QStringLiteral("There was an error communicating with the Brennock API.");
const QString serviceName = QStringLiteral("Brennock API");

} // namespace

// Made on the first call and not deleted, so callbacks that capture this stay valid. The object
// belongs to the thread of that first call, which is where onMain sends its work.
Brennock &Brennock::shared()
{
    static Brennock *instance = new Brennock(IntegrationViewModel::shared(), ServiceHosts::current());
    return *instance;
}

Brennock::Brennock(IntegrationViewModel &integrations, const ServiceHosts &hosts, QObject *parent)
    : QObject(parent)
    , m_integrations(integrations)
    , m_hosts(hosts)
{
}

// The trailing slash is needed because prepare appends relative paths directly to this address.
QUrl Brennock::apiBase() const
{
    QUrl base = m_hosts.brennock;
    base.setPath(base.path() + QStringLiteral("/api/"));
    return base;
}

QUrl Brennock::consoleUrl(const BrennockSite &site) const
{
    QUrl url = m_hosts.brennock;
    url.setPath(url.path() + QStringLiteral("/servers/%1/sites/%2").arg(site.server.id).arg(site.id));
    return url;
}

// An override that is set wins over the account's slug, even when empty. With no slug the path
// starts with "orgs//", which siteRequestAsync and fetchPage look for to refuse the call before
// anything is sent.
QString Brennock::orgPath(const BrennockCall &call, const QString &path)
{
    const QString slug = call.orgSlugOverride.value_or(call.integration.organizationSlug.value_or(QString()));
    return QStringLiteral("orgs/") + slug + QLatin1Char('/') + path;
}

// Counts requests instead of keeping a flag, so one that ends does not hide another still running:
// two overlapping ones take the count through 1, 2, 1, 0. Each true needs one matching false.
void Brennock::setLoading(bool on)
{
    onMain(this, [this, on] {
        const bool before = loading();
        m_loading = std::max(0, m_loading + (on ? 1 : -1));
        if (before != loading())
            emit loadingChanged();
    });
}

// The path may be relative to apiBase or a complete address, which is how a page's next link can
// arrive. An invalid address or another origin gives nullopt.
std::optional<Brennock::Prepared> Brennock::prepare(const BrennockCall &call, const QString &path,
                                                    const std::optional<QJsonObject> &parameters,
                                                    const std::optional<QString> &tokenOverride) const
{
    QString text = path.startsWith(QLatin1String("http")) ? path : apiBase().toString() + path;
    // fromEncoded expects encoded text, and bare brackets are not allowed in a query:
    // page[size]=100 goes out as page%5Bsize%5D=100. A link whose brackets are already encoded
    // passes unchanged.
    text.replace(QLatin1Char('['), QLatin1String("%5B")).replace(QLatin1Char(']'), QLatin1String("%5D"));
    const QUrl url = QUrl::fromEncoded(text.toUtf8());
    // The token goes only to the service's own host, whatever a "next" link says.
    if (!url.isValid() || !ServiceHosts::sameOrigin(url, apiBase()))
        return std::nullopt;
    Prepared prepared{QNetworkRequest(url), {}, m_http};
    const QString token = tokenOverride.value_or(call.integration.accessToken);
    prepared.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (parameters) {
        prepared.body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
        prepared.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    prepared.options.owner = call.owner;
    return prepared;
}

// Sorts a reply into a document or an error. Callers have two things to test: the outer value
// tells success from failure, and the inner optional is empty when a successful reply held no
// readable JSON.
Brennock::Result Brennock::answer(const HttpReply &reply)
{
    if (reply.status == 401)
        return std::unexpected(brennockError::unauthorized());
    if (reply.status == 403) {
        // A body that is not JSON reads as null, whose object is empty, so it ends as the plain
        // permission error. Otherwise the message is searched for "scope" in any letter case.
        const QJsonValue json = readFragment(reply.body).value_or(QJsonValue(QJsonValue::Null));
        const QString message = json.toObject().value(QStringLiteral("message")).toString().toLower();
        if (message.contains(QLatin1String("scope")))
            return std::unexpected(brennockError::scopeRejected());
        return std::unexpected(
            brennockError::apiError(QStringLiteral("You don't have permission to access this Brennock resource.")));
    }
    if (reply.status >= 200 && reply.status <= 299) {
        // An empty 204 or 205 gives a JSON null, unlike a 200 with an empty or malformed body,
        // which gives an empty Document.
        if (reply.body.isEmpty() && (reply.status == 204 || reply.status == 205))
            return Document(QJsonValue(QJsonValue::Null));
        if (auto json = readFragment(reply.body))
            return Document(*json);
        return Document();
    }
    // A refused or timed-out connection, a broken TLS handshake, a body cut short and a
    // 429 are said as what they are, naming the service.
    if (const QString failure = describeHttpFailure(serviceName, reply); !failure.isEmpty())
        return std::unexpected(brennockError::apiError(failure));
    // Takes what describeHttpFailure left undescribed: 404 has its own text, other answers get the
    // general one, and a reply without a response ends as unknown.
    if (reply.hasResponse())
        return std::unexpected(brennockError::apiError(reply.status == 404 ? QStringLiteral("The resource was not found.")
                                                                           : communicationError));
    return std::unexpected(brennockError::unknown());
}

// Sends one request without a retry. If it cannot be prepared, done runs before this returns and
// the loading count is left alone.
void Brennock::requestAsync(const BrennockCall &call, const QString &path, const QByteArray &method,
                            const std::optional<QJsonObject> &parameters, bool showLoading,
                            const std::optional<QString> &tokenOverride, Done done)
{
    const auto prepared = prepare(call, path, parameters, tokenOverride);
    if (!prepared) {
        done(std::unexpected(brennockError::apiError(communicationError)));
        return;
    }
    if (showLoading)
        setLoading(true);
    HttpExchange::start(prepared->request, method, prepared->body, prepared->options,
                        [this, showLoading, done = std::move(done)](const HttpReply &reply) {
                            // Lowered before the check for cancelling, so a request dropped with
                            // its owner does not leave the loading state on. done is not called
                            // then, and the chain of calls behind it simply ends.
                            if (showLoading)
                                setLoading(false);
                            // The owner has gone: there is nobody to tell.
                            if (reply.failure != HttpFailure::Cancelled)
                                done(answer(reply));
                        });
}

// The second answer is final, so a service that keeps answering 401 cannot cause a loop. The call
// is shared because the refresh writes the new token into it, and the repeat reads it from there.
void Brennock::requestWithRecoveryAsync(const CallPtr &call, const QString &path, const QByteArray &method,
                                        const std::optional<QJsonObject> &parameters, bool showLoading, Done done)
{
    requestAsync(*call, path, method, parameters, showLoading, std::nullopt,
                 [=, this](const Result &first) {
        if (first)
            return done(first);
        const auto errorCase = first.error().errorCase;
        // A rejected scope marks the account but is not retried; it leaves through the next check
        // with the first error.
        if (errorCase == RemoteSiteError::Case::ScopeRejected)
            markReconnectRequired(*call);
        if (errorCase != RemoteSiteError::Case::Unauthorized)
            return done(first);
        refreshTokensAsync(call, [=, this](TokenRefresh outcome, const QString &failure) {
            switch (outcome) {
            case TokenRefresh::Renewed:
                break;
            case TokenRefresh::Refused:
                markReconnectRequired(*call);
                return done(std::unexpected(brennockError::unauthorized()));
            // This outcome says nothing against the account, so it is not marked, and the caller
            // gets the reason.
            case TokenRefresh::Unavailable:
                return done(std::unexpected(brennockError::apiError(failure)));
            }
            requestAsync(*call, path, method, parameters, showLoading, std::nullopt, [=, this](const Result &second) {
                // Only a refusal of the renewed token marks the account; a 404 or a lost
                // connection on the repeat is just passed on.
                if (!second
                    && (second.error().errorCase == RemoteSiteError::Case::Unauthorized
                        || second.error().errorCase == RemoteSiteError::Case::ScopeRejected))
                    markReconnectRequired(*call);
                done(second);
            });
        });
    });
}

void Brennock::siteRequestAsync(const CallPtr &call, const QString &relativePath, const QByteArray &method,
                                const std::optional<QJsonObject> &parameters, bool showLoading, Done done)
{
    const QString path = orgPath(*call, relativePath);
    if (path.startsWith(QLatin1String("orgs//")))
        return done(std::unexpected(brennockError::invalidIntegration()));
    requestWithRecoveryAsync(call, path, method, parameters, showLoading, std::move(done));
}

// The state of one listing, kept alive between requests by the callbacks of its pages.
struct Brennock::Paging
{
    CallPtr call;
    bool showLoading = false;
    QJsonArray elements;
    std::function<void(const Pages &)> done;
};

// Gathers a whole list before calling done. If a later page fails, done gets that error and the
// elements already gathered are dropped.
void Brennock::fetchAllPages(const CallPtr &call, const QString &path, bool showLoading,
                             std::function<void(const Pages &)> done)
{
    auto paging = std::make_shared<Paging>();
    paging->call = call;
    paging->showLoading = showLoading;
    paging->done = std::move(done);
    // The page size joins an existing query or starts one: orgs/my-team/servers becomes
    // orgs/my-team/servers?page[size]=100.
    fetchPage(paging, path + (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
                          + QStringLiteral("page[size]=100"));
}

// Pages are fetched one after another, since each gives the address of the following one. That
// link is used as it stands, without adding the page size again.
void Brennock::fetchPage(const std::shared_ptr<Paging> &paging, const QString &next)
{
    if (next.startsWith(QLatin1String("orgs//")))
        return paging->done(std::unexpected(brennockError::invalidIntegration()));
    requestWithRecoveryAsync(paging->call, next, "GET", std::nullopt, paging->showLoading, [this, paging](const Result &page) {
        if (!page)
            return paging->done(std::unexpected(page.error()));
        // A success without a readable document ends the list with what has been gathered so far.
        if (!page->has_value())
            return paging->done(paging->elements);
        const QJsonObject document = page->value().toObject();
        const QJsonValue data = document.value(QStringLiteral("data"));
        if (data.isArray())
            for (const QJsonValue &element : data.toArray())
                paging->elements.append(element);
        const QJsonValue link = document.value(QStringLiteral("links")).toObject().value(QStringLiteral("next"));
        if (!link.isString())
            return paging->done(paging->elements);
        fetchPage(paging, link.toString());
    });
}

// Copies the outcome of a finished refresh into another call. It reads the shared flight, so the
// caller must hold m_refreshMutex. The call's tokens change only on Renewed; otherwise failure,
// which may be null, receives the reason.
Brennock::TokenRefresh Brennock::adopt(BrennockCall &call, const RefreshFlight &flight, QString *failure)
{
    if (flight.outcome == TokenRefresh::Renewed) {
        call.integration.accessToken = flight.accessToken;
        call.integration.refreshToken = flight.refreshToken;
        call.integration.expiresAt = flight.expiresAt;
    } else if (failure) {
        *failure = flight.failure;
    }
    return flight.outcome;
}

// Decides whether this call needs a refresh of its own; the caller must hold m_refreshMutex. On
// nullopt the call owns the running refresh, numbered in mine, and must finish it with endRefresh,
// or later calls would wait for ever.
std::optional<Brennock::TokenRefresh> Brennock::settledOrStart(BrennockCall &call, quint64 *mine, QString *failure)
{
    // Say two calls hold refresh token R1. The first spends it and receives R2; the second, still
    // holding R1, finds it in spent and takes over R2 without another request.
    RefreshFlight &flight = m_refreshFlights[call.integration.id];
    // Another call renewed the account after this one read it: its refresh token is spent.
    if (flight.spent.contains(call.integration.refreshToken) && !flight.accessToken.isEmpty())
        return adopt(call, flight, failure);
    // Set while the lock is held, so a call on another thread joins the waiters instead of sending
    // the same refresh token.
    flight.running = true;
    *mine = ++flight.started;
    return std::nullopt;
}

// Publishes a refresh and wakes the calls waiting for it. It must run after takeRefresh, which has
// put any new tokens into call; spending is the refresh token from before that.
void Brennock::endRefresh(const BrennockCall &call, quint64 mine, const QString &spending, TokenRefresh outcome,
                          const QString &why)
{
    QList<std::function<void()>> waiters;
    {
        std::lock_guard lock(m_refreshMutex);
        RefreshFlight &flight = m_refreshFlights[call.integration.id];
        flight.running = false;
        flight.finished = mine;
        flight.outcome = outcome;
        flight.failure = why;
        if (outcome == TokenRefresh::Renewed) {
            flight.spent.insert(spending);
            flight.accessToken = call.integration.accessToken;
            flight.refreshToken = call.integration.refreshToken;
            flight.expiresAt = call.integration.expiresAt;
        }
        // Taking the list out under the lock means each waiter is told once. They are posted after
        // the lock is released, because each one locks the mutex itself.
        waiters.swap(flight.waiters);
    }
    // The asynchronous waiters live on this object's thread.
    for (const auto &waiter : std::as_const(waiters))
        QMetaObject::invokeMethod(this, waiter, Qt::QueuedConnection);
}

// Several 401s at once for one account cost a single token request: the first call sends it and
// the others wait. An account without a refresh token counts as refused, which leads
// requestWithRecoveryAsync to mark it.
void Brennock::refreshTokensAsync(const CallPtr &call, std::function<void(TokenRefresh, const QString &)> done)
{
    if (call->integration.refreshToken.isEmpty())
        return done(TokenRefresh::Refused, {});
    const QUuid id = call->integration.id;
    // A refresh already running (from any thread) tells this call when it ends.
    auto waiter = [this, call, id, done] {
        QString failure;
        std::unique_lock lock(m_refreshMutex);
        const TokenRefresh outcome = adopt(*call, m_refreshFlights[id], &failure);
        // Released before done, which may send requests that come back to this method and need the
        // mutex again.
        lock.unlock();
        done(outcome, failure);
    };
    std::unique_lock lock(m_refreshMutex);
    // The check and the joining share one lock; otherwise the refresh could end between them and
    // this waiter would not be called.
    if (m_refreshFlights[id].running) {
        m_refreshFlights[id].waiters.append(waiter);
        return;
    }
    quint64 mine = 0;
    QString failure;
    const auto settled = settledOrStart(*call, &mine, &failure);
    lock.unlock();
    if (settled)
        return done(*settled, failure);
    // Kept apart because takeRefresh may overwrite the token in call, while endRefresh needs the
    // one that was sent.
    const QString spending = call->integration.refreshToken;
    const auto [request, body] = refreshRequest(*call);
    HttpOptions options = m_http;
    options.owner = {};
    HttpExchange::start(request, "POST", body, options, [this, call, mine, spending, done](const HttpReply &reply) {
        QString why;
        // Runs before endRefresh, so the account is saved and the call updated before the waiters
        // can read the new tokens.
        const TokenRefresh outcome = takeRefresh(*call, reply, &why);
        endRefresh(*call, mine, spending, outcome, why);
        done(outcome, why);
    });
}

std::pair<QNetworkRequest, QByteArray> Brennock::refreshRequest(const BrennockCall &call) const
{
    QUrl url = m_hosts.brennock;
    url.setPath(url.path() + QStringLiteral("/oauth/token"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The client id is the user name and the password is empty, hence the colon with nothing after
    // it.
    request.setRawHeader("Authorization", "Basic " + QByteArray(clientId.toUtf8() + ":").toBase64());
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    // QUrlQuery leaves a plus sign as it is, and a form decoder reads that as a space, so the
    // token is encoded beforehand: a+b travels as a%2Bb.
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(call.integration.refreshToken)));
    // Not tied to the caller's window (the callers leave the owner out): the renewed
    // tokens serve every caller of the account, and a grant cut off halfway may have
    // spent the refresh token.
    return {request, form.toString(QUrl::FullyEncoded).toUtf8()};
}

// Turns the token reply into an outcome; only Renewed changes call and saves the account. Unlike
// in adopt, failure must not be null, as it is written for Unavailable.
Brennock::TokenRefresh Brennock::takeRefresh(BrennockCall &call, const HttpReply &reply, QString *failure)
{
    // 400 (invalid_grant) and 401 (invalid_client) are the service refusing the account;
    // anything else says nothing about it.
    if (reply.status == 400 || reply.status == 401)
        return TokenRefresh::Refused;
    if (reply.status < 200 || reply.status > 299) {
        *failure = describeHttpFailure(serviceName, reply);
        if (failure->isEmpty())
            *failure = communicationError;
        return TokenRefresh::Unavailable;
    }
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    const QString access = answer.value(QStringLiteral("access_token")).toString();
    // A success status without an access token is Unavailable rather than Refused, so the account
    // keeps its tokens and is not marked for reconnecting.
    if (access.isEmpty()) {
        *failure = communicationError;
        return TokenRefresh::Unavailable;
    }
    call.integration.accessToken = access;
    call.integration.refreshToken = answer.value(QStringLiteral("refresh_token")).toString(call.integration.refreshToken);
    const qint64 expiresIn = lenient::integer(answer.value(QStringLiteral("expires_in")));
    // Counted from now in UTC: an expires_in of 3600 puts the expiry one hour ahead. Zero or less
    // stores no expiry.
    call.integration.expiresAt = expiresIn > 0
        ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addSecs(expiresIn))
        : std::nullopt;
    m_integrations.saveIntegration(call.integration);
    return TokenRefresh::Renewed;
}

// The id is copied because the queued work may run after call is gone. The signal goes out only
// when the account was not marked yet.
void Brennock::markReconnectRequired(const BrennockCall &call)
{
    if (call.integration.type != QLatin1String("brennock"))
        return;
    const QUuid id = call.integration.id;
    onMain(this, [this, id] {
        if (m_reconnectRequired.contains(id))
            return;
        m_reconnectRequired.insert(id);
        emit reconnectRequiredChanged();
    });
}

// Queued like the mark, so a mark and a clear asked for from one thread take effect in that order.
// Clearing an unmarked account sends no signal.
void Brennock::clearReconnectRequired(const QUuid &id)
{
    onMain(this, [this, id] {
        if (m_reconnectRequired.remove(id))
            emit reconnectRequiredChanged();
    });
}

// Servers are sorted by name without regard to case, as in alpha, Beta, gamma. The sort is stable,
// so equal names keep the service's order.
void Brennock::loadServers(const CallPtr &call, std::function<void(const Servers &)> done)
{
    fetchAllPages(call, orgPath(*call, QStringLiteral("servers")), true, [done = std::move(done)](const Pages &listed) {
        if (!listed)
            return done(std::unexpected(listed.error()));
        QList<BrennockServer> servers;
        for (const QJsonValue &element : *listed)
            servers.append(BrennockServer::fromJson(element.toObject()));
        std::stable_sort(servers.begin(), servers.end(),
                         [](const BrennockServer &a, const BrennockServer &b) { return a.name.toLower() < b.name.toLower(); });
        done(servers);
    });
}

void Brennock::loadSites(const CallPtr &call, const BrennockServer &server, std::function<void(const Sites &)> done)
{
    fetchAllPages(call, orgPath(*call, QStringLiteral("servers/%1/sites").arg(server.id)), true,
                  [call, server, done = std::move(done)](const Pages &listed) {
        if (!listed)
            return done(std::unexpected(listed.error()));
        QList<std::shared_ptr<BrennockSite>> sites;
        for (const QJsonValue &element : *listed) {
            auto *created = new BrennockSite(element.toObject(), server);
            // callFor later rebuilds a call from this slug and the account id below, so both must
            // be set for the site's deployments and texts to load.
            created->orgSlug = call->orgSlugOverride ? call->orgSlugOverride : call->integration.organizationSlug;
            created->integrationId = call->integration.id;
            sites.append(sharedOnMainThread(created));
        }
        std::stable_sort(sites.begin(), sites.end(),
                         [](const auto &a, const auto &b) { return a->name.toLower() < b->name.toLower(); });
        done(sites);
    });
}

void Brennock::linkedRemoteSites(const KestroSite &site, QObject *, Listed done)
{
    // The links come from the project's own zenk.yml: nothing to wait for.
    done(linkedSites(site.path()));
}

// A file that cannot be read or parsed is logged; the other errors give an empty list without a
// message.
QList<AnyLinkedRemoteSite> Brennock::linkedSites(const QString &projectFolder)
{
    auto links = BrennockLinks::read(projectFolder);
    if (!links) {
        if (links.error().kind == BrennockLinksError::Kind::Unparsable
            || links.error().kind == BrennockLinksError::Kind::Unreadable)
            printLine(QStringLiteral("Failed to read Brennock linked sites: ") + links.error().message);
        return {};
    }
    QList<AnyLinkedRemoteSite> wrapped;
    for (const BrennockLink &link : *links)
        wrapped.append(wrap(link));
    return wrapped;
}

// The functions hold their own copy of the link, so they work after the list it came from is gone.
// Only loadRemoteSite sends requests.
AnyLinkedRemoteSite Brennock::wrap(const BrennockLink &link)
{
    AnyLinkedRemoteSite any;
    any.getType = [] { return QStringLiteral("brennock"); };
    any.getName = [link] { return link.name; };
    any.getId = [link] { return QVariant(link.id()); };
    any.loadRemoteSite = [this, link](QObject *owner, AnyLinkedRemoteSite::Loaded done) {
        loadRemoteSite(link, owner ? RequestOwner(owner) : RequestOwner(), [done](const SiteLoaded &loaded) {
            if (!loaded)
                return done(std::unexpected(loaded.error()));
            done(std::static_pointer_cast<RemoteSite>(*loaded));
        });
    };
    return any;
}

struct Brennock::SiteSearch
{
    BrennockLink link;
    RequestOwner owner;
    std::function<void(const SiteLoaded &)> done;
    QList<Integration> accounts;
    qsizetype next = 0;
    std::shared_ptr<BrennockSite> found;
};

void Brennock::loadRemoteSite(const BrennockLink &link, const RequestOwner &owner,
                              std::function<void(const SiteLoaded &)> done)
{
    if (!link.siteId || !link.serverId)
        return done(std::unexpected(brennockError::invalidSite(QStringLiteral("Invalid site configuration"))));
    auto search = std::make_shared<SiteSearch>();
    search->link = link;
    search->owner = owner;
    search->done = std::move(done);
    search->accounts = m_integrations.integrations(QStringLiteral("brennock"));
    searchNextAccount(search);
}

// Tries one account and is called again from the callbacks until the list is used up: with two
// accounts, the calls see next at 0, 1 and 2, and the third reports. A found site does not stop
// the search; one loaded later through another account replaces it.
void Brennock::searchNextAccount(const std::shared_ptr<SiteSearch> &search)
{
    // The selection that asked has moved on: no more accounts are tried, and nobody is told.
    if (search->owner.gone())
        return;
    if (search->next >= search->accounts.size()) {
        if (!search->found)
            return search->done(std::unexpected(brennockError::invalidSite(QStringLiteral("No site found"))));
        return search->done(search->found);
    }
    // next moves on before the request is sent, so the callbacks need only call searchNextAccount
    // to reach the following account, whether this one failed or not.
    auto call = std::make_shared<BrennockCall>(
        BrennockCall{search->accounts.at(search->next++), search->link.orgSlug, search->owner});
    siteRequestAsync(call, QStringLiteral("servers/%1").arg(*search->link.serverId), "GET", std::nullopt, true,
                     [this, search, call](const Result &server) {
        if (!server) {
            printLine(QStringLiteral("Failed to load the Brennock server: ") + describe(server.error()));
            return searchNextAccount(search);
        }
        if (!server->has_value()) {
            search->found.reset();
            return searchNextAccount(search);
        }
        // The server is loaded first because the site object is built with its record.
        const BrennockServer record =
            BrennockServer::fromJson(server->value().toObject().value(QStringLiteral("data")).toObject());
        siteRequestAsync(call, QStringLiteral("sites/%1").arg(*search->link.siteId), "GET", std::nullopt, true,
                         [this, search, call, record](const Result &site) {
            if (!site)
                printLine(QStringLiteral("Failed to load the Brennock site: ") + describe(site.error()));
            if (!site || !site->has_value()) {
                search->found.reset();
                return searchNextAccount(search);
            }
            auto *created = new BrennockSite(site->value().toObject().value(QStringLiteral("data")).toObject(), record);
            created->orgSlug = search->link.orgSlug;
            created->integrationId = call->integration.id;
            search->found = sharedOnMainThread(created);
            searchNextAccount(search);
        });
    });
}

// Reads the account from the saved ones each time, so the call starts with tokens renewed since
// the site was loaded. It gives nullopt once the account has been removed.
std::optional<BrennockCall> Brennock::callFor(const BrennockSite &site, const RequestOwner &owner) const
{
    auto integration = m_integrations.integration(site.integrationId);
    if (!integration)
        return std::nullopt;
    return BrennockCall{*integration, site.orgSlug, owner};
}

// Failures are only printed, and done runs after them too, so it does not tell success; it may be
// empty. After a cancelled request it is not called.
void Brennock::loadLastDeployment(const std::shared_ptr<BrennockSite> &site, bool showLoading, const RequestOwner &owner,
                                  std::function<void()> done)
{
    auto finished = [done = std::move(done)] {
        if (done)
            done();
    };
    auto found = callFor(*site, owner);
    if (!found) {
        printLine(QStringLiteral("Failed to load the last Brennock deployment: the account is no longer saved"));
        return finished();
    }
    auto call = std::make_shared<BrennockCall>(*found);
    siteRequestAsync(call, QStringLiteral("servers/%1/sites/%2/deployments").arg(site->server.id).arg(site->id), "GET",
                     std::nullopt, showLoading, [this, site, call, finished](const Result &answer) {
        if (!answer) {
            printLine(QStringLiteral("Failed to load the last Brennock deployment: ") + describe(answer.error()));
            return finished();
        }
        // No document, a data member that is not an array and an empty list all leave the site as
        // it was.
        const QJsonValue data = answer->value_or(QJsonValue()).toObject().value(QStringLiteral("data"));
        if (!data.isArray() || data.toArray().isEmpty())
            return finished();
        const BrennockDeployment deployment = BrennockDeployment::fromJson(data.toArray().first().toObject());
        // Stored before the log is requested, so the deployment stays on the site even if its log
        // cannot be loaded.
        site->setLastDeployment(deployment);
        siteRequestAsync(call, deploymentLogPath(*site, deployment), "GET", std::nullopt, false,
                         [site, finished](const Result &log) {
            if (!log)
                printLine(QStringLiteral("Failed to load the Brennock deployment log: ") + describe(log.error()));
            else
                site->setLastDeploymentLog(textMember(*log, QStringLiteral("output")));
            finished();
        });
    });
}

// Server 7, site 42 and deployment 9 give servers/7/sites/42/deployments/9/log; siteRequestAsync
// puts the organization in front.
QString Brennock::deploymentLogPath(const BrennockSite &site, const BrennockDeployment &deployment)
{
    return QStringLiteral("servers/%1/sites/%2/deployments/%3/log").arg(site.server.id).arg(site.id).arg(deployment.id);
}

// Reads data.attributes and the member inside it. Qt gives an empty object for a missing or
// mistyped level, so the steps need no checks of their own.
QString Brennock::textMember(const Document &document, const QString &member)
{
    if (!document)
        return {};
    return lenient::text(
        document->toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("attributes")).toObject().value(member));
}

// The setter runs before done, so the site already holds the text when the caller is told. A
// successful answer without a document sets an empty text and still counts as success.
void Brennock::loadText(const std::shared_ptr<BrennockSite> &site, const QString &path, const QString &member,
                        void (BrennockSite::*setter)(const QString &), const RequestOwner &owner, Loaded done)
{
    auto call = callFor(*site, owner);
    if (!call)
        return done(std::unexpected(brennockError::invalidIntegration()));
    siteRequestAsync(std::make_shared<BrennockCall>(*call), path, "GET", std::nullopt, true,
                     [site, member, setter, done](const Result &answer) {
        if (!answer)
            return done(std::unexpected(answer.error()));
        (site.get()->*setter)(textMember(*answer, member));
        done({});
    });
}

// The text is the answer's content attribute, which loadText hands to setEnv; an error leaves the
// site's earlier text in place.
void Brennock::loadEnvironment(const std::shared_ptr<BrennockSite> &site, const RequestOwner &owner, Loaded done)
{
    loadText(site, QStringLiteral("servers/%1/sites/%2/environment").arg(site->server.id).arg(site->id),
             QStringLiteral("content"), &BrennockSite::setEnv, owner, std::move(done));
}

// Differs from loadEnvironment only in path and setter. In the path, the word script stands where
// deploymentLogPath has a deployment's id.
void Brennock::loadDeploymentScript(const std::shared_ptr<BrennockSite> &site, const RequestOwner &owner, Loaded done)
{
    loadText(site, QStringLiteral("servers/%1/sites/%2/deployments/script").arg(site->server.id).arg(site->id),
             QStringLiteral("content"), &BrennockSite::setDeploymentScript, owner, std::move(done));
}

} // namespace zenk
