/*
 * Joins the browser's OAuth sign-in to a saved Brennock account. `connect` starts the OAuth client
 * and hands its credential to `finishSignIn`, which reads the user and then the organisations with
 * the new token and saves one record at the end. These requests share `m_requests` as their owner,
 * so deleting it drops the rest of the chain before anything is stored. An unreadable user ends
 * the sign-in with an error, while an organisation list that fails to load still lets the account
 * be saved.
 */
#include "integrations/brennock/BrennockSignIn.h"

#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/LenientJson.h"
#include "integrations/oauth/IntegrationViewModel.h"


#include <cstdio>

namespace zenk {

namespace {

// The flush makes a line appear at once even when stdout goes to a pipe or a file, where it would
// otherwise wait in the buffer.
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

// Static with the client as a parameter, because the constructor calls it to build `m_oauth`. The
// helper works on a copy of the host URL and appends to the path already there: a host with the
// path "/base" gives "/base/oauth/authorize".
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
        finishSignIn(*result, renewing, [this](const std::expected<Integration, QString> &saved) {
            // The message is the account's name on success and the error text on failure, so a
            // receiver must look at `ok` first.
            emit finished(saved.has_value(), saved ? saved->name : saved.error());
        });
    });
}

void BrennockSignIn::endRequests()
{
    // Deleting null does nothing, so this may run between sign-ins. The reset matters because
    // `cancel()` takes a non-null pointer as a running sign-in.
    delete m_requests;
    m_requests = nullptr;
}

void BrennockSignIn::cancel()
{
    if (!m_requests)
        return;
    // Their answers now reach nobody: no account is saved, no mark is cleared.
    endRequests();
    emit finished(false, cancelledText);
}

void BrennockSignIn::fetchUser(const QString &token, std::function<void(const std::optional<User> &)> done)
{
    BrennockCall call;
    call.owner = RequestOwner(m_requests);
    m_client.requestAsync(call, QStringLiteral("me"), "GET", std::nullopt, true, token,
                          [done](const Brennock::Result &answer) {
        if (!answer) {
            printLine(QStringLiteral("Failed to fetch the Brennock user: ") + answer.error().displayText());
            return done(std::nullopt);
        }
        if (!answer->has_value())
            return done(std::nullopt);
        const QJsonObject data = answer->value().toObject().value(QStringLiteral("data")).toObject();
        const QJsonObject attributes = data.value(QStringLiteral("attributes")).toObject();
        const QJsonValue id = data.value(QStringLiteral("id"));
        done(User{id.isDouble() ? lenient::integer(id) : 0, lenient::text(attributes.value(QStringLiteral("name"))),
                  lenient::text(attributes.value(QStringLiteral("email")))});
    });
}

void BrennockSignIn::loadOrganizations(const Brennock::CallPtr &call, const std::optional<QString> &token,
                                       std::function<void(const QList<BrennockOrganization> &)> done)
{
    const QString path = QStringLiteral("orgs?page[size]=100");
    auto listed = [done](const Brennock::Result &answer) {
        if (!answer) {
            printLine(QStringLiteral("Failed to load the Brennock organizations: ") + answer.error().displayText());
            return done({});
        }
        QList<BrennockOrganization> organizations;
        // A missing body or a `data` that is no array ends up as an empty array, so the caller
        // gets an empty list, just as after a failed request.
        const QJsonValue data = answer->value_or(QJsonValue()).toObject().value(QStringLiteral("data"));
        for (const QJsonValue &element : data.toArray()) {
            const QJsonObject attributes = element.toObject().value(QStringLiteral("attributes")).toObject();
            organizations.append({lenient::text(attributes.value(QStringLiteral("slug"))),
                                  lenient::text(attributes.value(QStringLiteral("name")))});
        }
        done(organizations);
    };
    // During a sign-in the token is given explicitly, as the account's record is not saved yet.
    if (token)
        m_client.requestAsync(*call, path, "GET", std::nullopt, true, token, listed);
    else
        m_client.requestWithRecoveryAsync(call, path, "GET", std::nullopt, true, listed);
}

void BrennockSignIn::finishSignIn(const OAuthCredential &credential, const std::optional<Integration> &renewing,
                                  std::function<void(const std::expected<Integration, QString> &)> finish)
{
    // The user and organisation requests run on this thread without holding one, and
    // live as long as this sign-in.
    endRequests();
    m_requests = new QObject(this);
    // The owner goes before `finish` runs, so a `cancel()` called from inside `finish` finds
    // nothing running and emits no second `finished`.
    auto done = [this, finish](const std::expected<Integration, QString> &saved) {
        endRequests();
        finish(saved);
    };
    fetchUser(credential.accessToken, [this, credential, renewing, done](const std::optional<User> &user) {
        if (!user)
            return done(std::unexpected(QStringLiteral("The Brennock user could not be read; no account was saved.")));
        // A renewal starts from the existing record, so its id, type and chosen organisation carry
        // over and only the user fields and tokens below are replaced.
        Integration target = renewing.value_or(Integration{});
        if (!renewing)
            target.type = QStringLiteral("brennock");
        target.name = user->name;
        target.email = user->email;
        target.userId = user->id;
        target.accessToken = credential.accessToken;
        target.refreshToken = credential.refreshToken;
        target.expiresAt = credential.expiresAt;

        auto call = std::make_shared<BrennockCall>(BrennockCall{target, std::nullopt, RequestOwner(m_requests)});
        loadOrganizations(call, credential.accessToken, [this, target, done](const QList<BrennockOrganization> &organizations) mutable {
            emit organizationsListed(organizations);
            // A renewed account keeps its organisation while that is still listed: with "b"
            // stored, the list a, b keeps "b", but a, c switches to "a". An empty list changes
            // nothing, so a renewal keeps its stored choice and a new account is saved without
            // one.
            const bool kept = target.organizationSlug
                && std::any_of(organizations.begin(), organizations.end(),
                               [&](const BrennockOrganization &o) { return o.id == *target.organizationSlug; });
            if (!kept && !organizations.isEmpty()) {
                target.organizationSlug = organizations.first().id;
                target.organizationName = organizations.first().name;
            }
            m_client.integrations().saveIntegration(target);
            // Follows the save, so the mark goes only once the record with the new tokens has been
            // handed over.
            m_client.clearReconnectRequired(target.id);
            done(target);
        });
    });
}

} // namespace zenk
