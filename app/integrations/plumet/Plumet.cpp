/*
 * Talks to the Plumet API on behalf of a local project. linkedSites reads the project id from the
 * project's plumet.yml and the token and team from a config file in the home directory, stores
 * them, and lists the environments as links that can later load themselves in full. Requests pass
 * through requestAsync, which builds them with prepare and turns the reply into a JSON value or an
 * error with answer. Later loads reuse the stored token, so until a listing has stored one they
 * are sent with an empty token.
 */
#include "integrations/plumet/Plumet.h"

#include "integrations/brennock/LenientJson.h"
#include "integrations/oauth/HttpExchange.h"
#include "integrations/oauth/ServiceHosts.h"
#include "platform/MainThread.h"
#include "sites/KestroSite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <cstdio>

namespace zenk {

namespace {

const QString communicationError = QStringLiteral("There was an error communicating with the Plumet API.");

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

std::optional<qint64> decimal(const QString &text)
{
    // The pattern is needed as well as toLongLong, which ignores blanks around the number: " 42"
    // would convert there but is refused here.
    static const QRegularExpression pattern(QStringLiteral("^[-+]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text that fits the pattern can still overflow 64 bits, as 9223372036854775808 does; ok is
    // then false and there is no value.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Integers as the Plumet answers are read: numbers, decimal text, 1/0 for Booleans.
qint64 integerOf(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    return lenient::integer(value);
}

PlumetError plumetError(RemoteSiteError::Case errorCase, const QString &text = {})
{
    return PlumetError{RemoteSiteError::Service::Plumet, errorCase, text};
}

std::expected<QByteArray, QString> readText(const QString &path)
{
    QFile file(path);
    // Checked apart from open so that a missing file is reported by its bare name; other failures
    // carry the system's own text.
    if (!file.exists())
        return std::unexpected(QStringLiteral("The file \u201c%1\u201d doesn\u2019t exist.").arg(QFileInfo(path).fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    return file.readAll();
}

} // namespace

PlumetSite::PlumetSite(const QJsonObject &json, QObject *parent)
    : QObject(parent)
{
    id = integerOf(json.value(QStringLiteral("id")));
    projectId = integerOf(json.value(QStringLiteral("project_id")));
    name = lenient::text(json.value(QStringLiteral("name")));
    url = QStringLiteral("https://") + lenient::text(json.value(QStringLiteral("vanity_domain")));
    // A missing or null latest_deployment becomes an empty object, which has no created_at, so the
    // date ends up as "Unknown".
    const QJsonObject latest = json.value(QStringLiteral("latest_deployment")).toObject();
    lastDeployedAt = latest.contains(QStringLiteral("created_at")) ? lenient::text(latest.value(QStringLiteral("created_at")))
                                                                   : QStringLiteral("Unknown");
}

void PlumetSite::setEnv(const QString &env)
{
    m_env = env;
    // Emitted even when the text is the same as before, so a reload always reaches the listeners.
    emit envChanged();
}

Plumet &Plumet::shared()
{
    // The host is looked up at the first call only, so a later change of the setting does not
    // reach this instance. It is never deleted, so callbacks that hold a pointer to it stay valid.
    static Plumet *instance = new Plumet(ServiceHosts::current().plumet);
    return *instance;
}

Plumet::Plumet(const QUrl &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
}

QUrl Plumet::apiBase() const
{
    QUrl base = m_host;
    base.setPath(base.path() + QStringLiteral("/api/"));
    return base;
}

QString Plumet::segment(const QString &name)
{
    // Slashes are encoded too, so "feature/a" becomes "feature%2Fa" and stays a single segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QUrl Plumet::dashboardUrl(const PlumetSite &site) const
{
    // The encoded name goes in last: the "%2F" of an encoded slash would otherwise be taken for
    // the place marker %2 by the next arg call.
    return QUrl(m_host.toString() + QStringLiteral("/app/projects/%1/environments/%2/overview")
                                        .arg(site.projectId)
                                        .arg(segment(site.name)));
}

std::optional<qint64> Plumet::projectIdFromText(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("id:")))
            continue;
        QString rest = line;
        // Only "id:" followed by a blank is removed: "id: 42" leaves "42", while "id:42" stays
        // whole and gives no number.
        rest.remove(QStringLiteral("id: "));
        // Blanks and tabs only: a carriage return stays and spoils the number.
        qsizetype start = 0, end = rest.size();
        while (start < end && (rest[start] == QLatin1Char(' ') || rest[start] == QLatin1Char('\t')))
            ++start;
        while (end > start && (rest[end - 1] == QLatin1Char(' ') || rest[end - 1] == QLatin1Char('\t')))
            --end;
        // The first matching line decides, even when it holds no number; later lines are not
        // tried.
        return decimal(rest.mid(start, end - start));
    }
    return std::nullopt;
}

std::optional<qint64> Plumet::teamFromJson(const QJsonValue &value)
{
    return value.isString() ? decimal(value.toString()) : std::nullopt;
}

// The getters return copies made under the lock, so a caller keeps its value while linkedSites
// stores new ones.
std::optional<QString> Plumet::token() const
{
    QMutexLocker lock(&m_mutex);
    return m_token;
}

std::optional<qint64> Plumet::team() const
{
    QMutexLocker lock(&m_mutex);
    return m_team;
}

std::optional<qint64> Plumet::project() const
{
    QMutexLocker lock(&m_mutex);
    return m_project;
}

std::optional<QNetworkRequest> Plumet::prepare(const QString &path) const
{
    // Parsed as already encoded text, so the escapes made by segment are kept and not encoded a
    // second time.
    const QUrl url = QUrl::fromEncoded((apiBase().toString() + path).toUtf8());
    // The token is attached only after this check that the finished URL still has the scheme, host
    // and port of the API.
    if (!url.isValid() || !ServiceHosts::sameOrigin(url, apiBase()))
        return std::nullopt;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token().value_or(QString()).toUtf8());
    return request;
}

Plumet::Result Plumet::answer(const HttpReply &reply)
{
    if (reply.status == 401)
        return std::unexpected(plumetError(RemoteSiteError::Case::Unauthorized));
    if (reply.status >= 200 && reply.status <= 299) {
        // These two statuses have no body by definition, so an empty one counts as success with a
        // null value. An empty body with another 2xx status ends as an error below.
        if (reply.body.isEmpty() && (reply.status == 204 || reply.status == 205))
            return QJsonValue(QJsonValue::Null);
        QJsonParseError error{};
        // The brackets turn a bare value such as 5 into a one-element array, as a JSON document is
        // otherwise an object or an array. The size check then refuses an empty body (no elements)
        // and "1,2" (two).
        const QJsonDocument document = QJsonDocument::fromJson("[" + reply.body + "]", &error);
        if (error.error == QJsonParseError::NoError && document.array().size() == 1)
            return document.array().first();
    }
    if (reply.status == 404)
        return std::unexpected(plumetError(RemoteSiteError::Case::ApiError, QStringLiteral("The resource was not found.")));
    // A 2xx reply with an unreadable body also gets here; the general message serves when there is
    // no failure text.
    if (const QString failure = describeHttpFailure(QStringLiteral("Plumet API"), reply); !failure.isEmpty())
        return std::unexpected(plumetError(RemoteSiteError::Case::ApiError, failure));
    return std::unexpected(plumetError(RemoteSiteError::Case::ApiError, communicationError));
}

void Plumet::requestAsync(const QString &path, const QByteArray &method, const RequestOwner &owner,
                          std::function<void(const Result &)> done)
{
    const auto request = prepare(path);
    // Here done runs before requestAsync returns, so callers must be ready for an immediate
    // answer.
    if (!request)
        return done(std::unexpected(plumetError(RemoteSiteError::Case::ApiError, communicationError)));
    // A copy, so that the owner applies to this request and the shared options stay as they are.
    HttpOptions options = m_http;
    options.owner = owner;
    HttpExchange::start(*request, method, {}, options, [done = std::move(done)](const HttpReply &reply) {
        // The owner has gone: there is nobody to tell.
        if (reply.failure != HttpFailure::Cancelled)
            done(answer(reply));
    });
}

void Plumet::linkedRemoteSites(const KestroSite &site, QObject *owner, Listed done)
{
    linkedSites(site.path(), owner ? RequestOwner(owner) : RequestOwner(), std::move(done));
}

// Both files are read again at each call, so changes to them are picked up. When either can't be
// read, the call ends before the stored values are touched.
void Plumet::linkedSites(const QString &projectFolder, const RequestOwner &owner, Listed done)
{
    const QString projectFile = QDir(projectFolder).filePath(QStringLiteral("plumet.yml"));
    const QString configFile = QDir::homePath() + QStringLiteral("/.torvane-plumet/config.json");
    const auto project = readText(projectFile);
    if (!project) {
        printLine(QStringLiteral("Error: ") + project.error());
        return done({});
    }
    const auto config = readText(configFile);
    if (!config) {
        printLine(QStringLiteral("Error: ") + config.error());
        return done({});
    }
    // Broken JSON gives an empty object here, so it is handled like a config without team and
    // token.
    const QJsonObject settings = QJsonDocument::fromJson(*config).object();
    const auto team = teamFromJson(settings.value(QStringLiteral("team")));
    const QJsonValue token = settings.value(QStringLiteral("token"));
    const auto projectId = projectIdFromText(QString::fromUtf8(*project));
    {
        QMutexLocker lock(&m_mutex);
        // A missing or unreadable team keeps the one stored earlier, while token and project are
        // replaced even by nothing. The listing can therefore go on after "Conversion failed" if
        // an earlier call stored a team.
        if (team)
            m_team = team;
        m_token = token.isString() ? std::optional<QString>(token.toString()) : std::nullopt;
        m_project = projectId;
    }
    if (!team)
        printLine(QStringLiteral("Conversion failed"));
    // The stored values are tested, not the local ones; "this->" is needed because the locals
    // token and team hide the methods.
    if (!this->token() || !this->team() || !projectId)
        return done({});
    // The callback calls wrap through this, so the client must outlive the request.
    requestAsync(QStringLiteral("projects/%1/environments").arg(*projectId), "GET", owner,
                 [this, done = std::move(done)](const Result &answer) {
        if (!answer) {
            printLine(QStringLiteral("Error: ") + answer.error().displayText());
            return done({});
        }
        QList<AnyLinkedRemoteSite> links;
        // An answer that is not an array gives no elements, and so an empty list and no error.
        for (const QJsonValue &element : answer->toArray()) {
            const QJsonObject environment = element.toObject();
            links.append(wrap(PlumetLink{lenient::text(environment.value(QStringLiteral("name"))),
                                         integerOf(environment.value(QStringLiteral("id"))),
                                         integerOf(environment.value(QStringLiteral("project_id")))}));
        }
        done(links);
    });
}

// The functions carry their own copy of the link but only a plain pointer to the client, which
// must outlive every link. Environment 7 of project 3 gets the id "7-3".
AnyLinkedRemoteSite Plumet::wrap(const PlumetLink &link)
{
    AnyLinkedRemoteSite any;
    any.getType = [] { return QStringLiteral("plumet"); };
    any.getName = [link] { return link.name; };
    any.getId = [link] { return QVariant(link.id()); };
    any.loadRemoteSite = [this, link](QObject *owner, AnyLinkedRemoteSite::Loaded done) {
        loadEnvironment(link.environmentId, link.projectId, owner ? RequestOwner(owner) : RequestOwner(),
                        [done](const EnvironmentLoaded &loaded) {
            if (!loaded)
                return done(std::unexpected(loaded.error()));
            done(std::static_pointer_cast<RemoteSite>(*loaded));
        });
    };
    return any;
}

void Plumet::loadEnvironment(qint64 id, qint64 projectId, const RequestOwner &owner,
                             std::function<void(const EnvironmentLoaded &)> done)
{
    requestAsync(QStringLiteral("projects/%1/environments/%2").arg(projectId).arg(id), "GET", owner,
                 [done = std::move(done)](const Result &answer) {
        if (!answer)
            return done(std::unexpected(answer.error()));
        // An answer that is no JSON object is not an error here: the site is then built from an
        // empty object.
        done(sharedOnMainThread(new PlumetSite(answer->toObject())));
    });
}

// The callback holds the site, which therefore lives until the answer is handled. Unlike
// loadEnvironment, the path names the environment by its encoded name, not its id, and that name
// again goes in last.
void Plumet::loadEnvironmentVariables(const std::shared_ptr<PlumetSite> &site, const RequestOwner &owner,
                                      std::function<void(const std::expected<void, PlumetError> &)> done)
{
    requestAsync(QStringLiteral("projects/%1/environments/%2/variables").arg(site->projectId).arg(segment(site->name)), "GET",
                 owner, [site, done](const Result &answer) {
        if (!answer)
            return done(std::unexpected(answer.error()));
        // Filled before done runs, so the caller finds the new variables in the site.
        site->setEnv(lenient::text(answer->toObject().value(QStringLiteral("variables"))));
        done({});
    });
}

} // namespace zenk
