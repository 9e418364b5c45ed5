/*
 * Runs the actions on a Brennock site as chains of asynchronous requests, each step started from
 * the answer to the one before. A deployment starts a repeating check that first waits for the
 * site's last deployment to change, then reads the deployment status until it is finished or the
 * checks run out. The poll's state (timer, count, running flag, earlier deployment) lives on the
 * site object, so a new deployment of the same site replaces the poll before it. The `about`
 * output is fetched by starting a remote command and looking at it repeatedly.
 */
#include "integrations/brennock/BrennockSiteActions.h"

#include "desktop/DesktopNotifications.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/LenientJson.h"

#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace zenk {

namespace {

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Each missing level, including a missing body, gives an empty object, so callers can read members
// without checks and get empty values.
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
    // `m_notifier` is called without a check when a deployment finishes, so an empty one must be
    // replaced here; calling an empty std::function throws.
    if (!m_notifier)
        m_notifier = [](const QString &title, const QString &body) { DesktopNotifications::shared().post(title, body, {}); };
}

std::optional<Brennock::CallPtr> BrennockSiteActions::callFor(const BrennockSite &site)
{
    // Every request of these actions ends when they go (the window that offers them closes).
    auto call = m_client.callFor(site, RequestOwner(this));
    if (!call) {
        printLine(brennockError::invalidIntegration().displayText());
        return std::nullopt;
    }
    // Shared, because the callbacks of one action, such as the repeated looks at a command, go on
    // using the same call after this function has returned.
    return std::make_shared<BrennockCall>(*call);
}

void BrennockSiteActions::deploy(const std::shared_ptr<BrennockSite> &site, Done done)
{
    const auto call = callFor(*site);
    if (!call)
        return tell(done, false);
    m_client.siteRequestAsync(*call, QStringLiteral("servers/%1/sites/%2/deployments").arg(site->server.id).arg(site->id),
                              "POST", std::nullopt, true, [this, site, done](const Brennock::Result &answer) {
        if (!answer) {
            printLine(answer.error().displayText());
            return tell(done, false);
        }
        // The poll starts only once the service has accepted the deployment, so a refused one
        // leaves an earlier poll and the `deploying` state untouched.
        startDeploymentPolling(site);
        site->setDeploying(true);
        tell(done, true);
    });
}

void BrennockSiteActions::tell(const Done &done, bool ok)
{
    if (done)
        done(ok);
}

void BrennockSiteActions::stopTimer(const std::shared_ptr<BrennockSite> &site)
{
    // The timer may be the one whose timeout is being handled right now, so it is deleted later
    // rather than here. The null pointer tells `applyDeploymentStatus` that the poll is over and
    // makes a second call harmless.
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
    // Must be taken before the first check, since the check reloads the site's last deployment and
    // the two are then compared.
    site->previousLastDeployment = site->lastDeployment();
    checkDeploymentStatus(site);
    auto *timer = new QTimer(site.get());
    timer->setInterval(m_pollInterval);
    // The timer is a child of the site. A shared pointer in its own connection would keep the site
    // alive through its timer, so the callback holds a weak one and locks it at each firing.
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
    // The first check runs at once and the others follow the timer. With 5 s between them and none
    // skipped, check 10 comes after 45 s, and the firing at 50 s counts 11, ends the poll without
    // a notice and reports 11.
    if (check > maximumChecks) {
        stopTimer(site);
        site->setDeploying(false);
        emit checkFinished(check);
        return;
    }
    site->deploymentCheckRunning = true;
    // The requests run on this thread without holding one; they end with these actions,
    // and a check cut off that way reports nothing.
    auto done = [this, site, check] {
        site->deploymentCheckRunning = false;
        emit checkFinished(check);
    };
    m_client.loadLastDeployment(site, false, RequestOwner(this), [this, site, done] {
        const auto now = site->lastDeployment();
        const auto before = site->previousLastDeployment;
        // Unchanged means that both are absent or both have the same id. With 41 before, another
        // 41 means waiting, while 42 goes on to the status. The earlier value is not updated
        // during the poll, so later checks that still see 42 read the status again.
        const bool same = (!now && !before) || (now && before && now->id == before->id);
        if (same) {
            printLine(QStringLiteral("Last deployment is still the same, waiting for new deployment to start..."));
            return done();
        }
        const auto call = callFor(*site);
        if (!call)
            return done();
        m_client.siteRequestAsync(*call, QStringLiteral("sites/%1").arg(site->id), "GET", std::nullopt, false,
                                  [this, site, done](const Brennock::Result &answer) {
            // A failed status request is only printed; `done` still clears the running flag, so
            // the next firing can check again.
            if (!answer)
                printLine(answer.error().displayText());
            else if (answer->has_value())
                applyDeploymentStatus(site, attributesOf(*answer));
            done();
        });
    });
}

void BrennockSiteActions::applyDeploymentStatus(const std::shared_ptr<BrennockSite> &site, const QJsonObject &attributes)
{
    if (!site->deploymentTimer)
        return; // the poll has ended meanwhile
    site->setDeploymentStatus(lenient::text(attributes.value(QStringLiteral("deployment_status"))));
    const QString status = site->deploymentStatus();
    // A missing or null status reads as "" and counts as finished, like "deployed". Any other text
    // leaves the timer running, so the poll goes on until a later check or the limit ends it.
    if (status == QLatin1String("deployed") || status.isEmpty()) {
        site->setDeploying(false);
        stopTimer(site);
        m_notifier(QStringLiteral("Torvane Brennock"), site->name + QStringLiteral(" has been deployed successfully."));
    }
}

void BrennockSiteActions::refreshSiteStatus(const std::shared_ptr<BrennockSite> &site, Done done)
{
    const auto call = callFor(*site);
    if (!call)
        return tell(done, false);
    m_client.siteRequestAsync(*call, QStringLiteral("sites/%1").arg(site->id), "GET", std::nullopt, true,
                              [site, done](const Brennock::Result &answer) {
        if (!answer) {
            printLine(answer.error().displayText());
            return tell(done, false);
        }
        // A success without a body changes nothing on the site and is still reported as true.
        if (answer->has_value()) {
            const QJsonObject data = answer->value().toObject().value(QStringLiteral("data")).toObject();
            site->applySiteAttributes(data);
            site->setDeploymentStatus(
                lenient::text(data.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("deployment_status"))));
        }
        tell(done, true);
    });
}

void BrennockSiteActions::setPushToDeploy(const std::shared_ptr<BrennockSite> &site, bool enabled, Done done)
{
    const auto call = callFor(*site);
    if (!call)
        return tell(done, false);
    m_client.siteRequestAsync(
        *call, QStringLiteral("servers/%1/sites/%2/deployments/push-to-deploy").arg(site->server.id).arg(site->id),
        enabled ? "POST" : "DELETE", std::nullopt, true, [this, site, done](const Brennock::Result &answer) {
            if (!answer) {
                printLine(answer.error().displayText());
                return tell(done, false);
            }
            // The site's settings are not touched here; they change from the refresh's answer.
            // `done` therefore reports the refresh, and may get false although the switch itself
            // was accepted.
            refreshSiteStatus(site, done);
        });
}

// `done` is called directly, not through `tell`, so it must not be empty. It gets an empty map
// when the command could not be started.
void BrennockSiteActions::loadAboutInformation(const std::shared_ptr<BrennockSite> &site, AboutDone done)
{
    const auto call = callFor(*site);
    if (!call)
        return done({});
    const QString commands = QStringLiteral("servers/%1/sites/%2/commands").arg(site->server.id).arg(site->id);
    m_client.siteRequestAsync(*call, commands, "POST", QJsonObject{{"command", "php ostrel about --json"}}, true,
                              [this, call = *call, commands, done](const Brennock::Result &created) {
        if (!created)
            printLine(created.error().displayText());
        if (!created || !created->has_value())
            return done({});
        // The id may come as a number or as text: 7 and "7" both lead to ".../commands/7".
        const qint64 id = lenient::integer(created->value().toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("id")));
        aboutAttempt(call, commands + QStringLiteral("/%1").arg(id), 1, {}, done);
    });
}

// One look at the command: its state, then its output. A finished command's output is the
// answer; otherwise the next look follows after the attempt delay, and the last attempt
// gives what it (or, when it failed, the last look that worked) read.
void BrennockSiteActions::aboutAttempt(const Brennock::CallPtr &call, const QString &command, int attempt,
                                       const QString &gathered, const AboutDone &done)
{
    // Output that is not a JSON object gives an empty map; the raw text is printed first in either
    // case.
    auto settle = [done](const QString &result) {
        printLine(result);
        done(QJsonDocument::fromJson(result.toUtf8()).object().toVariantMap());
    };
    // The limit is tested after the delay, so the fifth look is also followed by a wait before its
    // result is given. If look 2 read some text and looks 3 to 5 fail, that text is passed along
    // and becomes the answer.
    auto next = [this, call, command, attempt, done, settle](const QString &result, const QString &kept) {
        QTimer::singleShot(m_attemptDelay, this, [this, call, command, attempt, done, settle, result, kept] {
            if (attempt == maximumAttempts)
                return settle(result);
            aboutAttempt(call, command, attempt + 1, kept, done);
        });
    };
    // The state is asked for before the output on purpose: output read after "finished" is
    // complete, whereas the other order could pair partial output with a finished state.
    m_client.siteRequestAsync(call, command, "GET", std::nullopt, true,
                              [this, call, command, gathered, settle, next](const Brennock::Result &state) {
        if (!state)
            return next(gathered, gathered);
        m_client.siteRequestAsync(call, command + QStringLiteral("/output"), "GET", std::nullopt, true,
                                  [state, gathered, settle, next](const Brennock::Result &output) {
            if (!output)
                return next(gathered, gathered);
            const QString text = lenient::text(attributesOf(*output).value(QStringLiteral("output")));
            if (state->has_value() && lenient::text(attributesOf(*state).value(QStringLiteral("status"))) == QLatin1String("finished"))
                return settle(text);
            next(text, text);
        });
    });
}

} // namespace zenk
