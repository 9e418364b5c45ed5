#pragma once

#include "integrations/oauth/HttpExchange.h"
#include "sites/LinkedRemoteSite.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <memory>
#include <optional>

namespace zenk {

using PlumetError = RemoteSiteError;

// One Plumet environment as the service describes it; `env` (its variables) is loaded
// on demand and changes on the main thread only.
class PlumetSite : public QObject, public RemoteSite
{
    Q_OBJECT
public:
    explicit PlumetSite(const QJsonObject &json, QObject *parent = nullptr);

    qint64 id = 0;
    qint64 projectId = 0;
    QString name;
    QString url;              // "https://" + vanity domain
    QString lastDeployedAt;   // as the service wrote it, or "Unknown"

    QString env() const { return m_env; }
    void setEnv(const QString &env);

signals:
    void envChanged();

private:
    QString m_env;
};

// The link of a local site to one environment of its Plumet project.
struct PlumetLink
{
    QString name;
    qint64 environmentId = 0;
    qint64 projectId = 0;
    // "<environment>-<project>": the link's identity (the name takes no part).
    QString id() const { return QStringLiteral("%1-%2").arg(environmentId).arg(projectId); }
    bool operator==(const PlumetLink &other) const { return id() == other.id(); }
};

// The Plumet client. It has no sign-in of its own: the token and team come from the
// Plumet tool's ~/.torvane-plumet/config.json and the project id from the project's
// plumet.yml, both only read. Requests wait for their answer on the calling thread.
class Plumet : public QObject, public RetrievesLinkedRemoteSitesProtocol
{
    Q_OBJECT
public:
    static Plumet &shared();
    explicit Plumet(const QUrl &host, QObject *parent = nullptr);

    using Result = std::expected<QJsonValue, PlumetError>;

    QUrl apiBase() const;
    // The environment's page on the dashboard (the name percent-encoded).
    QUrl dashboardUrl(const PlumetSite &site) const;
    // A path segment: the environment name, percent-encoded.
    static QString segment(const QString &name);

    // The project id of plumet.yml's text: the first line holding "id:", without every
    // "id: " and outer blanks, read as a decimal integer.
    static std::optional<qint64> projectIdFromText(const QString &text);
    // "team" only as a JSON string of a decimal integer.
    static std::optional<qint64> teamFromJson(const QJsonValue &value);

    // One request, asynchronous on the calling thread (the main thread): `done` once, or
    // never when the owner goes first.
    void requestAsync(const QString &path, const QByteArray &method, const RequestOwner &owner,
                      std::function<void(const Result &)> done);
    // Time limit and repeats of every request (tests shorten them).
    void setHttpOptions(const HttpOptions &options) { m_http = options; }

    void linkedRemoteSites(const KestroSite &site, QObject *owner, Listed done) override;
    // The project's environments, asynchronously on the main thread: `done` once (an
    // empty list when the project is not set up or the listing failed), or never when
    // the owner goes first.
    void linkedSites(const QString &projectFolder, const RequestOwner &owner, Listed done);
    AnyLinkedRemoteSite wrap(const PlumetLink &link);
    using EnvironmentLoaded = std::expected<std::shared_ptr<PlumetSite>, PlumetError>;
    void loadEnvironment(qint64 id, qint64 projectId, const RequestOwner &owner,
                         std::function<void(const EnvironmentLoaded &)> done);
    // Loads the variables into the site's `env`, asynchronously on the main thread.
    void loadEnvironmentVariables(const std::shared_ptr<PlumetSite> &site, const RequestOwner &owner,
                                  std::function<void(const std::expected<void, PlumetError> &)> done);

    std::optional<QString> token() const;
    std::optional<qint64> team() const;
    std::optional<qint64> project() const;

private:
    std::optional<QNetworkRequest> prepare(const QString &path) const;
    static Result answer(const HttpReply &reply);

    QUrl m_host;
    HttpOptions m_http;
    mutable QMutex m_mutex;
    std::optional<QString> m_token;
    std::optional<qint64> m_team;
    std::optional<qint64> m_project;
};

} // namespace zenk
