#pragma once

#include "sites/LinkedRemoteSite.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace zenk {

// The errors of the Brennock client are the remote-site errors of the Brennock service.
using BrennockError = RemoteSiteError;

namespace brennockError {
BrennockError invalidIntegration();   // "No Brennock organization is selected yet."
BrennockError invalidSite(const QString &text);
BrennockError apiError(const QString &text);
BrennockError unauthorized();
BrennockError scopeRejected();
BrennockError unknown();
} // namespace brennockError

struct BrennockDatabase
{
    qint64 id = 0;
    QString name;
    QString status;
    QString createdAt;
    static BrennockDatabase fromJson(const QJsonObject &data);
};

struct BrennockServer
{
    qint64 id = 0;
    QString name;
    QString size;
    QString ipAddress;
    QString databaseType;
    QString phpVersion;
    QString phpCliVersion;
    QList<BrennockDatabase> databases;
    static BrennockServer fromJson(const QJsonObject &data);
};

struct BrennockDeployment
{
    qint64 id = 0;
    QString type;
    QString commitHash;
    QString commitAuthor;
    QString commitMessage;
    QString startedAt;
    QString endedAt;
    QString status;
    QString displayableType;   // every word of `type` capitalised
    static BrennockDeployment fromJson(const QJsonObject &data);
    bool operator==(const BrennockDeployment &other) const { return id == other.id; }
};

struct BrennockOrganization
{
    QString id;    // the slug
    QString name;
    bool operator==(const BrennockOrganization &) const = default;
};

// "push to deploy" → "Push To Deploy"; "MANUAL" → "Manual".
QString capitalisedWords(const QString &text);

// One site on a Brennock server. Fixed fields come from the service's JSON; the
// published ones change on the main thread only, each with its signal.
class BrennockSite : public QObject, public RemoteSite
{
    Q_OBJECT
public:
    BrennockSite(const QJsonObject &data, const BrennockServer &server, QObject *parent = nullptr);

    qint64 id = 0;
    QString name;
    QString username;
    QString directory;
    bool wildcards = false;
    QString status;
    std::optional<QString> repository;
    std::optional<QString> repositoryProvider;
    std::optional<QString> repositoryBranch;
    std::optional<QString> repositoryStatus;
    bool quickDeploy = false;
    QString projectType;
    std::optional<QString> app;
    QString phpVersion;
    QString appStatus;
    QString webDirectory;
    BrennockServer server;
    // The organisation and account the site was loaded with; every later request of the
    // site goes with them, whatever the client's other loads do meanwhile.
    std::optional<QString> orgSlug;
    QUuid integrationId;

    // The deployment poll (BrennockSiteActions); main thread only.
    QTimer *deploymentTimer = nullptr;
    int numDeploymentChecks = 0;
    bool deploymentCheckRunning = false;
    std::optional<BrennockDeployment> previousLastDeployment;

    // Published state.
    std::optional<BrennockDeployment> lastDeployment() const { return m_lastDeployment; }
    QString lastDeploymentLog() const { return m_lastDeploymentLog; }
    QString env() const { return m_env; }
    QString deploymentScript() const { return m_deploymentScript; }
    QString deploymentStatus() const { return m_deploymentStatus; }
    bool deploying() const { return m_deploying; }

    void setLastDeployment(const std::optional<BrennockDeployment> &deployment);
    void setLastDeploymentLog(const QString &text);
    void setEnv(const QString &text);
    void setDeploymentScript(const QString &text);
    void setDeploymentStatus(const QString &text);
    void setDeploying(bool deploying);
    // Overwrites the changeable settings from a fresh site answer.
    void applySiteAttributes(const QJsonObject &data);

signals:
    void lastDeploymentChanged();
    void lastDeploymentLogChanged();
    void envChanged();
    void deploymentScriptChanged();
    void deploymentStatusChanged();
    void deployingChanged();
    void attributesChanged();

private:
    std::optional<BrennockDeployment> m_lastDeployment;
    QString m_lastDeploymentLog;
    QString m_env;
    QString m_deploymentScript;
    QString m_deploymentStatus;
    bool m_deploying = false;
};

} // namespace zenk
