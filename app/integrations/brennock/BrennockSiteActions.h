#pragma once

#include "integrations/brennock/BrennockRecords.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zenk {

class Brennock;

// What a Brennock site offers beyond its tabs: a deployment followed by a status poll
// that ends with a notice, push-to-deploy with the site's refresh, and the remote
// framework's `about` output. Requests wait for their answers on the calling thread
// (call these off the main thread); the poll's timer and every published change live on
// the main thread.
class BrennockSiteActions : public QObject
{
    Q_OBJECT
public:
    using Notifier = std::function<void(const QString &title, const QString &body)>;

    // With no notifier the desktop's notification server is used.
    explicit BrennockSiteActions(Brennock &client, Notifier notifier = {}, QObject *parent = nullptr);

    // 5 s between checks and 1 s between command attempts, unless a test says otherwise.
    void setPollInterval(int milliseconds) { m_pollInterval = milliseconds; }
    void setAttemptDelay(int milliseconds) { m_attemptDelay = milliseconds; }
    static constexpr int maximumChecks = 10;
    static constexpr int maximumAttempts = 5;

    // POSTs a deployment; on success starts the poll (and `deploying`). False on failure
    // (printed).
    bool deploy(const std::shared_ptr<BrennockSite> &site);
    // Reads the site again and overwrites its changeable settings.
    bool refreshSiteStatus(const std::shared_ptr<BrennockSite> &site);
    // POST (on) or DELETE (off), then the refresh.
    bool setPushToDeploy(const std::shared_ptr<BrennockSite> &site, bool enabled);
    // Runs "php ostrel about --json" on the server; the output's top-level members.
    QVariantMap loadAboutInformation(const std::shared_ptr<BrennockSite> &site);

signals:
    // One check of a poll has ended (tests follow the poll with it).
    void checkFinished(int check);

private:
    void startDeploymentPolling(const std::shared_ptr<BrennockSite> &site);
    void checkDeploymentStatus(const std::shared_ptr<BrennockSite> &site);
    void applyDeploymentStatus(const std::shared_ptr<BrennockSite> &site, const QJsonObject &attributes);
    void stopTimer(const std::shared_ptr<BrennockSite> &site);

    Brennock &m_client;
    Notifier m_notifier;
    int m_pollInterval = 5000;
    int m_attemptDelay = 1000;
};

} // namespace zenk
