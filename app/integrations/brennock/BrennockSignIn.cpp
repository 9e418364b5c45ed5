#include "integrations/brennock/BrennockSignIn.h"

#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/LenientJson.h"
#include "integrations/oauth/IntegrationViewModel.h"

#include <QThreadPool>

#include <cstdio>

namespace zenk {

namespace {

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

BrennockSignIn::BrennockSignIn(Brennock &client, OAuthCallbackRouter &router, OAuthClient::UrlOpener opener,
                               QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_oauth(settings(client), router, std::move(opener))
{
}

OAuthSettings BrennockSignIn::settings(const Brennock &client)
{
    const ServiceHosts hosts = client.hosts();
    auto at = [](QUrl url, const QString &path) {
        url.setPath(url.path() + path);
        return url;
    };
    return OAuthSettings{at(hosts.brennock, QStringLiteral("/oauth/authorize")),
                         at(hosts.brennock, QStringLiteral("/oauth/token")),
                         at(hosts.website, QStringLiteral("/integrations/brennock")), Brennock::clientId, scope};
}

void BrennockSignIn::connect(const std::optional<Integration> &renewing)
{
    m_oauth.start([this, renewing](const std::expected<OAuthCredential, QString> &result) {
        if (!result) {
            printLine(result.error());
            emit finished(false, result.error());
            return;
        }
        const OAuthCredential credential = *result;
        // The user and organisation requests wait for their answers: off the main thread.
        QThreadPool::globalInstance()->start([this, credential, renewing] {
            const auto saved = finishSignIn(credential, renewing);
            QMetaObject::invokeMethod(this, [this, saved] {
                emit finished(saved.has_value(), saved ? saved->name : saved.error());
            }, Qt::QueuedConnection);
        });
    });
}

std::optional<BrennockSignIn::User> BrennockSignIn::fetchUser(const QString &token)
{
    const auto answer = m_client.request(BrennockCall{}, QStringLiteral("me"), "GET", std::nullopt, true, token);
    if (!answer) {
        printLine(QStringLiteral("Failed to fetch the Brennock user: ") + answer.error().displayText());
        return std::nullopt;
    }
    if (!answer->has_value())
        return std::nullopt;
    const QJsonObject data = answer->value().toObject().value(QStringLiteral("data")).toObject();
    const QJsonObject attributes = data.value(QStringLiteral("attributes")).toObject();
    const QJsonValue id = data.value(QStringLiteral("id"));
    return User{id.isDouble() ? lenient::integer(id) : 0, lenient::text(attributes.value(QStringLiteral("name"))),
                lenient::text(attributes.value(QStringLiteral("email")))};
}

QList<BrennockOrganization> BrennockSignIn::loadOrganizations(BrennockCall &call, const std::optional<QString> &token)
{
    const QString path = QStringLiteral("orgs?page[size]=100");
    auto answer = token ? m_client.request(call, path, "GET", std::nullopt, true, token)
                        : m_client.requestWithRecovery(call, path, "GET", std::nullopt, true);
    if (!answer) {
        printLine(QStringLiteral("Failed to load the Brennock organizations: ") + answer.error().displayText());
        return {};
    }
    QList<BrennockOrganization> organizations;
    if (!answer->has_value())
        return organizations;
    const QJsonValue data = answer->value().toObject().value(QStringLiteral("data"));
    for (const QJsonValue &element : data.toArray()) {
        const QJsonObject attributes = element.toObject().value(QStringLiteral("attributes")).toObject();
        organizations.append({lenient::text(attributes.value(QStringLiteral("slug"))),
                              lenient::text(attributes.value(QStringLiteral("name")))});
    }
    return organizations;
}

std::expected<Integration, QString> BrennockSignIn::finishSignIn(const OAuthCredential &credential,
                                                                 const std::optional<Integration> &renewing)
{
    const auto user = fetchUser(credential.accessToken);
    if (!user)
        return std::unexpected(QStringLiteral("The Brennock user could not be read; no account was saved."));
    Integration target = renewing.value_or(Integration{});
    if (!renewing)
        target.type = QStringLiteral("brennock");
    target.name = user->name;
    target.email = user->email;
    target.userId = user->id;
    target.accessToken = credential.accessToken;
    target.refreshToken = credential.refreshToken;
    target.expiresAt = credential.expiresAt;

    BrennockCall call{target, std::nullopt};
    const QList<BrennockOrganization> organizations = loadOrganizations(call, credential.accessToken);
    QMetaObject::invokeMethod(this, [this, organizations] { emit organizationsListed(organizations); },
                              Qt::QueuedConnection);
    const bool kept = target.organizationSlug
        && std::any_of(organizations.begin(), organizations.end(),
                       [&](const BrennockOrganization &o) { return o.id == *target.organizationSlug; });
    if (!kept && !organizations.isEmpty()) {
        target.organizationSlug = organizations.first().id;
        target.organizationName = organizations.first().name;
    }
    m_client.integrations().saveIntegration(target);
    m_client.clearReconnectRequired(target.id);
    return target;
}

} // namespace zenk
