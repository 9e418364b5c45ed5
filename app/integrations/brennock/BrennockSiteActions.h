#pragma once

#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockRecords.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// What a Brennock site offers beyond its tabs: a deployment followed by a status poll
// that ends with a notice, push-to-deploy with the site's refresh, and the remote
// framework's `about` output. Everything runs on the main thread and holds no thread
// while the service answers. The actions own their requests: when they are destroyed (the
// window that offers them closes) every request in flight is aborted, the poll stops, and
// no `done` is called, so nothing is reported and nothing changes.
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

    // Whether the action succeeded (a failure is printed).
    using Done = std::function<void(bool ok)>;
    using AboutDone = std::function<void(const QVariantMap &)>;

    // POSTs a deployment; on success starts the poll (and `deploying`).
    void deploy(const std::shared_ptr<BrennockSite> &site, Done done = {});
    // Reads the site again and overwrites its changeable settings.
    void refreshSiteStatus(const std::shared_ptr<BrennockSite> &site, Done done = {});
    // POST (on) or DELETE (off), then the refresh.
    void setPushToDeploy(const std::shared_ptr<BrennockSite> &site, bool enabled, Done done = {});
    // Runs "php ostrel about --json" on the server; the output's top-level members.
    void loadAboutInformation(const std::shared_ptr<BrennockSite> &site, AboutDone done);

signals:
    // One check of a poll has ended (tests follow the poll with it).
    void checkFinished(int check);

private:
    void startDeploymentPolling(const std::shared_ptr<BrennockSite> &site);
    void checkDeploymentStatus(const std::shared_ptr<BrennockSite> &site);
    void applyDeploymentStatus(const std::shared_ptr<BrennockSite> &site, const QJsonObject &attributes);
    void stopTimer(const std::shared_ptr<BrennockSite> &site);
    std::optional<Brennock::CallPtr> callFor(const BrennockSite &site);
    void aboutAttempt(const Brennock::CallPtr &call, const QString &command, int attempt, const QString &gathered,
                      const AboutDone &done);
    static void tell(const Done &done, bool ok);

    Brennock &m_client;
    Notifier m_notifier;
    int m_pollInterval = 5000;
    int m_attemptDelay = 1000;
};

} // namespace zenk
