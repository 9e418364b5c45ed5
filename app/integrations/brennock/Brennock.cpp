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
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

template <typename F>
void onMain(QObject *object, F &&work)
{
    QMetaObject::invokeMethod(object, std::forward<F>(work), Qt::QueuedConnection);
}

const QString communicationError = QStringLiteral("There was an error communicating with the Brennock API.");
const QString serviceName = QStringLiteral("Brennock API");

} // namespace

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

QString Brennock::orgPath(const BrennockCall &call, const QString &path)
{
    const QString slug = call.orgSlugOverride.value_or(call.integration.organizationSlug.value_or(QString()));
    return QStringLiteral("orgs/") + slug + QLatin1Char('/') + path;
}

void Brennock::setLoading(bool on)
{
    onMain(this, [this, on] {
        const bool before = loading();
        m_loading = std::max(0, m_loading + (on ? 1 : -1));
        if (before != loading())
            emit loadingChanged();
    });
}

Brennock::Result Brennock::request(const BrennockCall &call, const QString &path, const QByteArray &method,
                                   const std::optional<QJsonObject> &parameters, bool showLoading,
                                   const std::optional<QString> &tokenOverride)
{
    QString text = path.startsWith(QLatin1String("http")) ? path : apiBase().toString() + path;
    text.replace(QLatin1Char('['), QLatin1String("%5B")).replace(QLatin1Char(']'), QLatin1String("%5D"));
    const QUrl url = QUrl::fromEncoded(text.toUtf8());
    // The token goes only to the service's own host, whatever a "next" link says.
    if (!url.isValid() || !ServiceHosts::sameOrigin(url, apiBase()))
        return std::unexpected(brennockError::apiError(communicationError));

    if (showLoading)
        setLoading(true);
    QNetworkRequest request(url);
    const QString token = tokenOverride.value_or(call.integration.accessToken);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QByteArray body;
    if (parameters) {
        body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    HttpOptions options = m_http;
    options.owner = call.owner;
    const HttpReply reply = sendHttp(request, method, body, options);
    if (showLoading)
        setLoading(false);

    if (reply.status == 401)
        return std::unexpected(brennockError::unauthorized());
    if (reply.status == 403) {
        const QJsonValue json = readFragment(reply.body).value_or(QJsonValue(QJsonValue::Null));
        const QString message = json.toObject().value(QStringLiteral("message")).toString().toLower();
        if (message.contains(QLatin1String("scope")))
            return std::unexpected(brennockError::scopeRejected());
        return std::unexpected(
            brennockError::apiError(QStringLiteral("You don't have permission to access this Brennock resource.")));
    }
    if (reply.status >= 200 && reply.status <= 299) {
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
    if (reply.hasResponse())
        return std::unexpected(brennockError::apiError(reply.status == 404 ? QStringLiteral("The resource was not found.")
                                                                           : communicationError));
    return std::unexpected(brennockError::unknown());
}

Brennock::Result Brennock::requestWithRecovery(BrennockCall &call, const QString &path, const QByteArray &method,
                                               const std::optional<QJsonObject> &parameters, bool showLoading)
{
    Result first = request(call, path, method, parameters, showLoading);
    if (first)
        return first;
    const auto errorCase = first.error().errorCase;
    if (errorCase == RemoteSiteError::Case::ScopeRejected) {
        markReconnectRequired(call);
        return first;
    }
    if (errorCase != RemoteSiteError::Case::Unauthorized)
        return first;
    QString failure;
    switch (refreshTokens(call, &failure)) {
    case TokenRefresh::Renewed:
        break;
    case TokenRefresh::Refused:
        markReconnectRequired(call);
        return std::unexpected(brennockError::unauthorized());
    case TokenRefresh::Unavailable:
        // The service could not be asked: the account is not at fault.
        return std::unexpected(brennockError::apiError(failure));
    }
    Result second = request(call, path, method, parameters, showLoading);
    if (!second
        && (second.error().errorCase == RemoteSiteError::Case::Unauthorized
            || second.error().errorCase == RemoteSiteError::Case::ScopeRejected))
        markReconnectRequired(call);
    return second;
}

Brennock::Result Brennock::siteRequest(BrennockCall &call, const QString &relativePath, const QByteArray &method,
                                       const std::optional<QJsonObject> &parameters, bool showLoading)
{
    const QString path = orgPath(call, relativePath);
    if (path.startsWith(QLatin1String("orgs//")))
        return std::unexpected(brennockError::invalidIntegration());
    return requestWithRecovery(call, path, method, parameters, showLoading);
}

std::expected<QJsonArray, BrennockError> Brennock::fetchAllPages(BrennockCall &call, const QString &path,
                                                                 bool showLoading)
{
    QString next = path + (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
        + QStringLiteral("page[size]=100");
    QJsonArray elements;
    for (;;) {
        if (next.startsWith(QLatin1String("orgs//")))
            return std::unexpected(brennockError::invalidIntegration());
        Result page = requestWithRecovery(call, next, "GET", std::nullopt, showLoading);
        if (!page)
            return std::unexpected(page.error());
        if (!page->has_value())
            break;
        const QJsonObject document = page->value().toObject();
        const QJsonValue data = document.value(QStringLiteral("data"));
        if (data.isArray())
            for (const QJsonValue &element : data.toArray())
                elements.append(element);
        const QJsonValue link = document.value(QStringLiteral("links")).toObject().value(QStringLiteral("next"));
        if (!link.isString())
            break;
        next = link.toString();
    }
    return elements;
}

bool Brennock::performTokenRefresh(BrennockCall &call)
{
    return refreshTokens(call) == TokenRefresh::Renewed;
}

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

Brennock::TokenRefresh Brennock::refreshTokens(BrennockCall &call, QString *failure)
{
    if (call.integration.refreshToken.isEmpty())
        return TokenRefresh::Refused;
    const QUuid id = call.integration.id;
    std::unique_lock lock(m_refreshMutex);
    RefreshFlight *flight = &m_refreshFlights[id];
    if (flight->running) {
        const quint64 awaited = flight->started;
        m_refreshDone.wait(lock, [&] { return m_refreshFlights[id].finished >= awaited; });
        return adopt(call, m_refreshFlights[id], failure);
    }
    // Another call renewed the account after this one read it: its refresh token is spent.
    if (flight->spent.contains(call.integration.refreshToken) && !flight->accessToken.isEmpty())
        return adopt(call, *flight, failure);
    flight->running = true;
    const quint64 mine = ++flight->started;
    const QString spending = call.integration.refreshToken;
    lock.unlock();

    QString why;
    const TokenRefresh outcome = sendRefresh(call, &why);

    lock.lock();
    flight = &m_refreshFlights[id];
    flight->running = false;
    flight->finished = mine;
    flight->outcome = outcome;
    flight->failure = why;
    if (outcome == TokenRefresh::Renewed) {
        flight->spent.insert(spending);
        flight->accessToken = call.integration.accessToken;
        flight->refreshToken = call.integration.refreshToken;
        flight->expiresAt = call.integration.expiresAt;
    }
    lock.unlock();
    m_refreshDone.notify_all();
    if (failure)
        *failure = why;
    return outcome;
}

Brennock::TokenRefresh Brennock::sendRefresh(BrennockCall &call, QString *failure)
{
    QUrl url = m_hosts.brennock;
    url.setPath(url.path() + QStringLiteral("/oauth/token"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Authorization", "Basic " + QByteArray(clientId.toUtf8() + ":").toBase64());
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(QUrl::toPercentEncoding(call.integration.refreshToken)));
    // Not tied to the caller's window: the renewed tokens serve every caller of the
    // account, and a grant cut off halfway may have spent the refresh token.
    HttpOptions options = m_http;
    options.owner = {};
    const HttpReply reply = sendHttp(request, "POST", form.toString(QUrl::FullyEncoded).toUtf8(), options);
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
    if (access.isEmpty()) {
        *failure = communicationError;
        return TokenRefresh::Unavailable;
    }
    call.integration.accessToken = access;
    call.integration.refreshToken = answer.value(QStringLiteral("refresh_token")).toString(call.integration.refreshToken);
    const qint64 expiresIn = lenient::integer(answer.value(QStringLiteral("expires_in")));
    call.integration.expiresAt = expiresIn > 0
        ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addSecs(expiresIn))
        : std::nullopt;
    m_integrations.saveIntegration(call.integration);
    return TokenRefresh::Renewed;
}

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

void Brennock::clearReconnectRequired(const QUuid &id)
{
    onMain(this, [this, id] {
        if (m_reconnectRequired.remove(id))
            emit reconnectRequiredChanged();
    });
}

std::expected<QList<BrennockServer>, BrennockError> Brennock::loadServers(BrennockCall &call)
{
    auto listed = fetchAllPages(call, orgPath(call, QStringLiteral("servers")), true);
    if (!listed)
        return std::unexpected(listed.error());
    QList<BrennockServer> servers;
    for (const QJsonValue &element : *listed)
        servers.append(BrennockServer::fromJson(element.toObject()));
    std::stable_sort(servers.begin(), servers.end(),
                     [](const BrennockServer &a, const BrennockServer &b) { return a.name.toLower() < b.name.toLower(); });
    return servers;
}

std::expected<QList<std::shared_ptr<BrennockSite>>, BrennockError> Brennock::loadSites(BrennockCall &call,
                                                                                        const BrennockServer &server)
{
    auto listed = fetchAllPages(call, orgPath(call, QStringLiteral("servers/%1/sites").arg(server.id)), true);
    if (!listed)
        return std::unexpected(listed.error());
    QList<std::shared_ptr<BrennockSite>> sites;
    for (const QJsonValue &element : *listed) {
        auto *created = new BrennockSite(element.toObject(), server);
        created->orgSlug = call.orgSlugOverride ? call.orgSlugOverride : call.integration.organizationSlug;
        created->integrationId = call.integration.id;
        sites.append(sharedOnMainThread(created));
    }
    std::stable_sort(sites.begin(), sites.end(), [](const auto &a, const auto &b) { return a->name.toLower() < b->name.toLower(); });
    return sites;
}

QList<AnyLinkedRemoteSite> Brennock::linkedRemoteSites(const KestroSite &site)
{
    return linkedSites(site.path());
}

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

AnyLinkedRemoteSite Brennock::wrap(const BrennockLink &link)
{
    AnyLinkedRemoteSite any;
    any.getType = [] { return QStringLiteral("brennock"); };
    any.getName = [link] { return link.name; };
    any.getId = [link] { return QVariant(link.id()); };
    any.loadRemoteSite = [this, link]() -> std::expected<std::shared_ptr<RemoteSite>, RemoteSiteError> {
        auto loaded = loadRemoteSite(link);
        if (!loaded)
            return std::unexpected(loaded.error());
        return std::static_pointer_cast<RemoteSite>(*loaded);
    };
    return any;
}

std::expected<std::shared_ptr<BrennockSite>, BrennockError> Brennock::loadRemoteSite(const BrennockLink &link)
{
    if (!link.siteId || !link.serverId)
        return std::unexpected(brennockError::invalidSite(QStringLiteral("Invalid site configuration")));
    std::shared_ptr<BrennockSite> result;
    for (const Integration &integration : m_integrations.integrations(QStringLiteral("brennock"))) {
        BrennockCall call{integration, link.orgSlug};
        Result server = siteRequest(call, QStringLiteral("servers/%1").arg(*link.serverId));
        if (!server) {
            printLine(QStringLiteral("Failed to load the Brennock server: ") + describe(server.error()));
            continue;
        }
        if (!server->has_value()) {
            result.reset();
            continue;
        }
        const BrennockServer record =
            BrennockServer::fromJson(server->value().toObject().value(QStringLiteral("data")).toObject());
        Result site = siteRequest(call, QStringLiteral("sites/%1").arg(*link.siteId));
        if (!site) {
            printLine(QStringLiteral("Failed to load the Brennock site: ") + describe(site.error()));
            result.reset();
            continue;
        }
        if (!site->has_value()) {
            result.reset();
            continue;
        }
        auto *created = new BrennockSite(site->value().toObject().value(QStringLiteral("data")).toObject(), record);
        created->orgSlug = link.orgSlug;
        created->integrationId = call.integration.id;
        result = sharedOnMainThread(created);
    }
    if (!result)
        return std::unexpected(brennockError::invalidSite(QStringLiteral("No site found")));
    return result;
}

std::optional<BrennockCall> Brennock::callFor(const BrennockSite &site, const RequestOwner &owner) const
{
    auto integration = m_integrations.integration(site.integrationId);
    if (!integration)
        return std::nullopt;
    return BrennockCall{*integration, site.orgSlug, owner};
}

void Brennock::loadLastDeployment(const std::shared_ptr<BrennockSite> &site, bool showLoading)
{
    auto call = callFor(*site);
    if (!call) {
        printLine(QStringLiteral("Failed to load the last Brennock deployment: the account is no longer saved"));
        return;
    }
    Result answer = siteRequest(*call, QStringLiteral("servers/%1/sites/%2/deployments").arg(site->server.id).arg(site->id),
                                "GET", std::nullopt, showLoading);
    if (!answer) {
        printLine(QStringLiteral("Failed to load the last Brennock deployment: ") + describe(answer.error()));
        return;
    }
    if (!answer->has_value())
        return;
    const QJsonValue data = answer->value().toObject().value(QStringLiteral("data"));
    if (!data.isArray() || data.toArray().isEmpty())
        return;
    const BrennockDeployment deployment = BrennockDeployment::fromJson(data.toArray().first().toObject());
    onMain(site.get(), [site, deployment] { site->setLastDeployment(deployment); });
    (void)loadDeploymentLog(site, deployment);
}

std::expected<void, BrennockError> Brennock::loadText(const std::shared_ptr<BrennockSite> &site, const QString &path,
                                                      const QString &member,
                                                      void (BrennockSite::*setter)(const QString &),
                                                      const RequestOwner &owner)
{
    auto call = callFor(*site, owner);
    if (!call)
        return std::unexpected(brennockError::invalidIntegration());
    Result answer = siteRequest(*call, path);
    if (!answer)
        return std::unexpected(answer.error());
    QString text;
    if (answer->has_value())
        text = lenient::text(answer->value()
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("attributes"))
                                 .toObject()
                                 .value(member));
    onMain(site.get(), [site, text, setter] { (site.get()->*setter)(text); });
    return {};
}

std::expected<void, BrennockError> Brennock::loadDeploymentLog(const std::shared_ptr<BrennockSite> &site,
                                                               const BrennockDeployment &deployment)
{
    return loadText(site,
                    QStringLiteral("servers/%1/sites/%2/deployments/%3/log").arg(site->server.id).arg(site->id).arg(deployment.id),
                    QStringLiteral("output"), &BrennockSite::setLastDeploymentLog, {});
}

std::expected<void, BrennockError> Brennock::loadEnvironment(const std::shared_ptr<BrennockSite> &site,
                                                             const RequestOwner &owner)
{
    return loadText(site, QStringLiteral("servers/%1/sites/%2/environment").arg(site->server.id).arg(site->id),
                    QStringLiteral("content"), &BrennockSite::setEnv, owner);
}

std::expected<void, BrennockError> Brennock::loadDeploymentScript(const std::shared_ptr<BrennockSite> &site,
                                                                  const RequestOwner &owner)
{
    return loadText(site, QStringLiteral("servers/%1/sites/%2/deployments/script").arg(site->server.id).arg(site->id),
                    QStringLiteral("content"), &BrennockSite::setDeploymentScript, owner);
}

} // namespace zenk
