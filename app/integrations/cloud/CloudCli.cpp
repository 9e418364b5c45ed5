/*
 * Prepares runs of the Cloud CLI and finds the cloud application that belongs to a site.
 * runnerCommand locates PHP, the phar and the runner script and returns arguments and environment
 * without starting anything. For the lookup, gitRemoteURL reads a site's origin,
 * repositoryOfRemote cuts it down to the repository, and resolveApplication asks the API with one
 * token after another until findApplication recognises that repository. CloudEndpoints supplies
 * the base address and git host, both open to override, and decides which addresses may receive a
 * token.
 */
#include "integrations/cloud/CloudCli.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"

#include "core/UserDefaults.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/HttpExchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

namespace zenk::cloud {

namespace {

// The environment variable wins over the user default, which wins over the fallback. An empty
// value counts as unset at both levels.
QString configured(const char* variable, const QString& key, const QString& fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    if (const auto v = UserDefaults::stringValue(key); v && !v->isEmpty()) return *v;
    return fallback;
}

// A missing key or a step that is not an object gives an undefined value, and toObject() of that
// is an empty object, so the walk needs no checks on the way. Callers test the type of the result
// or accept an empty string.
QJsonValue at(const QJsonValue& root, std::initializer_list<const char*> path)
{
    QJsonValue v = root;
    for (const char* key : path) v = v.toObject().value(QLatin1String(key));
    return v;
}

} // namespace

QString CloudEndpoints::cloudBase()
{
    // Trailing slashes are removed, however many there are, because callers append paths that
    // begin with one.
    QString base = configured("ZENK_CLOUD_URL", QStringLiteral("cloud_url"), QStringLiteral("https://cloud.torvane.com"));
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

QString CloudEndpoints::gitHost()
{
    return configured("ZENK_CLOUD_GIT_HOST", QStringLiteral("cloud_git_host"), QStringLiteral("github.com"));
}

// https is allowed for any host, plain http only for this machine, so that a token does not cross
// the network unencrypted.
bool CloudEndpoints::isAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QString CloudCli::configPath(const QString& home)
{
    return QDir(home).filePath(QStringLiteral(".config/cloud/config.json"));
}

std::optional<QString> CloudCli::writeConfig(const QString& home, const QStringList& tokens)
{
    const QString path = configPath(home);
    QJsonObject config;
    QFile file(path);
    // Starts from the existing file so that its other keys survive; only api_tokens is replaced. A
    // missing file, or one that does not hold a JSON object, gives an empty object to start from.
    if (file.open(QIODevice::ReadOnly)) config = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    config.insert(QStringLiteral("api_tokens"), QJsonArray::fromStringList(tokens));
    if (auto error = writePrivateFile(path, QJsonDocument(config).toJson(QJsonDocument::Indented))) {
        qWarning().noquote() << "[CloudCLI] failed to write ~/.config/cloud/config.json:" << *error;
        return error;
    }
    return std::nullopt;
}

std::optional<QString> CloudCli::phpBinary(const QString& binFolder)
{
    // Newest version first: with both php84 and php82 in the folder, php84 is returned. Only the
    // file's existence is checked, not whether it runs.
    for (const char* suffix : {"85", "84", "83", "82"}) {
        const QString path = QDir(binFolder).filePath(QStringLiteral("php") + QLatin1String(suffix));
        if (QFileInfo::exists(path)) return path;
    }
    return std::nullopt;
}

// A phar in the bin folder takes precedence over the one in the resources. The second path is
// returned unchecked, so runnerCommand tests that it exists.
QString CloudCli::pharPath(const QString& binFolder, const QString& resourcesFolder)
{
    const QString inBin = QDir(binFolder).filePath(QStringLiteral("cloud.phar"));
    if (QFileInfo::exists(inBin)) return inBin;
    return QDir(resourcesFolder).filePath(QStringLiteral("cloud.phar"));
}

QString CloudCli::runnerScriptPath(const QString& resourcesFolder)
{
    return QDir(resourcesFolder).filePath(QStringLiteral("cloud/zenk-cloud-runner.php"));
}

QString CloudCli::bridgeURL(qint64 apiPort)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(apiPort);
}

// Returns nullopt when a needed file is missing. `why` may be null and is written only in that
// case, so a caller should not read it after a success.
std::optional<CloudRunnerCommand> CloudCli::runnerCommand(const QString& binFolder, const QString& resourcesFolder,
                                                          qint64 apiPort, const QString& sessionToken, QString* why,
                                                          const QString& secretFile)
{
    const auto php = phpBinary(binFolder);
    if (!php) {
        if (why) *why = QStringLiteral("[CloudCLI] no PHP 8.2+ binary available to run the Cloud CLI");
        return std::nullopt;
    }
    const QString phar = pharPath(binFolder, resourcesFolder);
    const QString runner = runnerScriptPath(resourcesFolder);
    if (!QFileInfo::exists(phar) || !QFileInfo::exists(runner)) {
        if (why) *why = QStringLiteral("[CloudCLI] cloud.phar or runner missing (phar=%1 runner=%2)").arg(phar, runner);
        return std::nullopt;
    }
    CloudRunnerCommand c;
    c.argv = {*php, runner, QStringLiteral("ship")};
    c.environment.insert(QStringLiteral("ZENK_CLOUD_PHAR"), phar);
    c.environment.insert(QStringLiteral("ZENK_BRIDGE_URL"), bridgeURL(apiPort));
    c.environment.insert(QStringLiteral("ZENK_BRIDGE_SESSION"), sessionToken);
    // The resolved values are passed on, so the child uses the same address and host even when
    // they come from the user defaults and not from the environment.
    c.environment.insert(QStringLiteral("ZENK_CLOUD_URL"), CloudEndpoints::cloudBase());
    c.environment.insert(QStringLiteral("ZENK_CLOUD_GIT_HOST"), CloudEndpoints::gitHost());
    // The file's path, never the secret itself: the runner checks whom it talks to first.
    if (!secretFile.isEmpty()) c.environment.insert(QStringLiteral("ZENK_API_SECRET_FILE"), secretFile);
    return c;
}

std::optional<QString> CloudCli::repositoryOfRemote(const QString& remote, const QString& gitHost)
{
    // git ends its output with a newline, which has to go first or the .git ending would not be
    // recognised.
    QString text = remote.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.endsWith(QLatin1String(".git"))) text.chop(4);
    // The host's dots are escaped: "githubXcom" is not the host.
    const QRegularExpression host(QRegularExpression::escape(gitHost) + QStringLiteral("[:/]"));
    // The separator may be a colon or a slash, which covers both the scp-like and the URL form.
    // For github.com:acme/shop.git the ending is cut, the match stops after the colon, and
    // acme/shop remains.
    const auto m = host.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QString rest = text.mid(m.capturedEnd());
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

// Returns the repository part of the origin remote, not the whole URL. It blocks the calling
// thread for up to 30 seconds while git runs.
std::optional<QString> CloudCli::gitRemoteURL(const QString& sitePath, const QString& gitHost)
{
    reportBlockingWait("git, for a site's remote");
    QProcess git;
    isolateChild(git);
    git.start(QStringLiteral("/usr/bin/git"),
              {QStringLiteral("-C"), sitePath, QStringLiteral("config"), QStringLiteral("--get"),
               QStringLiteral("remote.origin.url")});
    // git config --get exits with a nonzero code when the key is missing, so a site without an
    // origin gives nullopt, as does a git that cannot be started or takes too long.
    if (!git.waitForFinished(30000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return std::nullopt;
    return repositoryOfRemote(QString::fromUtf8(git.readAllStandardOutput()), gitHost);
}

std::optional<CloudApplicationMatch> CloudCli::findApplication(const QJsonDocument& applications, const QString& repo)
{
    const QJsonObject root = applications.object();
    const QJsonArray data = root.value(QLatin1String("data")).toArray();
    const QJsonArray included = root.value(QLatin1String("included")).toArray();
    // Both sides are lowercased, so Acme/Shop matches acme/shop.
    const QString wanted = repo.toLower();
    for (const QJsonValue& app : data) {
        const QJsonValue fullName = at(app, {"attributes", "repository", "full_name"});
        if (!fullName.isString() || fullName.toString().toLower() != wanted) continue;
        std::optional<QString> environment;
        // The default environment is preferred; without one, the first listed environment is used
        // if it has a text id.
        const QJsonValue def = at(app, {"relationships", "defaultEnvironment", "data", "id"});
        if (def.isString()) {
            environment = def.toString();
        } else {
            const QJsonArray all = at(app, {"relationships", "environments", "data"}).toArray();
            if (!all.isEmpty() && all.first().toObject().value(QLatin1String("id")).isString())
                environment = all.first().toObject().value(QLatin1String("id")).toString();
        }
        // An application whose environment or domain is not found is still a match; its url just
        // stays at the default.
        CloudApplicationMatch match;
        if (environment) {
            for (const QJsonValue& item : included) {
                const QJsonObject o = item.toObject();
                // The type is compared as well as the id, because resources of different types in
                // `included` may share an id.
                if (o.value(QLatin1String("type")) != QLatin1String("environments")) continue;
                if (o.value(QLatin1String("id")) != *environment) continue;
                const QString vanity = at(o, {"attributes", "vanity_domain"}).toString();
                if (!vanity.isEmpty())
                    match.url = vanity.startsWith(QLatin1String("http")) ? vanity : QStringLiteral("https://") + vanity;
                break;
            }
        }
        return match;
    }
    return std::nullopt;
}

// Tries the tokens in order, one request at a time. `done` is called with the first match, or with
// nullopt once the tokens run out, but not at all after a cancellation.
void CloudCli::resolveApplication(const QString& base, const QStringList& tokens, const QString& repo,
                                  const RequestOwner& owner,
                                  std::function<void(std::optional<CloudApplicationMatch>)> done)
{
    const QUrl url(base + QStringLiteral("/api/applications?include=environments"));
    // Checked before a token is attached to the request. In this case `done` runs before the
    // function returns, so callers must be ready for an immediate answer.
    if (tokens.isEmpty() || !CloudEndpoints::isAllowed(url)) {
        done(std::nullopt);
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + tokens.first().toUtf8());
    request.setRawHeader("Accept", "application/vnd.api+json");
    HttpOptions options;
    options.timeoutMs = 15000;
    options.owner = owner;
    // The captures are copies because the reply may arrive after this function has returned.
    // `rest` holds the tokens after the first: with three tokens, two are left for the next round,
    // so the recursion ends.
    HttpExchange::start(request, "GET", {}, options, [=, rest = tokens.mid(1)](const HttpReply& reply) mutable {
        // The window that asked has gone: nobody is told, nothing is decided.
        if (reply.failure == HttpFailure::Cancelled) return;
        std::optional<CloudApplicationMatch> match;
        // Any other status leaves `match` empty, so a refused token is treated like one whose
        // applications do not include the repository, and the next token is tried.
        if (reply.status >= 200 && reply.status < 300)
            match = findApplication(QJsonDocument::fromJson(reply.body), repo);
        if (match || rest.isEmpty()) done(match);
        else resolveApplication(base, rest, repo, owner, std::move(done));
    });
}

} // namespace zenk::cloud
