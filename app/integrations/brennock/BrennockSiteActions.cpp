#include "integrations/brennock/BrennockSiteActions.h"

#include "desktop/DesktopNotifications.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/LenientJson.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <cstdio>

namespace zenk {

namespace {

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QJsonObject attributesOf(const Brennock::Document &document)
{
    return document ? document->toObject()
                          .value(QStringLiteral("data"))
                          .toObject()
                          .value(QStringLiteral("attributes"))
                          .toObject()
                    : QJsonObject();
}

} // namespace

BrennockSiteActions::BrennockSiteActions(Brennock &client, Notifier notifier, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_notifier(std::move(notifier))
{
    if (!m_notifier)
        m_notifier = [](const QString &title, const QString &body) { DesktopNotifications::shared().post(title, body, {}); };
}

bool BrennockSiteActions::deploy(const std::shared_ptr<BrennockSite> &site)
{
    auto call = m_client.callFor(*site);
    if (!call) {
        printLine(brennockError::invalidIntegration().displayText());
        return false;
    }
    const auto answer = m_client.siteRequest(
        *call, QStringLiteral("servers/%1/sites/%2/deployments").arg(site->server.id).arg(site->id), "POST", std::nullopt, true);
    if (!answer) {
        printLine(answer.error().displayText());
        return false;
    }
    QMetaObject::invokeMethod(this, [this, site] {
        startDeploymentPolling(site);
        site->setDeploying(true);
    }, Qt::QueuedConnection);
    return true;
}

void BrennockSiteActions::stopTimer(const std::shared_ptr<BrennockSite> &site)
{
    if (site->deploymentTimer) {
        site->deploymentTimer->stop();
        site->deploymentTimer->deleteLater();
        site->deploymentTimer = nullptr;
    }
}

void BrennockSiteActions::startDeploymentPolling(const std::shared_ptr<BrennockSite> &site)
{
    stopTimer(site);
    site->numDeploymentChecks = 0;
    site->previousLastDeployment = site->lastDeployment();
    checkDeploymentStatus(site);
    auto *timer = new QTimer(site.get());
    timer->setInterval(m_pollInterval);
    std::weak_ptr<BrennockSite> weak = site;
    connect(timer, &QTimer::timeout, this, [this, weak] {
        if (auto alive = weak.lock()) {
            printLine(QStringLiteral("Checking deployment status..."));
            checkDeploymentStatus(alive);
        }
    });
    site->deploymentTimer = timer;
    timer->start();
}

// On the main thread: the count, then the network work in the pool, then the comparison
// and the status back here behind the reload's publication. A firing that comes while the
// previous check still waits for the service is skipped (and not counted), so checks never
// overlap and a finished deployment is announced once.
void BrennockSiteActions::checkDeploymentStatus(const std::shared_ptr<BrennockSite> &site)
{
    if (site->deploymentCheckRunning)
        return;
    const int check = ++site->numDeploymentChecks;
    if (check > maximumChecks) {
        stopTimer(site);
        site->setDeploying(false);
        emit checkFinished(check);
        return;
    }
    site->deploymentCheckRunning = true;
    QPointer<BrennockSiteActions> self(this);
    Brennock *client = &m_client;
    auto onMain = [self](std::function<void(BrennockSiteActions *)> step) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, step] {
            if (self)
                step(self.data());
        }, Qt::QueuedConnection);
    };
    auto done = [site, check](BrennockSiteActions *actions) {
        site->deploymentCheckRunning = false;
        emit actions->checkFinished(check);
    };
    QThreadPool::globalInstance()->start([site, client, onMain, done] {
        client->loadLastDeployment(site, false);
        onMain([site, client, onMain, done](BrennockSiteActions *actions) {
            const auto now = site->lastDeployment();
            const auto before = site->previousLastDeployment;
            const bool same = (!now && !before) || (now && before && now->id == before->id);
            if (same) {
                printLine(QStringLiteral("Last deployment is still the same, waiting for new deployment to start..."));
                done(actions);
                return;
            }
            QThreadPool::globalInstance()->start([site, client, onMain, done] {
                auto call = client->callFor(*site);
                const auto answer = call ? client->siteRequest(*call, QStringLiteral("sites/%1").arg(site->id), "GET",
                                                               std::nullopt, false)
                                         : Brennock::Result(std::unexpected(brennockError::invalidIntegration()));
                onMain([site, answer, done](BrennockSiteActions *actions) {
                    if (!answer)
                        printLine(answer.error().displayText());
                    else if (answer->has_value())
                        actions->applyDeploymentStatus(site, attributesOf(*answer));
                    done(actions);
                });
            });
        });
    });
}

void BrennockSiteActions::applyDeploymentStatus(const std::shared_ptr<BrennockSite> &site, const QJsonObject &attributes)
{
    if (!site->deploymentTimer)
        return; // the poll has ended meanwhile
    site->setDeploymentStatus(lenient::text(attributes.value(QStringLiteral("deployment_status"))));
    const QString status = site->deploymentStatus();
    if (status == QLatin1String("deployed") || status.isEmpty()) {
        site->setDeploying(false);
        stopTimer(site);
        m_notifier(QStringLiteral("Torvane Brennock"), site->name + QStringLiteral(" has been deployed successfully."));
    }
}

bool BrennockSiteActions::refreshSiteStatus(const std::shared_ptr<BrennockSite> &site)
{
    auto call = m_client.callFor(*site);
    if (!call) {
        printLine(brennockError::invalidIntegration().displayText());
        return false;
    }
    const auto answer = m_client.siteRequest(*call, QStringLiteral("sites/%1").arg(site->id), "GET", std::nullopt, true);
    if (!answer) {
        printLine(answer.error().displayText());
        return false;
    }
    if (!answer->has_value())
        return true;
    const QJsonObject data = answer->value().toObject().value(QStringLiteral("data")).toObject();
    QMetaObject::invokeMethod(site.get(), [site, data] {
        site->applySiteAttributes(data);
        site->setDeploymentStatus(lenient::text(data.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("deployment_status"))));
    }, Qt::QueuedConnection);
    return true;
}

bool BrennockSiteActions::setPushToDeploy(const std::shared_ptr<BrennockSite> &site, bool enabled)
{
    auto call = m_client.callFor(*site);
    if (!call) {
        printLine(brennockError::invalidIntegration().displayText());
        return false;
    }
    const auto answer = m_client.siteRequest(
        *call, QStringLiteral("servers/%1/sites/%2/deployments/push-to-deploy").arg(site->server.id).arg(site->id),
        enabled ? "POST" : "DELETE", std::nullopt, true);
    if (!answer) {
        printLine(answer.error().displayText());
        return false;
    }
    return refreshSiteStatus(site);
}

QVariantMap BrennockSiteActions::loadAboutInformation(const std::shared_ptr<BrennockSite> &site)
{
    auto call = m_client.callFor(*site);
    if (!call) {
        printLine(brennockError::invalidIntegration().displayText());
        return {};
    }
    const QString commands = QStringLiteral("servers/%1/sites/%2/commands").arg(site->server.id).arg(site->id);
    const auto created = m_client.siteRequest(*call, commands, "POST",
                                              QJsonObject{{"command", "php ostrel about --json"}}, true);
    if (!created) {
        printLine(created.error().displayText());
        return {};
    }
    if (!created->has_value())
        return {};
    const qint64 id = lenient::integer(created->value().toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("id")));
    const QString command = commands + QStringLiteral("/%1").arg(id);
    QString gathered;
    QString result;
    for (int attempt = 1;; ++attempt) {
        const auto state = m_client.siteRequest(*call, command, "GET", std::nullopt, true);
        const auto output = state ? m_client.siteRequest(*call, command + QStringLiteral("/output"), "GET", std::nullopt, true)
                                  : Brennock::Result(std::unexpected(state.error()));
        if (state && output) {
            const QString text = lenient::text(attributesOf(*output).value(QStringLiteral("output")));
            if (state->has_value() && lenient::text(attributesOf(*state).value(QStringLiteral("status"))) == QLatin1String("finished")) {
                result = text;
                break;
            }
            QThread::msleep(static_cast<unsigned long>(m_attemptDelay));
            if (attempt == maximumAttempts) {
                result = text;
                break;
            }
            gathered = text;
        } else {
            QThread::msleep(static_cast<unsigned long>(m_attemptDelay));
            if (attempt == maximumAttempts) {
                result = gathered;
                break;
            }
        }
    }
    printLine(result);
    return QJsonDocument::fromJson(result.toUtf8()).object().toVariantMap();
}

} // namespace zenk
