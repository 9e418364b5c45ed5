/*
 * Turns the service's JSON objects into records and holds the observable state of one site. Each
 * fromJson() takes a resource object, reads the id from its top level and the other fields from
 * its "attributes" object, passing values through the lenient converters. A site is filled by its
 * constructor, can be refreshed with applySiteAttributes(), and receives its later details through
 * setters that store the value first and then signal. The error factories give failures one common
 * shape.
 */
#include "integrations/brennock/BrennockRecords.h"

#include "integrations/brennock/LenientJson.h"

namespace zenk {

namespace {

BrennockError make(RemoteSiteError::Case errorCase, const QString &text = {})
{
    return BrennockError{RemoteSiteError::Service::Brennock, errorCase, text};
}

// When "attributes" is missing or is not an object this gives an empty object, so the lookups that
// follow find undefined values and the converters decide what those become.
QJsonObject attributesOf(const QJsonObject &data)
{
    return data.value(QStringLiteral("attributes")).toObject();
}

} // namespace

namespace brennockError {
// The message is fixed here; invalidSite and apiError carry the caller's text, and the remaining
// factories leave it empty, so their case alone tells what happened.
BrennockError invalidIntegration()
{
    return make(RemoteSiteError::Case::InvalidIntegration, QStringLiteral("No Brennock organization is selected yet."));
}
BrennockError invalidSite(const QString &text) { return make(RemoteSiteError::Case::InvalidSite, text); }
BrennockError apiError(const QString &text) { return make(RemoteSiteError::Case::ApiError, text); }
BrennockError unauthorized() { return make(RemoteSiteError::Case::Unauthorized); }
BrennockError scopeRejected() { return make(RemoteSiteError::Case::ScopeRejected); }
BrennockError unknown() { return make(RemoteSiteError::Case::Unknown); }
} // namespace brennockError

// Only white space starts a new word, and the rest of each word is lowered: "manual DEPLOY"
// becomes "Manual Deploy", but "git-push" becomes "Git-push". Spaces are kept as they are, and
// each character maps to exactly one, so the length does not change.
QString capitalisedWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool startOfWord = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            startOfWord = true;
            result.append(c);
            continue;
        }
        result.append(startOfWord ? c.toUpper() : c.toLower());
        startOfWord = false;
    }
    return result;
}

BrennockDatabase BrennockDatabase::fromJson(const QJsonObject &data)
{
    const QJsonObject a = attributesOf(data);
    // The values are matched by position, so their order has to follow the order in which
    // BrennockDatabase declares its fields.
    return {lenient::integer(data.value(QStringLiteral("id"))), lenient::text(a.value(QStringLiteral("name"))),
            lenient::text(a.value(QStringLiteral("status"))), lenient::text(a.value(QStringLiteral("created_at")))};
}

BrennockServer BrennockServer::fromJson(const QJsonObject &data)
{
    const QJsonObject a = attributesOf(data);
    BrennockServer server;
    server.id = lenient::integer(data.value(QStringLiteral("id")));
    server.name = lenient::text(a.value(QStringLiteral("name")));
    server.size = lenient::text(a.value(QStringLiteral("size")));
    server.ipAddress = lenient::text(a.value(QStringLiteral("ip_address")));
    server.databaseType = lenient::text(a.value(QStringLiteral("database_type")));
    server.phpVersion = lenient::text(a.value(QStringLiteral("php_version")));
    server.phpCliVersion = lenient::text(a.value(QStringLiteral("php_cli_version")));
    return server;
}

BrennockDeployment BrennockDeployment::fromJson(const QJsonObject &data)
{
    const QJsonObject a = attributesOf(data);
    // The commit is a nested object; a deployment without one gets an empty object here, and its
    // three commit fields are converted from undefined values.
    const QJsonObject commit = a.value(QStringLiteral("commit")).toObject();
    BrennockDeployment d;
    d.id = lenient::integer(data.value(QStringLiteral("id")));
    d.type = lenient::text(a.value(QStringLiteral("type")));
    d.commitHash = lenient::text(commit.value(QStringLiteral("hash")));
    d.commitAuthor = lenient::text(commit.value(QStringLiteral("author")));
    d.commitMessage = lenient::text(commit.value(QStringLiteral("message")));
    d.startedAt = lenient::text(a.value(QStringLiteral("started_at")));
    d.endedAt = lenient::text(a.value(QStringLiteral("ended_at")));
    d.status = lenient::text(a.value(QStringLiteral("status")));
    // Derived from d.type, so it has to come after that field is set.
    d.displayableType = capitalisedWords(d.type);
    return d;
}

// Fields set directly here are not touched by applySiteAttributes(), which fills the rest. The
// "status" attribute goes to both sides: appStatus keeps the value from construction, while status
// follows each later refresh.
BrennockSite::BrennockSite(const QJsonObject &data, const BrennockServer &server, QObject *parent)
    : QObject(parent)
    , server(server)
{
    const QJsonObject a = attributesOf(data);
    id = lenient::integer(data.value(QStringLiteral("id")));
    name = lenient::text(a.value(QStringLiteral("name")));
    username = lenient::text(a.value(QStringLiteral("user")));
    directory = lenient::text(a.value(QStringLiteral("root_directory")));
    wildcards = lenient::boolean(a.value(QStringLiteral("wildcards")));
    appStatus = lenient::text(a.value(QStringLiteral("status")));
    webDirectory = lenient::text(a.value(QStringLiteral("web_directory")));
    // Assigned directly and not through setDeploymentStatus(), since this is the starting value
    // and not a change to announce.
    m_deploymentStatus = lenient::text(a.value(QStringLiteral("deployment_status")));
    applySiteAttributes(data);
}

// Expects the whole resource object, not its attributes. Every field below is overwritten on each
// call, so an object that lacks a key does not preserve the earlier value.
void BrennockSite::applySiteAttributes(const QJsonObject &data)
{
    const QJsonObject a = attributesOf(data);
    const QJsonObject repo = a.value(QStringLiteral("repository")).toObject();
    status = lenient::text(a.value(QStringLiteral("status")));
    repository = lenient::optionalText(repo.value(QStringLiteral("url")));
    repositoryProvider = lenient::optionalText(repo.value(QStringLiteral("provider")));
    repositoryBranch = lenient::optionalText(repo.value(QStringLiteral("branch")));
    repositoryStatus = lenient::optionalText(repo.value(QStringLiteral("status")));
    quickDeploy = lenient::boolean(a.value(QStringLiteral("quick_deploy")));
    // The same attribute fills two fields: projectType through the plain text converter and app
    // through the optional one.
    projectType = lenient::text(a.value(QStringLiteral("app_type")));
    app = lenient::optionalText(a.value(QStringLiteral("app_type")));
    phpVersion = lenient::text(a.value(QStringLiteral("php_version")));
    // Sent once after the last field, so a listener never sees a mix of old and new attributes.
    emit attributesChanged();
}

// An empty optional clears the deployment. The log is separate and stays until
// setLastDeploymentLog() replaces it.
void BrennockSite::setLastDeployment(const std::optional<BrennockDeployment> &deployment)
{
    m_lastDeployment = deployment;
    emit lastDeploymentChanged();
}

void BrennockSite::setLastDeploymentLog(const QString &text)
{
    m_lastDeploymentLog = text;
    emit lastDeploymentLogChanged();
}

// Signals even when the text is the same, so a listener hears of each load, including one that
// brought no change.
void BrennockSite::setEnv(const QString &text)
{
    m_env = text;
    emit envChanged();
}

void BrennockSite::setDeploymentScript(const QString &text)
{
    m_deploymentScript = text;
    emit deploymentScriptChanged();
}

void BrennockSite::setDeploymentStatus(const QString &text)
{
    // An unchanged status sends no signal, so repeated updates with the same value stay quiet.
    if (m_deploymentStatus == text)
        return;
    m_deploymentStatus = text;
    emit deploymentStatusChanged();
}

void BrennockSite::setDeploying(bool deploying)
{
    // The same rule as for the status: only a real switch between true and false is announced, and
    // a listener that sets the same value again does not start a loop.
    if (m_deploying == deploying)
        return;
    m_deploying = deploying;
    emit deployingChanged();
}

} // namespace zenk
