/*
 * Runs cloud deploys for sites: a request from the inspector arrives at presentDeploy, which finds
 * or makes the site's controller, shows its window and starts the deploy. The controller knows
 * nothing of the application around it; it gets accounts, sign-in, runner command and link lookup
 * as callbacks that lead back here. Controllers and windows are kept in two hashes under the
 * site's path. The constructor puts hooks into shared objects, which the destructor has to take
 * out again.
 */
#include "shell/CloudWiring.h"
#include "shell/StudioShareSeams.h"

#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudDeployPopoverModel.h"
#include "integrations/cloud/CloudSignIn.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "platform/MainThread.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "shell/qml/PopoverAnchor.h"
#include "shell/qml/WindowActivation.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QThreadPool>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

namespace zenk {

using namespace cloud;

CloudWiring::CloudWiring(QQmlEngine& engine, Setup setup, QObject* parent)
    : QObject(parent), m_engine(engine), m_setup(std::move(setup))
{
    m_accounts = new IntegrationCloudAccounts(
        m_setup.integrations ? *m_setup.integrations : IntegrationViewModel::shared(), this);
    // The sign-in is handed the accounts object, so that one has to be made first. Both are
    // children of the wiring and are still alive while the destructor's body runs.
    m_signIn = new CloudSignIn(CloudEndpoints::cloudBase(), m_accounts, m_setup.openUrl, this);
    // A failed sign-in leaves the controllers waiting (the next connect starts over); the
    // reason goes to the log, never a token.
    connect(m_signIn, &CloudSignIn::finished, this, [](bool ok, const QString& message) {
        if (!ok)
            qWarning().noquote() << "[Cloud] sign-in failed:" << message;
    });
    InspectorServices::shared().presentDeploy = [this](const QString& sitePath, const QString& siteName) {
        presentDeploy(sitePath, siteName);
    };
    sitepanel::StudioSeams::cloudShip() = makeStudioCloudShip(*this);
}

CloudWiring::~CloudWiring()
{
    // The order matters. The shared hooks go first because they lead back to this object; the
    // windows go before the controllers because their models were given a controller pointer. A
    // window already gone has left a null QPointer, and deleting null does nothing.
    InspectorServices::shared().presentDeploy = nullptr;
    sitepanel::StudioSeams::cloudShip().reset();
    for (const QPointer<QObject>& window : std::as_const(m_windows))
        delete window.data();
    // Controllers are made without a parent, so they are deleted here by hand, after a run still
    // deploying has been stopped.
    for (CloudDeployController* controller : std::as_const(m_controllers)) {
        if (controller->phase() == CloudDeployController::Phase::deploying)
            controller->stop();
    }
    qDeleteAll(m_controllers);
    m_controllers.clear();
    m_signIn->cancel();
}

CloudAccounts& CloudWiring::accounts() const
{
    return *m_accounts;
}

CloudDeployController* CloudWiring::controllerFor(const QString& sitePath, const QString& siteName)
{
    // The path alone decides: a second call for the same path with another site name returns the
    // first controller, which keeps the name it was made with.
    if (CloudDeployController* existing = m_controllers.value(sitePath))
        return existing;
    CloudDeployServices services;
    services.accounts = m_accounts;
    // The callbacks capture this wiring, so a controller must not outlive it.
    services.startSignIn = [this] { m_signIn->connectAccount(); };
    services.writeConfig = [this] {
        if (const auto error = CloudCli::writeConfig(m_setup.home, m_accounts->accessTokens()))
            qWarning().noquote() << "[Cloud] the tool's configuration was not written:" << *error;
    };
    services.runnerCommand = [this](const QString& token, QString* why) -> std::optional<CloudRunnerCommand> {
        // Asked for at each run, since the port exists only while the API listens. An unset
        // callback and an empty answer both end in no command, with the reason in why if the
        // caller passed one.
        const std::optional<quint16> port = m_setup.apiPort ? m_setup.apiPort() : std::nullopt;
        if (!port) {
            if (why)
                *why = QStringLiteral("[CloudCLI] the local API is not listening, so the Cloud CLI could not ask its questions");
            return std::nullopt;
        }
        return CloudCli::runnerCommand(m_setup.binFolder, m_setup.resourcesFolder, *port, token, why, m_setup.secretFile);
    };
    services.lookUpLink = [this](const QString& path, std::function<void(bool, std::optional<QString>)> done) {
        // git answers on a worker (the deploy window opens meanwhile); the question to the
        // cloud follows on the main thread, owned by the deploy window that asked, when one is
        // open: closing it ends the lookup.
        QPointer<CloudWiring> self(this);
        QThreadPool::globalInstance()->start([self, path, done] {
            const auto repo = CloudCli::gitRemoteURL(path, CloudEndpoints::gitHost());
            runOnMain([self, path, repo, done] {
                // The wiring may have been deleted while git was running, which the QPointer shows
                // as null. That case and a folder without a usable remote both answer "not found",
                // so the asker still gets its reply.
                if (!self || !repo)
                    return done(false, std::nullopt);
                CloudCli::resolveApplication(CloudEndpoints::cloudBase(), self->m_accounts->accessTokens(), *repo,
                                             RequestOwner(self->m_windows.value(path).data()),
                                             [done](std::optional<CloudApplicationMatch> match) {
                                                 done(match.has_value(), match ? match->url : std::nullopt);
                                             });
            });
        });
    };
    services.track = m_setup.track;
    auto* controller = new CloudDeployController(siteName, sitePath, std::move(services));
    m_controllers.insert(sitePath, controller);
    return controller;
}

void CloudWiring::presentDeploy(const QString& sitePath, const QString& siteName)
{
    CloudDeployController* controller = controllerFor(sitePath, siteName);
    // A reference into the hash: a missing entry is inserted as null, and assigning the window
    // below stores it. If making the window fails the entry stays null, so the next request tries
    // again.
    QPointer<QObject>& existing = m_windows[sitePath];
    if (!existing) {
        auto* model = new CloudDeployPopoverModel(controller, m_setup.openUrl);
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/Sharing/DeployWindow.qml")));
        QObject* window = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(model)}, {QStringLiteral("title"), deployWindowTitle(siteName)}});
        if (!window) {
            qWarning("[Cloud] the deploy window could not be made: %s", qPrintable(component.errorString()));
            delete model;
            return;
        }
        // From here the window owns the model; until then a failure has to delete it by hand, as
        // above.
        model->setParent(window);
        if (auto* quickWindow = qobject_cast<QWindow*>(window))
            connect(model, &CloudDeployPopoverModel::closeRequested, quickWindow, &QWindow::close);
        existing = window;
    }
    // The button deploys at once with a saved account, else signs in first and deploys
    // when the account arrives; the popover follows either.
    controller->deploy();
    if (auto* window = qobject_cast<QWindow*>(existing.data())) {
        // It belongs to the window whose Deploy button was clicked, under that button.
        attachPopoverWindow(window, qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow()), QStringLiteral("deployButton"));
        WindowActivation::shared().bringForward(window);
    }
    controller->refreshLinkStatus(false);
}

QString CloudWiring::deployWindowTitle(const QString& siteName)
{
    return QStringLiteral("Deploy %1").arg(siteName);
}

} // namespace zenk
